// The simulated messages' controls: the virtual clock that drives window timers, the waits for
// the GUI threads to settle, keys a person presses, and messages a test sends to another thread.
#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tests/unit/win32sim/fresh_machine.h"

namespace {

using sim_test::Drain;
using sim_test::FreshMachineTest;
using sim_test::MakeDialog;

// Exercises window messages from both sides of a queue. The timer and key tests create the dialog
// on their own thread and never pump it, so posted messages pile up until Drain collects them for
// inspection. The last test instead runs a message loop on a second thread, where AnsweringProc
// notes each message in seen and answers some of them. Both threads touch seen, so each access
// takes seenMutex. That test has to wait for the dialog before sending, and join the thread before
// checking that its window is gone.
constexpr UINT WM_ANSWER = WM_USER + 5;

class MessagesTest : public FreshMachineTest {};

TEST_F(MessagesTest, TimersPostOnTheVirtualClockOneWaitingAtATime) {
  const HWND dialog = MakeDialog();
  EXPECT_EQ(10u, SetTimer(dialog, 10, 5000, nullptr));
  EXPECT_EQ(20u, SetTimer(dialog, 20, 10000, nullptr));
  EXPECT_TRUE(sim::AdvanceTime(4999, std::chrono::milliseconds(0)));  // nothing due yet
  EXPECT_EQ(4999u, sim::Now());
  // This thread does not wait for messages, so the GUI never settles at an instant due.
  EXPECT_FALSE(sim::AdvanceTime(1, std::chrono::milliseconds(0)));
  // The clock goes from 5000 to 10000, where both timers are due. Timer 10's tick from 5000 has
  // not been drained, so it gets no second one, and only timer 20 adds a message.
  EXPECT_FALSE(sim::AdvanceTime(5000, std::chrono::milliseconds(0)));  // 10 is still waiting
  std::vector<std::pair<WPARAM, DWORD>> ticks;
  for (const MSG& msg : Drain()) {
    if (msg.message == WM_TIMER) ticks.emplace_back(msg.wParam, msg.time);
  }
  EXPECT_EQ((std::vector<std::pair<WPARAM, DWORD>>{{10, 5000}, {20, 10000}}), ticks);

  EXPECT_TRUE(KillTimer(dialog, 20));
  EXPECT_EQ(10u, SetTimer(dialog, 10, 1000, nullptr));  // resets the timer
  ASSERT_EQ(1u, sim::Timers().size());
  // Setting an existing id replaces the timer and counts from the current time: 10000 + 1000 =
  // 11000.
  EXPECT_EQ(11000u, sim::Timers()[0].due);
  EXPECT_EQ(1000u, sim::Timers()[0].period);

  sim::SetTimerFails(true);
  SetLastError(0);
  EXPECT_EQ(0u, SetTimer(dialog, 30, 1000, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), GetLastError());
  sim::SetTimerFails(false);
  // Starts non-zero so that the 0 checked below must have come from SetTimer.
  UINT_PTR fromAnotherThread = 99;
  std::thread([&] { fromAnotherThread = SetTimer(dialog, 40, 1000, nullptr); }).join();
  EXPECT_EQ(0u, fromAnotherThread) << "only the window's own thread sets its timers";
  DestroyWindow(dialog);
  EXPECT_TRUE(sim::Timers().empty()) << "a window's timers go with it";
}

TEST_F(MessagesTest, CursorIsWhereTheTestPutsIt) {
  sim::SetCursorPosition(300, 200);
  POINT cursor{};
  ASSERT_TRUE(GetCursorPos(&cursor));
  EXPECT_EQ(300, cursor.x);
  EXPECT_EQ(200, cursor.y);
}

TEST_F(MessagesTest, KeysReachOnlyAShownWindowAndGoToTheFocusedControl) {
  const HWND dialog = MakeDialog();
  EXPECT_FALSE(sim::PressKey(dialog, VK_ESCAPE)) << "hidden";
  EXPECT_FALSE(sim::PressAltF4(dialog));
  ShowWindow(dialog, SW_SHOW);
  // The focus decides who receives the key: PressKey is given the dialog, yet the message is
  // addressed to the list.
  SetFocus(GetDlgItem(dialog, sim_test::kList));
  EXPECT_TRUE(sim::PressKey(dialog, VK_ESCAPE));
  EXPECT_TRUE(sim::PressAltF4(dialog));
  EXPECT_TRUE(sim::SendSystemCommand(dialog, SC_MINIMIZE));
  const std::vector<MSG> queued = Drain();
  ASSERT_EQ(4u, queued.size());
  EXPECT_EQ(GetDlgItem(dialog, sim_test::kList), queued[0].hwnd);
  EXPECT_EQ(static_cast<UINT>(WM_KEYDOWN), queued[0].message);
  EXPECT_EQ(static_cast<WPARAM>(VK_ESCAPE), queued[0].wParam);
  EXPECT_EQ(static_cast<UINT>(WM_SYSKEYDOWN), queued[1].message);
  EXPECT_NE(0, queued[1].lParam & (1 << 29)) << "Alt is held";
  EXPECT_EQ(static_cast<UINT>(WM_SYSCOMMAND), queued[2].message);
  ShowWindow(dialog, SW_MINIMIZE);
  EXPECT_FALSE(sim::PressKey(dialog, VK_RETURN)) << "minimised";
  EXPECT_FALSE(sim::PressKey(reinterpret_cast<HWND>(0x4), VK_RETURN)) << "no such window";
  DestroyWindow(dialog);
}

std::mutex seenMutex;
std::vector<UINT> seen;

// The return value only says whether the message was handled. The answer for the sender goes
// through DWLP_MSGRESULT, so 50 sent with WM_ANSWER comes back as 100.
INT_PTR CALLBACK AnsweringProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
  {
    std::lock_guard<std::mutex> lock(seenMutex);
    seen.push_back(msg);
  }
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg == WM_ANSWER) {
    SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, static_cast<LONG_PTR>(wParam * 2));
    return TRUE;
  }
  if (msg == WM_QUERYENDSESSION) {
    // Refuses the end of the session: the FALSE stored here is the answer, while the TRUE returned
    // below marks it as given.
    SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, FALSE);
    return TRUE;
  }
  return FALSE;
}

TEST_F(MessagesTest, AnotherThreadsLoopAnswersTheTestAndItsWindowsGoWithTheThread) {
  {
    std::lock_guard<std::mutex> lock(seenMutex);
    seen.clear();
  }
  std::thread gui([] {
    CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(sim_test::kDialog), nullptr,
                       AnsweringProc, 0);
    MSG msg{};
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    // Ends without destroying its window: the platform takes it away with the thread.
  });
  const HWND window = sim::WaitForDialog(sim_test::kDialog);
  ASSERT_NE(nullptr, window);
  EXPECT_EQ(std::optional<LRESULT>(100), sim::SendAndWait(window, WM_ANSWER, 50, 0));
  EXPECT_EQ(std::optional<LRESULT>(FALSE), sim::QueryEndSession(window));
  EXPECT_FALSE(DestroyWindow(window)) << "only its own thread may";
  ASSERT_TRUE(PostMessageA(window, WM_USER + 9, 0, 0));
  // Posting returns before the other thread has handled the message, so seen may be counted only
  // once that thread is idle.
  ASSERT_TRUE(sim::WaitUntilIdle());
  {
    std::lock_guard<std::mutex> lock(seenMutex);
    EXPECT_EQ(1, std::count(seen.begin(), seen.end(), static_cast<UINT>(WM_USER + 9)));
  }

  // A posted WM_QUIT ends the loop like the thread's own quit message.
  ASSERT_TRUE(PostMessageA(window, WM_QUIT, 0, 0));
  // The window goes when its thread ends, so the checks below hold only after the join.
  gui.join();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(nullptr, sim::FindDialog(sim_test::kDialog));
  EXPECT_TRUE(sim::WaitUntilIdle(std::chrono::milliseconds(0)));
  EXPECT_EQ(std::nullopt, sim::SendAndWait(window, WM_ANSWER, 1, 0, std::chrono::milliseconds(0)));
}

}  // namespace
