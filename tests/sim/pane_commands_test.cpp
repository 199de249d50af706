// The monitor window's commands and endings: Start, Stop, Exit, the keys and the close message
// that only hide the window, the end of the session, the tray retry timer, the teardown and the
// log's cap.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tests/sim/scenario.h"

namespace {

using namespace scenario;

// Drives a simulated monitor window with clicks, posted messages, keys and simulated time, then
// compares the log list, the buttons, the tray and the engine's start and stop requests with what
// each row expects. How the engine answers is set before the click or message that makes the
// monitor ask it for something. Whether restart is armed is seen only by its effect: the engine is
// stopped behind the monitor's back, at least one 5-second poll goes by, and the start requests
// are counted. Request counts belong to one row, since each row begins with a new world or a new
// window.
class PaneCommands : public PaneTest {};

// Log lines are compared whole and in order, so a change of wording in the monitor must be made
// here too.
constexpr char kStarted[] = "Castwick monitor started";
constexpr char kAttaching[] = "Attaching to existing Castwick process";
constexpr char kStopping[] = "Stopping Castwick service";
constexpr char kStopError[] = "Error stopping Castwick service";
constexpr char kRestarted[] = "Castwick service was restarted";
// This is the system's text for ERROR_SERVICE_DISABLED (1058), the start error that the Exit test
// gives the engine.
constexpr char kDisabled[] =
    "Castwick service could not be started: The service cannot be started, either because it is "
    "disabled or because it has no enabled devices associated with it. (error 1058)";

// Callers pass only the requests made after a point they noted, so that earlier deletions do not
// count.
int DeleteRequests(const std::vector<sim::TrayRequest>& requests) {
  int count = 0;
  for (const sim::TrayRequest& request : requests) count += request.message == NIM_DELETE ? 1 : 0;
  return count;
}

// An accepted stop swaps the two buttons and disarms restart. A refused one adds an error line and
// leaves both the buttons and restart as they were.
TEST_F(PaneCommands, StopButtonWhileTheEngineRuns) {
  struct Row {
    const char* name;
    bool stopAccepted;
    std::vector<std::string> log;
    bool startEnabled;
    bool stopEnabled;
    bool restartedLater;
  };
  const std::vector<Row> rows = {
      {.name = "accepted",
       .stopAccepted = true,
       .log = {kStarted, kAttaching, kStopping},
       .startEnabled = true,
       .stopEnabled = false,
       .restartedLater = false},
      {.name = "refused",
       .stopAccepted = false,
       .log = {kStarted, kAttaching, kStopping, kStopError},
       .startEnabled = false,
       .stopEnabled = true,
       .restartedLater = true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld(kRunningEngineWorld);
    engine_model::EngineBehaviour behaviour;
    // Set before the click, because the one stop request that the click makes is answered by it.
    behaviour.stopSucceeds = row.stopAccepted;
    engine_model::SetEngineBehaviour(kEngine, behaviour);
    PaneRun run;
    const HWND window = run.Window();
    ASSERT_NE(nullptr, window) << run.Error();

    ASSERT_TRUE(sim::ClickButton(window, CM_ENGINE_STOP));
    ASSERT_TRUE(sim::WaitUntilIdle());
    EXPECT_EQ(row.log, Log(window));
    EXPECT_EQ(1, sim::StopRequests(kEngine));
    EXPECT_EQ(row.startEnabled, sim::ControlEnabled(window, CM_ENGINE_START));
    EXPECT_EQ(row.stopEnabled, sim::ControlEnabled(window, CM_ENGINE_STOP));

    // Whether restart is still armed shows when the engine is found stopped later.
    if (!row.stopAccepted) engine_model::StopEngineByItself(kEngine);
    // Fifteen seconds cover three polls. A count of 1 in the refused row therefore also shows that
    // a restarted engine is not started again at each poll, and a count of 0 in the accepted row
    // that none of the three polls restarts it.
    ASSERT_TRUE(sim::AdvanceTime(15000));
    EXPECT_EQ(row.restartedLater ? 1 : 0, sim::StartRequests(kEngine));
    const std::vector<std::string> log = Log(window);
    // One restart adds one line: the refused row goes from 4 lines to 5, and the accepted row
    // stays at 3.
    EXPECT_EQ(row.log.size() + (row.restartedLater ? 1 : 0), log.size());
  }
}

TEST_F(PaneCommands, StopWhileTheEngineDoesNotRunDoesNothingAndThePollRestarts) {
  // With the engine's process named, its end would bring it back at once; without, the poll
  // alone restarts it, and the click comes while it is down.
  BuildWorld(kRunningEngineWorld);
  // Must come before the window opens, because the monitor attaches to the running engine while it
  // opens.
  sim::SetServiceProcessIdsHidden(true);
  PaneRun run;
  const HWND window = run.Window();
  ASSERT_NE(nullptr, window) << run.Error();
  engine_model::StopEngineByItself(kEngine);

  ASSERT_TRUE(sim::ClickButton(window, CM_ENGINE_STOP));
  ASSERT_TRUE(sim::WaitUntilIdle());
  EXPECT_EQ((std::vector<std::string>{kStarted, kAttaching}), Log(window));
  EXPECT_EQ(0, sim::StopRequests(kEngine));
  // The buttons still show a running engine, because neither the engine's end nor the click has
  // changed them. Restart stays armed too, which the next poll shows.
  EXPECT_FALSE(sim::ControlEnabled(window, CM_ENGINE_START));
  EXPECT_TRUE(sim::ControlEnabled(window, CM_ENGINE_STOP));

  ASSERT_TRUE(sim::AdvanceTime(5000));
  EXPECT_EQ((std::vector<std::string>{kStarted, kAttaching, kRestarted}), Log(window));
  EXPECT_EQ(1, sim::StartRequests(kEngine));
}

// The log is the same in both rows, since the start line is written whether or not the engine
// already runs. Only the number of start requests tells the rows apart.
TEST_F(PaneCommands, StartCommandLogsAndRunsTheStartSequence) {
  struct Row {
    const char* name;
    bool engineRunning;
    int startRequests;
  };
  const Row rows[] = {{"engine running", true, 0}, {"engine stopped", false, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const HWND window = OpenWithEngineRunning();
    ASSERT_NE(nullptr, window) << run().Error();
    // Stop first, so that Start is enabled and restart is disarmed.
    ASSERT_TRUE(sim::ClickButton(window, CM_ENGINE_STOP));
    ASSERT_TRUE(sim::WaitUntilIdle());
    ASSERT_TRUE(sim::ControlEnabled(window, CM_ENGINE_START));
    // Brings the engine back without the monitor, so Start is still enabled while the engine runs.
    // This start is not counted as a request, which is why the row expects 0.
    if (row.engineRunning) engine_model::StartEngineNow(kEngine);

    ASSERT_TRUE(sim::ClickButton(window, CM_ENGINE_START));
    ASSERT_TRUE(sim::WaitUntilIdle());
    EXPECT_EQ(
        (std::vector<std::string>{kStarted, kAttaching, kStopping, "Castwick service starting"}),
        Log(window));
    EXPECT_EQ(row.startRequests, sim::StartRequests(kEngine));
    EXPECT_FALSE(sim::ControlEnabled(window, CM_ENGINE_START));
    EXPECT_TRUE(sim::ControlEnabled(window, CM_ENGINE_STOP));
    EXPECT_FALSE(sim::ClickButton(window, CM_ENGINE_START));  // disabled buttons take no clicks

    // Restart is armed again.
    engine_model::StopEngineByItself(kEngine);
    ASSERT_TRUE(sim::AdvanceTime(5000));
    EXPECT_EQ(kRestarted, Log(window).back());
  }
}

TEST_F(PaneCommands, ExitStopsARunningEngineUpToTwiceAndEndsTheRun) {
  struct Row {
    const char* name;
    bool engineRunning;
    bool keepsEventAfterStop;
    bool stopAccepted;
    int stopRequests;
    std::vector<std::string> finalLog;
  };
  const std::vector<Row> rows = {
      {.name = "engine not running",
       .engineRunning = false,
       .keepsEventAfterStop = false,
       .stopAccepted = true,
       .stopRequests = 0,
       .finalLog = {kStarted, "Starting Castwick service", kDisabled, kRestarted, kDisabled}},
      {.name = "engine stops at once",
       .engineRunning = true,
       .keepsEventAfterStop = false,
       .stopAccepted = true,
       .stopRequests = 1,
       .finalLog = {kStarted, kAttaching}},
      // The engine has stopped, so the second stop control is refused although its event remains.
      {.name = "engine's event outlives the first stop",
       .engineRunning = true,
       .keepsEventAfterStop = true,
       .stopAccepted = true,
       .stopRequests = 2,
       .finalLog = {kStarted, kAttaching, kStopping, kStopError}},
      {.name = "engine refuses both stops",
       .engineRunning = true,
       .keepsEventAfterStop = false,
       .stopAccepted = false,
       .stopRequests = 2,
       .finalLog = {kStarted, kAttaching, kStopping, kStopError}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld(kWindowWorld);
    engine_model::EngineBehaviour behaviour;
    behaviour.startSucceeds = row.engineRunning;
    behaviour.startError = ERROR_SERVICE_DISABLED;  // it refuses as a disabled service does
    behaviour.stopSucceeds = row.stopAccepted;
    behaviour.keepsEventAfterStop = row.keepsEventAfterStop;
    engine_model::SetEngineBehaviour(kEngine, behaviour);
    if (row.engineRunning) engine_model::StartEngineNow(kEngine);
    PaneRun run;
    const HWND window = run.Window();
    ASSERT_NE(nullptr, window) << run.Error();
    ASSERT_TRUE(sim::AdvanceTime(5000));
    ASSERT_EQ(1u, sim::TrayIcons().size());

    // The service host posts CM_EXIT with 0 as the other parameter.
    ASSERT_TRUE(PostStopFromServiceManager(window));
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_EQ(std::optional<int>(0), run.Result());  // ended by the quit message
    EXPECT_EQ(row.stopRequests, sim::StopRequests(kEngine));
    EXPECT_EQ(row.finalLog, sim::ListBoxLinesAtDestruction(IDD_PANE, IDC_LOG));
    EXPECT_TRUE(sim::TrayIcons().empty());
    EXPECT_TRUE(sim::Timers().empty());
    EXPECT_EQ(nullptr, sim::FindDialog(IDD_PANE));
    EXPECT_EQ(0, sim::LiveIcons());
  }
}

bool RetryTimerSet() {
  for (const sim::TimerRecord& timer : sim::Timers()) {
    if (timer.id == static_cast<UINT_PTR>(IDT_TRAY_RETRY)) return true;
  }
  return false;
}

TEST_F(PaneCommands, EscapeEnterAndCloseHideTheWindowAndTheMonitorGoesOn) {
  enum class Input { Escape, EnterOnTheLog, CloseMessage };
  struct Row {
    const char* name;
    Input input;
  };
  const Row rows[] = {
      {"Escape", Input::Escape},
      {"Enter while the log list has the focus", Input::EnterOnTheLog},
      {"WM_CLOSE", Input::CloseMessage},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const HWND window = OpenWithEngineRunning();
    ASSERT_NE(nullptr, window) << run().Error();
    ASSERT_TRUE(sim::AdvanceTime(5000));  // the first tick adds the tray icon and hides the window
    // Shows the window again after the first tick has hidden it. Without this the later check that
    // it is hidden would pass even if the input did nothing.
    ASSERT_TRUE(PostCommand(window, CM_TRAY_OPEN));
    ASSERT_TRUE(sim::WindowShown(window));
    // Noted after the icon was added, so only what the input itself causes is looked at.
    const std::size_t before = sim::TrayRequests().size();

    switch (row.input) {
      case Input::Escape: ASSERT_TRUE(sim::PressKey(window, VK_ESCAPE)); break;
      case Input::EnterOnTheLog:
        // The focus matters: with a push button focused, Enter would press that button instead of
        // going to the dialog's default handling.
        ASSERT_TRUE(sim::FocusControl(window, IDC_LOG));
        ASSERT_TRUE(sim::PressKey(window, VK_RETURN));
        break;
      case Input::CloseMessage: ASSERT_TRUE(PostMessageA(window, WM_CLOSE, 0, 0)); break;
    }
    ASSERT_TRUE(sim::WaitUntilIdle());

    EXPECT_FALSE(sim::WindowShown(window));
    // A wait of zero only asks whether the run has ended already.
    EXPECT_FALSE(run().WaitForEnd(std::chrono::milliseconds(0))) << "the monitor goes on";
    EXPECT_EQ(0, DeleteRequests(TrayRequestsSince(before))) << "the close query was not asked";
    EXPECT_EQ(1u, sim::TrayIcons().size());
    // Restart is still armed: an engine that stops is started again at the next poll.
    engine_model::StopEngineByItself(kEngine);
    ASSERT_TRUE(sim::AdvanceTime(5000));
    EXPECT_EQ(1, sim::StartRequests(kEngine));
    EXPECT_EQ(kRestarted, Log(window).back());
  }
}

// Both kinds of query take the icon away and set the retry timer. They differ in what becomes of
// an engine that stops afterwards: after a log-off query it is restarted, after a shutdown query
// it stays down.
TEST_F(PaneCommands, EndOfSessionQueryRemovesTheIconAndOnlyShutdownDisarmsRestart) {
  struct Row {
    const char* name;
    LPARAM flags;    // lParam of WM_QUERYENDSESSION
    bool restarted;  // an engine that stops afterwards is started again
  };
  const Row rows[] = {
      {"log-off", static_cast<LPARAM>(ENDSESSION_LOGOFF), true},
      {"shutdown", 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const HWND window = OpenWithEngineRunning();
    ASSERT_NE(nullptr, window) << run().Error();
    ASSERT_TRUE(sim::AdvanceTime(5000));
    ASSERT_EQ(1u, sim::TrayIcons().size());

    // The session's shell goes and refuses icons until a new session has one.
    sim::SetShellRefusesAdds(true);
    // TRUE is the window's consent to the end of the session.
    EXPECT_EQ(std::optional<LRESULT>(TRUE),
              sim::SendAndWait(window, WM_QUERYENDSESSION, 0, row.flags));
    EXPECT_TRUE(sim::TrayIcons().empty());
    EXPECT_TRUE(RetryTimerSet());
    for (const sim::TimerRecord& timer : sim::Timers()) {
      if (timer.id == static_cast<UINT_PTR>(IDT_TRAY_RETRY)) {
        EXPECT_EQ(10000u, timer.period);
      }
    }

    engine_model::StopEngineByItself(kEngine);
    ASSERT_TRUE(sim::AdvanceTime(20000));  // four polls, two retries, both refused
    EXPECT_TRUE(sim::TrayIcons().empty());
    EXPECT_EQ(row.restarted ? 1 : 0, sim::StartRequests(kEngine));
    // The event exists only while the engine runs, so it confirms that the request really brought
    // the engine back.
    EXPECT_EQ(row.restarted, sim::EventExists(kRunningEventName));

    sim::SetShellRefusesAdds(false);
    // Ten more seconds reach the third retry, the first that the shell accepts.
    ASSERT_TRUE(sim::AdvanceTime(10000));
    ASSERT_EQ(1u, sim::TrayIcons().size());
    EXPECT_EQ(row.restarted ? "Castwick - running" : "Castwick - not running",
              sim::TrayIcons()[0].tip);
    EXPECT_FALSE(RetryTimerSet()) << "the retry timer goes once the icon is back";
    // With the icon back and the engine's state unchanged, the six polls in the next 30 seconds
    // must send the shell nothing.
    const std::size_t settled = sim::TrayRequests().size();
    ASSERT_TRUE(sim::AdvanceTime(30000));
    EXPECT_EQ(settled, sim::TrayRequests().size());
    EXPECT_FALSE(run().WaitForEnd(std::chrono::milliseconds(0)));
  }
}

// A shutdown query disarms restart but remembers how it was, and WM_ENDSESSION with FALSE puts
// that back. The last row tells putting back from simply arming: after a Stop, restart was already
// off and must stay off.
TEST_F(PaneCommands, SessionThatDoesNotEndAfterAllGivesBackTheRestartItHad) {
  struct Row {
    const char* name;
    LPARAM flags;    // lParam of WM_QUERYENDSESSION
    bool stopFirst;  // the operator stopped the engine before: restart is disarmed
    WPARAM ending;   // wParam of WM_ENDSESSION
    bool restarted;  // an engine that stops afterwards is started again
  };
  const Row rows[] = {
      {"shutdown cancelled", 0, false, FALSE, true},
      {"shutdown goes on", 0, false, TRUE, false},
      {"log-off cancelled", static_cast<LPARAM>(ENDSESSION_LOGOFF), false, FALSE, true},
      {"shutdown cancelled after a Stop", 0, true, FALSE, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const HWND window = OpenWithEngineRunning();
    ASSERT_NE(nullptr, window) << run().Error();
    if (row.stopFirst) {
      ASSERT_TRUE(PostCommand(window, CM_ENGINE_STOP));
    }

    // The query comes first, as Windows sends it, because it is what saves the state that
    // WM_ENDSESSION gives back or drops.
    ASSERT_EQ(std::optional<LRESULT>(TRUE),
              sim::SendAndWait(window, WM_QUERYENDSESSION, 0, row.flags));
    ASSERT_EQ(std::optional<LRESULT>(0),
              sim::SendAndWait(window, WM_ENDSESSION, row.ending, row.flags));

    engine_model::StopEngineByItself(kEngine);
    ASSERT_TRUE(sim::AdvanceTime(5000));
    EXPECT_EQ(row.restarted ? 1 : 0, sim::StartRequests(kEngine));
  }
}

TEST_F(PaneCommands, LogKeepsTheNewestTenThousandLines) {
  const HWND window = OpenWithEngineRunning();
  ASSERT_NE(nullptr, window) << run().Error();

  // Two set-up lines, then one line per Start command.
  const int toFill = kLogLineLimit - 2;
  for (int i = 0; i < toFill; ++i)
    ASSERT_TRUE(PostMessageA(window, WM_COMMAND, CM_ENGINE_START, 0));
  ASSERT_TRUE(sim::WaitUntilIdle());
  std::vector<std::string> log = Log(window);
  ASSERT_EQ(static_cast<std::size_t>(kLogLineLimit), log.size());
  EXPECT_EQ(kStarted, log.front());

  ASSERT_TRUE(PostCommand(window, CM_ENGINE_START));  // the 10,001st line
  log = Log(window);
  ASSERT_EQ(static_cast<std::size_t>(kLogLineLimit), log.size());
  EXPECT_EQ(kAttaching, log.front());

  ASSERT_TRUE(PostCommand(window, CM_ENGINE_STOP));
  log = Log(window);
  ASSERT_EQ(static_cast<std::size_t>(kLogLineLimit), log.size());
  EXPECT_EQ("Castwick service starting", log.front());
  EXPECT_EQ(kStopping, log.back());
}

}  // namespace
