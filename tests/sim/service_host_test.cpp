// Orvel as a service on the simulated machine: the status reports across one service life, the
// control handler, refused reports, a window that cannot be created and the exit code.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "monitor/ui/resource_ids.h"
#include "tests/sim/scenario.h"

namespace {

using namespace scenario;

/// The monitor service registered, the engine's service stopped, RunAsService=Yes.
const World kInstalled{.monitorRegistered = true};

// One status report as the service control manager received it. The expected tables name only
// what differs from a report made on the service thread, accepted, with zero in every number.
struct Report {
  DWORD state = 0;
  DWORD accepted = 0;  // dwControlsAccepted
  DWORD exitCode = 0;
  DWORD checkPoint = 0;
  DWORD waitHint = 0;
  bool fromDispatcher = false;
  bool acceptedBySCM = true;
};

bool operator==(const Report& a, const Report& b) {
  return a.state == b.state && a.accepted == b.accepted && a.exitCode == b.exitCode &&
         a.checkPoint == b.checkPoint && a.waitHint == b.waitHint &&
         a.fromDispatcher == b.fromDispatcher && a.acceptedBySCM == b.acceptedBySCM;
}

void PrintTo(const Report& r, std::ostream* out) {
  *out << "{state " << r.state << ", accepts " << r.accepted << ", exit " << r.exitCode
       << ", check-point " << r.checkPoint << ", wait " << r.waitHint
       << (r.fromDispatcher ? ", dispatcher thread" : ", service thread")
       << (r.acceptedBySCM ? ", accepted}" : ", refused}");
}

std::vector<Report> Reports() {
  std::vector<Report> reports;
  for (const sim::StatusReport& r : sim::StatusReports()) {
    reports.push_back({.state = r.currentState,
                       .accepted = r.controlsAccepted,
                       .exitCode = r.win32ExitCode,
                       .checkPoint = r.checkPoint,
                       .waitHint = r.waitHint,
                       .fromDispatcher = r.fromDispatcher,
                       .acceptedBySCM = r.accepted});
  }
  return reports;
}

// Shorthands for the rows of the expected tables.
constexpr DWORD kStartPending = SERVICE_START_PENDING;
constexpr DWORD kRunning = SERVICE_RUNNING;
constexpr DWORD kStopPending = SERVICE_STOP_PENDING;
constexpr DWORD kStopped = SERVICE_STOPPED;
constexpr bool kDispatcher = true;
// The controls a running service accepts where the extended handler is missing (Windows NT 4.0,
// as the simulated machine boots): stop and shutdown.
constexpr DWORD kStopAndShutdown =
    SERVICE_ACCEPT_STOP |
    SERVICE_ACCEPT_SHUTDOWN;  // made on the main (dispatcher) thread, not the service thread

class ServiceHostTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildWorld(kInstalled); }
  void TearDown() override { engine_model::HoldEngineStopRequests(false); }
};

TEST_F(ServiceHostTest, OneServiceLifeReportsEachStateInOrder) {
  ServiceProcess process;
  ASSERT_NE(nullptr, sim::WaitForDialog(IDD_PANE));
  ASSERT_TRUE(sim::WaitForState(SERVICE_RUNNING));
  EXPECT_TRUE(sim::EventExists(kRunningEventName));

  EXPECT_TRUE(sim::SendControl(SERVICE_CONTROL_INTERROGATE));
  // The engine takes its time over the stop request, so the window is still busy with its Exit
  // command when the next control arrives: the handler has not waited for the window.
  engine_model::HoldEngineStopRequests(true);
  EXPECT_TRUE(sim::SendControl(SERVICE_CONTROL_STOP));
  ASSERT_TRUE(engine_model::WaitForHeldStopRequest());
  EXPECT_TRUE(sim::SendControl(SERVICE_CONTROL_INTERROGATE));
  engine_model::HoldEngineStopRequests(false);

  ASSERT_TRUE(process.WaitForEnd());
  EXPECT_EQ(0, process.ExitCode()) << "a normal stop";
  const std::vector<Report> expected = {
      // control handler registered
      {.state = kStartPending, .checkPoint = 1, .waitHint = 3000},
      // the window's run begins
      {.state = kStartPending, .checkPoint = 2},
      // the window is set up: stop and shutdown are accepted
      {.state = kRunning, .accepted = kStopAndShutdown},
      // interrogation while running
      {.state = kRunning, .accepted = kStopAndShutdown, .fromDispatcher = kDispatcher},
      // stop request: the window is to begin within 5 s
      {.state = kStopPending,
       .accepted = kStopAndShutdown,
       .checkPoint = 3,
       .waitHint = 5000,
       .fromDispatcher = kDispatcher},
      // the window's Exit, before the engine's stop request (the engine's handler may take 30 s)
      {.state = kStopPending, .accepted = kStopAndShutdown, .checkPoint = 4, .waitHint = 30000},
      // interrogation while stop is pending: the part under way, again
      {.state = kStopPending,
       .accepted = kStopAndShutdown,
       .checkPoint = 5,
       .waitHint = 30000,
       .fromDispatcher = kDispatcher},
      // the companion pipe's end, then the watch's end and the last records
      {.state = kStopPending, .accepted = kStopAndShutdown, .checkPoint = 6, .waitHint = 3000},
      {.state = kStopPending, .accepted = kStopAndShutdown, .checkPoint = 7, .waitHint = 3000},
      // the window has ended: the one stop report
      {.state = kStopped, .accepted = kStopAndShutdown},
  };
  EXPECT_EQ(expected, Reports());
  for (const sim::StatusReport& report : sim::StatusReports()) {
    EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS), report.serviceType);
    EXPECT_EQ(0u, report.serviceSpecificExitCode);
  }
  EXPECT_TRUE(sim::EventLog().empty());
  EXPECT_EQ(nullptr, sim::FindDialog(IDD_PANE));
  EXPECT_EQ(nullptr, ProcessState.ActiveMonitorWindow);
  EXPECT_FALSE(sim::EventExists(kRunningEventName)) << "the monitor stopped the engine";
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), sim::Service("Orvel")->currentState);
}

TEST_F(ServiceHostTest, StopForRemovalEndsTheMonitorAndLeavesTheEngineRunning) {
  struct Row {
    const char* name;
    DWORD control;
    bool engineRunsAfter;
    int engineStops;  // stop requests the engine's service got
    /// The wait hints of the window's stop-pending reports: before the engine's stop (not for a
    /// removal), the pipe's end (whose companions a removal waits for, up to 10 s) and the last
    /// records.
    std::vector<DWORD> windowsWaitHints;
  };
  // clang-format off
  const Row rows[] = {
      {"a stop ends the engine too",      SERVICE_CONTROL_STOP,   false, 1, {30000, 3000, 3000}},
      {"a stop for removal leaves it",    kStopForRemovalControl, true,  0, {11000, 3000}},
  };
  // clang-format on
  // The plain control handler (Windows NT 4.0) and the extended one (2000 and later) alike.
  const DWORD majors[] = {4, 5, 6};
  for (const Row& row : rows)
    for (const DWORD major : majors) {
      SCOPED_TRACE(std::string(row.name) + ", Windows major version " + std::to_string(major));
      BuildWorld({.engineRunning = true, .monitorRegistered = true});
      sim::SetVersion(major, 0, 1000);
      ServiceProcess process;
      ASSERT_NE(nullptr, sim::WaitForDialog(IDD_PANE));
      ASSERT_TRUE(sim::WaitForState(SERVICE_RUNNING));
      ASSERT_TRUE(sim::EventExists(kRunningEventName));
      const int stopsBefore = sim::StopRequests(kEngine);

      EXPECT_TRUE(sim::SendControl(row.control));

      ASSERT_TRUE(process.WaitForEnd());
      EXPECT_EQ(0, process.ExitCode());
      ASSERT_FALSE(sim::StatusReports().empty());
      EXPECT_EQ(kStopped, sim::StatusReports().back().currentState);
      EXPECT_EQ(row.engineRunsAfter, sim::EventExists(kRunningEventName));
      EXPECT_EQ(row.engineStops, sim::StopRequests(kEngine) - stopsBefore);
      std::vector<DWORD> hints;
      for (const sim::StatusReport& report : sim::StatusReports()) {
        if (report.currentState == SERVICE_STOP_PENDING && !report.fromDispatcher) {
          hints.push_back(report.waitHint);
        }
      }
      EXPECT_EQ(row.windowsWaitHints, hints);
    }
}

TEST_F(ServiceHostTest, RepeatedStopWhileStopIsPendingReportsAgainAndTheServiceStillEnds) {
  ServiceProcess process;
  ASSERT_TRUE(sim::WaitForState(SERVICE_RUNNING));
  engine_model::HoldEngineStopRequests(true);
  EXPECT_TRUE(sim::SendControl(SERVICE_CONTROL_STOP));
  ASSERT_TRUE(engine_model::WaitForHeldStopRequest());
  EXPECT_TRUE(sim::SendControl(SERVICE_CONTROL_STOP));
  engine_model::HoldEngineStopRequests(false);

  ASSERT_TRUE(process.WaitForEnd());
  EXPECT_EQ(0, process.ExitCode());
  const std::vector<Report> expected = {
      {.state = kStartPending, .checkPoint = 1, .waitHint = 3000},
      {.state = kStartPending, .checkPoint = 2},
      {.state = kRunning, .accepted = kStopAndShutdown},
      {.state = kStopPending,
       .accepted = kStopAndShutdown,
       .checkPoint = 3,
       .waitHint = 5000,
       .fromDispatcher = kDispatcher},
      {.state = kStopPending, .accepted = kStopAndShutdown, .checkPoint = 4, .waitHint = 30000},
      // the second request repeats the part under way and asks the window for its Exit again
      {.state = kStopPending,
       .accepted = kStopAndShutdown,
       .checkPoint = 5,
       .waitHint = 30000,
       .fromDispatcher = kDispatcher},
      {.state = kStopPending, .accepted = kStopAndShutdown, .checkPoint = 6, .waitHint = 30000},
      {.state = kStopPending, .accepted = kStopAndShutdown, .checkPoint = 7, .waitHint = 3000},
      {.state = kStopPending, .accepted = kStopAndShutdown, .checkPoint = 8, .waitHint = 3000},
      {.state = kStopped, .accepted = kStopAndShutdown},
  };
  EXPECT_EQ(expected, Reports());
  EXPECT_TRUE(sim::EventLog().empty());
}

TEST_F(ServiceHostTest, OperatorsExitEndsTheServiceWithoutAStopRequest) {
  ServiceProcess process;
  const HWND window = sim::WaitForDialog(IDD_PANE);
  ASSERT_NE(nullptr, window);
  ASSERT_TRUE(sim::WaitForState(SERVICE_RUNNING));
  // As the tray menu's Exit does, answered Yes.
  sim::AnswerMessageBoxesAtOnce(IDYES);
  ASSERT_TRUE(PostMessageA(window, WM_COMMAND, CM_EXIT, 0));

  ASSERT_TRUE(process.WaitForEnd());
  EXPECT_EQ(1u, sim::MessageBoxes().size()) << "the Exit question";
  EXPECT_EQ(0, process.ExitCode());
  const std::vector<Report> expected = {
      {.state = kStartPending, .checkPoint = 1, .waitHint = 3000},
      {.state = kStartPending, .checkPoint = 2},
      {.state = kRunning, .accepted = kStopAndShutdown},
      // the Exit's stop takes time as a stop request's does, and says so
      {.state = kStopPending, .accepted = kStopAndShutdown, .checkPoint = 3, .waitHint = 30000},
      {.state = kStopPending, .accepted = kStopAndShutdown, .checkPoint = 4, .waitHint = 3000},
      {.state = kStopPending, .accepted = kStopAndShutdown, .checkPoint = 5, .waitHint = 3000},
      {.state = kStopped, .accepted = kStopAndShutdown},
  };
  EXPECT_EQ(expected, Reports());
}

TEST_F(ServiceHostTest, ManagersStopNeverAsksAndEndsTheMonitorWhileTheQuestionIsOpen) {
  for (const bool questionOpen : {false, true}) {
    SCOPED_TRACE(questionOpen ? "the operator's Exit question is open" : "nothing is asked");
    BuildWorld(kInstalled);
    sim::AnswerMessageBoxesAtOnce(std::nullopt);  // a box waits for a person
    ServiceProcess process;
    const HWND window = sim::WaitForDialog(IDD_PANE);
    ASSERT_NE(nullptr, window);
    ASSERT_TRUE(sim::WaitForState(SERVICE_RUNNING));
    if (questionOpen) {
      ASSERT_TRUE(PostCommand(window, CM_EXIT));
      ASSERT_EQ(1u, sim::MessageBoxes().size());
    }

    ASSERT_TRUE(sim::SendControl(SERVICE_CONTROL_STOP));

    ASSERT_TRUE(process.WaitForEnd());
    EXPECT_TRUE(sim::WaitForState(SERVICE_STOPPED));
    EXPECT_EQ(0, process.ExitCode());
    EXPECT_EQ(questionOpen ? 1u : 0u, sim::MessageBoxes().size()) << "the stop asked nothing";
    EXPECT_EQ(1, sim::StopRequests(kEngine)) << "the Exit command's steps ran once";
    EXPECT_FALSE(sim::EventExists(kRunningEventName));
  }
}

TEST_F(ServiceHostTest, StopRequestWithoutAWindowNeverMovesTheStateBack) {
  {
    ServiceProcess process;
    ASSERT_TRUE(sim::WaitForState(SERVICE_RUNNING));
    ASSERT_TRUE(sim::SendControl(SERVICE_CONTROL_STOP));
    ASSERT_TRUE(process.WaitForEnd());
  }
  // The window is gone; stop requests as the handler would receive them after each state (the
  // status handle of the service's run is still known to the simulated manager).
  ASSERT_EQ(nullptr, ProcessState.ActiveMonitorWindow);
  struct Row {
    const char* name;
    DWORD state;     // the last report before the stop request
    DWORD exitCode;  // its exit code
    Report expected;
  };
  // Check-points so far: 1 and 2 (start), 3 to 6 (the stop request of the service's life and
  // the window's three parts of the stop).
  const Row rows[] = {
      {"running",
       kRunning,
       0,
       {.state = kStopPending, .accepted = kStopAndShutdown, .checkPoint = 7, .waitHint = 5000}},
      // the stop pending reported just before had no wait hint: the handler repeats that
      {"stop pending",
       kStopPending,
       0,
       {.state = kStopPending, .accepted = kStopAndShutdown, .checkPoint = 9}},
      {"stopped, with an error",
       kStopped,
       1814,
       {.state = kStopped, .accepted = kStopAndShutdown, .exitCode = 1814}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReportServiceStatus(row.state, row.exitCode, 0);
    const size_t before = sim::StatusReports().size();
    MonitorControlHandler(SERVICE_CONTROL_STOP);

    const std::vector<Report> reports = Reports();
    ASSERT_EQ(before + 1, reports.size());
    EXPECT_EQ(row.expected, reports.back());
  }
  EXPECT_EQ(nullptr, sim::FindDialog(IDD_PANE));
  EXPECT_TRUE(sim::EventLog().empty());
}

TEST_F(ServiceHostTest, RefusedFirstReportSkipsTheWindowAndStopsWithItsError) {
  sim::RefuseStatusReport(1, ERROR_ACCESS_DENIED);
  ServiceProcess process;

  ASSERT_TRUE(process.WaitForEnd());
  EXPECT_EQ(ERROR_ACCESS_DENIED, process.ExitCode()) << "the exit code the service stopped with";
  const std::vector<Report> expected = {
      {.state = kStartPending, .checkPoint = 1, .waitHint = 3000, .acceptedBySCM = false},
      {.state = kStopped, .accepted = kStopAndShutdown, .exitCode = ERROR_ACCESS_DENIED},
  };
  EXPECT_EQ(expected, Reports()) << "no second start-pending report: the window was not run";
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"Orvel error: 5", "SetServiceStatus"}}),
            EventStrings());
  EXPECT_EQ(0, sim::StartRequests(kEngine));
}

TEST_F(ServiceHostTest, WindowThatCannotBeCreatedIsLoggedAndTheServiceStops) {
  sim::SetDialogCreationFails(true, 1814);
  ServiceProcess process;

  ASSERT_TRUE(process.WaitForEnd());
  EXPECT_EQ(1814, process.ExitCode()) << "the exit code the service stopped with";
  const std::vector<Report> expected = {
      {.state = kStartPending, .checkPoint = 1, .waitHint = 3000},
      {.state = kStartPending, .checkPoint = 2},
      {.state = kStopped, .accepted = kStopAndShutdown, .exitCode = 1814},
  };
  EXPECT_EQ(expected, Reports());
  EXPECT_EQ((std::vector<std::vector<std::string>>{
                {"Orvel error: 1814", "Monitor window could not be created."}}),
            EventStrings());
  EXPECT_EQ(nullptr, ProcessState.ActiveMonitorWindow);
}

TEST_F(ServiceHostTest, ExitCodeIsTheOneOfTheServicesStopReportWhichIsMadeOnce) {
  struct Row {
    const char* name;
    int refuse;  // which report to refuse, 0 for none
    int exitCode;
    std::vector<std::vector<std::string>> events;
  } rows[] = {
      {"stop report accepted", 0, 0, {}},
      // Reports of this life: start-pending twice, running, stop-pending four times (the
      // request, then the window's three parts), stopped. A refused stop report is logged, not
      // made again after the dispatcher has returned.
      {"stop report refused", 8, 0, {{"Orvel error: 6", "SetServiceStatus"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld(kInstalled);
    if (row.refuse != 0) sim::RefuseStatusReport(row.refuse, ERROR_INVALID_HANDLE);
    ServiceProcess process;
    ASSERT_TRUE(sim::WaitForState(SERVICE_RUNNING));
    ASSERT_TRUE(sim::SendControl(SERVICE_CONTROL_STOP));
    ASSERT_TRUE(process.WaitForEnd());
    EXPECT_EQ(row.exitCode, process.ExitCode());
    EXPECT_EQ(8u, sim::StatusReports().size());
    EXPECT_EQ(row.events, EventStrings());
  }
}

TEST_F(ServiceHostTest, HandlerThatCannotRegisterReportsNothing) {
  sim::SetRegisterHandlerFails(true);
  ServiceProcess process;

  ASSERT_TRUE(process.WaitForEnd());
  // Without a status handle there is nobody to report to, and nothing is logged.
  EXPECT_TRUE(Reports().empty());
  EXPECT_TRUE(sim::EventLog().empty());
  EXPECT_EQ(0, process.ExitCode());
  EXPECT_EQ(nullptr, sim::FindDialog(IDD_PANE));
}

TEST_F(ServiceHostTest, NoStopIsDeliveredWhileStartIsPending) {
  sim::RefuseStatusReport(
      3, ERROR_INVALID_HANDLE);  // the running report: the SCM still sees start-pending
  ServiceProcess process;
  ASSERT_NE(nullptr, sim::WaitForDialog(IDD_PANE));
  ASSERT_TRUE(sim::WaitForState(SERVICE_RUNNING));
  EXPECT_FALSE(sim::SendControl(SERVICE_CONTROL_STOP));
  EXPECT_FALSE(sim::SendControl(SERVICE_CONTROL_INTERROGATE));
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"Orvel error: 6", "SetServiceStatus"}}),
            EventStrings());
  ASSERT_TRUE(PostStopFromServiceManager(sim::FindDialog(IDD_PANE)));
  ASSERT_TRUE(process.WaitForEnd());
  EXPECT_EQ(ERROR_INVALID_HANDLE, process.ExitCode());
  // Start-pending twice, the refused running report, the Exit's three parts, stopped.
  const std::vector<Report> reports = Reports();
  ASSERT_EQ(7u, reports.size());
  EXPECT_EQ(
      (Report{.state = kStopped, .accepted = kStopAndShutdown, .exitCode = ERROR_INVALID_HANDLE}),
      reports[6])
      << "the refusal's error is the stopped report's exit code";
}

}  // namespace

namespace {

// Engine starts refused as a service manager refuses them while the system shuts down.
void EngineRefusesStartsAsAtShutdown() {
  engine_model::EngineBehaviour refuses;
  refuses.startSucceeds = false;
  refuses.startError = ERROR_SHUTDOWN_IN_PROGRESS;
  engine_model::SetEngineBehaviour(kEngine, refuses);
}

// The records of a start the window asked for: its log line and the refused start's event.
void ExpectNoRestartAndNoRefusedStart() {
  EXPECT_EQ(0, sim::StartRequests(kEngine));
  for (const std::string& line : sim::ListBoxLinesAtDestruction(IDD_PANE, IDC_LOG)) {
    EXPECT_EQ(std::string::npos, line.find("restarted")) << line;
    EXPECT_EQ(std::string::npos, line.find("could not be started")) << line;
  }
  EXPECT_TRUE(sim::EventLog().empty());
}

TEST_F(ServiceHostTest, ShutdownAndPreshutdownStopWithoutRestartingAndReportEachPart) {
  struct Row {
    const char* name;
    DWORD major, minor, build;
    DWORD control;
    DWORD accepted;  // what the running service accepts on this system
    bool delivered;  // the service manager of this system sends the control
  };
  constexpr DWORD kStopShutdown = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
  constexpr DWORD kWithPreshutdown = kStopShutdown | SERVICE_ACCEPT_PRESHUTDOWN;
  const Row rows[] = {
      {"NT 4.0 (plain handler), shutdown", 4, 0, 1381, SERVICE_CONTROL_SHUTDOWN, kStopShutdown,
       true},
      {"NT 4.0, no pre-shutdown notice", 4, 0, 1381, SERVICE_CONTROL_PRESHUTDOWN, kStopShutdown,
       false},
      {"XP (extended handler), shutdown", 5, 1, 2600, SERVICE_CONTROL_SHUTDOWN, kStopShutdown,
       true},
      {"XP, no pre-shutdown notice", 5, 1, 2600, SERVICE_CONTROL_PRESHUTDOWN, kStopShutdown, false},
      {"Vista, pre-shutdown", 6, 0, 6000, SERVICE_CONTROL_PRESHUTDOWN, kWithPreshutdown, true},
      {"Vista, shutdown", 6, 0, 6000, SERVICE_CONTROL_SHUTDOWN, kWithPreshutdown, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld({.engineRunning = true, .monitorRegistered = true});
    sim::SetVersion(row.major, row.minor, row.build);
    ServiceProcess process;
    ASSERT_TRUE(sim::WaitForState(SERVICE_RUNNING));
    ASSERT_TRUE(EngineWatchWaits());
    EXPECT_EQ(row.accepted, Reports().back().accepted);
    EngineRefusesStartsAsAtShutdown();

    const std::size_t before = sim::StatusReports().size();
    ASSERT_EQ(row.delivered, sim::SendControl(row.control));
    if (!row.delivered) {
      EXPECT_EQ(before, sim::StatusReports().size());
      EXPECT_FALSE(process.WaitForEnd(std::chrono::milliseconds(0)));
      ASSERT_TRUE(sim::SendControl(SERVICE_CONTROL_STOP));
      ASSERT_TRUE(process.WaitForEnd());
      continue;
    }
    // The system stops the engine too, while the monitor ends.
    engine_model::StopEngineByItself(kEngine);
    ASSERT_TRUE(process.WaitForEnd());
    EXPECT_EQ(0, process.ExitCode());
    ExpectNoRestartAndNoRefusedStart();

    // Every part of the stop is reported stop-pending with a wait hint, at a check-point past
    // the one before; then the one stopped report.
    const std::vector<Report> reports = Reports();
    ASSERT_LT(before + 1, reports.size());
    DWORD lastCheckPoint = 0;
    for (std::size_t i = before; i + 1 < reports.size(); ++i) {
      SCOPED_TRACE("report " + std::to_string(i));
      EXPECT_EQ(kStopPending, reports[i].state);
      EXPECT_EQ(row.accepted, reports[i].accepted);
      EXPECT_GT(reports[i].checkPoint, lastCheckPoint);
      EXPECT_GT(reports[i].waitHint, 0u);
      lastCheckPoint = reports[i].checkPoint;
    }
    EXPECT_EQ((Report{.state = kStopped, .accepted = row.accepted}), reports.back());
    EXPECT_TRUE(reports[before].fromDispatcher) << "the first, from the control handler";
    EXPECT_EQ(5000u, reports[before].waitHint);
  }
}

TEST_F(ServiceHostTest, WindowToldOfTheSystemsEndRestartsNothingForGood) {
  BuildWorld({.engineRunning = true, .monitorRegistered = true});
  ServiceProcess process;
  const HWND window = sim::WaitForDialog(IDD_PANE);
  ASSERT_NE(nullptr, window);
  ASSERT_TRUE(sim::WaitForState(SERVICE_RUNNING));
  ASSERT_TRUE(EngineWatchWaits());

  // What the control handler does first at a shutdown, before the window takes the Exit: the
  // engine's end that the window hears of afterwards, and every poll after it, start nothing.
  ASSERT_NE(nullptr, ProcessState.ActiveMonitorWindow);
  ProcessState.ActiveMonitorWindow->SystemEnding();
  EngineRefusesStartsAsAtShutdown();
  engine_model::StopEngineByItself(kEngine);
  ASSERT_TRUE(sim::WaitUntilSettled());
  ASSERT_TRUE(sim::AdvanceTime(20000));
  EXPECT_EQ(0, sim::StartRequests(kEngine));
  EXPECT_EQ((std::vector<std::string>{"Castwick monitor started",
                                      "Attaching to existing Castwick process"}),
            sim::ListBoxLines(window, IDC_LOG));
  EXPECT_TRUE(sim::EventLog().empty());

  ASSERT_TRUE(sim::SendControl(SERVICE_CONTROL_SHUTDOWN));
  ASSERT_TRUE(process.WaitForEnd());
  ExpectNoRestartAndNoRefusedStart();
}

}  // namespace
