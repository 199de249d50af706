// The simulated window side's windows and messages: dialogs from templates, queues, sending
// across threads, the dialog manager's keys and defaults, controls, timers and destruction.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "win32sim/sim.h"
#include "win32sim/win32sim.h"

namespace {

constexpr int kDialog = 2100;
constexpr int kList = 2002;
constexpr int kStart = 2003;
constexpr int kStop = 2001;
// Kept apart from the WM_USER, +1, +2 and +9 messages the tests post, so a count of those does not
// pick up an answer request.
constexpr UINT WM_ANSWER = WM_USER + 5;

// One call of RecordingProc. The parameters are raw values, so an lParam that was a pointer may no
// longer be good; windowValid is read during the call because the handle can be dead by the time a
// test looks.
struct Seen {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  bool windowValid;
};

// Guards `seen`: the procedure runs on the thread that owns the window, which in the last test is
// not the thread that reads the record.
std::mutex seenMutex;
std::vector<Seen> seen;

// Returns a copy made under the lock, so a caller can walk it while another thread's window goes
// on recording.
std::vector<Seen> SeenMessages() {
  std::lock_guard<std::mutex> lock(seenMutex);
  return seen;
}

// Keeps arrival order, so back() is the latest delivery and size() the number of deliveries.
// Posted messages that were not dispatched are not in it; Drain shows those.
std::vector<Seen> SeenOf(UINT msg) {
  std::vector<Seen> matching;
  for (const Seen& item : SeenMessages()) {
    if (item.msg == msg) matching.push_back(item);
  }
  return matching;
}

/// Records every message; takes WM_INITDIALOG and WM_ANSWER (answering wParam * 2), leaves
/// everything else to default processing.
INT_PTR CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  {
    // The mutex is not recursive, so this scope ends before any handling: a handler that sent a
    // message back to this procedure would otherwise lock it twice on one thread.
    std::lock_guard<std::mutex> lock(seenMutex);
    seen.push_back(Seen{msg, wParam, lParam, IsWindow(hwnd) != FALSE});
  }
  // TRUE lets the dialog manager set the focus to the control named in wParam, which the template
  // test checks with GetFocus.
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg == WM_ANSWER) {
    // A dialog procedure's return value only says whether it took the message. The answer for the
    // sender travels in DWLP_MSGRESULT and counts only with TRUE returned: wParam 21 gives 42.
    SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, static_cast<LONG_PTR>(wParam * 2));
    return TRUE;
  }
  return FALSE;
}

// The dialog belongs to the calling thread, whose queue then gets its posted messages.
// WM_INITDIALOG is handled before this returns, so `seen` already has entries afterwards.
HWND MakeDialog(LPARAM initParam = 0) {
  return CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kDialog), nullptr, RecordingProc,
                            initParam);
}

/// Every message queued for the calling thread, ending with the quit message.
std::vector<MSG> Drain() {
  // The quit message surfaces only after the posted ones, so asking for it first still yields
  // everything queued and makes sure that the loop ends instead of blocking.
  PostQuitMessage(3);
  std::vector<MSG> messages;
  MSG msg{};
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) messages.push_back(msg);
  // The loop stops before storing the quit message, so it is added here. An empty queue therefore
  // gives size 1, and two entries mean one real message.
  messages.push_back(msg);
  return messages;
}

class UserWindowTest : public ::testing::Test {
 protected:
  // Also called in the middle of a test to start a table row afresh, so it must stay repeatable.
  // The record is cleared after the reset, which drops anything recorded while that runs.
  void SetUp() override {
    sim::Reset();
    std::lock_guard<std::mutex> lock(seenMutex);
    seen.clear();
  }
  void TearDown() override { sim::ResetUser(); }
};

TEST_F(UserWindowTest, DialogIsBuiltFromItsTemplate) {
  const HWND dialog = MakeDialog(1234);
  ASSERT_NE(dialog, nullptr);
  // Creation sends this message directly, so it is on record without any message loop.
  const std::vector<Seen> init = SeenOf(WM_INITDIALOG);
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].lParam, 1234);
  EXPECT_EQ(reinterpret_cast<HWND>(init[0].wParam), GetDlgItem(dialog, kList));  // first tab stop
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog, kList));
  EXPECT_FALSE(IsWindowVisible(dialog));  // the template has no WS_VISIBLE

  char caption[64];
  // The length returned leaves out the terminator. Below, a size of 9 does count it, so 8
  // characters fit and the caption is cut to "Castwick".
  EXPECT_EQ(GetWindowTextA(dialog, caption, sizeof caption), 37);
  EXPECT_STREQ(caption, "Castwick Launcher and Service Monitor");
  EXPECT_EQ(GetWindowTextA(dialog, caption, 9), 8);
  EXPECT_STREQ(caption, "Castwick");

  for (const int id : {kList, kStart, kStop, 65535}) {
    SCOPED_TRACE(id);
    const HWND control = GetDlgItem(dialog, id);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(GetDlgCtrlID(control), id);
    EXPECT_TRUE(IsWindowEnabled(control));
  }
  // Control ids are 16 bits wide here: -1 cut to 16 bits is 65535, so both calls name the same
  // control.
  EXPECT_EQ(GetDlgItem(dialog, -1), GetDlgItem(dialog, 65535));
  // Cleared first so that the code checked below comes from the failing call and not from an
  // earlier one.
  SetLastError(0);
  EXPECT_EQ(GetDlgItem(dialog, 4242), nullptr);
  EXPECT_EQ(GetLastError(), 1421u);
  // The WS_VISIBLE bit (0x10000000) is not set, in keeping with the hidden dialog above. The
  // literal is unsigned, so on a 64-bit build a sign-extended style would not match.
  EXPECT_EQ(GetWindowLongPtrA(dialog, GWL_STYLE), 0x80CA0844);
}

TEST_F(UserWindowTest, DialogCreationFailures) {
  struct Row {
    const char* name;
    HINSTANCE module;
    int templateId;
    DWORD error;
  };
  // Each row has a single fault, a foreign module with the right template or the right module with
  // an absent template, so each error code can be tied to its cause.
  const Row rows[] = {
      {"another module", reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x7777000)), kDialog, 1813},
      {"no such template", GetModuleHandleA(nullptr), 2101, 1814},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetLastError(0);
    EXPECT_EQ(CreateDialogParamA(row.module, MAKEINTRESOURCEA(row.templateId), nullptr, RecordingProc, 0), nullptr);
    EXPECT_EQ(GetLastError(), row.error);
  }
  // Creation fails before a window exists, so the procedure is not called even for WM_INITDIALOG.
  EXPECT_TRUE(SeenMessages().empty());
}

TEST_F(UserWindowTest, PostedMessagesComeInOrderAndTheQuitMessageLast) {
  const HWND dialog = MakeDialog();
  PostQuitMessage(9);  // waits behind the posted messages
  ASSERT_TRUE(PostMessageA(dialog, WM_USER + 1, 1, 10));
  // With no window the message goes to the calling thread's own queue and comes out with a null
  // hwnd, in its turn behind the one for the dialog.
  ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 2, 2, 20));
  MSG msg{};
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.hwnd, dialog);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.lParam, 20);
  // GetMessageA answers 0 for WM_QUIT alone, and wParam carries the exit code given to
  // PostQuitMessage.
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 9u);

  // An error is -1, which is not zero, so a loop has to test for > 0 as Drain does.
  EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(GetMessageA(&msg, dialog, 0, 0), -1);  // filters are not modelled
}

TEST_F(UserWindowTest, SendingAnswersWithTheDialogResultOrDefaultProcessing) {
  const HWND dialog = MakeDialog();
  EXPECT_EQ(SendMessageA(dialog, WM_ANSWER, 21, 0), 42);
  // Left by the dialog procedure: default processing stores the icon and answers the old one.
  const HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(202));
  // The answer is the icon held before, and none was set yet, hence 0.
  EXPECT_EQ(SendMessageA(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon)), 0);
  EXPECT_EQ(sim::SmallIcon(dialog), icon);
  EXPECT_EQ(SendMessageA(dialog, WM_GETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(icon));
  const std::vector<sim::DefaultProcessed> defaulted = sim::DefaultProcessing();
  // WM_SETICON and WM_GETICON are the two. WM_ANSWER is absent because the procedure returned TRUE
  // for it.
  ASSERT_EQ(defaulted.size(), 2u);
  EXPECT_EQ(defaulted[0].message, static_cast<UINT>(WM_SETICON));
  SetLastError(0);
  // 0 could also be a genuine answer, so the last error is what tells the failure apart. A live
  // dialog would have answered 2.
  EXPECT_EQ(SendMessageA(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x4)), WM_ANSWER, 1, 0), 0);
  EXPECT_EQ(GetLastError(), 1400u);
}

TEST_F(UserWindowTest, DialogKeysBecomeCommands) {
  struct Row {
    const char* name;
    int focus;  // control with the focus
    WPARAM key;
    WPARAM command;
  };
  // Escape gives IDCANCEL whatever has the focus. Enter gives the focused button's own id, and
  // IDOK when the focus is on something that is not a button.
  const Row rows[] = {
      {"Escape", kList, VK_ESCAPE, MAKEWPARAM(IDCANCEL, BN_CLICKED)},
      {"Enter on the list", kList, VK_RETURN, MAKEWPARAM(IDOK, BN_CLICKED)},
      {"Enter on a button", kStop, VK_RETURN, MAKEWPARAM(kStop, BN_CLICKED)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Empties the record between rows; otherwise the second row would find two commands where one
    // is expected.
    SetUp();
    const HWND dialog = MakeDialog();
    SetFocus(GetDlgItem(dialog, row.focus));
    MSG key{GetDlgItem(dialog, row.focus), WM_KEYDOWN, row.key, 1, 0, {0, 0}};
    // TRUE means the key was used up and must not be dispatched as well. The command is sent, not
    // posted, so it is on record at once.
    EXPECT_TRUE(IsDialogMessageA(dialog, &key));
    const std::vector<Seen> commands = SeenOf(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].wParam, row.command);
  }
  const HWND first = MakeDialog();
  const HWND second = MakeDialog();
  MSG elsewhere{second, WM_KEYDOWN, VK_ESCAPE, 1, 0, {0, 0}};
  // FALSE leaves the message to the caller: a dialog handles keys only for itself and its own
  // controls.
  EXPECT_FALSE(IsDialogMessageA(first, &elsewhere));
}

TEST_F(UserWindowTest, ButtonsClickOnlyWhenEnabledAndPeopleOnlyReachShownWindows) {
  const HWND dialog = MakeDialog();
  const HWND start = GetDlgItem(dialog, kStart);
  // Sent straight to the control, this works although the dialog is hidden; sim::ClickButton below
  // stands for a person and does not.
  SendMessageA(start, BM_CLICK, 0, 0);
  // EnableWindow returns whether the window was disabled before the call, not whether the call
  // succeeded.
  EXPECT_FALSE(EnableWindow(start, FALSE));  // was enabled
  SendMessageA(start, BM_CLICK, 0, 0);
  EXPECT_TRUE(EnableWindow(start, TRUE));  // was disabled
  const std::vector<Seen> commands = SeenOf(WM_COMMAND);
  // Two clicks were sent, but the one to the disabled button made no command.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].wParam, MAKEWPARAM(kStart, BN_CLICKED));
  EXPECT_EQ(commands[0].lParam, reinterpret_cast<LPARAM>(start));

  EXPECT_FALSE(sim::ClickButton(dialog, kStart));  // hidden window
  EXPECT_FALSE(sim::PressKey(dialog, VK_ESCAPE));
  ShowWindow(dialog, SW_SHOW);
  EXPECT_TRUE(sim::ClickButton(dialog, kStart));
  EnableWindow(start, FALSE);
  EXPECT_FALSE(sim::ClickButton(dialog, kStart));
  EXPECT_FALSE(sim::ClickButton(dialog, kList));  // not a button
  EXPECT_TRUE(sim::PressKey(dialog, VK_ESCAPE));
}

TEST_F(UserWindowTest, ListBoxMessages) {
  const HWND dialog = MakeDialog();
  const HWND list = GetDlgItem(dialog, kList);
  EXPECT_EQ(SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("first")), 0);
  EXPECT_EQ(SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("second")), 1);
  // The empty string lands at index 2, at the end, which shows that the list is not sorted.
  EXPECT_EQ(SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("")), 2);
  EXPECT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 3);
  struct Row {
    WPARAM index;
    LRESULT length;
    const char* text;
  };
  // Index 3 is one past the end. Its LB_ERR differs from the 0 of the empty line at index 2, and
  // the buffer must stay as it was.
  const Row rows[] = {{0, 5, "first"}, {1, 6, "second"}, {2, 0, ""}, {3, LB_ERR, nullptr}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    EXPECT_EQ(SendMessageA(list, LB_GETTEXTLEN, row.index, 0), row.length);
    char text[16] = "unchanged";
    EXPECT_EQ(SendMessageA(list, LB_GETTEXT, row.index, reinterpret_cast<LPARAM>(text)), row.length);
    EXPECT_STREQ(text, row.text != nullptr ? row.text : "unchanged");
  }
  // Deleting answers the number of lines left, 3 - 1 = 2, not the index.
  EXPECT_EQ(SendMessageA(list, LB_DELETESTRING, 0, 0), 2);
  EXPECT_EQ(SendMessageA(list, LB_DELETESTRING, 5, 0), LB_ERR);
  EXPECT_EQ(sim::ListBoxLines(dialog, kList), (std::vector<std::string>{"second", ""}));
}

TEST_F(UserWindowTest, SystemCommandsAndCloseByDefault) {
  const HWND dialog = MakeDialog();
  ShowWindow(dialog, SW_SHOW);
  SendMessageA(dialog, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(sim::WindowMinimized(dialog));
  SendMessageA(dialog, WM_SYSCOMMAND, SC_RESTORE | 0x2, 0);  // the low bits are the system's
  EXPECT_FALSE(sim::WindowMinimized(dialog));
  EXPECT_TRUE(IsWindowVisible(dialog));
  SendMessageA(dialog, WM_SYSCOMMAND, SC_MOVE, 0);
  EXPECT_TRUE(IsWindowVisible(dialog));

  // Alt+F4 on a control closes the dialog, which a dialog takes as Cancel.
  SendMessageA(GetDlgItem(dialog, kList), WM_SYSKEYDOWN, VK_F4, static_cast<LPARAM>(1 | (1u << 29)));
  // Minimize, restore and move were sent above; the fourth is made from the key by default
  // processing. Bit 29 of the key's lParam marks Alt as held.
  ASSERT_EQ(SeenOf(WM_SYSCOMMAND).size(), 4u);
  EXPECT_EQ(SeenOf(WM_SYSCOMMAND).back().wParam, static_cast<WPARAM>(SC_CLOSE));
  EXPECT_EQ(SeenOf(WM_CLOSE).size(), 1u);
  // The Cancel command is posted, so it waits in the queue, and Drain takes it out without
  // dispatching: the procedure does not see it.
  const std::vector<MSG> queued = Drain();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].message, static_cast<UINT>(WM_COMMAND));
  EXPECT_EQ(LOWORD(queued[0].wParam), IDCANCEL);
  EXPECT_TRUE(IsWindow(dialog));  // a dialog is only closed by its own code
}

TEST_F(UserWindowTest, TimersPostOnTheVirtualClockOneWaitingAtATime) {
  const HWND dialog = MakeDialog();
  EXPECT_EQ(SetTimer(dialog, 10, 5000, nullptr), 10u);
  EXPECT_EQ(SetTimer(dialog, 20, 10000, nullptr), 20u);
  EXPECT_TRUE(sim::AdvanceTime(4999, std::chrono::milliseconds(0)));  // nothing due yet
  EXPECT_EQ(sim::Now(), 4999u);
  // This thread does not wait for messages, so the GUI never settles at an instant due.
  EXPECT_FALSE(sim::AdvanceTime(1, std::chrono::milliseconds(0)));
  // The clock reaches 10000, where both timers are due. Timer 10 still has its tick from 5000 in
  // the queue and adds none, so only 20 posts.
  EXPECT_FALSE(sim::AdvanceTime(5000, std::chrono::milliseconds(0)));  // 10 is still waiting
  std::vector<std::pair<WPARAM, DWORD>> ticks;
  for (const MSG& msg : Drain()) {
    if (msg.message == WM_TIMER) ticks.emplace_back(msg.wParam, msg.time);
  }
  EXPECT_EQ(ticks, (std::vector<std::pair<WPARAM, DWORD>>{{10, 5000}, {20, 10000}}));

  EXPECT_TRUE(KillTimer(dialog, 20));
  EXPECT_FALSE(KillTimer(dialog, 20));
  // Setting an id in use replaces its timer and counts from now: 10000 + 1000 = 11000.
  EXPECT_EQ(SetTimer(dialog, 10, 1000, nullptr), 10u);  // resets the timer
  ASSERT_EQ(sim::Timers().size(), 1u);
  EXPECT_EQ(sim::Timers()[0].due, 11000u);
  EXPECT_EQ(sim::Timers()[0].period, 1000u);

  sim::SetTimerFails(true);
  EXPECT_EQ(SetTimer(dialog, 30, 1000, nullptr), 0u);
  sim::SetTimerFails(false);
  UINT_PTR fromAnotherThread = 99;
  // Only the window's own thread may set its timers. The join comes before the read, so a plain
  // variable is enough, and 99 shows that the call really stored 0.
  std::thread([&] { fromAnotherThread = SetTimer(dialog, 40, 1000, nullptr); }).join();
  EXPECT_EQ(fromAnotherThread, 0u);
}

TEST_F(UserWindowTest, DestroyedWindowGetsItsLastMessagesAndLeavesNothing) {
  const HWND dialog = MakeDialog();
  SetTimer(dialog, 10, 5000, nullptr);
  PostMessageA(dialog, WM_USER, 0, 0);
  ASSERT_TRUE(DestroyWindow(dialog));
  const std::vector<Seen> destroy = SeenOf(WM_DESTROY);
  ASSERT_EQ(destroy.size(), 1u);
  // The handle must still work inside WM_DESTROY, although it is dead once DestroyWindow returns.
  EXPECT_TRUE(destroy[0].windowValid);
  EXPECT_EQ(SeenOf(WM_NCDESTROY).size(), 1u);
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_TRUE(sim::Timers().empty());
  EXPECT_EQ(Drain().size(), 1u);  // only the quit message: the posted one went with the window
  SetLastError(0);
  EXPECT_FALSE(PostMessageA(dialog, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), 1400u);
  EXPECT_FALSE(DestroyWindow(dialog));
}

TEST_F(UserWindowTest, AnotherThreadsLoopAnswersSentMessagesAndItsWindowsGoWithIt) {
  std::mutex mutex;
  HWND dialog = nullptr;
  std::thread gui([&] {
    // Made on this thread because a window's messages are delivered only to the thread that
    // created it.
    const HWND made = MakeDialog();
    {
      std::lock_guard<std::mutex> lock(mutex);
      dialog = made;
    }
    MSG msg{};
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    // Ends without destroying its window: the platform takes it away with the thread.
  });
  const HWND window = sim::WaitForDialog(kDialog);
  ASSERT_NE(window, nullptr);
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(window, dialog);
  }
  // The procedure runs on the GUI thread while this one waits: 50 * 2 = 100.
  EXPECT_EQ(sim::SendAndWait(window, WM_ANSWER, 50, 0), std::optional<LRESULT>(100));
  EXPECT_FALSE(DestroyWindow(window));  // only its own thread may
  ASSERT_TRUE(PostMessageA(window, WM_USER + 9, 0, 0));
  // Posting returns before the message is handled, so the count below has to wait for the other
  // thread.
  ASSERT_TRUE(sim::WaitUntilIdle());
  EXPECT_EQ(SeenOf(WM_USER + 9).size(), 1u);

  // A posted WM_QUIT ends the loop like the thread's own quit message; the thread's window,
  // left undestroyed, goes with the thread.
  ASSERT_TRUE(PostMessageA(window, WM_QUIT, 0, 0));
  // The window goes when its thread ends, so the checks below hold only after the join.
  gui.join();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(sim::FindDialog(kDialog), nullptr);
  EXPECT_TRUE(sim::WaitUntilIdle(std::chrono::milliseconds(0)));
}

}  // namespace
