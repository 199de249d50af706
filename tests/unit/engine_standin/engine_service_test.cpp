// The engine stand-in run as a service on the simulated machine: its life as the service control
// manager sees it, its named event, and stop controls that reach it after it reported stopped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/background_run.h"
#include "tools/engine-standin/engine_service.h"
#include "win32sim/sim.h"

namespace {

constexpr char kEventName[] = "CASTWICK RUNNING";
constexpr char kServiceName[] = "Castwick";

/// A fresh machine on which the stand-in has been installed as "Castwick" from
/// C:\Castwick\EngineStandin.exe, and a process that the manager starts.
void FreshMachineWithStandin() {
  sim::Reset();
  sim::SetModuleFileName("C:\\Castwick\\EngineStandin.exe");
  ASSERT_EQ(0, InstallEngineStandin(kServiceName));
  sim::SetStartedByScm(true);
}

/// The stand-in's process as the manager starts it: RunEngineStandinService on a thread that
/// plays the main thread. A process left running is asked to stop.
class StandinProcess : public scenario::BackgroundRun {
 public:
  StandinProcess()
      : BackgroundRun([] { return RunEngineStandinService(nullptr); },
                      [] { sim::SendControl(SERVICE_CONTROL_STOP); }) {}

  /// RunEngineStandinService's result; -1 while it runs.
  int ExitCode() { return Result().value_or(-1); }
};

// A report's state and check-point, as the rows below spell them.
struct Seen {
  DWORD state;
  DWORD checkPoint;
  bool operator==(const Seen& other) const {
    return state == other.state && checkPoint == other.checkPoint;
  }
};
void PrintTo(const Seen& s, std::ostream* out) {
  *out << "{state " << s.state << ", check-point " << s.checkPoint << "}";
}

std::vector<Seen> AcceptedReports() {
  std::vector<Seen> seen;
  for (const sim::StatusReport& r : sim::StatusReports()) {
    if (r.accepted) seen.push_back({r.currentState, r.checkPoint});
  }
  return seen;
}

DWORD ManagerState() {
  const auto record = sim::Service(kServiceName);
  return record ? record->currentState : 0;
}

constexpr Seen kStartPending1 = {SERVICE_START_PENDING, 1};
constexpr Seen kRunning = {SERVICE_RUNNING, 0};
constexpr Seen kStopPending2 = {SERVICE_STOP_PENDING, 2};
constexpr Seen kStopped = {SERVICE_STOPPED, 0};

class EngineServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { FreshMachineWithStandin(); }
};

TEST_F(EngineServiceTest, HoldsTheEventWhileRunningAndDropsItBeforeReportingStopped) {
  StandinProcess process;
  ASSERT_TRUE(sim::WaitForState(SERVICE_RUNNING));
  EXPECT_TRUE(sim::EventExists(kEventName));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), ManagerState());
  EXPECT_TRUE(sim::SendControl(SERVICE_CONTROL_INTERROGATE));
  EXPECT_TRUE(sim::SendControl(SERVICE_CONTROL_STOP));

  ASSERT_TRUE(process.WaitForEnd());
  EXPECT_EQ(0, process.ExitCode());
  EXPECT_FALSE(sim::EventExists(kEventName));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), ManagerState());
  const std::vector<Seen> expected = {kStartPending1, kRunning, kRunning, kStopPending2, kStopped};
  EXPECT_EQ(expected, AcceptedReports());
}

// Controls that the manager accepted while the service ran and that reach the handler only
// after the service thread has reported stopped (as when two callers ask it to stop at once).
// The dispatcher has returned by the time the test looks, so the test hands them to the
// handler itself, as the dispatcher would have.
TEST_F(EngineServiceTest, ControlsArrivingAfterTheStoppedReportLeaveItStopped) {
  const struct {
    const char* name;
    std::vector<DWORD> late;
  } rows[] = {
      {"one late stop", {SERVICE_CONTROL_STOP}},
      {"two late stops", {SERVICE_CONTROL_STOP, SERVICE_CONTROL_STOP}},
      {"interrogation, then a stop", {SERVICE_CONTROL_INTERROGATE, SERVICE_CONTROL_STOP}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FreshMachineWithStandin();
    {
      StandinProcess process;
      ASSERT_TRUE(sim::WaitForState(SERVICE_RUNNING));
      EXPECT_TRUE(sim::SendControl(SERVICE_CONTROL_STOP));
      ASSERT_TRUE(process.WaitForEnd());
    }
    for (const DWORD control : row.late) EngineStandinControlHandler(control);

    std::vector<Seen> expected = {kStartPending1, kRunning, kStopPending2, kStopped};
    expected.insert(expected.end(), row.late.size(), kStopped);
    EXPECT_EQ(expected, AcceptedReports());
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), ManagerState());
    EXPECT_FALSE(sim::EventExists(kEventName));
  }
}

TEST_F(EngineServiceTest, InstallRegistersAnAutomaticOwnProcessServiceWithTheQuotedPath) {
  const auto record = sim::Service(kServiceName);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ("Castwick Service Engine", record->displayName);
  EXPECT_EQ("\"C:\\Castwick\\EngineStandin.exe\"", record->imagePath);
  EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS), record->serviceType);
  EXPECT_EQ(static_cast<DWORD>(SERVICE_AUTO_START), record->startType);
  EXPECT_EQ(1, InstallEngineStandin(kServiceName)) << "a second install is refused";
  EXPECT_EQ(0, RemoveEngineStandin(kServiceName));
  EXPECT_EQ(1, RemoveEngineStandin(kServiceName)) << "nothing left to remove";
}

}  // namespace
