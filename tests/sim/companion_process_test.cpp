// Orvel -tray as a whole process on the simulated machine: MonitorMain with the argument, its
// claim on the session and its end. Without a monitor service it ends at once and shows nothing;
// one companion per session (a second one ends at once, whatever its account, while a companion
// in another session runs beside it); a companion that may command takes the place of a
// read-only one in its session, never the other way round.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/sim/companion_stand_in.h"
#include "tests/sim/scenario.h"
#include "win32/handles.h"

namespace {

using namespace scenario;
using namespace companion_stand_in;

constexpr char kInstanceMutex[] = "Local\\Orvel.Companion";
constexpr char kReplaceEvent[] = "Local\\Orvel.Companion.Replace";
constexpr DWORD kOtherSession = 2;

// Tooltips as the operator reads them.
constexpr char kTipRunning[] = "Castwick - running";
constexpr char kTipReadOnly[] = "Castwick - running (read-only)";
constexpr char kTipStopped[] = "Castwick - monitor service stopped";

/// A user of a session, each companion a process of its own.
sim::Identity User(const char* name, DWORD processId, bool administrator,
                   DWORD session = kUserSession) {
  return sim::InteractiveUser(name, processId, session, administrator);
}

/// Each companion's tray icon window ends its companion as its Exit does.
void ExitEveryCompanion() {
  for (const sim::TrayIconRecord& icon : sim::TrayIcons()) {
    PostMessageA(icon.window, WM_COMMAND, CM_COMPANION_EXIT, 0);
  }
}

class CompanionSessionTest : public CompanionWorldTest {
 protected:
  void TearDown() override {
    companions_.clear();
    more_.clear();
    server_.reset();
  }

  /// The monitor service runs with `instances` of its pipe listening, as it keeps one listening
  /// beside each client: a companion that runs holds one, and one that looks finds another free
  /// (the stand-in's instance listens again only once its client has gone).
  void StartMonitorWithInstances(const std::string& welcome, int instances = 2) {
    StartMonitor(welcome);
    for (int i = 1; i < instances; ++i) {
      more_.push_back(std::make_unique<PipeServer>(sim::LocalSystem(program_->ProcessId()), welcome,
                                                   /*first=*/false));
      ASSERT_TRUE(more_.back()->Listening());
    }
  }
  /// What the clients sent to every instance.
  std::string ReceivedByTheMonitor() {
    std::string received = server_->Received();
    for (const std::unique_ptr<PipeServer>& instance : more_) received += instance->Received();
    return received;
  }

  /// `Orvel -tray` started by `who`: the program's main thread acts as `who`, and so do the
  /// threads the program starts (its account is the program's from now on). Answers the run,
  /// kept by the test until its end.
  BackgroundRun& StartCompanion(const sim::Identity& who) {
    sim::SetProgramIdentity(who);
    companions_.push_back(std::make_unique<BackgroundRun>(
        [who] {
          const sim::ActAs as(who);
          return RunProgram({"-tray"});
        },
        ExitEveryCompanion));
    return *companions_.back();
  }

  /// The window of the one icon in the notification area whose tooltip is `tip`, once there is
  /// exactly one icon and it says so; null when that does not come within the bound.
  HWND ShownWith(const std::string& tip) {
    if (!Eventually([&] { return TipIs(tip); })) return nullptr;
    return sim::TrayIcons().front().window;
  }

  /// Ends the companion of `window` with its Exit: its exit code, or nothing when it did not end
  /// within the bound.
  std::optional<int> ExitCompanion(HWND window, BackgroundRun& run) {
    if (!PostCommand(window, CM_COMPANION_EXIT) || !run.WaitForEnd()) return std::nullopt;
    return run.Result();
  }

  std::vector<std::unique_ptr<PipeServer>> more_;
  std::vector<std::unique_ptr<BackgroundRun>> companions_;
};

TEST_F(CompanionSessionTest, WithoutTheMonitorServiceItEndsAtOnceShowingNothing) {
  for (const bool administrator : {true, false}) {
    SCOPED_TRACE(administrator ? "administrator" : "user who is not an administrator");
    companions_.clear();
    BuildCompanionWorld(/*monitorRegistered=*/false);
    BackgroundRun& run = StartCompanion(User("operator", 0x510, administrator));
    ASSERT_TRUE(run.WaitForEnd()) << "it ends without the clock moving";
    EXPECT_EQ("", run.Error());
    // The companion has nothing to show: that is its ordinary end, as when the service is
    // removed while it runs, not a failure of its own.
    EXPECT_EQ(std::optional<int>(0), run.Result());

    EXPECT_TRUE(sim::TrayRequests().empty()) << "no icon, so no window either";
    EXPECT_TRUE(sim::MessageBoxes().empty());
    EXPECT_TRUE(sim::ShellRuns().empty());
    // It looked, asking the service manager for no more than to connect (the service manager
    // records no open of a service it does not know).
    const std::vector<sim::ServiceOpen> opens = sim::ServiceManagerOpens();
    EXPECT_FALSE(opens.empty());
    for (const sim::ServiceOpen& open : opens) {
      EXPECT_EQ("", open.service);
      EXPECT_EQ(static_cast<DWORD>(SC_MANAGER_CONNECT), open.access);
    }

    // Nothing stays behind: no handle, no event, and the session is free for the next companion.
    const sim::OpenHandleCounts left = sim::OpenHandles();
    EXPECT_EQ(0, left.service);
    EXPECT_EQ(0, left.kernel);
    EXPECT_FALSE(sim::EventExists(kReplaceEvent));
    const ScopedKernelHandle claim(CreateMutexA(nullptr, FALSE, kInstanceMutex));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
    EXPECT_TRUE(claim);
  }
}

// On Windows NT 4.0 the monitor service shows its own window and tray icon in the one session
// there is: the companion that every logon starts ends at once, shows nothing and does not even
// look for the monitor (a pipe served by something there is not read).
TEST_F(CompanionSessionTest, OnWindowsNt4ItEndsAtOnceShowingNothing) {
  sim::SetVersion(4, 0, 1381);
  sim::SetSessionId(0);
  ASSERT_NO_FATAL_FAILURE(StartMonitor(Welcome(kRunningUnseen, {"line"})));
  const std::size_t opensBefore = sim::ServiceManagerOpens().size();
  BackgroundRun& run = StartCompanion(User("operator", 0x510, true, 0));
  ASSERT_TRUE(run.WaitForEnd()) << "it ends without the clock moving";
  EXPECT_EQ("", run.Error());
  EXPECT_EQ(std::optional<int>(0), run.Result());
  EXPECT_TRUE(sim::TrayRequests().empty());
  EXPECT_TRUE(sim::MessageBoxes().empty());
  EXPECT_EQ(0, server_->Clients()) << "nobody opened the pipe";
  EXPECT_EQ(opensBefore, sim::ServiceManagerOpens().size()) << "nor asked the service manager";
}

// A companion runs and shows the monitor; a second one started in the same session ends at once
// without a window or an icon, and the first goes on as before.
TEST_F(CompanionSessionTest, SecondCompanionInTheSessionEndsAtOnce) {
  struct Row {
    const char* what;
    sim::Identity first;
    const char* firstTip;
    sim::Identity second;
    bool monitorRuns;
  };
  const Row rows[] = {
      {"the same administrator again", User("operator", 0x510, true), kTipRunning,
       User("operator", 0x520, true), true},
      {"the same user again, both read-only", User("operator", 0x510, false), kTipReadOnly,
       User("operator", 0x520, false), true},
      {"a read-only one beside one that may command", User("operator", 0x510, true), kTipRunning,
       User("operator", 0x520, false), true},
      // The first one's mutex is closed to another account that is not an administrator.
      {"another user of the session (access denied)", User("alice", 0x510, false), kTipReadOnly,
       User("bob", 0x520, false), true},
      {"another administrator of the session", User("alice", 0x510, true), kTipRunning,
       User("bob", 0x520, true), true},
      // While the service is stopped, one that may not start it.
      {"a read-only one, the monitor service stopped", User("operator", 0x510, true), kTipStopped,
       User("operator", 0x520, false), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    companions_.clear();
    more_.clear();
    server_.reset();
    BuildCompanionWorld(true);
    if (row.monitorRuns) {
      ASSERT_NO_FATAL_FAILURE(StartMonitorWithInstances(Welcome(kRunningUnseen, {"line"})));
    }
    BackgroundRun& first = StartCompanion(row.first);
    const HWND firstWindow = ShownWith(row.firstTip);
    ASSERT_NE(nullptr, firstWindow) << ::testing::PrintToString(TrayTips());
    ASSERT_TRUE(sim::WaitUntilSettled());
    const std::size_t requests = sim::TrayRequests().size();

    BackgroundRun& second = StartCompanion(row.second);
    ASSERT_TRUE(second.WaitForEnd()) << "it ends without the clock moving";
    EXPECT_EQ(std::optional<int>(0), second.Result()) << second.Error();
    ASSERT_TRUE(sim::WaitUntilSettled());
    EXPECT_TRUE(TrayRequestsSince(requests).empty()) << "the second showed nothing";
    EXPECT_TRUE(TipIs(row.firstTip));
    EXPECT_EQ(firstWindow, sim::TrayIcons().front().window);
    EXPECT_FALSE(first.WaitForEnd(std::chrono::milliseconds(0))) << "the first runs on";

    EXPECT_EQ(std::optional<int>(0), ExitCompanion(firstWindow, first));
  }
}

TEST_F(CompanionSessionTest, CompanionOfAnotherSessionRunsBesideAndLeavesItAlone) {
  ASSERT_NO_FATAL_FAILURE(StartMonitorWithInstances(Welcome(kRunningUnseen, {"line"})));
  BackgroundRun& here = StartCompanion(User("operator", 0x510, false));
  const HWND hereWindow = ShownWith(kTipReadOnly);
  ASSERT_NE(nullptr, hereWindow);

  // An administrator logged on in another session: a companion of their own, which commands.
  BackgroundRun& there = StartCompanion(User("admin", 0x520, true, kOtherSession));
  // Each icon by its window: the one of this session as it was, and the other session's.
  std::string hereTip;
  sim::TrayIconRecord thereIcon{};
  ASSERT_TRUE(Eventually([&] {
    for (const sim::TrayIconRecord& icon : sim::TrayIcons()) {
      if (icon.window == hereWindow) {
        hereTip = icon.tip;
      } else {
        thereIcon = icon;
      }
    }
    return sim::TrayIcons().size() == 2 && thereIcon.tip == kTipRunning;
  })) << ::testing::PrintToString(TrayTips());
  EXPECT_EQ(kTipReadOnly, hereTip) << "the read-only companion was not replaced";
  EXPECT_FALSE(here.WaitForEnd(std::chrono::milliseconds(0)));
  EXPECT_FALSE(there.WaitForEnd(std::chrono::milliseconds(0)));

  EXPECT_EQ(std::optional<int>(0), ExitCompanion(thereIcon.window, there));
  EXPECT_EQ(std::optional<int>(0), ExitCompanion(hereWindow, here));
}

TEST_F(CompanionSessionTest, CompanionThatMayCommandTakesTheReadOnlyOnesPlace) {
  // One for the read-only companion, one for the look of the one that takes its place, and one
  // for that one's connection, which may come before the others are free again.
  ASSERT_NO_FATAL_FAILURE(StartMonitorWithInstances(Welcome(kRunningUnseen, {"line"}), 3));
  BackgroundRun& readOnly = StartCompanion(User("operator", 0x510, false));
  const HWND readOnlyWindow = ShownWith(kTipReadOnly);
  ASSERT_NE(nullptr, readOnlyWindow);

  // The same operator, elevated (the read-only companion's offer to start again as
  // administrator).
  BackgroundRun& commanding = StartCompanion(User("operator", 0x520, true));
  ASSERT_TRUE(readOnly.WaitForEnd()) << "the read-only companion ends";
  EXPECT_EQ(std::optional<int>(0), readOnly.Result());
  const HWND window = ShownWith(kTipRunning);
  ASSERT_NE(nullptr, window);
  EXPECT_NE(readOnlyWindow, window);
  EXPECT_EQ((std::vector<std::string>{"line"}), Log(window));
  EXPECT_TRUE(sim::ControlEnabled(window, CM_ENGINE_STOP)) << "it commands";
  EXPECT_FALSE(commanding.WaitForEnd(std::chrono::milliseconds(0)));

  // It holds the session now: neither a read-only companion nor one that may command takes it.
  for (const bool administrator : {false, true}) {
    BackgroundRun& late = StartCompanion(User("operator", 0x530, administrator));
    ASSERT_TRUE(late.WaitForEnd());
    EXPECT_EQ(std::optional<int>(0), late.Result());
  }
  ASSERT_TRUE(sim::WaitUntilSettled());
  EXPECT_TRUE(TipIs(kTipRunning));
  EXPECT_FALSE(commanding.WaitForEnd(std::chrono::milliseconds(0)));

  EXPECT_EQ(std::optional<int>(0), ExitCompanion(window, commanding));
  // The read-only companion wrote nothing; the one that may command introduced itself.
  EXPECT_EQ("PING\n", ReceivedByTheMonitor());
}

// A standard user picks "Run as administrator..." and gives an administrator's credentials: the
// elevated companion runs as another account, which the standard user's own objects would refuse
// by default. The session's mutex and replace event admit it; an account that may not command
// (a third user, or the administrator's filtered token) still cannot take the session's place.
TEST_F(CompanionSessionTest, AnotherAccountsElevatedCompanionTakesAStandardUsersPlace) {
  ASSERT_NO_FATAL_FAILURE(StartMonitorWithInstances(Welcome(kRunningUnseen, {"line"}), 3));
  BackgroundRun& readOnly = StartCompanion(User("operator", 0x510, false));
  const HWND readOnlyWindow = ShownWith(kTipReadOnly);
  ASSERT_NE(nullptr, readOnlyWindow);

  // Neither another standard user of the session nor the administrator's filtered token takes it.
  for (const sim::Identity& who :
       {User("visitor", 0x515, false), sim::FilteredAdministrator("admin", 0x516, kUserSession)}) {
    SCOPED_TRACE(who.user);
    BackgroundRun& late = StartCompanion(who);
    ASSERT_TRUE(late.WaitForEnd());
    EXPECT_EQ(std::optional<int>(0), late.Result());
  }
  EXPECT_FALSE(readOnly.WaitForEnd(std::chrono::milliseconds(0)));

  BackgroundRun& commanding = StartCompanion(User("admin", 0x520, true));
  ASSERT_TRUE(readOnly.WaitForEnd()) << "the read-only companion ends";
  EXPECT_EQ(std::optional<int>(0), readOnly.Result());
  const HWND window = ShownWith(kTipRunning);
  ASSERT_NE(nullptr, window) << "the administrator's companion runs in its place";
  EXPECT_NE(readOnlyWindow, window);
  EXPECT_TRUE(sim::ControlEnabled(window, CM_ENGINE_STOP)) << "it commands";

  // It holds the session now: the standard user's companion started again ends at once.
  BackgroundRun& again = StartCompanion(User("operator", 0x530, false));
  ASSERT_TRUE(again.WaitForEnd());
  EXPECT_EQ(std::optional<int>(0), again.Result());
  ASSERT_TRUE(sim::WaitUntilSettled());
  EXPECT_TRUE(TipIs(kTipRunning));
  EXPECT_EQ(std::optional<int>(0), ExitCompanion(window, commanding));
}

// While the monitor service is stopped its pipe tells nobody whether they may command. A companion
// that may start the service takes the place of a read-only one then too: the operator who starts
// the companion again as administrator to start the service gets one that can.
TEST_F(CompanionSessionTest, CompanionThatMayStartTheStoppedServiceTakesTheReadOnlyOnesPlace) {
  ASSERT_NO_FATAL_FAILURE(StartMonitorWithInstances(Welcome(kRunningUnseen, {"line"})));
  BackgroundRun& readOnly = StartCompanion(User("operator", 0x510, false));
  const HWND readOnlyWindow = ShownWith(kTipReadOnly);
  ASSERT_NE(nullptr, readOnlyWindow);
  more_.clear();
  StopMonitor();
  ASSERT_TRUE(sim::WaitUntilSettled());
  ASSERT_EQ(2u, Log(readOnlyWindow).size()) << "the loss is told";
  ASSERT_TRUE(sim::AdvanceTime(5000));
  ASSERT_EQ(readOnlyWindow, ShownWith(kTipStopped));

  BackgroundRun& commanding = StartCompanion(User("operator", 0x520, true));
  ASSERT_TRUE(readOnly.WaitForEnd()) << "the read-only companion ends";
  EXPECT_EQ(std::optional<int>(0), readOnly.Result());
  const HWND window = ShownWith(kTipStopped);
  ASSERT_NE(nullptr, window);
  EXPECT_NE(readOnlyWindow, window);
  sim::ScriptMenuChoice(static_cast<UINT>(CM_SERVICE_START));
  ASSERT_TRUE(sim::PostTrayCallback(window, IDI_TRAY, WM_RBUTTONDOWN));
  ASSERT_TRUE(Eventually([&] { return sim::StartRequests("Orvel") == 1; }));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), sim::Service("Orvel")->currentState);

  // It holds the session: a read-only companion started now ends at once.
  BackgroundRun& late = StartCompanion(User("operator", 0x530, false));
  ASSERT_TRUE(late.WaitForEnd());
  EXPECT_EQ(std::optional<int>(0), late.Result());
  EXPECT_EQ(std::optional<int>(0), ExitCompanion(window, commanding));
}

}  // namespace
