// The simulated messages' controls: the virtual clock that drives window timers, the waits for
// the GUI threads to settle, keys a person presses, and messages a test sends to another thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tests/unit/win32sim/fresh_machine.h"
#include "win32/handles.h"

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
  // The messages of the calling thread wait for it, which cannot handle them meanwhile: the
  // clock goes on, and a timer whose WM_TIMER still waits posts no second one.
  EXPECT_TRUE(sim::AdvanceTime(1, std::chrono::milliseconds(0)));
  EXPECT_TRUE(sim::AdvanceTime(5000, std::chrono::milliseconds(0)));  // 10 is still waiting
  std::vector<std::pair<WPARAM, DWORD>> ticks;
  for (const MSG& msg : Drain()) {
    if (msg.message == WM_TIMER) ticks.emplace_back(msg.wParam, msg.time);
  }
  EXPECT_EQ((std::vector<std::pair<WPARAM, DWORD>>{{10, 5000}, {20, 10000}}), ticks);

  EXPECT_TRUE(KillTimer(dialog, 20));
  EXPECT_EQ(10u, SetTimer(dialog, 10, 1000, nullptr));  // resets the timer
  ASSERT_EQ(1u, sim::Timers().size());
  EXPECT_EQ(11000u, sim::Timers()[0].due);
  EXPECT_EQ(1000u, sim::Timers()[0].period);

  sim::SetTimerFails(true);
  SetLastError(0);
  EXPECT_EQ(0u, SetTimer(dialog, 30, 1000, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), GetLastError());
  sim::SetTimerFails(false);
  UINT_PTR fromAnotherThread = 99;
  std::thread([&] { fromAnotherThread = SetTimer(dialog, 40, 1000, nullptr); }).join();
  EXPECT_EQ(0u, fromAnotherThread) << "only the window's own thread sets its timers";
  DestroyWindow(dialog);
  EXPECT_TRUE(sim::Timers().empty()) << "a window's timers go with it";
}

// Keeps the calling thread busy for a while outside the simulated machine: a thread that the
// scheduler holds up on its way to its next wait.
void Dawdle() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

// Bounded polling until `count` threads more than `before` have waited on kernel objects, then
// until the machine has settled.
bool WaitersKnown(int before, int count) {
  for (int i = 0; i < 1000 && sim::KernelWaiters() < before + count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return sim::KernelWaiters() == before + count && sim::WaitUntilSettled();
}

TEST_F(MessagesTest, ClockMovesOnlyOnceEveryThreadHasSettled) {
  const ScopedKernelHandle go(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  const ScopedKernelHandle ticked(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  const ScopedKernelHandle stop(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  // The test's own thread has waited on an object too: the caller is not waited for.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(go.get(), 0));
  const int before = sim::KernelWaiters();
  std::vector<DWORD> timerTimes;
  std::vector<DWORD> workerTimes;
  std::atomic<bool> guiDone{false};
  std::thread gui([&] {
    if (WaitForSingleObject(go.get(), INFINITE) != WAIT_OBJECT_0) {
      guiDone = true;
      return;
    }
    Dawdle();  // still on its way to its timer when the clock is asked to move
    const HWND dialog = MakeDialog();
    SetTimer(dialog, 1, 100, nullptr);
    MSG msg{};
    while (timerTimes.size() < 3 && GetMessageA(&msg, nullptr, 0, 0) > 0) {
      if (msg.message != WM_TIMER) continue;
      timerTimes.push_back(msg.time);
      SetEvent(ticked.get());
    }
    DestroyWindow(dialog);
    guiDone = true;
  });
  std::thread worker([&] {
    // Woken at each tick; reads the clock only after a while.
    const HANDLE waits[] = {ticked.get(), stop.get()};
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
      Dawdle();
      workerTimes.push_back(GetTickCount());
    }
  });
  ASSERT_TRUE(WaitersKnown(before, 2));

  SetEvent(go.get());
  EXPECT_TRUE(sim::AdvanceTime(300));
  EXPECT_EQ(300u, sim::Now());
  // Whatever went wrong, both threads end: a window left waiting for its timer is told to quit.
  for (int i = 0; i < 1000 && !guiDone; ++i) {
    if (const HWND left = sim::FindDialog(sim_test::kDialog)) {
      PostMessageA(left, WM_QUIT, 0, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  SetEvent(stop.get());
  gui.join();
  worker.join();
  EXPECT_EQ((std::vector<DWORD>{100, 200, 300}), timerTimes)
      << "the timer the thread set once it came to its wait fell due at each step";
  EXPECT_EQ((std::vector<DWORD>{100, 200, 300}), workerTimes)
      << "a thread woken at a step ran before the clock moved on";
}

TEST_F(MessagesTest, ThreadThatNeverSettlesKeepsTheClockAndIsNamed) {
  const ScopedKernelHandle go(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  const ScopedKernelHandle release(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  const int before = sim::KernelWaiters();
  std::thread busy([&] {
    if (WaitForSingleObject(go.get(), INFINITE) != WAIT_OBJECT_0) return;
    // Polls without waiting: a look at an object is no wait, however often it comes.
    while (WaitForSingleObject(release.get(), 0) == WAIT_TIMEOUT) std::this_thread::yield();
  });
  ASSERT_TRUE(WaitersKnown(before, 1));
  const HWND dialog = MakeDialog();
  ASSERT_NE(0u, SetTimer(dialog, 1, 100, nullptr));

  SetEvent(go.get());
  testing::internal::CaptureStderr();
  const bool moved = sim::AdvanceTime(100, std::chrono::milliseconds(200));
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(moved);
  EXPECT_EQ(0u, sim::Now()) << "the clock has not moved";
  EXPECT_NE(std::string::npos,
            told.find("AdvanceTime: the program did not settle: its threads took no step for "
                      "200 ms; what is not settled: 1 thread(s) that waited on kernel objects "
                      "before run"))
      << told;

  SetEvent(release.get());
  busy.join();
  EXPECT_TRUE(sim::AdvanceTime(100));
  EXPECT_EQ(100u, sim::Now());
  const std::vector<MSG> queued = Drain();
  EXPECT_EQ(1, std::count_if(queued.begin(), queued.end(),
                             [](const MSG& m) { return m.message == WM_TIMER; }));
  DestroyWindow(dialog);
}

constexpr UINT WM_HOLD = WM_USER + 20;
HANDLE holdGate = nullptr;  // set by the test before the window's thread starts

// Handles WM_HOLD only once the gate is open: a window procedure busy with long work.
INT_PTR CALLBACK HoldingProc(HWND, UINT msg, WPARAM, LPARAM) {
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg == WM_HOLD) {
    WaitForSingleObject(holdGate, INFINITE);
    return TRUE;
  }
  return FALSE;
}

// A window on a thread of its own, its procedure HoldingProc, its loop run until WM_QUIT.
class HeldWindow {
 public:
  explicit HeldWindow(HANDLE gate) {
    holdGate = gate;
    thread_ = std::thread([] {
      CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(sim_test::kDialog), nullptr,
                         HoldingProc, 0);
      MSG msg{};
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    });
    window_ = sim::WaitForDialog(sim_test::kDialog);
  }
  HeldWindow(const HeldWindow&) = delete;
  HeldWindow& operator=(const HeldWindow&) = delete;
  ~HeldWindow() {
    SetEvent(holdGate);
    if (window_ != nullptr) PostMessageA(window_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND window() const { return window_; }

 private:
  std::thread thread_;
  HWND window_ = nullptr;
};

// A window whose thread is held by long work while another thread of the program goes on
// taking steps: the wait goes on past its stall and ends once the window's thread is idle.
TEST_F(MessagesTest, WaitUntilIdleWaitsAsLongAsTheProgramTakesSteps) {
  const ScopedKernelHandle gate(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  const ScopedKernelHandle tick(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  HeldWindow held(gate.get());
  ASSERT_NE(nullptr, held.window());
  ASSERT_TRUE(PostMessageA(held.window(), WM_HOLD, 0, 0));
  constexpr auto kStall = std::chrono::seconds(1);
  std::thread worker([&] {
    // Steps, one after another, for three stretches of the stall; then the work is done.
    const auto until = std::chrono::steady_clock::now() + 3 * kStall;
    while (std::chrono::steady_clock::now() < until) {
      SetEvent(tick.get());
      WaitForSingleObject(tick.get(), INFINITE);
    }
    SetEvent(gate.get());
  });
  testing::internal::CaptureStderr();
  const bool idle = sim::WaitUntilIdle(kStall);
  const std::string told = testing::internal::GetCapturedStderr();
  worker.join();
  EXPECT_TRUE(idle) << told;
  EXPECT_EQ("", told);
}

// Nothing of the program moves: the wait gives up after its stall and says what is not idle.
TEST_F(MessagesTest, WaitUntilIdleGivesUpAfterAStretchWithoutAStepAndSaysWhatIsBusy) {
  const ScopedKernelHandle gate(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  HeldWindow held(gate.get());
  ASSERT_NE(nullptr, held.window());
  ASSERT_TRUE(PostMessageA(held.window(), WM_HOLD, 0, 0));
  ASSERT_TRUE(PostMessageA(held.window(), WM_USER + 21, 0, 0));
  testing::internal::CaptureStderr();
  const bool idle = sim::WaitUntilIdle(std::chrono::milliseconds(50));
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(idle);
  // WM_HOLD may not yet have been taken when the bound ran out; the message after it waits.
  EXPECT_NE(std::string::npos,
            told.find("WaitUntilIdle: the program did not become idle: its threads took no step "
                      "for 50 ms; "))
      << told;
  EXPECT_NE(std::string::npos,
            told.find("message(s) waiting in queues; 1 thread(s) with windows that do not wait "
                      "in GetMessageA\n"))
      << told;

  SetEvent(gate.get());
  EXPECT_TRUE(sim::WaitUntilIdle());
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
