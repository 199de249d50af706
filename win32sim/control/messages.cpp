// Test controls of the simulated messages: the virtual clock, bounded waits for the GUI threads,
// keys a person presses and messages a test sends; and the queues at a fresh boot.
#include <algorithm>
#include <cstdio>
#include <string>

#include "win32sim/kernel_side.h"
#include "win32sim/user_side.h"

namespace sim::detail {

void ResetMessages(UserSide& user) {
  for (auto& [thread, queue] : user.messages.queues) {
    for (const auto& sent : queue.sent) sent->done = true;
  }
  user.messages = MessagesState{};
}

}  // namespace sim::detail

namespace sim {

using namespace detail;

// ---- The virtual clock ----------------------------------------------------------------------

DWORD Now() { return LockUser()->messages.now; }

bool AdvanceTime(DWORD ms, std::chrono::milliseconds settle) {
  // The clock moves only while every thread of the program has settled: one still on its way to
  // a wait (or to GetMessageA) would otherwise find the instant it waits for gone by.
  if (!WaitUntilSettledOrTell("AdvanceTime", settle)) return false;
  DWORD target = 0;
  {
    const Locked<UserSide> user = LockUser();
    target = user->messages.now + ms;
  }
  for (;;) {
    {
      Locked<UserSide> user = LockUser();
      MessagesState& messages = user->messages;
      DWORD next = target;
      bool any = false;
      for (const Timer& timer : messages.timers) {
        if (timer.due <= target && (!any || timer.due < next)) {
          next = timer.due;
          any = true;
        }
      }
      if (!any) {
        messages.now = target;
        return true;
      }
      messages.now = next;
      for (Timer& timer : messages.timers) {
        if (timer.due != next) continue;
        timer.due += timer.period;
        const Window* window = FindWindowLocked(*user, timer.window);
        if (window == nullptr) continue;
        // The platform keeps at most one WM_TIMER of a timer waiting.
        Queue& queue = messages.queues[window->thread];
        const bool pending =
            std::any_of(queue.posted.begin(), queue.posted.end(), [&](const MSG& m) {
              return m.message == WM_TIMER && m.hwnd == timer.window && m.wParam == timer.id;
            });
        if (!pending) {
          queue.posted.push_back(
              MSG{timer.window, WM_TIMER, timer.id, 0, messages.now, messages.cursor});
        }
      }
      user.Changed();
    }
    // What the timers set going settles before the clock moves on; otherwise the clock stays
    // at this instant.
    if (!WaitUntilSettledOrTell("AdvanceTime", settle)) return false;
  }
}

bool WaitUntilIdle(std::chrono::milliseconds stall) {
  ProgressBound bound(stall);
  Locked<UserSide> user = LockUser();
  if (user.WaitWhileProgressing(bound, [&] { return IsIdleLocked(*user); })) return true;
  std::string what = WhatIsNotIdleLocked(*user);
  if (what.empty()) {
    what = "nothing now (it became idle just after the bound)";
  } else {
    what.resize(what.size() - 2);
  }
  std::fprintf(stderr, "win32sim: WaitUntilIdle: the program did not become idle: %s; %s\n",
               WhyTheBoundRanOut(bound).c_str(), what.c_str());
  return false;
}

std::vector<TimerRecord> Timers() {
  const Locked<UserSide> user = LockUser();
  std::vector<TimerRecord> timers;
  for (const Timer& timer : user->messages.timers) {
    timers.push_back(TimerRecord{timer.window, timer.id, timer.period, timer.due});
  }
  return timers;
}

void SetTimerFails(bool fails) { LockUser()->messages.timerFails = fails; }

void SetCursorPosition(LONG x, LONG y) { LockUser()->messages.cursor = POINT{x, y}; }

// ---- What a person does with the keyboard --------------------------------------------------

bool PressKey(HWND dialog, int virtualKey) {
  Locked<UserSide> user = LockUser();
  const Window* window = ReachableDialogLocked(*user, dialog);
  if (window == nullptr) return false;
  const HWND target = window->focus != nullptr ? window->focus : dialog;
  return PostLocked(*user, target, WM_KEYDOWN, static_cast<WPARAM>(virtualKey), 1);
}

bool PressAltF4(HWND dialog) {
  Locked<UserSide> user = LockUser();
  const Window* window = ReachableDialogLocked(*user, dialog);
  if (window == nullptr) return false;
  const HWND target = window->focus != nullptr ? window->focus : dialog;
  // Key repeat count 1 and the context bit (29): Alt is held down.
  return PostLocked(*user, target, WM_SYSKEYDOWN, VK_F4, static_cast<LPARAM>(1 | (1u << 29)));
}

bool SendSystemCommand(HWND window, WPARAM command) {
  Locked<UserSide> user = LockUser();
  return PostLocked(*user, window, WM_SYSCOMMAND, command, 0);
}

// ---- Messages a test sends ------------------------------------------------------------------

std::optional<LRESULT> SendAndWait(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                   std::chrono::milliseconds timeout) {
  return SendAcrossThreads(window, message, wParam, lParam, timeout);
}

std::optional<LRESULT> QueryEndSession(HWND window, std::chrono::milliseconds timeout) {
  return SendAcrossThreads(window, WM_QUERYENDSESSION, 0, 0, timeout);
}

}  // namespace sim
