// The tray icon's callback and menu, opening the window from the tray, and hiding it instead of
// minimising or closing it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/scenario.h"

namespace {

using namespace scenario;

/// A monitor window past its first poll tick: hidden, with its tray icon in place.
class TrayTest : public PaneTest {
 protected:
  /// Ends any earlier run and opens the window anew, past its first poll tick.
  void Start(bool engineRunning) {
    window_ = Open({.settingsRead = true, .engineRunning = engineRunning});
    ASSERT_NE(nullptr, window_) << run().Error();
    // Reaches the first tick. The two checks after it confirm the state that the tests build on:
    // one icon in the tray and a hidden window.
    ASSERT_TRUE(sim::AdvanceTime(5000));
    ASSERT_EQ(1u, sim::TrayIcons().size());
    ASSERT_FALSE(sim::WindowShown(window_));
  }

  /// Mouse activity over the tray icon, handled before this returns.
  void Mouse(UINT mouseMessage) {
    ASSERT_TRUE(sim::PostTrayCallback(window_, IDI_TRAY, mouseMessage));
    ASSERT_TRUE(sim::WaitUntilIdle());
  }
  /// A system command to the window, handled before this returns.
  void SystemCommand(WPARAM command) {
    ASSERT_TRUE(sim::SendSystemCommand(window_, command));
    ASSERT_TRUE(sim::WaitUntilIdle());
  }
  /// The messages `message` that the window's procedure left to default processing.
  std::vector<sim::DefaultProcessed> DefaultProcessed(UINT message) {
    std::vector<sim::DefaultProcessed> found;
    for (const sim::DefaultProcessed& processed : sim::DefaultProcessedMessages()) {
      if (processed.message == message) found.push_back(processed);
    }
    return found;
  }
  std::vector<WPARAM> DefaultSystemCommands() {
    std::vector<WPARAM> commands;
    for (const sim::DefaultProcessed& message : sim::DefaultProcessedMessages()) {
      if (message.window == window_ && message.message == WM_SYSCOMMAND)
        commands.push_back(message.wParam);
    }
    return commands;
  }

  // Null until Start has run, so Mouse and SystemCommand need a Start first. A further Start ends
  // the earlier run and replaces the handle; values copied from it before are then stale.
  HWND window_ = nullptr;
};

TEST_F(TrayTest, RightButtonOpensTheMenuWithTheCommandThatDoesNotApplyGreyed) {
  struct Row {
    const char* name;
    bool engineRunning;
    bool startGrey;
    bool stopGrey;
  };
  const Row rows[] = {{"engine running", true, true, false},
                      {"engine stopped", false, false, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start(row.engineRunning);
    if (!row.engineRunning) {
      // The monitor's start succeeded; the engine then ends and stays down: the restart that
      // the engine watch makes at once (the last start was a whole period ago) is refused,
      // whether it comes before the menu opens or after.
      engine_model::EngineBehaviour refuses;
      refuses.startSucceeds = false;
      refuses.startError = ERROR_SERVICE_DISABLED;
      engine_model::SetEngineBehaviour(kEngine, refuses);
      engine_model::StopEngineByItself(kEngine);
    }
    // Set before the click, because the menu opens at the cursor: the same 1010 and 745 are
    // expected as its position.
    sim::SetCursorPosition(1010, 745);

    Mouse(WM_RBUTTONDOWN);
    const std::vector<sim::MenuTrack> tracks = sim::MenuTracks();
    ASSERT_EQ(1u, tracks.size());
    const sim::MenuTrack& track = tracks[0];
    // Equality also rules out TPM_RETURNCMD, so a chosen item reaches the window as a WM_COMMAND
    // message, just as a button does.
    EXPECT_EQ(static_cast<UINT>(TPM_RIGHTALIGN), track.flags);
    EXPECT_EQ(1010, track.x);
    EXPECT_EQ(745, track.y);
    EXPECT_EQ(window_, track.owner);
    // No choice was scripted, so the menu closes without one.
    EXPECT_FALSE(track.chosen.has_value());
    struct Item {
      UINT id;
      const char* text;
      bool separator;
      bool grayed;
    };
    // Greying follows the engine's state at the moment the menu opens. The ids are written as
    // numbers, so renumbering a command in the resources fails here. Separators have id 0 and no
    // text.
    const Item expected[] = {{3001, "&Open", false, false},
                             {0, "", true, false},
                             {2003, "&Start Castwick", false, row.startGrey},
                             {2001, "S&top Castwick", false, row.stopGrey},
                             {0, "", true, false},
                             {3004, "E&xit", false, false}};
    // Stops the test on a different count, since the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(std::size(expected), track.items.size());
    for (std::size_t i = 0; i < std::size(expected); ++i) {
      SCOPED_TRACE(expected[i].text);
      EXPECT_EQ(expected[i].id, track.items[i].id);
      EXPECT_EQ(expected[i].text, track.items[i].text);
      EXPECT_EQ(expected[i].separator, track.items[i].separator);
      EXPECT_EQ(expected[i].grayed, track.items[i].grayed);
      // An item that does not apply is greyed and not marked disabled as well.
      EXPECT_FALSE(track.items[i].disabled);
    }
    EXPECT_EQ(0, sim::LiveMenus());  // destroyed once it closed
    EXPECT_FALSE(sim::WindowShown(window_));
  }
}

TEST_F(TrayTest, CallbackAnswersZeroAndOtherMouseMessagesDoNothing) {
  Start(true);
  const std::vector<std::string> log = Log(window_);
  for (const UINT mouse :
       {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONUP, WM_MOUSEMOVE, WM_RBUTTONDBLCLK}) {
    SCOPED_TRACE(mouse);
    // Sent directly, because a posted message gives no answer to check; the next line repeats the
    // activity by way of the tray.
    EXPECT_EQ(std::optional<LRESULT>(0), sim::SendAndWait(window_, WM_TRAYNOTIFY, IDI_TRAY, mouse));
    Mouse(mouse);
  }
  EXPECT_FALSE(sim::WindowShown(window_));
  EXPECT_TRUE(sim::MenuTracks().empty());
  EXPECT_EQ(log, Log(window_));
  // An ignored mouse message is still consumed: the callback must not fall through to default
  // processing.
  for (const sim::DefaultProcessed& message : sim::DefaultProcessedMessages()) {
    EXPECT_NE(static_cast<UINT>(WM_TRAYNOTIFY), message.message);
  }
  // Comes last because this message does open the menu, which would upset the check above that
  // none was tracked.
  EXPECT_EQ(std::optional<LRESULT>(0),
            sim::SendAndWait(window_, WM_TRAYNOTIFY, IDI_TRAY, WM_RBUTTONDOWN));
}

TEST_F(TrayTest, FailedMenuLoadDoesNothing) {
  Start(true);
  sim::SetMenuLoadFails(true);
  Mouse(WM_RBUTTONDOWN);
  EXPECT_TRUE(sim::MenuTracks().empty());
  EXPECT_EQ(0, sim::LiveMenus());
  // A zero timeout asks without waiting; false means that the monitor is still running.
  EXPECT_FALSE(run().WaitForEnd(std::chrono::milliseconds(0)));
}

TEST_F(TrayTest, ChosenItemsRunTheSameHandlersAsTheButtons) {
  struct Row {
    const char* name;
    bool engineRunning;
    // The item picked in the menu; nothing means that the menu is dismissed.
    std::optional<UINT> choice;
    std::vector<std::string> newLines;
    bool startEnabled;
    bool stopEnabled;
  };
  const std::vector<Row> rows = {
      {.name = "Stop while running",
       .engineRunning = true,
       .choice = 2001u,
       .newLines = {"Stopping Castwick service"},
       .startEnabled = true,
       .stopEnabled = false},
      {.name = "Start while stopped",
       .engineRunning = false,
       .choice = 2003u,
       .newLines = {"Castwick service starting"},
       .startEnabled = false,
       .stopEnabled = true},
      {.name = "dismissed",
       .engineRunning = true,
       .choice = std::nullopt,
       .newLines = {},
       .startEnabled = false,
       .stopEnabled = true},
      {.name = "greyed Start cannot be chosen",
       .engineRunning = true,
       .choice = 2003u,
       .newLines = {},
       .startEnabled = false,
       .stopEnabled = true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start(row.engineRunning);
    if (!row.engineRunning) {
      // Stopped and disarmed through the Stop button's path first.
      ASSERT_TRUE(PostCommand(window_, CM_ENGINE_STOP));
    }
    // Taken after any Stop command above, so the lines added below come from the menu choice
    // alone.
    std::vector<std::string> expected = Log(window_);
    expected.insert(expected.end(), row.newLines.begin(), row.newLines.end());
    // Scripted before the click, since the menu opens and closes while the click is being handled.
    sim::ScriptMenuChoice(row.choice);
    Mouse(WM_RBUTTONDOWN);
    ASSERT_TRUE(sim::WaitUntilIdle());
    // In the greyed row 2003 was scripted as well, yet the log must stay as it was.
    EXPECT_EQ(expected, Log(window_));
    EXPECT_EQ(row.startEnabled, sim::ControlEnabled(window_, CM_ENGINE_START));
    EXPECT_EQ(row.stopEnabled, sim::ControlEnabled(window_, CM_ENGINE_STOP));
  }
}

// A notification-area menu whose owner is not the foreground window may stay open over
// everything: the window comes to the foreground first, and is posted a message once the menu
// has closed.
TEST_F(TrayTest, MenuOpensWithItsWindowInTheForegroundAndIsLetGoAfterwards) {
  struct Row {
    const char* name;
    std::optional<UINT> choice;
  };
  const Row rows[] = {{"dismissed", std::nullopt}, {"Stop chosen", 2001u}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start(true);
    const HWND other = sim::OpenOtherProgramWindow();
    ASSERT_TRUE(SetForegroundWindow(other));  // the person works with another program
    sim::ScriptMenuChoice(row.choice);
    Mouse(WM_RBUTTONDOWN);
    const std::vector<sim::MenuTrack> tracks = sim::MenuTracks();
    ASSERT_EQ(1u, tracks.size());
    EXPECT_TRUE(tracks[0].ownerForeground) << "the window was in the foreground before the menu";
    EXPECT_TRUE(tracks[0].nullPostedAfter) << "the window was posted WM_NULL after the menu";
    EXPECT_EQ(row.choice, tracks[0].chosen);
    EXPECT_EQ(window_, GetForegroundWindow());
    EXPECT_FALSE(sim::WindowShown(window_)) << "in the foreground, still hidden";
  }
}

TEST_F(TrayTest, ExitItemAsksFirstAndYesRunsTheExitCommand) {
  Start(true);
  sim::AnswerMessageBoxesAtOnce(IDYES);
  sim::ScriptMenuChoice(static_cast<UINT>(CM_EXIT));
  ASSERT_TRUE(sim::PostTrayCallback(window_, IDI_TRAY, WM_RBUTTONDOWN));
  ASSERT_TRUE(run().WaitForEnd());
  EXPECT_EQ(std::optional<int>(0), run().Result());
  EXPECT_EQ(1, sim::StopRequests(kEngine));
  EXPECT_FALSE(sim::EventExists(kRunningEventName));
  EXPECT_TRUE(sim::TrayIcons().empty());
  EXPECT_EQ(0, sim::LiveMenus());
  const std::vector<sim::MessageBoxRecord> boxes = sim::MessageBoxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(window_, boxes[0].owner);
  EXPECT_EQ("Castwick Launcher and Service Monitor", boxes[0].caption);
  EXPECT_EQ(
      "Stop the Castwick engine and the monitor service?\r\n\r\nThis stops Castwick for every "
      "user of this computer until the monitor service is started again.",
      boxes[0].text);
  EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2), boxes[0].style)
      << "No is the default";
  // A menu left open would hold the thread in its loop past the quit message: Exit cancels the
  // window's modes, which ends it.
  bool cancelled = false;
  for (const sim::DefaultProcessed& message : DefaultProcessed(WM_CANCELMODE)) {
    cancelled = cancelled || message.window == window_;
  }
  EXPECT_TRUE(cancelled) << "WM_CANCELMODE reached the window's default processing";
}

TEST_F(TrayTest, ExitQuestionAnsweredNoChangesNothing) {
  // Not answered at once: the box waits, as for a person, and is answered by its No button or by
  // Enter, which presses the default button.
  for (const bool byEnter : {false, true}) {
    SCOPED_TRACE(byEnter ? "Enter" : "the No button");
    Start(true);
    sim::AnswerMessageBoxesAtOnce(std::nullopt);
    const std::vector<std::string> logBefore = Log(window_);
    sim::ScriptMenuChoice(static_cast<UINT>(CM_EXIT));
    ASSERT_TRUE(sim::PostTrayCallback(window_, IDI_TRAY, WM_RBUTTONDOWN));
    ASSERT_TRUE(sim::WaitUntilIdle());
    ASSERT_EQ(1u, sim::MessageBoxes().size());
    const HWND box = sim::TopWindow();
    ASSERT_NE(nullptr, box);
    ASSERT_NE(window_, box);
    if (byEnter) {
      ASSERT_TRUE(PostMessageA(box, WM_KEYDOWN, VK_RETURN, 0));
    } else {
      ASSERT_TRUE(sim::ClickButton(box, IDNO));
    }
    ASSERT_TRUE(sim::WaitUntilIdle());

    EXPECT_FALSE(run().WaitForEnd(std::chrono::milliseconds(0))) << "the monitor goes on";
    EXPECT_EQ(0, sim::StopRequests(kEngine));
    EXPECT_TRUE(sim::EventExists(kRunningEventName));
    EXPECT_EQ(1u, sim::TrayIcons().size()) << "the tray icon stays";
    EXPECT_EQ(logBefore, Log(window_));
    // Restart is still armed: an engine that stops by itself is started again.
    engine_model::StopEngineByItself(kEngine);
    ASSERT_TRUE(sim::AdvanceTime(5000));
    EXPECT_TRUE(sim::EventExists(kRunningEventName));
  }
}

TEST_F(TrayTest, DoubleClickAndOpenShowTheWindowOnTop) {
  struct Row {
    const char* name;
    bool alreadyShown;
    bool throughMenu;
  };
  const Row rows[] = {
      {"double-click, hidden", false, false},
      {"Open item, hidden", false, true},
      {"double-click, already shown", true, false},
      {"Open item, already shown", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start(true);
    // The first double-click brings the window up, so the action under test meets one that is
    // already visible.
    if (row.alreadyShown) Mouse(WM_LBUTTONDBLCLK);
    // Puts a foreign window on top, so merely being visible is not enough: the monitor must also
    // raise its window above this one.
    const HWND other = sim::OpenOtherProgramWindow();
    ASSERT_EQ(other, sim::TopWindow());
    if (row.throughMenu) {
      sim::ScriptMenuChoice(static_cast<UINT>(CM_TRAY_OPEN));
      Mouse(WM_RBUTTONDOWN);
    } else {
      Mouse(WM_LBUTTONDBLCLK);
    }
    EXPECT_TRUE(sim::WindowShown(window_));
    EXPECT_EQ(window_, sim::TopWindow());
    // Later poll ticks leave the opened window alone.
    ASSERT_TRUE(sim::AdvanceTime(10000));
    EXPECT_TRUE(sim::WindowShown(window_));
  }
}

TEST_F(TrayTest, MinimiseAndCloseHideTheWindowWhileTheMonitorGoesOn) {
  struct Row {
    const char* name;
    WPARAM command;  // 0: Alt+F4
  };
  // Windows uses the low four bits of a system command itself, so the command has to be compared
  // after masking with 0xFFF0. 0xF021 and 0xF02F both give 0xF020, which is SC_MINIMIZE, and
  // 0xF061 gives 0xF060, which is SC_CLOSE. A plain comparison would miss these three rows.
  const Row rows[] = {
      {"minimise", SC_MINIMIZE}, {"close", SC_CLOSE}, {"0xF021", 0xF021},
      {"0xF061", 0xF061},        {"0xF02F", 0xF02F},  {"Alt+F4", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start(true);
    Mouse(WM_LBUTTONDBLCLK);
    ASSERT_TRUE(sim::WindowShown(window_));
    if (row.command == 0) {
      // Goes in as a key press and not as a ready-made command, so the route from the keyboard to
      // closing is covered as well.
      ASSERT_TRUE(sim::PressAltF4(window_));
      ASSERT_TRUE(sim::WaitUntilIdle());
    } else {
      SystemCommand(row.command);
    }
    EXPECT_FALSE(sim::WindowShown(window_));
    // Hidden and not minimised: default handling of SC_MINIMIZE would have left it as an icon.
    EXPECT_FALSE(sim::WindowMinimized(window_));
    EXPECT_TRUE(DefaultSystemCommands().empty());  // consumed

    // The monitor goes on: its poll still restarts the engine and its icon stays.
    engine_model::StopEngineByItself(kEngine);
    ASSERT_TRUE(sim::AdvanceTime(5000));
    // Being the last line, it also shows that no refusal followed the restart.
    EXPECT_EQ("Castwick service was restarted", Log(window_).back());
    EXPECT_EQ(1u, sim::TrayIcons().size());
    EXPECT_FALSE(run().WaitForEnd(std::chrono::milliseconds(0)));
  }
}

TEST_F(TrayTest, OtherSystemCommandsGoToDefaultProcessing) {
  Start(true);
  Mouse(WM_LBUTTONDBLCLK);
  SystemCommand(SC_MOVE);
  EXPECT_TRUE(sim::WindowShown(window_));
  SystemCommand(SC_RESTORE);
  EXPECT_TRUE(sim::WindowShown(window_));
  // Both commands were passed on, in the order sent, and the checks above show that neither hid
  // the window.
  EXPECT_EQ((std::vector<WPARAM>{SC_MOVE, SC_RESTORE}), DefaultSystemCommands());
}

// Builds on PaneTest directly, because the Start of TrayTest already runs past the first tick,
// which is the moment of interest here.
class TrayFirstTick : public PaneTest {};

TEST_F(TrayFirstTick, HidesAWindowTheOperatorOpenedBeforeIt) {
  const HWND window = OpenWithEngineRunning();
  ASSERT_NE(nullptr, window) << run().Error();
  // Minimising hides the window even before the first tick, so the operator can have closed and
  // reopened it by then.
  ASSERT_TRUE(sim::SendSystemCommand(window, SC_MINIMIZE));
  ASSERT_TRUE(sim::WaitUntilIdle());
  ASSERT_FALSE(sim::WindowShown(window));
  // Posted straight to the window, since there is no tray icon to click before the first tick.
  ASSERT_TRUE(PostCommand(window, CM_TRAY_OPEN));
  ASSERT_TRUE(sim::WindowShown(window));

  // The first tick hides the window whatever the operator did before it; later ticks leave an
  // opened window alone.
  ASSERT_TRUE(sim::AdvanceTime(5000));
  EXPECT_FALSE(sim::WindowShown(window));
}

}  // namespace
