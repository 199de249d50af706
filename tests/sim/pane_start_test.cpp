// The monitor window's set-up and start sequence: log lines, start requests, buttons, the
// running report, the window icon and the poll timer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/pane_harness.h"
#include "tests/engine_model/engine_model.h"

namespace {

using pane_test::FreshMachine;
using pane_test::kEngine;
using pane_test::Log;
using pane_test::PaneRun;

struct StartCase {
  const char* name;
  std::optional<std::string> runAsService;  // nothing: no settings file
  bool engineRunning;
  bool engineStarts;
  std::vector<std::string> log;
  int startRequests;
  bool startEnabled;
  bool stopEnabled;
  bool engineRunsAfter;
};

TEST(PaneStart, SetUpLogsStartsTheEngineAndSetsTheButtons) {
  const std::vector<StartCase> cases = {
      {"engine already running", "Yes", true, true,
       {"Castwick monitor started", "Attaching to existing Castwick process"}, 0, false, true, true},
      {"engine not running", "Yes", false, true,
       {"Castwick monitor started", "Starting Castwick service"}, 1, false, true, true},
      {"engine refuses to start", "Yes", false, false,
       {"Castwick monitor started", "Starting Castwick service",
        "Castwick service could not be started: The service cannot be started, either because it "
        "is disabled or because it has no enabled devices associated with it. (error 1058)"},
       1, false, true, false},
      {"setting no, engine running", "No", true, true,
       {"Castwick monitor started", "Attaching to existing Castwick process",
        "Castwick is not configured to run as a service."}, 0, false, false, true},
      {"setting no, engine not running", "No", false, true,
       {"Castwick monitor started", "Starting Castwick service",
        "Castwick is not configured to run as a service."}, 0, false, false, false},
      {"no settings file", std::nullopt, false, true,
       {"Castwick monitor started", "Starting Castwick service",
        "Castwick is not configured to run as a service."}, 0, false, false, false},
      {"lower-case y counts as yes", "y", false, true,
       {"Castwick monitor started", "Starting Castwick service"}, 1, false, true, true},
  };
  for (const StartCase& row : cases) {
    SCOPED_TRACE(row.name);
    FreshMachine(row.runAsService);
    if (row.engineRunning) engine_model::StartEngineNow(kEngine);
    engine_model::EngineBehaviour behaviour;
    behaviour.startSucceeds = row.engineStarts;
    behaviour.startError = ERROR_SERVICE_DISABLED;  // it refuses as a disabled service does
    engine_model::SetEngineBehaviour(kEngine, behaviour);

    PaneRun run;
    const HWND window = run.Window();
    ASSERT_NE(window, nullptr) << run.Error();
    EXPECT_EQ(Log(window), row.log);
    EXPECT_EQ(sim::StartRequests(kEngine), row.startRequests);
    EXPECT_EQ(sim::ControlEnabled(window, CM_ENGINE_START), row.startEnabled);
    EXPECT_EQ(sim::ControlEnabled(window, CM_ENGINE_STOP), row.stopEnabled);
    EXPECT_EQ(sim::EventExists("CASTWICK RUNNING"), row.engineRunsAfter);
    EXPECT_TRUE(sim::WindowShown(window));
  }
}

TEST(PaneStart, SetUpReportsRunningSetsTheSmallIconAndThePollTimer) {
  FreshMachine();
  PaneRun run;
  const HWND window = run.Window();
  ASSERT_NE(window, nullptr) << run.Error();

  const std::vector<sim::StatusReport> reports = sim::StatusReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].currentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(reports[0].win32ExitCode, 0u);
  EXPECT_EQ(reports[0].waitHint, 0u);

  EXPECT_EQ(sim::IconResourceId(sim::SmallIcon(window)), IDI_TRAY);

  const std::vector<sim::TimerRecord> timers = sim::Timers();
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].window, window);
  EXPECT_EQ(timers[0].id, static_cast<UINT_PTR>(IDT_POLL));
  EXPECT_EQ(timers[0].period, 5000u);

  // The tray icon's image exists, but nothing is in the tray before the first poll tick.
  EXPECT_EQ(sim::LiveIcons(), 1);
  EXPECT_TRUE(sim::TrayRequests().empty());
}

TEST(PaneStart, WithoutTheRunAsServiceSettingThePollNeverRestarts) {
  FreshMachine("No");
  engine_model::StartEngineNow(kEngine);
  PaneRun run;
  const HWND window = run.Window();
  ASSERT_NE(window, nullptr) << run.Error();
  const std::vector<std::string> before = Log(window);

  engine_model::StopEngineByItself(kEngine);
  ASSERT_TRUE(sim::AdvanceTime(15000));
  EXPECT_EQ(Log(window), before);
  EXPECT_EQ(sim::StartRequests(kEngine), 0);
}

TEST(PaneStart, WindowThatCannotBeCreatedRaisesTXWindowAndLeavesNothing) {
  FreshMachine();
  sim::SetDialogCreationFails(true, 1814);
  PaneRun run;
  ASSERT_TRUE(run.WaitForEnd());
  EXPECT_FALSE(run.Result().has_value());
  EXPECT_NE(run.Error().find("1814"), std::string::npos) << run.Error();
  EXPECT_EQ(sim::FindDialog(IDD_PANE), nullptr);
  EXPECT_EQ(sim::LiveIcons(), 0);
  EXPECT_EQ(sim::StartRequests(kEngine), 0);
}

}  // namespace
