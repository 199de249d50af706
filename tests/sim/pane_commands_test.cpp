// The monitor window's commands and endings: Start, Stop, Exit, the close query through OK and
// the end of the session, the tray retry timer, Escape, the teardown and the log's cap.
#include <gtest/gtest.h>

#include <cstddef>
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
      {"engine not running", false, false, true, 0, {kStarted, "Starting Castwick service", kRestarted}},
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

TEST_F(PaneCommands, EnterOnTheLogAsksTheCloseQueryAndEndsWithOk) {
  const HWND window = OpenWithEngineRunning();
  ASSERT_NE(window, nullptr) << run().Error();
  ASSERT_TRUE(sim::AdvanceTime(5000));
  ASSERT_TRUE(sim::SendSystemCommand(window, SC_RESTORE));  // show the window again
  ASSERT_TRUE(sim::WaitUntilIdle());
  ASSERT_TRUE(sim::FocusControl(window, IDC_LOG));
  const std::size_t before = sim::TrayRequests().size();

  ASSERT_TRUE(sim::PressKey(window, VK_RETURN));
  ASSERT_TRUE(run().WaitForEnd());
  EXPECT_EQ(run().Result(), std::optional<int>(IDOK));
  const std::vector<sim::TrayRequest> made = TrayRequestsSince(before);
  // The close query removes the icon; the teardown's removal then finds nothing.
  ASSERT_EQ(DeleteRequests(made), 2);
  EXPECT_TRUE(made[0].accepted);
  EXPECT_TRUE(sim::EventExists("CASTWICK RUNNING"));
  EXPECT_EQ(sim::StopRequests(kEngine), 0);
  EXPECT_TRUE(sim::Timers().empty());
}

TEST_F(PaneCommands, EscapeEndsTheRunWithoutTheCloseQuery) {
  const HWND window = OpenWithEngineRunning();
  ASSERT_NE(window, nullptr) << run().Error();
  const std::size_t before = sim::TrayRequests().size();
  sim::AdvanceTime(1000);

  ASSERT_TRUE(sim::PressKey(window, VK_ESCAPE));
  ASSERT_TRUE(run().WaitForEnd());
  EXPECT_EQ(run().Result(), std::optional<int>(IDCANCEL));
  // Only the teardown's removal: the close query would have made one more.
  EXPECT_EQ(DeleteRequests(TrayRequestsSince(before)), 1);
  EXPECT_TRUE(sim::EventExists("CASTWICK RUNNING"));
  EXPECT_EQ(sim::StopRequests(kEngine), 0);
}

TEST_F(PaneCommands, EndOfSessionQueryRemovesTheIconAndTheRetryTimerPutsItBack) {
  const HWND window = OpenWithEngineRunning();
  ASSERT_NE(window, nullptr) << run().Error();
  ASSERT_TRUE(sim::AdvanceTime(5000));
  ASSERT_EQ(sim::TrayIcons().size(), 1u);

  // Log-off: the shell goes and refuses icons until a new session has one.
  sim::SetShellRefusesAdds(true);
  EXPECT_EQ(sim::QueryEndSession(window), std::optional<LRESULT>(TRUE));
  EXPECT_TRUE(sim::TrayIcons().empty());
  bool retryTimerSet = false;
  for (const sim::TimerRecord& timer : sim::Timers()) {
    if (timer.id == static_cast<UINT_PTR>(IDT_TRAY_RETRY)) {
      retryTimerSet = true;
      EXPECT_EQ(timer.period, 10000u);
    }
  }
  EXPECT_TRUE(retryTimerSet);

  // Restart is disarmed: a stopped engine stays stopped.
  engine_model::StopEngineByItself(kEngine);
  ASSERT_TRUE(sim::AdvanceTime(20000));  // two retries, both refused
  EXPECT_TRUE(sim::TrayIcons().empty());
  EXPECT_EQ(sim::StartRequests(kEngine), 0);

  sim::SetShellRefusesAdds(false);
  ASSERT_TRUE(sim::AdvanceTime(10000));
  ASSERT_EQ(sim::TrayIcons().size(), 1u);
  EXPECT_EQ(sim::TrayIcons()[0].tip, "Castwick - not running");
  for (const sim::TimerRecord& timer : sim::Timers()) {
    EXPECT_NE(timer.id, static_cast<UINT_PTR>(IDT_TRAY_RETRY)) << "the retry timer goes once the icon is back";
  }
  const std::size_t settled = sim::TrayRequests().size();
  ASSERT_TRUE(sim::AdvanceTime(30000));
  EXPECT_EQ(sim::TrayRequests().size(), settled);
  EXPECT_FALSE(run().WaitForEnd(std::chrono::milliseconds(0)));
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
