// Simulated messages (user32): per-thread queues, posting and sending (also across threads), the
// message loop's calls, the dialog manager's keys, window timers on the virtual clock, and the
// cursor.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "win32sim/user_side.h"

namespace sim::detail {

namespace {

/// Removes the calling thread's queue and windows when the thread ends, as the platform does,
/// and releases senders still waiting for it.
struct ThreadQueueOwner {
  ThreadQueueOwner() = default;
  // Not copyable, as a second owner would run the thread's clean-up twice.
  ThreadQueueOwner(const ThreadQueueOwner&) = delete;
  ThreadQueueOwner& operator=(const ThreadQueueOwner&) = delete;
  ~ThreadQueueOwner() {
    Locked<UserSide> user = LockUser();
    const std::thread::id self = std::this_thread::get_id();
    if (const auto it = user->messages.queues.find(self); it != user->messages.queues.end()) {
      // A sender sleeps until done is set, so this must come before the queue is erased, or it
      // would wait for a thread that has ended.
      for (const auto& sent : it->second.sent) sent->done = true;
      user->messages.queues.erase(it);
    }
    // Handles are gathered first because ForgetWindowsLocked erases from the map walked here.
    std::vector<HWND> gone;
    for (const auto& [key, window] : user->windows.windows) {
      if (!window.foreign && window.thread == self) gone.push_back(window.handle);
    }
    ForgetWindowsLocked(*user, gone);
    user.Changed();
  }
};

thread_local ThreadQueueOwner threadQueueOwner;

/// A hook of the calling thread's messages, as SetWindowsHookExA put it in the chain.
struct GetMessageHook {
  HHOOK handle;
  HOOKPROC procedure;
};

/// The calling thread's WH_GETMESSAGE chain, the newest hook first; it ends with the thread.
thread_local std::vector<GetMessageHook> getMessageHooks;

/// Calls the first hook of the calling thread's chain with the message just taken.
void CallGetMessageHooks(MSG* msg) {
  if (getMessageHooks.empty()) return;
  // Only the newest hook is called from here; an older one runs when that procedure passes the
  // message on with CallNextHookEx.
  getMessageHooks.front().procedure(HC_ACTION, PM_REMOVE, reinterpret_cast<LPARAM>(msg));
}

}  // namespace

// The caller holds the user side. The queue is created on a thread's first use.
Queue& OwnQueueLocked(UserSide& user) {
  (void)&threadQueueOwner;  // registers the clean-up for this thread
  return user.messages.queues[std::this_thread::get_id()];
}

// Queues a message stamped with the virtual time and cursor position of this moment, not those of
// its delivery. The caller holds the user side. False means that the window was not found; a
// broadcast answers true even if it reached no window.
bool PostLocked(UserSide& user, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (hwnd == HWND_BROADCAST) {
    for (const auto& [key, window] : user.windows.windows) {
      const bool topLevel = window.parent == nullptr && (window.style & WS_CHILD) == 0;
      // Children and hidden owned windows are passed over, while a hidden window without an owner
      // still gets the broadcast.
      if (window.foreign || !topLevel || (window.owner != nullptr && !window.visible)) continue;
      user.messages.queues[window.thread].posted.push_back(
          MSG{window.handle, msg, wParam, lParam, user.messages.now, user.messages.cursor});
    }
    user.changed.notify_all();
    return true;
  }
  const MSG message{hwnd, msg, wParam, lParam, user.messages.now, user.messages.cursor};
  if (hwnd == nullptr) {
    // Without a window the message goes to the calling thread itself, and DispatchMessageA will
    // later ignore it.
    OwnQueueLocked(user).posted.push_back(message);
  } else {
    const Window* window = FindWindowOrFailLocked(user, hwnd);
    if (window == nullptr) return false;
    if (window->foreign) return true;  // another program's window: not modelled
    // Indexing creates the queue if the window's thread has none yet, so a message posted before
    // its first GetMessageA is kept.
    user.messages.queues[window->thread].posted.push_back(message);
  }
  user.changed.notify_all();
  return true;
}

// Idle means that no queue holds a message and each thread owning a window sleeps in GetMessageA.
// Both tests are needed: after a post, waiting stays true until the thread wakes and takes the
// message. A default-constructed except skips no thread.
bool IsIdleLocked(UserSide& user, std::thread::id except) {
  for (const auto& [thread, queue] : user.messages.queues) {
    if (except != std::thread::id() && thread == except) continue;
    if (!queue.posted.empty() || !queue.sent.empty()) return false;
  }
  for (const auto& [key, window] : user.windows.windows) {
    if (window.foreign || (except != std::thread::id() && window.thread == except)) continue;
    const auto it = user.messages.queues.find(window.thread);
    if (it == user.messages.queues.end() || !it->second.waiting) return false;
  }
  return true;
}

// Applies the same tests as IsIdleLocked, so the text is empty exactly when that answers true for
// the same except. Two posted messages and one sent give "3 message(s) waiting in queues; ".
std::string WhatIsNotIdleLocked(const UserSide& user, std::thread::id except) {
  const auto skipped = [&](std::thread::id thread) {
    return except != std::thread::id() && thread == except;
  };
  int queued = 0;
  for (const auto& [thread, queue] : user.messages.queues) {
    if (!skipped(thread)) queued += static_cast<int>(queue.posted.size() + queue.sent.size());
  }
  // A set, so that a thread with several windows counts once.
  std::set<std::thread::id> busy;
  for (const auto& [key, window] : user.windows.windows) {
    if (window.foreign || skipped(window.thread)) continue;
    const auto it = user.messages.queues.find(window.thread);
    if (it == user.messages.queues.end() || !it->second.waiting) busy.insert(window.thread);
  }
  std::string what;
  if (queued != 0) what += std::to_string(queued) + " message(s) waiting in queues; ";
  if (!busy.empty()) {
    what +=
        std::to_string(busy.size()) + " thread(s) with windows that do not wait in GetMessageA; ";
  }
  return what;
}

// Removes every reference to the windows held in the window table, timers, z-order, foreground,
// queues and focus. It wakes nobody: the caller must call Changed afterwards so that senders
// released here notice.
void ForgetWindowsLocked(UserSide& user, const std::vector<HWND>& gone) {
  const auto isGone = [&](HWND h) { return std::find(gone.begin(), gone.end(), h) != gone.end(); };
  for (HWND h : gone) user.windows.windows.erase(Key(h));
  user.messages.timers.erase(
      std::remove_if(user.messages.timers.begin(), user.messages.timers.end(),
                     [&](const Timer& t) { return isGone(t.window); }),
      user.messages.timers.end());
  user.windows.zOrder.erase(
      std::remove_if(user.windows.zOrder.begin(), user.windows.zOrder.end(), isGone),
      user.windows.zOrder.end());
  if (isGone(user.windows.foreground)) user.windows.foreground = nullptr;
  for (auto& [thread, queue] : user.messages.queues) {
    // Messages posted to a thread rather than a window have a null hwnd and stay.
    queue.posted.erase(
        std::remove_if(queue.posted.begin(), queue.posted.end(),
                       [&](const MSG& m) { return m.hwnd != nullptr && isGone(m.hwnd); }),
        queue.posted.end());
    for (auto it = queue.sent.begin(); it != queue.sent.end();) {
      if (isGone((*it)->hwnd)) {
        (*it)->done = true;
        it = queue.sent.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [key, other] : user.windows.windows) {
    if (isGone(other.focus)) other.focus = nullptr;
  }
}

std::optional<LRESULT> SendAcrossThreads(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                         std::optional<std::chrono::milliseconds> timeout) {
  // Shared between sender and receiver, as either may let go first: a sender that gives up can
  // leave the receiver still working on the message.
  auto sent = std::make_shared<SentMessage>(SentMessage{hwnd, msg, wParam, lParam});
  Locked<UserSide> user = LockUser();
  const Window* window = FindWindowLocked(*user, hwnd);
  // No value means that the window is missing or foreign, or that the wait ran out. Lookup and
  // queueing happen under one lock, so the window cannot vanish between them.
  if (window == nullptr || window->foreign) return std::nullopt;
  user->messages.queues[window->thread].sent.push_back(sent);
  user.Changed();
  const auto done = [&] { return sent->done; };
  if (timeout) {
    // The window's thread may first have a queue of work to get through: the bound is a
    // stretch in which the program takes no step.
    sim::ProgressBound bound(*timeout);
    if (!user.WaitWhileProgressing(bound, done)) {
      // Withdraws the message so that it is not run later. If the receiver has already taken it,
      // nothing is found here; the procedure runs to its end and its result is dropped.
      for (auto& [thread, queue] : user->messages.queues) {
        queue.sent.erase(std::remove(queue.sent.begin(), queue.sent.end(), sent), queue.sent.end());
      }
      user.Changed();
      return std::nullopt;
    }
  } else {
    // Ends when GetMessageA has run the procedure, or when the window or its thread goes away.
    user.Wait(done);
  }
  return sent->result;
}

}  // namespace sim::detail

using namespace sim::detail;

// ---- Posting, sending and the message loop ------------------------------------------------------

BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  Locked<UserSide> user = LockUser();
  const bool posted = PostLocked(*user, hWnd, Msg, wParam, lParam);
  // Recorded for the menu that closed last: its owner was told to let the menu go.
  std::vector<sim::MenuTrack>& tracks = user->resources.menuTracks;
  // Only a post that succeeded, and to the owner of the latest menu, counts.
  if (posted && Msg == WM_NULL && !tracks.empty() && tracks.back().owner == hWnd) {
    tracks.back().nullPostedAfter = true;
  }
  return posted ? TRUE : FALSE;
}

UINT WINAPI RegisterWindowMessageA(LPCSTR lpString) {
  if (lpString == nullptr || *lpString == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Like the system's atoms, the numbers outlive every reset of the machine: a program may keep
  // the number it was given once for its whole life.
  static std::mutex lock;
  static std::map<std::string, UINT> numbers;
  std::string key(lpString);
  // Upper-cased so that names differing only in letter case share one number.
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::lock_guard<std::mutex> hold(lock);
  // The first name gets 0xC000, the second 0xC001, and a known name keeps its number. Entries are
  // never removed, so the map's size is always a number not yet used.
  const auto [it, added] = numbers.try_emplace(key, static_cast<UINT>(0xC000 + numbers.size()));
  return it->second;
}

void WINAPI PostQuitMessage(int nExitCode) {
  Locked<UserSide> user = LockUser();
  Queue& queue = OwnQueueLocked(*user);
  // A flag rather than a queued message: GetMessageA reports it only once the sent and posted
  // queues are empty. A second call before then replaces the exit code.
  queue.quit = true;
  queue.quitCode = nExitCode;
  user.Changed();
}

BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  // Only the unfiltered form is simulated; a window or message range is refused with -1.
  if (lpMsg == nullptr || hWnd != nullptr || wMsgFilterMin != 0 || wMsgFilterMax != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  Locked<UserSide> user = LockUser();
  for (;;) {
    // Looked up on each pass, because the lock is released during a window procedure and while
    // waiting. Sent messages come first, then posted ones, then the quit flag.
    Queue& queue = OwnQueueLocked(*user);
    if (!queue.sent.empty()) {
      queue.waiting = false;
      const std::shared_ptr<SentMessage> sent = queue.sent.front();
      // Taken out before the procedure runs, so a nested message loop inside it cannot handle the
      // same message again.
      queue.sent.pop_front();
      // The procedure may call back into functions that take this lock, and the mutex is not
      // recursive.
      user.Unlock();
      const LRESULT result = CallWindowProcedure(sent->hwnd, sent->msg, sent->wParam, sent->lParam);
      user.Relock();
      // Stored before done and under the lock, so a released sender reads the finished result. The
      // loop then goes on, since a sent message is never returned to the caller.
      sent->result = result;
      sent->done = true;
      CountStep();
      user.Changed();
      continue;
    }
    if (!queue.posted.empty()) {
      queue.waiting = false;
      *lpMsg = queue.posted.front();
      queue.posted.pop_front();
      CountStep();
      // The hooks run outside the machine's lock, as a window procedure does.
      user.Unlock();
      CallGetMessageHooks(lpMsg);
      // Read after the hooks, so a message they rewrite counts as rewritten. A WM_QUIT posted by
      // hand also gives FALSE.
      return lpMsg->message == WM_QUIT ? FALSE : TRUE;
    }
    if (queue.quit) {
      queue.waiting = false;
      // Cleared so that one PostQuitMessage ends one loop; a later call waits again.
      queue.quit = false;
      CountStep();
      *lpMsg = MSG{nullptr,
                   WM_QUIT,
                   static_cast<WPARAM>(queue.quitCode),
                   0,
                   user->messages.now,
                   user->messages.cursor};
      return FALSE;
    }
    // Announced only on the change to waiting, for threads watching for idleness. Announcing it on
    // every pass would make two waiting threads wake each other endlessly.
    if (!queue.waiting) {
      queue.waiting = true;
      user.Changed();
    }
    // The lock has been held since the queues were checked and is released as the wait begins, so
    // no post can slip in unnoticed. A wake-up meant for another thread just leads to another
    // look.
    user.WaitForChange();
  }
}

HHOOK WINAPI SetWindowsHookExA(int idHook, HOOKPROC lpfn, HINSTANCE hmod, DWORD dwThreadId) {
  // Only a message hook on the calling thread is accepted. The chain is thread-local, which is why
  // it is used without a lock.
  if (idHook != WH_GETMESSAGE || lpfn == nullptr || hmod != nullptr ||
      dwThreadId != GetCurrentThreadId()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  static std::atomic<std::uintptr_t> next{0x7000};
  const HHOOK handle = reinterpret_cast<HHOOK>(next.fetch_add(4));
  getMessageHooks.insert(getMessageHooks.begin(), GetMessageHook{handle, lpfn});
  return handle;
}

BOOL WINAPI UnhookWindowsHookEx(HHOOK hhk) {
  // Searches the calling thread's chain only, so a handle from another thread is reported as
  // invalid.
  const auto it = std::find_if(getMessageHooks.begin(), getMessageHooks.end(),
                               [&](const GetMessageHook& hook) { return hook.handle == hhk; });
  if (it == getMessageHooks.end()) {
    SetLastError(ERROR_INVALID_HOOK_HANDLE);
    return FALSE;
  }
  getMessageHooks.erase(it);
  return TRUE;
}

// Runs the hook installed just before hhk. With A installed and then B, B's call reaches A, and
// A's call answers 0, as does an unknown handle.
LRESULT WINAPI CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam) {
  auto it = std::find_if(getMessageHooks.begin(), getMessageHooks.end(),
                         [&](const GetMessageHook& hook) { return hook.handle == hhk; });
  // The end test comes first because stepping past the end is not allowed.
  if (it == getMessageHooks.end() || ++it == getMessageHooks.end()) return 0;
  return it->procedure(nCode, wParam, lParam);
}

// Produces no character messages from key presses.
BOOL WINAPI TranslateMessage(const MSG*) { return FALSE; }

LRESULT WINAPI DispatchMessageA(const MSG* lpMsg) {
  if (lpMsg == nullptr || lpMsg->hwnd == nullptr) return 0;
  return CallWindowProcedure(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

// The lock covers only the lookup: a window procedure must run without it, and SendAcrossThreads
// takes it again and repeats the lookup, giving 0 if the window has gone by then.
LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  bool sameThread = false;
  {
    Locked<UserSide> user = LockUser();
    const Window* window = FindWindowOrFailLocked(*user, hWnd);
    if (window == nullptr || window->foreign) return 0;
    sameThread = window->thread == std::this_thread::get_id();
  }
  // Called directly, since a message queued to the own thread would wait for a GetMessageA that
  // this thread cannot reach.
  if (sameThread) return CallWindowProcedure(hWnd, Msg, wParam, lParam);
  return SendAcrossThreads(hWnd, Msg, wParam, lParam, std::nullopt).value_or(0);
}

// TRUE means that the message has been dealt with and the caller must not dispatch it. State is
// copied out under the lock, which is released before any message is sent.
BOOL WINAPI IsDialogMessageA(HWND hDlg, LPMSG lpMsg) {
  if (lpMsg == nullptr || lpMsg->hwnd == nullptr) return FALSE;
  HWND focus = nullptr;
  bool focusIsPushButton = false;
  int focusId = 0;
  {
    Locked<UserSide> user = LockUser();
    const Window* dialog = FindWindowLocked(*user, hDlg);
    const Window* target = FindWindowLocked(*user, lpMsg->hwnd);
    if (dialog == nullptr || target == nullptr) return FALSE;
    // Only the dialog and its direct children count; a deeper descendant gets FALSE.
    if (target->handle != hDlg && target->parent != hDlg) return FALSE;
    focus = dialog->focus;
    if (const Window* focused = FindWindowLocked(*user, focus)) {
      // The low four bits of the style hold the kind of button: 0 and 1 are push buttons, while a
      // check box, 2, is not.
      focusIsPushButton =
          focused->className == kButtonClass && (focused->style & 0x0F) <= BS_DEFPUSHBUTTON;
      focusId = focused->id;
    }
  }
  if (lpMsg->message == WM_KEYDOWN && lpMsg->wParam == VK_ESCAPE) {
    SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(hDlg, IDCANCEL)));
    return TRUE;
  }
  // Enter presses the focused push button, or else IDOK: focus on a button with id 7 sends 7,
  // focus in a text field sends 1.
  if (lpMsg->message == WM_KEYDOWN && lpMsg->wParam == VK_RETURN) {
    if (focusIsPushButton) {
      SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(focusId, BN_CLICKED),
                   reinterpret_cast<LPARAM>(focus));
    } else {
      SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(hDlg, IDOK)));
    }
    return TRUE;
  }
  // Other messages, key releases included, are dispatched here and their result is dropped.
  DispatchMessageA(lpMsg);
  return TRUE;
}

// ---- Timers -------------------------------------------------------------------------------------

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  Locked<UserSide> user = LockUser();
  if (user->messages.timerFails) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);  // no timer left
    return 0;
  }
  const Window* window = FindWindowOrFailLocked(*user, hWnd);
  if (window == nullptr) return 0;
  if (lpTimerFunc != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (window->thread != std::this_thread::get_id()) {
    SetLastError(ERROR_ACCESS_DENIED);  // a window of another thread
    return 0;
  }
  std::vector<Timer>& timers = user->messages.timers;
  // With the clock at 1000, an elapse of 3 becomes a period of 10 and falls due at 1010.
  const UINT period = std::max<UINT>(uElapse, 10);  // the platform's shortest period
  const DWORD due = user->messages.now + period;
  // Window and id together name a timer, so setting it again replaces the period and restarts the
  // countdown instead of adding a second one.
  const auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) {
    return t.window == hWnd && t.id == nIDEvent;
  });
  if (it != timers.end()) {
    it->period = period;
    it->due = due;
  } else {
    timers.push_back(Timer{hWnd, nIDEvent, period, due});
  }
  user.Changed();
  // Zero would read as failure, so id 0 is answered as 1, though the stored timer keeps id 0.
  return nIDEvent != 0 ? nIDEvent : 1;
}

// Stops further ticks but leaves messages already posted in the queue. An unknown timer gives
// FALSE without setting an error.
BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  Locked<UserSide> user = LockUser();
  std::vector<Timer>& timers = user->messages.timers;
  const auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) {
    return t.window == hWnd && t.id == uIDEvent;
  });
  if (it == timers.end()) return FALSE;
  timers.erase(it);
  user.Changed();
  return TRUE;
}

// ---- Cursor -------------------------------------------------------------------------------------

BOOL WINAPI GetCursorPos(LPPOINT lpPoint) {
  // Checked before the lock is taken; the temporary lock below lasts until the point has been
  // copied.
  if (lpPoint == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpPoint = LockUser()->messages.cursor;
  return TRUE;
}
