// The engine operations on their own: the running test, the run-as-service setting, and the
// start and stop requests through the service control manager.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "monitor/engine.h"
#include "tests/sim/pane_harness.h"
#include "tests/engine_model/engine_model.h"

namespace {

using pane_test::FreshMachine;
using pane_test::kEngine;

constexpr char kEvent[] = "CASTWICK RUNNING";

TEST(EngineOperations, RunningTestFollowsTheNamedEventAndKeepsNoHandle) {
  struct Row {
    const char* name;
    bool engineRunning;
    bool accessDenied;      // the event refuses every access
    DWORD grantedAccess;    // the rights the event grants
    bool expected;
  };
  const Row rows[] = {
      {"event exists", true, false, 0xFFFFFFFF, true},
      {"no event", false, false, 0xFFFFFFFF, false},
      // Only an existing event can refuse access: the engine runs.
      {"event exists but access is denied", true, true, 0xFFFFFFFF, true},
      {"event grants SYNCHRONIZE only", true, false, SYNCHRONIZE, true},
      {"no event, and access would be denied", false, true, 0xFFFFFFFF, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FreshMachine();
    if (row.engineRunning) engine_model::StartEngineNow(kEngine);
    sim::SetEventAccessDenied(row.accessDenied);
    sim::SetEventGrantedAccess(row.grantedAccess);
    EXPECT_EQ(IsEngineRunning(), row.expected);
    EXPECT_EQ(sim::OpenHandles().kernel, 0) << "the handle was closed again";
    // Once the engine drops its event, the event is gone.
    engine_model::StopEngineByItself(kEngine);
    EXPECT_FALSE(sim::EventExists(kEvent));
    EXPECT_FALSE(IsEngineRunning());
  }
}

TEST(EngineOperations, RunAsServiceIsYesWhenTheValueStartsWithY) {
  struct Row {
    std::optional<std::string> fileContent;  // nothing: no settings file
    bool expected;
  };
  const Row rows[] = {
      {"[Service]\r\nRunAsService=Yes\r\n", true},
      {"[Service]\r\nRunAsService=yes\r\n", true},
      {"[Service]\r\nRunAsService=Y\r\n", true},
      {"[Service]\r\nRunAsService=Yup\r\n", true},
      {"[Service]\r\nRunAsService=y and more than ten characters\r\n", true},
      {"[Service]\r\nRunAsService=No\r\n", false},
      {"[Service]\r\nRunAsService=\r\n", false},
      {"[Service]\r\nRunAsService=nY\r\n", false},
      {"[Service]\r\nRunAsService=1\r\n", false},
      {"[Other]\r\nRunAsService=Yes\r\n", false},
      {"[Service]\r\nServiceName=Castwick\r\n", false},
      {std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fileContent.value_or("(no file)"));
    FreshMachine(std::nullopt);
    if (row.fileContent) sim::WriteDriveFile(pane_test::kIniPath, *row.fileContent);
    EXPECT_EQ(IsRunAsService(), row.expected);
  }
}

TEST(EngineOperations, RunAsServiceIsReadAfreshAtEveryCall) {
  FreshMachine("Yes");
  EXPECT_TRUE(IsRunAsService());
  pane_test::SetRunAsService("No");
  EXPECT_FALSE(IsRunAsService());
  pane_test::SetRunAsService("yes");
  EXPECT_TRUE(IsRunAsService());
}

struct RequestRow {
  const char* name;
  bool scmAccess;
  bool serviceExists;
  bool engineRunning;
  bool accepted;  // the engine's answer to the request
  DWORD expected;  // the start request's answer; for a stop, ERROR_SUCCESS means accepted
  int requests;   // requests that reached the service
};

void PrepareEngine(const RequestRow& row) {
  FreshMachine();
  if (!row.serviceExists) {
    std::snprintf(ProgramContext.EngineServiceName, sizeof ProgramContext.EngineServiceName, "Faxless");
  }
  sim::SetScmAccessGranted(row.scmAccess);
  if (row.engineRunning) engine_model::StartEngineNow(kEngine);
  engine_model::EngineBehaviour behaviour;
  behaviour.startSucceeds = row.accepted;
  behaviour.startError = ERROR_SERVICE_DISABLED;  // it refuses as a disabled service does
  behaviour.stopSucceeds = row.accepted;
  engine_model::SetEngineBehaviour(kEngine, behaviour);
}

TEST(EngineOperations, StartRequestAnswersTheErrorOfTheStepThatRefusedIt) {
  const RequestRow rows[] = {
      {"accepted", true, true, false, true, ERROR_SUCCESS, 1},
      {"refused by the engine", true, true, false, false, ERROR_SERVICE_DISABLED, 1},
      {"already running", true, true, true, true, ERROR_SERVICE_ALREADY_RUNNING, 1},
      {"no rights on the manager", false, true, false, true, ERROR_ACCESS_DENIED, 0},
      {"no such service", true, false, false, true, ERROR_SERVICE_DOES_NOT_EXIST, 0},
  };
  for (const RequestRow& row : rows) {
    SCOPED_TRACE(row.name);
    PrepareEngine(row);
    EXPECT_EQ(StartEngineService(), row.expected);
    EXPECT_EQ(sim::StartRequests(kEngine), row.requests);
  }
}

TEST(EngineOperations, StopRequestAnswersWhetherTheControlWasAccepted) {
  constexpr DWORD kRefused = ~0u;  // the stop request answers only accepted or not
  const RequestRow rows[] = {
      {"accepted", true, true, true, true, ERROR_SUCCESS, 1},
      {"refused by the engine", true, true, true, false, kRefused, 1},
      {"not running", true, true, false, true, kRefused, 1},
      {"no rights on the manager", false, true, true, true, kRefused, 0},
      {"no such service", true, false, false, true, kRefused, 0},
  };
  for (const RequestRow& row : rows) {
    SCOPED_TRACE(row.name);
    PrepareEngine(row);
    const bool accepted = row.expected == ERROR_SUCCESS;
    EXPECT_EQ(StopEngineService(), accepted);
    EXPECT_EQ(sim::StopRequests(kEngine), row.requests);
    EXPECT_EQ(sim::EventExists(kEvent), row.engineRunning && !accepted);
  }
}

}  // namespace
