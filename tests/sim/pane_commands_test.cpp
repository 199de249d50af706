// The monitor window's commands and endings: Start, Stop, Exit, the keys and the close message
// that only hide the window, the end of the session, the tray retry timer, the teardown and the
// log's cap.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tests/sim/pane_harness.h"
#include "tests/engine_model/engine_model.h"

namespace {

using pane_test::FreshMachine;
using pane_test::kEngine;
using pane_test::Log;
using pane_test::PaneRun;
using pane_test::PostCommand;
using pane_test::TrayRequestsSince;

class PaneCommands : public pane_test::PaneTest {};

constexpr char kStarted[] = "Castwick monitor started";
constexpr char kAttaching[] = "Attaching to existing Castwick process";
constexpr char kStopping[] = "Stopping Castwick service";
constexpr char kStopError[] = "Error stopping Castwick service";
constexpr char kRestarted[] = "Castwick service was restarted";
constexpr char kDisabled[] =
    "Castwick service could not be started: The service cannot be started, either because it is "
    "disabled or because it has no enabled devices associated with it. (error 1058)";

int DeleteRequests(const std::vector<sim::TrayRequest>& requests) {
  int count = 0;
  for (const sim::TrayRequest& request : requests) count += request.message == NIM_DELETE ? 1 : 0;
  return count;
}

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
      {"accepted", true, {kStarted, kAttaching, kStopping}, true, false, false},
      {"refused", false, {kStarted, kAttaching, kStopping, kStopError}, false, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FreshMachine();
    engine_model::StartEngineNow(kEngine);
    engine_model::EngineBehaviour behaviour;
    behaviour.stopSucceeds = row.stopAccepted;
    engine_model::SetEngineBehaviour(kEngine, behaviour);
    PaneRun run;
    const HWND window = run.Window();
    ASSERT_NE(window, nullptr) << run.Error();

    ASSERT_TRUE(sim::ClickButton(window, CM_ENGINE_STOP));
    ASSERT_TRUE(sim::WaitUntilIdle());
    EXPECT_EQ(Log(window), row.log);
    EXPECT_EQ(sim::StopRequests(kEngine), 1);
    EXPECT_EQ(sim::ControlEnabled(window, CM_ENGINE_START), row.startEnabled);
    EXPECT_EQ(sim::ControlEnabled(window, CM_ENGINE_STOP), row.stopEnabled);

    // Whether restart is still armed shows when the engine is found stopped later.
    if (!row.stopAccepted) engine_model::StopEngineByItself(kEngine);
    ASSERT_TRUE(sim::AdvanceTime(15000));
    EXPECT_EQ(sim::StartRequests(kEngine), row.restartedLater ? 1 : 0);
    const std::vector<std::string> log = Log(window);
    EXPECT_EQ(log.size(), row.log.size() + (row.restartedLater ? 1 : 0));
  }
}

TEST_F(PaneCommands, StopWhileTheEngineDoesNotRunDoesNothingAndThePollRestarts) {
  const HWND window = OpenWithEngineRunning();
  ASSERT_NE(window, nullptr) << run().Error();
  engine_model::StopEngineByItself(kEngine);

  ASSERT_TRUE(sim::ClickButton(window, CM_ENGINE_STOP));
  ASSERT_TRUE(sim::WaitUntilIdle());
  EXPECT_EQ(Log(window), (std::vector<std::string>{kStarted, kAttaching}));
  EXPECT_EQ(sim::StopRequests(kEngine), 0);
  EXPECT_FALSE(sim::ControlEnabled(window, CM_ENGINE_START));
  EXPECT_TRUE(sim::ControlEnabled(window, CM_ENGINE_STOP));

  ASSERT_TRUE(sim::AdvanceTime(5000));
  EXPECT_EQ(Log(window), (std::vector<std::string>{kStarted, kAttaching, kRestarted}));
  EXPECT_EQ(sim::StartRequests(kEngine), 1);
}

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
    ASSERT_NE(window, nullptr) << run().Error();
    // Stop first, so that Start is enabled and restart is disarmed.
    ASSERT_TRUE(sim::ClickButton(window, CM_ENGINE_STOP));
    ASSERT_TRUE(sim::WaitUntilIdle());
    ASSERT_TRUE(sim::ControlEnabled(window, CM_ENGINE_START));
    if (row.engineRunning) engine_model::StartEngineNow(kEngine);

    ASSERT_TRUE(sim::ClickButton(window, CM_ENGINE_START));
    ASSERT_TRUE(sim::WaitUntilIdle());
    EXPECT_EQ(Log(window),
              (std::vector<std::string>{kStarted, kAttaching, kStopping, "Castwick service starting"}));
    EXPECT_EQ(sim::StartRequests(kEngine), row.startRequests);
    EXPECT_FALSE(sim::ControlEnabled(window, CM_ENGINE_START));
    EXPECT_TRUE(sim::ControlEnabled(window, CM_ENGINE_STOP));
    EXPECT_FALSE(sim::ClickButton(window, CM_ENGINE_START));  // disabled buttons take no clicks

    // Restart is armed again.
    engine_model::StopEngineByItself(kEngine);
    ASSERT_TRUE(sim::AdvanceTime(5000));
    EXPECT_EQ(Log(window).back(), kRestarted);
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
      {"engine not running", false, false, true, 0,
       {kStarted, "Starting Castwick service", kDisabled, kRestarted, kDisabled}},
      {"engine stops at once", true, false, true, 1, {kStarted, kAttaching}},
      // The engine has stopped, so the second stop control is refused although its event remains.
      {"engine's event outlives the first stop", true, true, true, 2,
       {kStarted, kAttaching, kStopping, kStopError}},
      {"engine refuses both stops", true, false, false, 2, {kStarted, kAttaching, kStopping, kStopError}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FreshMachine();
    engine_model::EngineBehaviour behaviour;
    behaviour.startSucceeds = row.engineRunning;
    behaviour.startError = ERROR_SERVICE_DISABLED;  // it refuses as a disabled service does
    behaviour.stopSucceeds = row.stopAccepted;
    behaviour.keepsEventAfterStop = row.keepsEventAfterStop;
    engine_model::SetEngineBehaviour(kEngine, behaviour);
    if (row.engineRunning) engine_model::StartEngineNow(kEngine);
    PaneRun run;
    const HWND window = run.Window();
    ASSERT_NE(window, nullptr) << run.Error();
    ASSERT_TRUE(sim::AdvanceTime(5000));
    ASSERT_EQ(sim::TrayIcons().size(), 1u);

    // The service host posts CM_EXIT with 0 as the other parameter.
    ASSERT_TRUE(PostMessageA(window, WM_COMMAND, CM_EXIT, 0));
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_EQ(run.Result(), std::optional<int>(0));  // ended by the quit message
    EXPECT_EQ(sim::StopRequests(kEngine), row.stopRequests);
    EXPECT_EQ(sim::ListBoxLinesAtDestruction(IDD_PANE, IDC_LOG), row.finalLog);
    EXPECT_TRUE(sim::TrayIcons().empty());
    EXPECT_TRUE(sim::Timers().empty());
    EXPECT_EQ(sim::FindDialog(IDD_PANE), nullptr);
    EXPECT_EQ(sim::LiveIcons(), 0);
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
    ASSERT_NE(window, nullptr) << run().Error();
    ASSERT_TRUE(sim::AdvanceTime(5000));  // the first tick adds the tray icon and hides the window
    ASSERT_TRUE(PostCommand(window, CM_TRAY_OPEN));
    ASSERT_TRUE(sim::WindowShown(window));
    const std::size_t before = sim::TrayRequests().size();

    switch (row.input) {
      case Input::Escape:
        ASSERT_TRUE(sim::PressKey(window, VK_ESCAPE));
        break;
      case Input::EnterOnTheLog:
        ASSERT_TRUE(sim::FocusControl(window, IDC_LOG));
        ASSERT_TRUE(sim::PressKey(window, VK_RETURN));
        break;
      case Input::CloseMessage:
        ASSERT_TRUE(PostMessageA(window, WM_CLOSE, 0, 0));
        break;
    }
    ASSERT_TRUE(sim::WaitUntilIdle());

    EXPECT_FALSE(sim::WindowShown(window));
    EXPECT_FALSE(run().WaitForEnd(std::chrono::milliseconds(0))) << "the monitor goes on";
    EXPECT_EQ(DeleteRequests(TrayRequestsSince(before)), 0) << "the close query was not asked";
    EXPECT_EQ(sim::TrayIcons().size(), 1u);
    // Restart is still armed: an engine that stops is started again at the next poll.
    engine_model::StopEngineByItself(kEngine);
    ASSERT_TRUE(sim::AdvanceTime(5000));
    EXPECT_EQ(sim::StartRequests(kEngine), 1);
    EXPECT_EQ(Log(window).back(), kRestarted);
  }
}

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
    ASSERT_NE(window, nullptr) << run().Error();
    ASSERT_TRUE(sim::AdvanceTime(5000));
    ASSERT_EQ(sim::TrayIcons().size(), 1u);

    // The session's shell goes and refuses icons until a new session has one.
    sim::SetShellRefusesAdds(true);
    EXPECT_EQ(sim::SendAndWait(window, WM_QUERYENDSESSION, 0, row.flags), std::optional<LRESULT>(TRUE));
    EXPECT_TRUE(sim::TrayIcons().empty());
    EXPECT_TRUE(RetryTimerSet());
    for (const sim::TimerRecord& timer : sim::Timers()) {
      if (timer.id == static_cast<UINT_PTR>(IDT_TRAY_RETRY)) {
        EXPECT_EQ(timer.period, 10000u);
      }
    }

    engine_model::StopEngineByItself(kEngine);
    ASSERT_TRUE(sim::AdvanceTime(20000));  // four polls, two retries, both refused
    EXPECT_TRUE(sim::TrayIcons().empty());
    EXPECT_EQ(sim::StartRequests(kEngine), row.restarted ? 1 : 0);
    EXPECT_EQ(sim::EventExists("CASTWICK RUNNING"), row.restarted);

    sim::SetShellRefusesAdds(false);
    ASSERT_TRUE(sim::AdvanceTime(10000));
    ASSERT_EQ(sim::TrayIcons().size(), 1u);
    EXPECT_EQ(sim::TrayIcons()[0].tip, row.restarted ? "Castwick - running" : "Castwick - not running");
    EXPECT_FALSE(RetryTimerSet()) << "the retry timer goes once the icon is back";
    const std::size_t settled = sim::TrayRequests().size();
    ASSERT_TRUE(sim::AdvanceTime(30000));
    EXPECT_EQ(sim::TrayRequests().size(), settled);
    EXPECT_FALSE(run().WaitForEnd(std::chrono::milliseconds(0)));
  }
}

TEST_F(PaneCommands, SessionThatDoesNotEndAfterAllGivesBackTheRestartItHad) {
  struct Row {
    const char* name;
    LPARAM flags;        // lParam of WM_QUERYENDSESSION
    bool stopFirst;      // the operator stopped the engine before: restart is disarmed
    WPARAM ending;       // wParam of WM_ENDSESSION
    bool restarted;      // an engine that stops afterwards is started again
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
    ASSERT_NE(window, nullptr) << run().Error();
    if (row.stopFirst) {
      ASSERT_TRUE(PostCommand(window, CM_ENGINE_STOP));
    }

    ASSERT_EQ(sim::SendAndWait(window, WM_QUERYENDSESSION, 0, row.flags), std::optional<LRESULT>(TRUE));
    ASSERT_EQ(sim::SendAndWait(window, WM_ENDSESSION, row.ending, row.flags), std::optional<LRESULT>(0));

    engine_model::StopEngineByItself(kEngine);
    ASSERT_TRUE(sim::AdvanceTime(5000));
    EXPECT_EQ(sim::StartRequests(kEngine), row.restarted ? 1 : 0);
  }
}

TEST_F(PaneCommands, LogKeepsTheNewestTenThousandLines) {
  const HWND window = OpenWithEngineRunning();
  ASSERT_NE(window, nullptr) << run().Error();

  // Two set-up lines, then one line per Start command.
  const int toFill = kLogLineLimit - 2;
  for (int i = 0; i < toFill; ++i) ASSERT_TRUE(PostMessageA(window, WM_COMMAND, CM_ENGINE_START, 0));
  ASSERT_TRUE(sim::WaitUntilIdle(std::chrono::seconds(60)));
  std::vector<std::string> log = Log(window);
  ASSERT_EQ(log.size(), static_cast<std::size_t>(kLogLineLimit));
  EXPECT_EQ(log.front(), kStarted);

  ASSERT_TRUE(PostCommand(window, CM_ENGINE_START));  // the 10,001st line
  log = Log(window);
  ASSERT_EQ(log.size(), static_cast<std::size_t>(kLogLineLimit));
  EXPECT_EQ(log.front(), kAttaching);

  ASSERT_TRUE(PostCommand(window, CM_ENGINE_STOP));
  log = Log(window);
  ASSERT_EQ(log.size(), static_cast<std::size_t>(kLogLineLimit));
  EXPECT_EQ(log.front(), "Castwick service starting");
  EXPECT_EQ(log.back(), kStopping);
}

}  // namespace
