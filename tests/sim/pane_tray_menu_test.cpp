// The tray icon's callback and menu, opening the window from the tray, and hiding it instead of
// minimising or closing it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/sim/pane_harness.h"
#include "tests/engine_model/engine_model.h"

namespace {

using pane_test::FreshMachine;
using pane_test::kEngine;
using pane_test::Log;
using pane_test::PaneRun;

/// A monitor window past its first poll tick: hidden, with its tray icon in place.
class TrayTest : public ::testing::Test {
 protected:
  void Start(bool engineRunning) {
    FreshMachine();
    if (engineRunning) engine_model::StartEngineNow(kEngine);
    run_ = std::make_unique<PaneRun>();
    window_ = run_->Window();
    ASSERT_NE(window_, nullptr) << run_->Error();
    ASSERT_TRUE(sim::AdvanceTime(5000));
    ASSERT_EQ(sim::TrayIcons().size(), 1u);
    ASSERT_FALSE(sim::WindowShown(window_));
  }
  void TearDown() override { run_.reset(); }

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
  std::vector<WPARAM> DefaultSystemCommands() {
    std::vector<WPARAM> commands;
    for (const sim::DefaultProcessed& message : sim::DefaultProcessedMessages()) {
      if (message.window == window_ && message.message == WM_SYSCOMMAND) commands.push_back(message.wParam);
    }
    return commands;
  }

  std::unique_ptr<PaneRun> run_;
  HWND window_ = nullptr;
};

TEST_F(TrayTest, RightButtonOpensTheMenuWithTheCommandThatDoesNotApplyGreyed) {
  struct Row {
    const char* name;
    bool engineRunning;
    bool startGrey;
    bool stopGrey;
  };
  const Row rows[] = {{"engine running", true, true, false}, {"engine stopped", false, false, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start(row.engineRunning);
    if (!row.engineRunning) engine_model::StopEngineByItself(kEngine);  // a start may have succeeded
    sim::SetCursorPosition(1010, 745);

    Mouse(WM_RBUTTONDOWN);
    const std::vector<sim::MenuTrack> tracks = sim::MenuTracks();
    ASSERT_EQ(tracks.size(), 1u);
    const sim::MenuTrack& track = tracks[0];
    EXPECT_EQ(track.flags, static_cast<UINT>(TPM_RIGHTALIGN));
    EXPECT_EQ(track.x, 1010);
    EXPECT_EQ(track.y, 745);
    EXPECT_EQ(track.owner, window_);
    EXPECT_FALSE(track.chosen.has_value());
    struct Item {
      UINT id;
      const char* text;
      bool separator;
      bool grayed;
    };
    const Item expected[] = {{3001, "&Open", false, false},
                             {0, "", true, false},
                             {2003, "&Start Castwick", false, row.startGrey},
                             {2001, "S&top Castwick", false, row.stopGrey},
                             {0, "", true, false},
                             {3004, "E&xit", false, false}};
    ASSERT_EQ(track.items.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
      SCOPED_TRACE(expected[i].text);
      EXPECT_EQ(track.items[i].id, expected[i].id);
      EXPECT_EQ(track.items[i].text, expected[i].text);
      EXPECT_EQ(track.items[i].separator, expected[i].separator);
      EXPECT_EQ(track.items[i].grayed, expected[i].grayed);
      EXPECT_FALSE(track.items[i].disabled);
    }
    EXPECT_EQ(sim::LiveMenus(), 0);  // destroyed once it closed
    EXPECT_FALSE(sim::WindowShown(window_));
    TearDown();
  }
}

TEST_F(TrayTest, CallbackAnswersZeroAndOtherMouseMessagesDoNothing) {
  Start(true);
  const std::vector<std::string> log = Log(window_);
  for (const UINT mouse : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONUP, WM_MOUSEMOVE, WM_RBUTTONDBLCLK}) {
    SCOPED_TRACE(mouse);
    EXPECT_EQ(sim::SendAndWait(window_, WM_TRAYNOTIFY, IDI_TRAY, mouse), std::optional<LRESULT>(0));
    Mouse(mouse);
  }
  EXPECT_FALSE(sim::WindowShown(window_));
  EXPECT_TRUE(sim::MenuTracks().empty());
  EXPECT_EQ(Log(window_), log);
  for (const sim::DefaultProcessed& message : sim::DefaultProcessedMessages()) {
    EXPECT_NE(message.message, static_cast<UINT>(WM_TRAYNOTIFY));
  }
  EXPECT_EQ(sim::SendAndWait(window_, WM_TRAYNOTIFY, IDI_TRAY, WM_RBUTTONDOWN), std::optional<LRESULT>(0));
}

TEST_F(TrayTest, FailedMenuLoadDoesNothing) {
  Start(true);
  sim::SetMenuLoadFails(true);
  Mouse(WM_RBUTTONDOWN);
  EXPECT_TRUE(sim::MenuTracks().empty());
  EXPECT_EQ(sim::LiveMenus(), 0);
  EXPECT_FALSE(run_->WaitForEnd(std::chrono::milliseconds(0)));
}

TEST_F(TrayTest, ChosenItemsRunTheSameHandlersAsTheButtons) {
  struct Row {
    const char* name;
    bool engineRunning;
    std::optional<UINT> choice;
    std::vector<std::string> newLines;
    bool startEnabled;
    bool stopEnabled;
  };
  const std::vector<Row> rows = {
      {"Stop while running", true, 2001u, {"Stopping Castwick service"}, true, false},
      {"Start while stopped", false, 2003u, {"Castwick service starting"}, false, true},
      {"dismissed", true, std::nullopt, {}, false, true},
      {"greyed Start cannot be chosen", true, 2003u, {}, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start(row.engineRunning);
    if (!row.engineRunning) {
      // Stopped and disarmed through the Stop button's path first.
      ASSERT_TRUE(pane_test::PostCommand(window_, CM_ENGINE_STOP));
    }
    std::vector<std::string> expected = Log(window_);
    expected.insert(expected.end(), row.newLines.begin(), row.newLines.end());
    sim::ScriptMenuChoice(row.choice);
    Mouse(WM_RBUTTONDOWN);
    ASSERT_TRUE(sim::WaitUntilIdle());
    EXPECT_EQ(Log(window_), expected);
    EXPECT_EQ(sim::ControlEnabled(window_, CM_ENGINE_START), row.startEnabled);
    EXPECT_EQ(sim::ControlEnabled(window_, CM_ENGINE_STOP), row.stopEnabled);
    TearDown();
  }
}

TEST_F(TrayTest, ExitItemRunsTheExitCommand) {
  Start(true);
  sim::ScriptMenuChoice(static_cast<UINT>(CM_EXIT));
  ASSERT_TRUE(sim::PostTrayCallback(window_, IDI_TRAY, WM_RBUTTONDOWN));
  ASSERT_TRUE(run_->WaitForEnd());
  EXPECT_EQ(run_->Result(), std::optional<int>(0));
  EXPECT_EQ(sim::StopRequests(kEngine), 1);
  EXPECT_FALSE(sim::EventExists("CASTWICK RUNNING"));
  EXPECT_TRUE(sim::TrayIcons().empty());
  EXPECT_EQ(sim::LiveMenus(), 0);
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
    if (row.alreadyShown) Mouse(WM_LBUTTONDBLCLK);
    const HWND other = sim::OpenOtherProgramWindow();
    ASSERT_EQ(sim::TopWindow(), other);
    if (row.throughMenu) {
      sim::ScriptMenuChoice(static_cast<UINT>(CM_TRAY_OPEN));
      Mouse(WM_RBUTTONDOWN);
    } else {
      Mouse(WM_LBUTTONDBLCLK);
    }
    EXPECT_TRUE(sim::WindowShown(window_));
    EXPECT_EQ(sim::TopWindow(), window_);
    // Later poll ticks leave the opened window alone.
    ASSERT_TRUE(sim::AdvanceTime(10000));
    EXPECT_TRUE(sim::WindowShown(window_));
    TearDown();
  }
}

TEST_F(TrayTest, MinimiseAndCloseHideTheWindowWhileTheMonitorGoesOn) {
  struct Row {
    const char* name;
    WPARAM command;  // 0: Alt+F4
  };
  const Row rows[] = {
      {"minimise", SC_MINIMIZE}, {"close", SC_CLOSE},         {"0xF021", 0xF021},
      {"0xF061", 0xF061},        {"0xF02F", 0xF02F},          {"Alt+F4", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start(true);
    Mouse(WM_LBUTTONDBLCLK);
    ASSERT_TRUE(sim::WindowShown(window_));
    if (row.command == 0) {
      ASSERT_TRUE(sim::PressAltF4(window_));
      ASSERT_TRUE(sim::WaitUntilIdle());
    } else {
      SystemCommand(row.command);
    }
    EXPECT_FALSE(sim::WindowShown(window_));
    EXPECT_FALSE(sim::WindowMinimized(window_));
    EXPECT_TRUE(DefaultSystemCommands().empty());  // consumed

    // The monitor goes on: its poll still restarts the engine and its icon stays.
    engine_model::StopEngineByItself(kEngine);
    ASSERT_TRUE(sim::AdvanceTime(5000));
    EXPECT_EQ(Log(window_).back(), "Castwick service was restarted");
    EXPECT_EQ(sim::TrayIcons().size(), 1u);
    EXPECT_FALSE(run_->WaitForEnd(std::chrono::milliseconds(0)));
    TearDown();
  }
}

TEST_F(TrayTest, OtherSystemCommandsGoToDefaultProcessing) {
  Start(true);
  Mouse(WM_LBUTTONDBLCLK);
  SystemCommand(SC_MOVE);
  EXPECT_TRUE(sim::WindowShown(window_));
  SystemCommand(SC_RESTORE);
  EXPECT_TRUE(sim::WindowShown(window_));
  EXPECT_EQ(DefaultSystemCommands(), (std::vector<WPARAM>{SC_MOVE, SC_RESTORE}));
}

class TrayFirstTick : public pane_test::PaneTest {};

TEST_F(TrayFirstTick, HidesAWindowTheOperatorOpenedBeforeIt) {
  const HWND window = OpenWithEngineRunning();
  ASSERT_NE(window, nullptr) << run().Error();
  ASSERT_TRUE(sim::SendSystemCommand(window, SC_MINIMIZE));
  ASSERT_TRUE(sim::WaitUntilIdle());
  ASSERT_FALSE(sim::WindowShown(window));
  ASSERT_TRUE(pane_test::PostCommand(window, CM_TRAY_OPEN));
  ASSERT_TRUE(sim::WindowShown(window));

  ASSERT_TRUE(sim::AdvanceTime(5000));
  EXPECT_FALSE(sim::WindowShown(window));
}

}  // namespace
