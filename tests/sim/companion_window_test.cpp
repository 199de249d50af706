// The companion's window thread on the simulated machine, with the test playing its connection
// thread: what it shows for each state, the mirrored log, the buttons and the tray menu, the
// commands it asks for, hiding to the tray, and its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "monitor/companion/link.h"
#include "monitor/companion/model.h"
#include "monitor/companion/window.h"
#include "monitor/protocol/names.h"
#include "tests/sim/scenario.h"

namespace {

using namespace scenario;
using companion::Command;
using companion::CompanionLink;
using companion::CompanionModel;
using companion::LogLine;
using companion::LogSent;
using companion::LookNews;
using companion::LostNews;
using companion::MonitorState;
using companion::Reach;
using companion::Request;

constexpr std::uint32_t kOwnSession = 1;
const MonitorState kRunning{true, false, true, false, 0};
const MonitorState kStopped{false, true, false, false, 0};
const MonitorState kVisibleHere{true, false, true, true, kOwnSession};

// Texts as the operator reads them.
constexpr char kStoppedLine[] = "The Castwick monitor service is stopped";
constexpr char kLostLine[] = "Connection to the Castwick monitor service lost: it ended";

/// The companion's window thread, run as RunCompanion runs it, on a thread of its own. A run left
/// open is ended as a companion that may command would end it.
class CompanionTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildWorld(); }
  void TearDown() override { run_.reset(); }

  void Start(std::size_t logCapacity = kLogLineLimit) {
    model_ = std::make_unique<CompanionModel>(kOwnSession, logCapacity);
    link_ = std::make_unique<CompanionLink>();
    run_ = std::make_unique<BackgroundRun>(
        [this] {
          companion::RunCompanionWindows(*model_, *link_);
          return 0;
        },
        [this] { link_->Report(companion::ReplacedNews{}); });
    // Settled only means something once the thread waits for its first news.
    for (int i = 0; i < 1000 && sim::KernelWaiters() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(1, sim::KernelWaiters());
    ASSERT_TRUE(sim::WaitUntilSettled());
  }

  /// What the connection thread would report, handled before this returns.
  void Feed(companion::News news) {
    link_->Report(std::move(news));
    ASSERT_TRUE(sim::WaitUntilSettled());
  }
  /// A connection to a monitor in `state` that held `lines`.
  void Connect(const MonitorState& state, bool mayCommand,
               const std::vector<std::string>& lines = {}) {
    link_->Report(LookNews{Reach::Connected, mayCommand});
    link_->Report(companion::Greeting{});
    link_->Report(state);
    for (const std::string& line : lines) link_->Report(LogLine{line});
    Feed(LogSent{});
  }
  /// The companion's window, or null while it shows nothing.
  HWND Window() { return sim::FindDialog(IDD_PANE); }
  std::vector<std::string> TrayTips() {
    std::vector<std::string> tips;
    for (const sim::TrayIconRecord& icon : sim::TrayIcons()) tips.push_back(icon.tip);
    return tips;
  }
  void Mouse(UINT mouseMessage) {
    ASSERT_TRUE(sim::PostTrayCallback(Window(), IDI_TRAY, mouseMessage));
    ASSERT_TRUE(sim::WaitUntilSettled());
  }
  /// Picks an item from the tray menu.
  void Choose(UINT item) {
    sim::ScriptMenuChoice(item);
    Mouse(WM_RBUTTONDOWN);
  }
  std::vector<Request> Requests() { return link_->TakeRequests(); }

  std::unique_ptr<CompanionModel> model_;
  std::unique_ptr<CompanionLink> link_;
  std::unique_ptr<BackgroundRun> run_;
};

TEST_F(CompanionTest, ShowsNothingUntilTheFirstLookAndThenItsStateInTheTray) {
  Start();
  ASSERT_TRUE(sim::WaitUntilSettled());
  EXPECT_EQ(nullptr, Window());
  EXPECT_TRUE(sim::TrayIcons().empty());

  Feed(LookNews{Reach::ServiceStopped});
  const HWND window = Window();
  ASSERT_NE(nullptr, window);
  EXPECT_FALSE(sim::WindowShown(window)) << "it starts in the tray";
  EXPECT_EQ((std::vector<std::string>{"Castwick - monitor service stopped"}), TrayTips());
  EXPECT_EQ((std::vector<std::string>{kStoppedLine}), Log(window));
  EXPECT_FALSE(sim::ControlEnabled(window, CM_ENGINE_START));
  EXPECT_FALSE(sim::ControlEnabled(window, CM_ENGINE_STOP));
  EXPECT_EQ(sim::IconResourceId(sim::TrayIcons()[0].icon), IDI_TRAY);
}

TEST_F(CompanionTest, EachStateHasItsTooltip) {
  struct Row {
    const char* name;
    Reach reach;
    const char* tip;
  };
  const Row rows[] = {
      {"stopped", Reach::ServiceStopped, "Castwick - monitor service stopped"},
      {"disabled", Reach::ServiceDisabled, "Castwick - monitor service disabled"},
      {"not reachable", Reach::NotReachable, "Castwick - monitor service not reachable"},
      {"impostor", Reach::Impostor, "Castwick - monitor pipe held by another program"},
  };
  Start();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Feed(LookNews{row.reach});
    EXPECT_EQ((std::vector<std::string>{row.tip}), TrayTips());
  }
  Connect(kRunning, true);
  EXPECT_EQ((std::vector<std::string>{"Castwick - running"}), TrayTips());
  Feed(kStopped);
  EXPECT_EQ((std::vector<std::string>{"Castwick - not running"}), TrayTips());
  Connect(kRunning, false);
  EXPECT_EQ((std::vector<std::string>{"Castwick - running (read-only)"}), TrayTips());
  // The icon is changed in place, never added twice.
  for (const sim::TrayRequest& request : sim::TrayRequests()) {
    EXPECT_TRUE(request.accepted);
    EXPECT_EQ(static_cast<DWORD>(NOTIFYICONDATAA_V1_SIZE), request.cbSize);
  }
}

TEST_F(CompanionTest, TrayImageHasTheSmallIconSizeOfTheDisplaysScale) {
  struct Row {
    int dpi;
    int size;  // of the image the icon shows: the group holds 16, 20, 24, 32 and 48
  };
  const Row rows[] = {{96, 16}, {120, 20}, {144, 24}, {192, 32}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.dpi) + " DPI");
    TearDown();
    BuildWorld();
    sim::SetDisplayDpi(row.dpi);
    Start();
    Connect(kRunning, true);
    ASSERT_EQ(1u, sim::TrayIcons().size());
    EXPECT_EQ(IDI_TRAY, sim::IconResourceId(sim::TrayIcons()[0].icon));
    EXPECT_EQ(std::make_pair(row.size, row.size), sim::IconImageSize(sim::TrayIcons()[0].icon));
  }
}

TEST_F(CompanionTest, ShellThatStartsAgainGetsTheIconBackWithTheTipOfNow) {
  struct Row {
    const char* name;
    std::optional<MonitorState> state;  // connected to a monitor in this state; none: stopped
    bool mayCommand;
    bool refusedAtFirst;  // the new shell refuses icons for a while
    const char* tip;
  };
  const Row rows[] = {
      {"running", kRunning, true, false, "Castwick - running"},
      {"not running", kStopped, true, false, "Castwick - not running"},
      {"read-only", kRunning, false, false, "Castwick - running (read-only)"},
      {"monitor service stopped", std::nullopt, true, false, "Castwick - monitor service stopped"},
      {"new shell refuses at first", kRunning, true, true, "Castwick - running"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    BuildWorld();
    Start();
    if (row.state) {
      Connect(*row.state, row.mayCommand);
    } else {
      Feed(LookNews{Reach::ServiceStopped});
    }
    const HWND window = Window();
    ASSERT_NE(nullptr, window);
    ASSERT_EQ((std::vector<std::string>{row.tip}), TrayTips());

    sim::SetShellRefusesAdds(row.refusedAtFirst);
    sim::RestartShell();
    ASSERT_TRUE(sim::WaitUntilSettled());
    if (row.refusedAtFirst) {
      EXPECT_TRUE(sim::TrayIcons().empty());
      sim::SetShellRefusesAdds(false);
      ASSERT_TRUE(sim::AdvanceTime(5000));  // the window's timer tries again
    }
    EXPECT_EQ((std::vector<std::string>{row.tip}), TrayTips());
    ASSERT_EQ(1u, sim::TrayIcons().size());
    EXPECT_EQ(window, sim::TrayIcons()[0].window);
    EXPECT_EQ(IDI_TRAY, sim::IconResourceId(sim::TrayIcons()[0].icon));
    Mouse(WM_LBUTTONDBLCLK);
    EXPECT_TRUE(sim::WindowShown(window));
    // Once back, a later state is a change of the same icon.
    const std::size_t before = sim::TrayRequests().size();
    Connect(kStopped, true);
    EXPECT_EQ((std::vector<std::string>{"Castwick - not running"}), TrayTips());
    for (const sim::TrayRequest& request : TrayRequestsSince(before)) {
      EXPECT_EQ(static_cast<DWORD>(NIM_MODIFY), request.message);
    }
  }
}

TEST_F(CompanionTest, WhereTheMonitorsWindowCanBeSeenNothingShowsAndTheWindowGoes) {
  Start();
  Connect(kVisibleHere, true, {"line"});
  EXPECT_EQ(nullptr, Window());
  EXPECT_TRUE(sim::TrayIcons().empty());

  Feed(kRunning);  // the service's window station is no longer visible
  const HWND window = Window();
  ASSERT_NE(nullptr, window);
  EXPECT_EQ((std::vector<std::string>{"line"}), Log(window));
  EXPECT_EQ(1u, sim::TrayIcons().size());

  Feed(kVisibleHere);
  EXPECT_EQ(nullptr, Window()) << "no second window while the service's own can be seen";
  EXPECT_TRUE(sim::TrayIcons().empty());
  EXPECT_TRUE(sim::Timers().empty());
  EXPECT_FALSE(run_->WaitForEnd(std::chrono::milliseconds(0))) << "it waits";
}

TEST_F(CompanionTest, LogMirrorsTheMonitorsAndKeepsItsLimit) {
  Start();
  std::vector<std::string> held;
  for (int i = 0; i < kLogLineLimit + 5; ++i) held.push_back("line " + std::to_string(i));
  Connect(kRunning, true, held);
  const HWND window = Window();
  ASSERT_NE(nullptr, window);
  std::vector<std::string> expected(held.end() - kLogLineLimit, held.end());
  EXPECT_EQ(expected, Log(window));

  Feed(LogLine{"newest"});
  expected.erase(expected.begin());
  expected.push_back("newest");
  EXPECT_EQ(expected, Log(window));

  Feed(LostNews{"it ended"});
  expected.erase(expected.begin());
  expected.push_back(kLostLine);
  EXPECT_EQ(expected, Log(window)) << "the last log stays with one line";
  EXPECT_EQ((std::vector<std::string>{"Castwick - monitor service not reachable"}), TrayTips());

  // The next connection's log replaces it whole.
  Connect(kRunning, true, {"fresh"});
  EXPECT_EQ((std::vector<std::string>{"fresh"}), Log(window));
}

TEST_F(CompanionTest, TimerAsksForALookEveryFiveSecondsOnlyWhileNotConnected) {
  Start();
  Feed(LookNews{Reach::ServiceStopped});
  ASSERT_TRUE(sim::AdvanceTime(4999));
  EXPECT_TRUE(Requests().empty());
  ASSERT_TRUE(sim::AdvanceTime(1));
  EXPECT_EQ((std::vector<Request>{Request::Look}), Requests());

  Connect(kRunning, true);
  ASSERT_TRUE(sim::AdvanceTime(10000));
  EXPECT_TRUE(Requests().empty());
  Feed(LostNews{"it ended"});
  ASSERT_TRUE(sim::AdvanceTime(5000));
  EXPECT_EQ((std::vector<Request>{Request::Look}), Requests());
}

TEST_F(CompanionTest, RefusedForLackOfRoomItLooksLessAndLessOftenAndSaysSoInTheTray) {
  Start();
  // Every look the timer asks for is answered, as the connection thread would, with a greeting,
  // the state and the refusal; the time of each look is kept.
  std::vector<DWORD> looks;
  const auto refuse = [this] {
    link_->Report(LookNews{Reach::Connected, false});
    link_->Report(companion::Greeting{});
    link_->Report(kRunning);
    Feed(companion::NoRoomNews{"too many clients"});
  };
  refuse();
  const HWND window = Window();
  ASSERT_NE(nullptr, window);
  EXPECT_EQ((std::vector<std::string>{"Castwick - running (last known; no room at the monitor)"}),
            TrayTips());
  for (DWORD second = 5; second <= 180; second += 5) {
    ASSERT_TRUE(sim::AdvanceTime(5000));
    const std::vector<Request> asked = Requests();
    if (asked.empty()) continue;
    EXPECT_EQ((std::vector<Request>{Request::Look}), asked);
    looks.push_back(second);
    refuse();
  }
  // Pauses of 5, 10, 20 and 40 seconds, then one minute each.
  EXPECT_EQ((std::vector<DWORD>{5, 15, 35, 75, 135}), looks);
  const std::vector<std::string> log = Log(window);
  EXPECT_EQ(1, std::count(log.begin(), log.end(), std::string(companion::kLineNoRoom)));

  // Room again: connected, and a later loss is looked at after the usual 5 seconds.
  Connect(kRunning, false);
  EXPECT_EQ((std::vector<std::string>{"Castwick - running (read-only)"}), TrayTips());
  Feed(LostNews{"it ended"});
  ASSERT_TRUE(sim::AdvanceTime(5000));
  EXPECT_EQ((std::vector<Request>{Request::Look}), Requests());
}

TEST_F(CompanionTest, ButtonsFollowTheMonitorsAndSendTheirCommands) {
  struct Row {
    const char* name;
    bool mayCommand;
    MonitorState state;
    bool startEnabled, stopEnabled;
    int click;
    std::vector<Request> asked;
  };
  const std::vector<Row> rows = {
      {"commanding, running: Stop",
       true,
       kRunning,
       false,
       true,
       CM_ENGINE_STOP,
       {Request::SendStop}},
      {"commanding, stopped: Start",
       true,
       kStopped,
       true,
       false,
       CM_ENGINE_START,
       {Request::SendStart}},
      {"read-only: both greyed", false, kRunning, false, false, CM_ENGINE_STOP, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start();
    Connect(row.state, row.mayCommand, {"x"});
    const HWND window = Window();
    ASSERT_NE(nullptr, window);
    Mouse(WM_LBUTTONDBLCLK);
    ASSERT_TRUE(sim::WindowShown(window));
    EXPECT_EQ(row.startEnabled, sim::ControlEnabled(window, CM_ENGINE_START));
    EXPECT_EQ(row.stopEnabled, sim::ControlEnabled(window, CM_ENGINE_STOP));
    EXPECT_EQ(!row.asked.empty(), sim::ClickButton(window, row.click));
    ASSERT_TRUE(sim::WaitUntilSettled());
    EXPECT_EQ(row.asked, Requests());
    // A command posted by anyone is asked for only where it applies.
    ASSERT_TRUE(
        PostCommand(window, row.click == CM_ENGINE_STOP ? CM_ENGINE_START : CM_ENGINE_STOP));
    EXPECT_TRUE(Requests().empty());
    run_.reset();
  }
}

TEST_F(CompanionTest, RefusalIsALogLine) {
  Start();
  Connect(kRunning, true, {"x"});
  Feed(companion::Refused{Command::Stop, companion::Refusal::Disabled, "Stop is disabled"});
  EXPECT_EQ((std::vector<std::string>{"x", "The Castwick monitor refused Stop: Stop is disabled"}),
            Log(Window()));
}

/// The items of the menu the last right-click opened: id, text, greyed.
struct Item {
  UINT id;
  std::string text;
  bool grayed;
  bool operator==(const Item&) const = default;
};
std::vector<Item> LastMenu() {
  std::vector<Item> items;
  const std::vector<sim::MenuTrack> tracks = sim::MenuTracks();
  if (tracks.empty()) return items;
  for (const sim::MenuItemState& item : tracks.back().items) {
    if (!item.separator) items.push_back({item.id, item.text, item.grayed});
  }
  return items;
}

TEST_F(CompanionTest, MenuOffersWhatTheCompanionMayDo) {
  struct Row {
    const char* name;
    std::optional<MonitorState> state;  // connected in this state; nothing: service stopped
    bool mayCommand;
    std::vector<Item> items;
  };
  const std::vector<Row> rows = {
      {"commanding, running",
       kRunning,
       true,
       {{CM_TRAY_OPEN, "&Open", false},
        {CM_ENGINE_START, "&Start Castwick", true},
        {CM_ENGINE_STOP, "S&top Castwick", false},
        {CM_SERVICE_START, "Start the &monitor service", true},
        {CM_MONITOR_EXIT, "Stop Castwick and the monitor &service...", false},
        {CM_COMPANION_EXIT, "E&xit", false}}},
      {"commanding, engine stopped",
       kStopped,
       true,
       {{CM_TRAY_OPEN, "&Open", false},
        {CM_ENGINE_START, "&Start Castwick", false},
        {CM_ENGINE_STOP, "S&top Castwick", true},
        {CM_SERVICE_START, "Start the &monitor service", true},
        {CM_MONITOR_EXIT, "Stop Castwick and the monitor &service...", false},
        {CM_COMPANION_EXIT, "E&xit", false}}},
      {"service stopped",
       std::nullopt,
       true,
       {{CM_TRAY_OPEN, "&Open", false},
        {CM_ENGINE_START, "&Start Castwick", true},
        {CM_ENGINE_STOP, "S&top Castwick", true},
        {CM_SERVICE_START, "Start the &monitor service", false},
        {CM_MONITOR_EXIT, "Stop Castwick and the monitor &service...", true},
        {CM_COMPANION_EXIT, "E&xit", false}}},
      {"read-only",
       kRunning,
       false,
       {{CM_TRAY_OPEN, "&Open", false},
        {CM_ENGINE_START, "&Start Castwick", true},
        {CM_ENGINE_STOP, "S&top Castwick", true},
        {CM_ELEVATE, "Run as &administrator...", false},
        {CM_COMPANION_EXIT, "E&xit", false}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld();
    Start();
    if (row.state) {
      Connect(*row.state, row.mayCommand, {"x"});
    } else {
      Feed(LookNews{Reach::ServiceStopped});
    }
    Mouse(WM_RBUTTONDOWN);
    EXPECT_EQ(row.items, LastMenu());
    EXPECT_EQ(0, sim::LiveMenus());
    // Opened with the window in the foreground, and let go by a message posted after it.
    ASSERT_FALSE(sim::MenuTracks().empty());
    EXPECT_TRUE(sim::MenuTracks().back().ownerForeground);
    EXPECT_TRUE(sim::MenuTracks().back().nullPostedAfter);
    run_.reset();
  }
}

TEST_F(CompanionTest, MenuItemsAskForTheirCommands) {
  struct Row {
    const char* name;
    std::optional<MonitorState> state;
    bool mayCommand;
    UINT item;
    std::optional<int> confirmation;  // the answer to the confirmation box, if one is asked
    std::vector<Request> asked;
  };
  const std::vector<Row> rows = {
      {"Stop Castwick", kRunning, true, CM_ENGINE_STOP, std::nullopt, {Request::SendStop}},
      {"Start Castwick", kStopped, true, CM_ENGINE_START, std::nullopt, {Request::SendStart}},
      {"stop all, confirmed", kRunning, true, CM_MONITOR_EXIT, IDYES, {Request::SendExit}},
      {"stop all, declined", kRunning, true, CM_MONITOR_EXIT, IDNO, {}},
      {"start the service",
       std::nullopt,
       true,
       CM_SERVICE_START,
       std::nullopt,
       {Request::StartService}},
      {"greyed Stop", kStopped, true, CM_ENGINE_STOP, std::nullopt, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld();
    sim::AnswerMessageBoxesAtOnce(row.confirmation);
    Start();
    if (row.state) {
      Connect(*row.state, row.mayCommand);
    } else {
      Feed(LookNews{Reach::ServiceStopped});
    }
    Requests();  // the first look's
    Choose(row.item);
    EXPECT_EQ(row.asked, Requests());
    const std::vector<sim::MessageBoxRecord> boxes = sim::MessageBoxes();
    ASSERT_EQ(row.confirmation.has_value() ? 1u : 0u, boxes.size());
    if (!boxes.empty()) {
      EXPECT_EQ(Window(), boxes[0].owner);
      EXPECT_EQ("Castwick Launcher and Service Monitor", boxes[0].caption);
      EXPECT_EQ(
          "Stop the Castwick engine and the monitor service?\r\n\r\nThis stops Castwick for "
          "every user of this computer until the monitor service is started again.",
          boxes[0].text);
      EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONQUESTION), boxes[0].style);
    }
    run_.reset();
  }
}

TEST_F(CompanionTest, ExitEndsTheCompanionOnlyAndSendsNothing) {
  Start();
  Connect(kRunning, true, {"x"});
  Choose(CM_COMPANION_EXIT);
  ASSERT_TRUE(run_->WaitForEnd());
  EXPECT_TRUE(Requests().empty()) << "nothing is asked of the monitor";
  EXPECT_EQ(nullptr, Window());
  EXPECT_TRUE(sim::TrayIcons().empty());
  EXPECT_TRUE(sim::Timers().empty());
}

TEST_F(CompanionTest, RemovedOrReplacedEndsTheCompanionWhetherShownOrNot) {
  struct Row {
    const char* name;
    bool shown;
    companion::News end;
  };
  const std::vector<Row> rows = {
      {"removed while shown", true, LookNews{Reach::ServiceRemoved}},
      {"replaced while shown", true, companion::ReplacedNews{}},
      {"replaced while nothing shows", false, companion::ReplacedNews{}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld();
    Start();
    Connect(row.shown ? kRunning : kVisibleHere, true);
    ASSERT_EQ(row.shown, Window() != nullptr);
    link_->Report(row.end);
    EXPECT_TRUE(run_->WaitForEnd());
    EXPECT_EQ(nullptr, Window());
    EXPECT_TRUE(sim::TrayIcons().empty());
    run_.reset();
  }
}

TEST_F(CompanionTest, ReadOnlyCompanionOffersToStartAgainAsAdministrator) {
  struct Row {
    const char* name;
    DWORD error;  // what starting it answers
    std::vector<std::string> newLines;
  };
  const std::vector<Row> rows = {
      {"started", 0, {}},
      {"declined at the prompt", ERROR_CANCELLED, {}},
      {"refused",
       ERROR_ACCESS_DENIED,
       {"Orvel could not be started as administrator: Access is denied. (error 5)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld();
    sim::SetShellRunFails(row.error);
    Start();
    Connect(kRunning, false, {"x"});
    Choose(CM_ELEVATE);
    const std::vector<sim::ShellRun> runs = sim::ShellRuns();
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ("runas", runs[0].verb);
    EXPECT_EQ(kProgramPath, runs[0].file);
    EXPECT_EQ("-tray", runs[0].parameters);
    EXPECT_EQ(Window(), runs[0].owner);
    std::vector<std::string> expected = {"x"};
    expected.insert(expected.end(), row.newLines.begin(), row.newLines.end());
    EXPECT_EQ(expected, Log(Window()));
    EXPECT_TRUE(Requests().empty());
    EXPECT_FALSE(run_->WaitForEnd(std::chrono::milliseconds(0)))
        << "it goes on until the new companion takes its place";
    run_.reset();
  }
}

TEST_F(CompanionTest, WindowHidesToTheTrayInsteadOfClosing) {
  struct Row {
    const char* name;
    WPARAM command;  // a system command; 0: Escape
  };
  const Row rows[] = {{"minimise", SC_MINIMIZE}, {"close", SC_CLOSE}, {"Escape", 0}};
  Start();
  Connect(kRunning, true, {"x"});
  const HWND window = Window();
  ASSERT_NE(nullptr, window);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Choose(CM_TRAY_OPEN);
    ASSERT_TRUE(sim::WindowShown(window));
    EXPECT_EQ(window, sim::TopWindow());
    if (row.command == 0) {
      ASSERT_TRUE(sim::PressKey(window, VK_ESCAPE));
    } else {
      ASSERT_TRUE(sim::SendSystemCommand(window, row.command));
    }
    ASSERT_TRUE(sim::WaitUntilSettled());
    EXPECT_FALSE(sim::WindowShown(window));
    EXPECT_EQ(window, Window()) << "the same window, hidden";
    EXPECT_EQ(1u, sim::TrayIcons().size());
  }
  EXPECT_TRUE(Requests().empty());
}

TEST_F(CompanionTest, LogOffSendsNothing) {
  Start();
  Connect(kRunning, true, {"x"});
  EXPECT_EQ(std::optional<LRESULT>(TRUE), sim::QueryEndSession(Window()));
  ASSERT_TRUE(sim::WaitUntilSettled());
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
