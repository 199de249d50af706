// Messages as the monitor's modal loop and its service host use them: posting and the order in
// which GetMessageA answers, the quit message, sending across threads, the dialog keys Escape and
// Enter, default processing of the system commands, and window timers.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "tests/contract/dialog_helpers.h"
#include "win32/threads.h"

namespace {

using contract::DrainQueue;
using contract::MakePaneDialog;
using contract::OwnedWindow;
using contract::SeenMessages;

/// The WM_COMMAND calls that are commands proper (a click, a menu, a key of the dialog manager),
/// leaving out the controls' other notifications (a list box's focus changes), as the monitor's
/// framework does.
std::vector<contract::Seen> Commands() {
  std::vector<contract::Seen> commands;
  for (const contract::Seen& seen : SeenMessages::Instance().Of(WM_COMMAND)) {
    if (HIWORD(seen.wParam) <= 1) commands.push_back(seen);
  }
  return commands;
}

class Messages : public ::testing::Test {
 protected:
  void SetUp() override { SeenMessages::Instance().Clear(); }
};

/// The posted messages of `messages` that are one of the test's own (WM_USER and above, WM_COMMAND,
/// WM_TIMER, WM_QUIT), leaving out whatever the platform posts for itself.
std::vector<MSG> OwnMessages(const std::vector<MSG>& messages) {
  std::vector<MSG> own;
  for (const MSG& msg : messages) {
    if (msg.message >= WM_USER || msg.message == WM_COMMAND || msg.message == WM_TIMER ||
        msg.message == WM_QUIT) {
      own.push_back(msg);
    }
  }
  return own;
}

TEST_F(Messages, PostedMessagesComeInOrderAndTheQuitMessageAfterThem) {
  const OwnedWindow dialog(MakePaneDialog());
  ASSERT_NE(nullptr, dialog.get());
  PostQuitMessage(9);  // waits behind the posted messages
  ASSERT_TRUE(PostMessageA(dialog.get(), WM_USER + 1, 1, 10));
  ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 2, 2, 20));
  std::vector<MSG> got;
  MSG msg{};
  BOOL result = 0;
  while ((result = GetMessageA(&msg, nullptr, 0, 0)) > 0) got.push_back(msg);
  EXPECT_EQ(0, result);
  got.push_back(msg);
  const std::vector<MSG> own = OwnMessages(got);
  ASSERT_EQ(3u, own.size());
  EXPECT_EQ(dialog.get(), own[0].hwnd);
  EXPECT_EQ(static_cast<UINT>(WM_USER + 1), own[0].message);
  EXPECT_EQ(10, own[0].lParam);
  EXPECT_EQ(nullptr, own[1].hwnd);
  EXPECT_EQ(static_cast<UINT>(WM_USER + 2), own[1].message);
  EXPECT_EQ(static_cast<UINT>(WM_QUIT), own[2].message);
  EXPECT_EQ(9u, own[2].wParam);
}

TEST_F(Messages, PostingToAWindowThatIsGoneFails) {
  const HWND dialog = MakePaneDialog();
  ASSERT_NE(nullptr, dialog);
  ASSERT_TRUE(DestroyWindow(dialog));
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_FALSE(PostMessageA(dialog, WM_COMMAND, 3004, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
}

TEST_F(Messages, SentMessageIsAnsweredByTheThreadThatOwnsTheWindow) {
  std::atomic<HWND> dialog{nullptr};
  std::atomic<bool> stop{false};
  platform::Thread owner([&] {
    const OwnedWindow made(MakePaneDialog());
    dialog = made.get();
    MSG msg{};
    while (!stop && GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  });
  ASSERT_TRUE(contract::PollUntil([&] { return dialog.load() != nullptr; }));
  EXPECT_EQ(100, SendMessageA(dialog.load(), contract::kAnswerMessage, 50, 0));
  const std::vector<contract::Seen> seen = SeenMessages::Instance().Of(contract::kAnswerMessage);
  ASSERT_EQ(1u, seen.size());
  stop = true;
  PostMessageA(dialog.load(), WM_NULL, 0, 0);
  owner.join();
  EXPECT_FALSE(IsWindow(dialog.load()));
}

// The monitor's worker threads own no window and post to the monitor window; the message
// reaches the window's thread through its queue.
TEST_F(Messages, MessagePostedFromAThreadWithoutWindowsReachesTheOwnersQueue) {
  const OwnedWindow dialog(MakePaneDialog());
  ASSERT_NE(nullptr, dialog.get());
  std::atomic<BOOL> posted{FALSE};
  platform::Thread poster(
      [&] { posted = PostMessageA(dialog.get(), contract::kAnswerMessage, 0x2A4, 0); });
  poster.join();
  EXPECT_TRUE(posted.load());
  const std::vector<MSG> queued = DrainQueue();
  int found = 0;
  for (const MSG& msg : queued) {
    if (msg.message == contract::kAnswerMessage) {
      ++found;
      EXPECT_EQ(dialog.get(), msg.hwnd);
      EXPECT_EQ(WPARAM{0x2A4}, msg.wParam);
    }
  }
  EXPECT_EQ(1, found);
}

TEST_F(Messages, DialogKeysBecomeCommands) {
  struct Row {
    const char* name;
    int focus;  // the control with the focus
    WPARAM key;
    WORD command;
  };
  const Row rows[] = {
      {"Escape", contract::kLogList, VK_ESCAPE, IDCANCEL},
      {"Enter on the log list", contract::kLogList, VK_RETURN, IDOK},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SeenMessages::Instance().Clear();
    const OwnedWindow dialog(MakePaneDialog());
    ASSERT_NE(nullptr, dialog.get());
    ShowWindow(dialog.get(), SW_SHOW);
    const HWND focus = GetDlgItem(dialog.get(), row.focus);
    SetFocus(focus);
    ASSERT_EQ(focus, GetFocus());
    MSG key{focus, WM_KEYDOWN, row.key, 1, 0, {0, 0}};
    EXPECT_TRUE(IsDialogMessageA(dialog.get(), &key));
    DrainQueue();
    const std::vector<contract::Seen> commands = Commands();
    ASSERT_EQ(1u, commands.size());
    EXPECT_EQ(row.command, LOWORD(commands[0].wParam));
    EXPECT_EQ(BN_CLICKED, HIWORD(commands[0].wParam));
  }
}

TEST_F(Messages, MessageOfAnotherWindowIsNotADialogMessage) {
  const OwnedWindow first(MakePaneDialog());
  const OwnedWindow second(MakePaneDialog());
  ASSERT_NE(nullptr, second.get());
  MSG elsewhere{second.get(), WM_KEYDOWN, VK_ESCAPE, 1, 0, {0, 0}};
  EXPECT_FALSE(IsDialogMessageA(first.get(), &elsewhere));
  EXPECT_TRUE(Commands().empty());
}

TEST_F(Messages, DefaultProcessingTurnsCloseIntoCancel) {
  const OwnedWindow dialog(MakePaneDialog());
  ASSERT_NE(nullptr, dialog.get());
  ShowWindow(dialog.get(), SW_SHOW);
  SendMessageA(dialog.get(), WM_SYSCOMMAND, SC_CLOSE, 0);
  DrainQueue();
  EXPECT_EQ(1u, SeenMessages::Instance().Of(WM_CLOSE).size());
  const std::vector<contract::Seen> commands = Commands();
  ASSERT_EQ(1u, commands.size());
  EXPECT_EQ(IDCANCEL, LOWORD(commands[0].wParam));
  EXPECT_TRUE(IsWindow(dialog.get())) << "a dialog is ended only by its own code";
}

TEST_F(Messages, WindowTimerIsSetUnderItsIdAndKilledOnce) {
  const OwnedWindow dialog(MakePaneDialog());
  ASSERT_NE(nullptr, dialog.get());
  // The monitor keeps SetTimer's answer and compares it with WM_TIMER's wParam, which is the id.
  EXPECT_EQ(10u, SetTimer(dialog.get(), 10, 5000, nullptr));
  EXPECT_EQ(20u, SetTimer(dialog.get(), 20, 10000, nullptr));
  EXPECT_EQ(10u, SetTimer(dialog.get(), 10, 1000, nullptr)) << "setting it again resets it";
  EXPECT_TRUE(KillTimer(dialog.get(), 10));
  EXPECT_FALSE(KillTimer(dialog.get(), 10));
  EXPECT_TRUE(KillTimer(dialog.get(), 20));
  EXPECT_FALSE(KillTimer(dialog.get(), 30)) << "never set";
}

/// The message the thread's hook below turns into WM_NULL, and the posted messages it saw taken.
constexpr UINT kDroppedByHook = WM_USER + 7;
thread_local HHOOK hookOfThisThread = nullptr;
thread_local HWND hookedWindow = nullptr;
thread_local std::vector<UINT>* seenByHook = nullptr;

LRESULT CALLBACK DroppingHook(int code, WPARAM removal, LPARAM message) {
  if (code == HC_ACTION && (removal & PM_REMOVE) != 0) {
    MSG& msg = *reinterpret_cast<MSG*>(message);
    if (seenByHook != nullptr && msg.hwnd == hookedWindow && msg.message >= WM_USER) {
      seenByHook->push_back(msg.message);
    }
    if (msg.message == kDroppedByHook) msg.message = WM_NULL;
  }
  return CallNextHookEx(hookOfThisThread, code, removal, message);
}

// The monitor's framework drops messages that no program of its own may post as its thread takes
// them, whichever loop takes them: a hook of the thread's own (WH_GETMESSAGE) sees each posted
// message GetMessageA takes, in the loop of a message box too, and the loop gets the message as
// the hook left it.
TEST_F(Messages, ThreadsOwnMessageHookSeesAndChangesWhatEveryLoopTakes) {
  const OwnedWindow dialog(MakePaneDialog());
  ASSERT_NE(nullptr, dialog.get());
  std::vector<UINT> seen;
  seenByHook = &seen;
  hookedWindow = dialog.get();
  hookOfThisThread = SetWindowsHookExA(WH_GETMESSAGE, &DroppingHook, nullptr, GetCurrentThreadId());
  ASSERT_NE(nullptr, hookOfThisThread) << GetLastError();

  // The thread's own loop.
  ASSERT_TRUE(PostMessageA(dialog.get(), kDroppedByHook, 1, 0));
  ASSERT_TRUE(PostMessageA(dialog.get(), WM_USER + 8, 2, 0));
  PostQuitMessage(0);
  std::vector<UINT> got;
  MSG msg{};
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd == dialog.get() && (msg.message == WM_NULL || msg.message >= WM_USER)) {
      got.push_back(msg.message);
    }
  }
  EXPECT_EQ((std::vector<UINT>{kDroppedByHook, WM_USER + 8}), seen);
  EXPECT_EQ((std::vector<UINT>{WM_NULL, WM_USER + 8}), got);

  // A message box's loop on the same thread dispatches what the hook left to the dialog.
  seen.clear();
  ASSERT_TRUE(PostMessageA(dialog.get(), kDroppedByHook, 3, 0));
  ASSERT_TRUE(PostMessageA(dialog.get(), WM_USER + 9, 4, 0));
  const std::string caption = contract::NameForThisTest("Contract ");
  platform::Thread answerer([&] {
    HWND box = nullptr;
    if (contract::PollUntil([&] {
          box = FindWindowA("#32770", caption.c_str());
          return box != nullptr && IsWindowVisible(box);
        })) {
      PostMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    }
  });
  const int answer = MessageBoxExA(dialog.get(), "A box.", caption.c_str(), MB_OK, 0);
  answerer.join();
  EXPECT_EQ(IDOK, answer);
  EXPECT_TRUE(UnhookWindowsHookEx(hookOfThisThread));
  hookOfThisThread = nullptr;
  seenByHook = nullptr;
  EXPECT_EQ(1u, SeenMessages::Instance().Of(WM_USER + 9).size())
      << "the box's loop dispatched the message the hook left";
  EXPECT_TRUE(SeenMessages::Instance().Of(kDroppedByHook).empty())
      << "the message the hook changed never reached the dialog";
  EXPECT_EQ((std::vector<UINT>{kDroppedByHook, WM_USER + 9}), seen) << "the hook saw both";
}

TEST_F(Messages, CursorPositionIsReadable) {
  POINT cursor{-1, -1};
  EXPECT_TRUE(GetCursorPos(&cursor));
  EXPECT_GE(cursor.x, 0);
  EXPECT_GE(cursor.y, 0);
}

}  // namespace

TEST_F(Messages, RegisteredMessageHasOneNumberPerNameWhateverTheCase) {
  struct Row {
    const char* first;
    const char* second;
    bool same;
  };
  const Row rows[] = {
      {"Castwick contract message A", "Castwick contract message A", true},
      {"Castwick contract message A", "CASTWICK CONTRACT MESSAGE a", true},
      {"Castwick contract message A", "Castwick contract message B", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.first) + " / " + row.second);
    const UINT first = RegisterWindowMessageA(row.first);
    const UINT second = RegisterWindowMessageA(row.second);
    for (const UINT number : {first, second}) {
      EXPECT_GE(number, 0xC000u);
      EXPECT_LE(number, 0xFFFFu);
    }
    EXPECT_EQ(row.same, first == second);
  }
}

TEST_F(Messages, BroadcastReachesAHiddenTopLevelWindowButNotItsControls) {
  const OwnedWindow dialog(MakePaneDialog());
  ASSERT_NE(nullptr, dialog.get());
  ASSERT_FALSE(IsWindowVisible(dialog.get()));
  const UINT message = RegisterWindowMessageA("Castwick contract broadcast");
  ASSERT_NE(0u, message);
  ASSERT_TRUE(PostMessageA(HWND_BROADCAST, message, 5, 6));
  const HWND controls[] = {GetDlgItem(dialog.get(), contract::kLogList),
                           GetDlgItem(dialog.get(), contract::kStartButton),
                           GetDlgItem(dialog.get(), contract::kStopButton)};
  std::vector<MSG> toDialog;
  int toControls = 0;
  for (const MSG& msg : DrainQueue()) {
    if (msg.message != message) continue;
    if (msg.hwnd == dialog.get()) toDialog.push_back(msg);
    for (const HWND control : controls) toControls += msg.hwnd == control ? 1 : 0;
  }
  // Other windows (other programs', the platform's own of this thread) may get it too.
  ASSERT_EQ(1u, toDialog.size());
  EXPECT_EQ(5u, toDialog[0].wParam);
  EXPECT_EQ(6, toDialog[0].lParam);
  EXPECT_EQ(0, toControls);
}
