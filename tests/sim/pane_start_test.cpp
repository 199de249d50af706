// The monitor window's set-up and start sequence: log lines, start requests, buttons, the
// running report, the window icon and the poll timer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/scenario.h"

namespace {

using namespace scenario;

// Checks the state the monitor window has reached once it waits for messages, and how set-up
// shapes what the poll does later. A test builds a world, adjusts the engine or forces a failure,
// and only then constructs a local PaneRun, whose constructor starts the window's thread. It reads
// the results through the simulator from the test thread. Except where the poll itself is under
// test, the simulated clock is not moved, so what is seen comes from set-up and not from a tick.
// The run's destructor closes the window and waits for its thread, which lets the table test
// rebuild the world for the next row.
const std::string kRefusedStart =
    "Castwick service could not be started: The service cannot be started, either because it is "
    "disabled or because it has no enabled devices associated with it. (error 1058)";

// One situation at the start and the state expected right after set-up. The field engineStarts
// takes effect only where the monitor asks for a start; in the other rows its value plays no part.
struct StartCase {
  const char* name;
  std::optional<std::string> runAsService;  // nothing: no settings file
  bool engineRunning;
  bool engineStarts;
  std::vector<std::string> log;
  // Counts requests made, not starts achieved: the refused row expects 1 as well.
  int startRequests;
  // False in every row, whatever became of the engine.
  bool startEnabled;
  // Follows the setting and not the engine: true after a refused start, false for an engine that
  // runs while the setting is No.
  bool stopEnabled;
  bool engineRunsAfter;
};

TEST(PaneStart, SetUpLogsStartsTheEngineAndSetsTheButtons) {
  // clang-format off
  const std::vector<StartCase> cases = {
      {.name = "engine already running",         .runAsService = "Yes",        .engineRunning = true,  .engineStarts = true,  .log = {"Castwick monitor started", "Attaching to existing Castwick process"},                                                    .startRequests = 0, .startEnabled = false, .stopEnabled = true,  .engineRunsAfter = true},
      {.name = "engine not running",             .runAsService = "Yes",        .engineRunning = false, .engineStarts = true,  .log = {"Castwick monitor started", "Starting Castwick service"},                                                                 .startRequests = 1, .startEnabled = false, .stopEnabled = true,  .engineRunsAfter = true},
      {.name = "engine refuses to start",        .runAsService = "Yes",        .engineRunning = false, .engineStarts = false, .log = {"Castwick monitor started", "Starting Castwick service", kRefusedStart},                                                  .startRequests = 1, .startEnabled = false, .stopEnabled = true,  .engineRunsAfter = false},
      {.name = "setting no, engine running",     .runAsService = "No",         .engineRunning = true,  .engineStarts = true,  .log = {"Castwick monitor started", "Attaching to existing Castwick process", "Castwick is not configured to run as a service."}, .startRequests = 0, .startEnabled = false, .stopEnabled = false, .engineRunsAfter = true},
      {.name = "setting no, engine not running", .runAsService = "No",         .engineRunning = false, .engineStarts = true,  .log = {"Castwick monitor started", "Starting Castwick service", "Castwick is not configured to run as a service."},              .startRequests = 0, .startEnabled = false, .stopEnabled = false, .engineRunsAfter = false},
      {.name = "no settings file",               .runAsService = std::nullopt, .engineRunning = false, .engineStarts = true,  .log = {"Castwick monitor started", "Starting Castwick service", "Castwick is not configured to run as a service."},              .startRequests = 0, .startEnabled = false, .stopEnabled = false, .engineRunsAfter = false},
      {.name = "lower-case y counts as yes",     .runAsService = "y",          .engineRunning = false, .engineStarts = true,  .log = {"Castwick monitor started", "Starting Castwick service"},                                                                 .startRequests = 1, .startEnabled = false, .stopEnabled = true,  .engineRunsAfter = true},
  };
  // clang-format on
  for (const StartCase& row : cases) {
    SCOPED_TRACE(row.name);
    // Stays empty for the row without a settings file, which keeps a missing file distinct from a
    // file with some other content.
    std::optional<std::string> settings;
    if (row.runAsService) settings = RunAsServiceSettings(*row.runAsService);
    BuildWorld({.settingsRead = true, .engineRunning = row.engineRunning, .settings = settings});
    engine_model::EngineBehaviour behaviour;
    behaviour.startSucceeds = row.engineStarts;
    behaviour.startError = ERROR_SERVICE_DISABLED;  // it refuses as a disabled service does
    // Must precede the run, because set-up makes its start request at once.
    engine_model::SetEngineBehaviour(kEngine, behaviour);

    PaneRun run;
    const HWND window = run.Window();
    ASSERT_NE(nullptr, window) << run.Error();
    EXPECT_EQ(row.log, Log(window));
    EXPECT_EQ(row.startRequests, sim::StartRequests(kEngine));
    EXPECT_EQ(row.startEnabled, sim::ControlEnabled(window, CM_ENGINE_START));
    EXPECT_EQ(row.stopEnabled, sim::ControlEnabled(window, CM_ENGINE_STOP));
    // The engine's event stands for a running engine, so this checks the outcome independently of
    // the buttons and the log.
    EXPECT_EQ(row.engineRunsAfter, sim::EventExists(kRunningEventName));
    // Even a successful start leaves the window visible; hiding it is left to the first poll tick.
    EXPECT_TRUE(sim::WindowShown(window));
  }
}

TEST(PaneStart, SetUpReportsRunningSetsTheSmallIconAndThePollTimer) {
  BuildWorld(kWindowWorld);
  PaneRun run;
  const HWND window = run.Window();
  ASSERT_NE(nullptr, window) << run.Error();

  const std::vector<sim::StatusReport> reports = sim::StatusReports();
  // Exactly one report: set-up goes straight to running, with no error code and no wait hint left
  // over from a pending state.
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), reports[0].currentState);
  EXPECT_EQ(0u, reports[0].win32ExitCode);
  EXPECT_EQ(0u, reports[0].waitHint);

  // The window's small icon comes from the same resource as the tray icon.
  EXPECT_EQ(IDI_TRAY, sim::IconResourceId(sim::SmallIcon(window)));

  const std::vector<sim::TimerRecord> timers = sim::Timers();
  ASSERT_EQ(1u, timers.size());
  EXPECT_EQ(window, timers[0].window);
  EXPECT_EQ(static_cast<UINT_PTR>(IDT_POLL), timers[0].id);
  EXPECT_EQ(5000u, timers[0].period);

  // The tray icon's image exists, but nothing is in the tray before the first poll tick.
  EXPECT_EQ(1, sim::LiveIcons());
  EXPECT_TRUE(sim::TrayRequests().empty());
}

TEST(PaneStart, WithoutTheRunAsServiceSettingThePollNeverRestarts) {
  BuildWorld({.settingsRead = true, .settings = RunAsServiceSettings("No")});
  // Started before the window opens, so set-up attaches to a running engine and there is something
  // to stop later.
  engine_model::StartEngineNow(kEngine);
  PaneRun run;
  const HWND window = run.Window();
  ASSERT_NE(nullptr, window) << run.Error();
  // A snapshot is enough, since the test asks only whether the log changes afterwards.
  const std::vector<std::string> before = Log(window);

  engine_model::StopEngineByItself(kEngine);
  // Three ticks pass in silence. A setting of No at set-up leaves restarts off altogether, unlike
  // a setting turned to No later, which logs two lines at every check.
  ASSERT_TRUE(sim::AdvanceTime(15000));
  EXPECT_EQ(before, Log(window));
  EXPECT_EQ(0, sim::StartRequests(kEngine));
}

TEST(PaneStart, WindowThatCannotBeCreatedRaisesTXWindowAndLeavesNothing) {
  BuildWorld(kWindowWorld);
  // The number is the error code that the simulated creation fails with; it has to turn up in the
  // exception's text below.
  sim::SetDialogCreationFails(true, 1814);
  PaneRun run;
  // Waits for the run to end and not for the window, which never appears here, so Window() would
  // just use up its timeout.
  ASSERT_TRUE(run.WaitForEnd());
  // Execute threw, so no answer was ever assigned.
  EXPECT_FALSE(run.Result().has_value());
  EXPECT_NE(std::string::npos, run.Error().find("1814")) << run.Error();
  EXPECT_EQ(nullptr, sim::FindDialog(IDD_PANE));
  // An icon loaded before the failure must have been released again.
  EXPECT_EQ(0, sim::LiveIcons());
  // The window comes before the engine: when it cannot be created, no start is requested.
  EXPECT_EQ(0, sim::StartRequests(kEngine));
}

}  // namespace
