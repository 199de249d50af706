// The simulated window side: windows made from dialog templates, per-thread message queues,
// sending and posting, the dialog manager's keyboard and default handling, the button and
// list box controls, and window timers on the virtual clock.
#include <algorithm>
#include <cstring>

#include "win32sim/resource_script.h"
#include "win32sim/user_state.h"

namespace sim::detail {
namespace {

// Runs windows, controls and their messages entirely in memory, on one State object guarded by one
// mutex and one condition variable. Posted messages wait in the owner thread's queue until
// GetMessageA takes them and DispatchMessageA hands them to CallWindowProcedure, which picks the
// procedure by class name. Sent messages go straight there on the owner thread, or through that
// thread's sent list from another one. Functions ending in Locked expect the mutex to be held
// already, while window procedures must be called without it, because they call back into
// functions that lock it. Changes that a waiting thread may depend on are followed by a
// notification.
constexpr DWORD kErrorAccessDenied = 5;
constexpr DWORD kErrorNotEnoughMemory = 8;
constexpr DWORD kErrorInvalidParameter = 87;
constexpr DWORD kErrorInvalidWindowHandle = 1400;
constexpr DWORD kErrorInvalidIndex = 1413;
constexpr DWORD kErrorControlIdNotFound = 1421;
constexpr DWORD kErrorResourceTypeNotFound = 1813;
constexpr DWORD kErrorResourceNameNotFound = 1814;

/// Removes the calling thread's queue and windows when the thread ends, as the platform does,
/// and releases senders still waiting for it.
struct ThreadQueueOwner {
  // Copying is ruled out because each instance stands for one thread, and a second destructor run
  // would repeat the clean-up.
  ThreadQueueOwner() = default;
  ThreadQueueOwner(const ThreadQueueOwner&) = delete;
  ThreadQueueOwner& operator=(const ThreadQueueOwner&) = delete;
  ~ThreadQueueOwner() {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mu);
    const std::thread::id self = std::this_thread::get_id();
    if (const auto it = state.queues.find(self); it != state.queues.end()) {
      // Marking the records done lets senders blocked in SendAcrossThreads return. The records are
      // shared, so they outlive the queue erased on the next line.
      for (const auto& sent : it->second.sent) sent->done = true;
      state.queues.erase(it);
    }
    // Handles are collected first and erased afterwards, because erasing entries inside the range
    // loop would invalidate its iterator.
    std::vector<HWND> gone;
    for (const auto& [key, window] : state.windows) {
      if (!window.foreign && window.thread == self) gone.push_back(window.handle);
    }
    for (HWND hwnd : gone) state.windows.erase(Key(hwnd));
    // Timers and stacking entries go after the windows, since the test for removal is that the
    // window is no longer in the map.
    state.timers.erase(std::remove_if(state.timers.begin(), state.timers.end(),
                                      [&](const Timer& t) { return !state.windows.count(Key(t.window)); }),
                       state.timers.end());
    state.zOrder.erase(std::remove_if(state.zOrder.begin(), state.zOrder.end(),
                                      [&](HWND h) { return !state.windows.count(Key(h)); }),
                       state.zOrder.end());
    state.changed.notify_all();
  }
};

thread_local ThreadQueueOwner threadQueueOwner;

// Stores the window under a fresh handle. The handle is copied out first because the window itself
// is moved into the map. The caller must hold the mutex.
HWND NewWindowLocked(State& state, Window window) {
  window.handle = reinterpret_cast<HWND>(NewHandle(state));
  const HWND handle = window.handle;
  state.windows.emplace(Key(handle), std::move(window));
  return handle;
}

// Turns BM_CLICK into a WM_COMMAND for the parent, with the control id in the low word and
// BN_CLICKED in the high word; other messages get default handling. Parent and id are copied under
// the lock, which is then released because SendMessageA locks the same mutex.
LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != BM_CLICK) return DefWindowProcA(hwnd, msg, wParam, lParam);
  State& state = GetState();
  HWND parent = nullptr;
  int id = 0;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    const Window* button = FindWindowLocked(state, hwnd);
    // A disabled button takes no clicks.
    if (button == nullptr || !button->enabled) return 0;
    parent = button->parent;
    id = button->id;
  }
  SendMessageA(parent, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(hwnd));
  return 0;
}

// Keeps the list box lines in the window record, so the lock is held for the whole of each list
// operation. Indexes are zero-based, and LB_ERR reports a bad index or a vanished window.
LRESULT ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  State& state = GetState();
  std::unique_lock<std::mutex> lock(state.mu);
  Window* box = FindWindowLocked(state, hwnd);
  if (box == nullptr) return LB_ERR;
  std::vector<std::string>& lines = box->lines;
  // The conversion to an unsigned type makes a negative index very large, so the single
  // upper-bound checks below reject it too.
  const std::size_t index = static_cast<std::size_t>(wParam);
  switch (msg) {
    case LB_ADDSTRING: {
      const char* text = reinterpret_cast<const char*>(lParam);
      lines.emplace_back(text != nullptr ? text : "");
      state.changed.notify_all();
      // Returns the index of the new line, not the count: adding to a box with two lines returns
      // 2.
      return static_cast<LRESULT>(lines.size() - 1);
    }
    case LB_DELETESTRING:
      if (index >= lines.size()) return LB_ERR;
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
      state.changed.notify_all();
      // Returns how many lines remain: deleting one of three gives 2.
      return static_cast<LRESULT>(lines.size());
    case LB_GETCOUNT:
      return static_cast<LRESULT>(lines.size());
    case LB_GETTEXTLEN:
      return index < lines.size() ? static_cast<LRESULT>(lines[index].size()) : LB_ERR;
    case LB_GETTEXT: {
      if (index >= lines.size() || lParam == 0) return LB_ERR;
      const std::string& line = lines[index];
      // Copies the terminating zero as well, so the caller's buffer needs the length from
      // LB_GETTEXTLEN plus one byte. A five-character line writes six bytes, yet the result is 5.
      std::memcpy(reinterpret_cast<char*>(lParam), line.c_str(), line.size() + 1);
      return static_cast<LRESULT>(line.size());
    }
    default:
      break;
  }
  // DefWindowProcA may lock the mutex itself, for example for WM_SETICON, and would deadlock if it
  // were still held here.
  lock.unlock();
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

/// The dialog manager's window procedure: the dialog procedure first; what it leaves goes to
/// default dialog processing (recorded for tests).
LRESULT DialogManagerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  State& state = GetState();
  DLGPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    const Window* dialog = FindWindowLocked(state, hwnd);
    if (dialog == nullptr) return 0;
    // The procedure pointer is copied so that the dialog procedure can run unlocked and is free to
    // send messages, change controls or destroy its own window.
    proc = dialog->dialogProc;
  }
  const INT_PTR handled = proc != nullptr ? proc(hwnd, msg, wParam, lParam) : FALSE;
  // The raw answer matters for this message: CreateDialogParamA reads it to decide whether to set
  // the default focus. It therefore skips both the stored message result and the record of default
  // processing.
  if (msg == WM_INITDIALOG) return handled;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    // A nonzero answer only says that the message was handled. The value for the sender is the one
    // stored through DWLP_MSGRESULT, and the window is looked up again because the procedure may
    // have destroyed it.
    if (handled != FALSE) {
      const Window* dialog = FindWindowLocked(state, hwnd);
      return dialog != nullptr ? dialog->msgResult : 0;
    }
    state.defaultProcessed.push_back(DefaultProcessed{hwnd, msg, wParam, lParam});
  }
  // The command is posted, not sent, so the close request returns before the dialog procedure sees
  // IDCANCEL. Returning here also keeps WM_CLOSE from reaching DefWindowProcA, which would destroy
  // the dialog at once.
  if (msg == WM_CLOSE) {
    // Closing a dialog means Cancel.
    PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

State& GetState() {
  // The object is allocated once and not deleted, so thread clean-up that runs late in the program
  // can still use it.
  static State* const state = new State;
  return *state;
}

// Advances the counter before returning it, so successive handles differ by 4: a counter at 100
// gives 104, then 108. The caller must hold the mutex.
std::uintptr_t NewHandle(State& state) {
  state.nextHandle += 4;
  return state.nextHandle;
}

// Cuts the text to fit and always adds a terminator. With size 5, "window" becomes "wind" and the
// result is 4. The size must be at least 1: at 0 the subtraction would turn into a huge limit, so
// callers check it first.
int CopyTextToBuffer(const std::string& text, LPSTR buffer, int size) {
  const std::size_t length = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

// The pointer refers into the window map and is good only while the mutex is held and the window
// exists. Look the handle up again after any unlocked stretch.
Window* FindWindowLocked(State& state, HWND hwnd) {
  const auto it = state.windows.find(Key(hwnd));
  return it == state.windows.end() ? nullptr : &it->second;
}

Window* FindWindowOrFailLocked(State& state, HWND hwnd) {
  Window* window = FindWindowLocked(state, hwnd);
  if (window == nullptr) SetLastError(kErrorInvalidWindowHandle);
  return window;
}

// Creates the queue on a thread's first use, because indexing the map inserts a missing entry.
Queue& OwnQueueLocked(State& state) {
  (void)&threadQueueOwner;  // registers the clean-up for this thread
  return state.queues[std::this_thread::get_id()];
}

// Queues a message stamped with the virtual time and the current cursor position. Without a window
// it goes to the calling thread's own queue, otherwise to that of the window's owner. Fails only
// for an unknown window, with the last error set.
bool PostLocked(State& state, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const MSG message{hwnd, msg, wParam, lParam, state.now, state.cursor};
  if (hwnd == nullptr) {
    OwnQueueLocked(state).posted.push_back(message);
  } else {
    const Window* window = FindWindowOrFailLocked(state, hwnd);
    if (window == nullptr) return false;
    if (window->foreign) return true;  // another program's window: not modelled
    state.queues[window->thread].posted.push_back(message);
  }
  state.changed.notify_all();
  return true;
}

// True when no queue holds a message and every thread owning a simulated window is blocked in
// GetMessageA. Empty queues alone do not suffice, since a thread may still be working on the
// message it last took. A window whose thread has no queue yet also counts as busy.
bool IsIdleLocked(State& state) {
  for (const auto& [thread, queue] : state.queues) {
    if (!queue.posted.empty() || !queue.sent.empty()) return false;
  }
  for (const auto& [key, window] : state.windows) {
    if (window.foreign) continue;
    const auto it = state.queues.find(window.thread);
    if (it == state.queues.end() || !it->second.waiting) return false;
  }
  return true;
}

// Puts a shared record into the owner's sent list and blocks until it is marked done. An empty
// result means the window is unknown or foreign, or the time ran out. It must not be called on the
// owner's own thread, which would then wait for itself.
std::optional<LRESULT> SendAcrossThreads(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                         std::optional<std::chrono::milliseconds> timeout) {
  State& state = GetState();
  auto sent = std::make_shared<SentMessage>(SentMessage{hwnd, msg, wParam, lParam});
  std::unique_lock<std::mutex> lock(state.mu);
  const Window* window = FindWindowLocked(state, hwnd);
  if (window == nullptr || window->foreign) return std::nullopt;
  Queue& queue = state.queues[window->thread];
  queue.sent.push_back(sent);
  state.changed.notify_all();
  const auto done = [&] { return sent->done; };
  // The limit runs in real time, not on the virtual clock. The wait returns the state of the
  // condition, so a reply that is there at the deadline still counts.
  if (timeout) {
    if (!state.changed.wait_for(lock, *timeout, done)) {
      // Withdraws the record so that a message given up on is not delivered later. If the receiver
      // has already taken it, nothing is found here and its procedure still runs to the end;
      // shared ownership keeps the record alive for that.
      for (auto& [thread, q] : state.queues) {
        q.sent.erase(std::remove(q.sent.begin(), q.sent.end(), sent), q.sent.end());
      }
      state.changed.notify_all();
      return std::nullopt;
    }
  } else {
    state.changed.wait(lock, done);
  }
  return sent->result;
}

// Runs the procedure on the calling thread, so callers must already be on the window's own. The
// class name is copied because the window may disappear once the lock is released. Names are
// compared exactly, and a class other than the three below gets default handling.
LRESULT CallWindowProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  State& state = GetState();
  std::string className;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    const Window* window = FindWindowLocked(state, hwnd);
    if (window == nullptr || window->foreign) return 0;
    className = window->className;
  }
  if (className == kDialogClass) return DialogManagerProc(hwnd, msg, wParam, lParam);
  if (className == "BUTTON") return ButtonProc(hwnd, msg, wParam, lParam);
  if (className == "LISTBOX") return ListBoxProc(hwnd, msg, wParam, lParam);
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// A null instance also stands for the program itself.
bool IsProgramModule(HINSTANCE instance) {
  return instance == nullptr || instance == GetModuleHandleA(nullptr);
}

}  // namespace sim::detail

using namespace sim::detail;

// ---- Messages and queues -------------------------------------------------------------------------

BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  return PostLocked(state, hWnd, Msg, wParam, lParam) ? TRUE : FALSE;
}

// Sets a flag instead of queuing a message, so GetMessageA delivers everything already posted
// before it reports WM_QUIT.
void WINAPI PostQuitMessage(int nExitCode) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  Queue& queue = OwnQueueLocked(state);
  queue.quit = true;
  queue.quitCode = nExitCode;
  state.changed.notify_all();
}

// Serves sent messages first, then posted ones, then the quit flag, and blocks when there is
// nothing. Sent messages are handled inside the call and are not returned to the caller. Filters
// are not supported and give -1 with an error.
BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (lpMsg == nullptr || hWnd != nullptr || wMsgFilterMin != 0 || wMsgFilterMax != 0) {
    SetLastError(kErrorInvalidParameter);
    return -1;
  }
  State& state = GetState();
  std::unique_lock<std::mutex> lock(state.mu);
  for (;;) {
    Queue& queue = OwnQueueLocked(state);
    if (!queue.sent.empty()) {
      queue.waiting = false;
      const std::shared_ptr<SentMessage> sent = queue.sent.front();
      queue.sent.pop_front();
      // The procedure must run unlocked, since it may send, post or destroy windows. The local
      // shared pointer keeps the record alive even if its sender gives up meanwhile.
      lock.unlock();
      const LRESULT result = CallWindowProcedure(sent->hwnd, sent->msg, sent->wParam, sent->lParam);
      lock.lock();
      sent->result = result;
      sent->done = true;
      state.changed.notify_all();
      continue;
    }
    if (!queue.posted.empty()) {
      queue.waiting = false;
      *lpMsg = queue.posted.front();
      queue.posted.pop_front();
      // A WM_QUIT that was posted as an ordinary message ends the loop too.
      return lpMsg->message == WM_QUIT ? FALSE : TRUE;
    }
    if (queue.quit) {
      queue.waiting = false;
      // Cleared on delivery, so one quit request ends one message loop and a later loop on this
      // thread can run.
      queue.quit = false;
      *lpMsg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, state.now, state.cursor};
      return FALSE;
    }
    // Announces the change to waiting only once. Notifying on every pass would let two idle
    // threads wake each other without end.
    if (!queue.waiting) {
      queue.waiting = true;
      state.changed.notify_all();
    }
    state.changed.wait(lock);
  }
}

BOOL WINAPI TranslateMessage(const MSG*) { return FALSE; }

LRESULT WINAPI DispatchMessageA(const MSG* lpMsg) {
  if (lpMsg == nullptr || lpMsg->hwnd == nullptr) return 0;
  return CallWindowProcedure(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

// A window of the calling thread gets a direct call that bypasses the queue, because a thread
// blocked on its own queue could not answer. Otherwise the call blocks without a time limit until
// the owner replies.
LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  State& state = GetState();
  bool sameThread = false;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    const Window* window = FindWindowOrFailLocked(state, hWnd);
    if (window == nullptr) return 0;
    if (window->foreign) return 0;
    sameThread = window->thread == std::this_thread::get_id();
  }
  if (sameThread) return CallWindowProcedure(hWnd, Msg, wParam, lParam);
  return SendAcrossThreads(hWnd, Msg, wParam, lParam, std::nullopt).value_or(0);
}

// Handles messages for the dialog itself or its direct children and leaves others to the caller.
// TRUE means the message has been dealt with, dispatching included, so the caller must not
// dispatch it again.
BOOL WINAPI IsDialogMessageA(HWND hDlg, LPMSG lpMsg) {
  if (lpMsg == nullptr || lpMsg->hwnd == nullptr) return FALSE;
  State& state = GetState();
  HWND focus = nullptr;
  bool focusIsPushButton = false;
  int focusId = 0;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    const Window* dialog = FindWindowLocked(state, hDlg);
    const Window* target = FindWindowLocked(state, lpMsg->hwnd);
    if (dialog == nullptr || target == nullptr) return FALSE;
    if (target->handle != hDlg && target->parent != hDlg) return FALSE;
    focus = dialog->focus;
    if (const Window* focused = FindWindowLocked(state, focus)) {
      // The low four bits of the style hold the button type, where 0 is a push button and 1 the
      // default push button. Check boxes and other types have higher values, so Enter on them acts
      // as IDOK.
      focusIsPushButton = focused->className == "BUTTON" && (focused->style & 0x0F) <= BS_DEFPUSHBUTTON;
      focusId = focused->id;
    }
  }
  if (lpMsg->message == WM_KEYDOWN && lpMsg->wParam == VK_ESCAPE) {
    SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(hDlg, IDCANCEL)));
    return TRUE;
  }
  if (lpMsg->message == WM_KEYDOWN && lpMsg->wParam == VK_RETURN) {
    if (focusIsPushButton) {
      SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(focusId, BN_CLICKED), reinterpret_cast<LPARAM>(focus));
    } else {
      SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(hDlg, IDOK)));
    }
    return TRUE;
  }
  DispatchMessageA(lpMsg);
  return TRUE;
}

LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  State& state = GetState();
  switch (Msg) {
    case WM_SETICON: {
      std::lock_guard<std::mutex> lock(state.mu);
      Window* window = FindWindowLocked(state, hWnd);
      if (window == nullptr) return 0;
      // ICON_SMALL selects the small slot and any other value the big one. The old handle goes
      // back to the caller and is not destroyed here.
      HICON& slot = wParam == ICON_SMALL ? window->smallIcon : window->bigIcon;
      const HICON previous = slot;
      slot = reinterpret_cast<HICON>(lParam);
      state.changed.notify_all();
      return reinterpret_cast<LRESULT>(previous);
    }
    case WM_GETICON: {
      std::lock_guard<std::mutex> lock(state.mu);
      const Window* window = FindWindowLocked(state, hWnd);
      if (window == nullptr) return 0;
      return reinterpret_cast<LRESULT>(wParam == ICON_SMALL ? window->smallIcon : window->bigIcon);
    }
    case WM_SYSCOMMAND:
      // The system uses the low four bits of the command internally, so they are masked off:
      // 0xF063 becomes 0xF060, which is SC_CLOSE.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          SendMessageA(hWnd, WM_CLOSE, 0, 0);
          break;
        case SC_MINIMIZE:
          ShowWindow(hWnd, SW_MINIMIZE);
          break;
        case SC_RESTORE:
          ShowWindow(hWnd, SW_RESTORE);
          break;
        default:  // moving, sizing and the rest end at once without a change
          break;
      }
      return 0;
    case WM_SYSKEYDOWN:
      // Bit 29 of lParam is set while Alt is down. The key may arrive at a control, so the close
      // command goes to its parent dialog.
      if (wParam == VK_F4 && (static_cast<DWORD>(lParam) & (1u << 29)) != 0) {
        HWND top = hWnd;
        {
          std::lock_guard<std::mutex> lock(state.mu);
          const Window* window = FindWindowLocked(state, hWnd);
          if (window != nullptr && window->parent != nullptr) top = window->parent;
        }
        SendMessageA(top, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    // Dialogs normally do not get this far, because DialogManagerProc answers WM_CLOSE itself.
    case WM_CLOSE:
      DestroyWindow(hWnd);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    default:
      return 0;
  }
}

// ---- Windows and dialogs -------------------------------------------------------------------------

HWND WINAPI CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  State& state = GetState();
  HWND dialogHandle = nullptr;
  HWND firstTabStop = nullptr;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    if (state.dialogCreationFails) {
      SetLastError(state.dialogCreationError);
      return nullptr;
    }
    if (!IsProgramModule(hInstance)) {
      SetLastError(kErrorResourceTypeNotFound);
      return nullptr;
    }
    const sim::DialogTemplate* found = nullptr;
    if (IS_INTRESOURCE(lpTemplateName)) {
      const int id = static_cast<int>(reinterpret_cast<ULONG_PTR>(lpTemplateName));
      for (const sim::DialogTemplate& candidate : ProgramResources().dialogs) {
        if (candidate.id == id) found = &candidate;
      }
    }
    if (found == nullptr) {
      SetLastError(kErrorResourceNameNotFound);
      return nullptr;
    }
    Window dialog;
    dialog.thread = std::this_thread::get_id();
    dialog.owner = hWndParent;
    dialog.templateId = found->id;
    dialog.className = kDialogClass;
    dialog.text = found->caption;
    dialog.style = found->style;
    dialog.exStyle = found->exStyle;
    dialog.enabled = (found->style & WS_DISABLED) == 0;
    dialog.visible = (found->style & WS_VISIBLE) != 0;
    dialog.dialogProc = lpDialogFunc;
    dialogHandle = NewWindowLocked(state, std::move(dialog));
    std::vector<HWND> children;
    for (const sim::ControlTemplate& control : found->controls) {
      Window child;
      child.thread = std::this_thread::get_id();
      child.parent = dialogHandle;
      child.id = control.id;
      child.className = control.className;
      child.text = control.text;
      child.style = control.style;
      child.exStyle = control.exStyle;
      child.enabled = (control.style & WS_DISABLED) == 0;
      child.visible = (control.style & WS_VISIBLE) != 0;
      const HWND childHandle = NewWindowLocked(state, std::move(child));
      children.push_back(childHandle);
      // Remembers the first control that is a tab stop, enabled and visible. It is passed as
      // wParam of WM_INITDIALOG and gets the focus if the dialog procedure returns nonzero.
      if (firstTabStop == nullptr && (control.style & WS_TABSTOP) != 0 &&
          (control.style & WS_DISABLED) == 0 && (control.style & WS_VISIBLE) != 0) {
        firstTabStop = childHandle;
      }
    }
    // The parent is looked up again because its record was moved into the map earlier.
    FindWindowLocked(state, dialogHandle)->children = std::move(children);
    state.zOrder.insert(state.zOrder.begin(), dialogHandle);
    // Makes sure this thread has a queue and its end-of-thread clean-up, even if it has not asked
    // for a message yet.
    OwnQueueLocked(state);
    state.changed.notify_all();
  }
  const LRESULT focusDefault = CallWindowProcedure(dialogHandle, WM_INITDIALOG,
                                                   reinterpret_cast<WPARAM>(firstTabStop), dwInitParam);
  std::lock_guard<std::mutex> lock(state.mu);
  Window* dialog = FindWindowLocked(state, dialogHandle);
  if (dialog == nullptr) return nullptr;  // destroyed while being set up
  if (focusDefault != FALSE) dialog->focus = firstTabStop;
  return dialogHandle;
}

// Marks the window, sends the destroy messages, then removes every trace of it and its children.
// The windows stay in the map during the messages, so handlers can still read controls and text.
BOOL WINAPI DestroyWindow(HWND hWnd) {
  State& state = GetState();
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    Window* window = FindWindowOrFailLocked(state, hWnd);
    if (window == nullptr) return FALSE;
    if (window->foreign || window->thread != std::this_thread::get_id()) {
      SetLastError(kErrorAccessDenied);  // only the owner thread destroys a window
      return FALSE;
    }
    // A destroy call made from within a WM_DESTROY handler ends here, which prevents endless
    // recursion.
    if (window->destroying) return TRUE;
    window->destroying = true;
    children = window->children;
  }
  CallWindowProcedure(hWnd, WM_DESTROY, 0, 0);
  for (HWND child : children) CallWindowProcedure(child, WM_DESTROY, 0, 0);
  for (HWND child : children) CallWindowProcedure(child, WM_NCDESTROY, 0, 0);
  CallWindowProcedure(hWnd, WM_NCDESTROY, 0, 0);

  std::lock_guard<std::mutex> lock(state.mu);
  // Only dialogs carry a template id. Their list box contents are saved under template and control
  // id before the windows are erased, so they can still be read afterwards.
  if (const Window* window = FindWindowLocked(state, hWnd); window != nullptr && window->templateId != 0) {
    for (HWND child : children) {
      const Window* control = FindWindowLocked(state, child);
      if (control != nullptr && control->className == "LISTBOX") {
        state.finalLines[{window->templateId, control->id}] = control->lines;
      }
    }
  }
  std::vector<HWND> gone = children;
  gone.push_back(hWnd);
  const auto isGone = [&](HWND h) { return std::find(gone.begin(), gone.end(), h) != gone.end(); };
  for (HWND h : gone) state.windows.erase(Key(h));
  state.timers.erase(std::remove_if(state.timers.begin(), state.timers.end(),
                                    [&](const Timer& t) { return isGone(t.window); }),
                     state.timers.end());
  state.zOrder.erase(std::remove_if(state.zOrder.begin(), state.zOrder.end(), isGone), state.zOrder.end());
  // Messages still queued for the erased windows are dropped. Waiting senders are marked done
  // first, or they would block forever on a window that no longer exists. Posted messages without
  // a window are kept.
  for (auto& [thread, queue] : state.queues) {
    queue.posted.erase(std::remove_if(queue.posted.begin(), queue.posted.end(),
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
  for (auto& [key, other] : state.windows) {
    if (isGone(other.focus)) other.focus = nullptr;
  }
  state.changed.notify_all();
  return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  return FindWindowLocked(state, hWnd) != nullptr ? TRUE : FALSE;
}

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  const Window* dialog = FindWindowOrFailLocked(state, hDlg);
  if (dialog == nullptr) return nullptr;
  // A control destroyed on its own stays in this list, so each handle is checked against the
  // window map.
  for (HWND child : dialog->children) {
    const Window* control = FindWindowLocked(state, child);
    // Only the low 16 bits of the requested id count, so 0x10001 finds control 1.
    if (control != nullptr && control->id == static_cast<int>(static_cast<WORD>(nIDDlgItem))) {
      return child;
    }
  }
  SetLastError(kErrorControlIdNotFound);
  return nullptr;
}

int WINAPI GetDlgCtrlID(HWND hWnd) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  const Window* window = FindWindowOrFailLocked(state, hWnd);
  if (window == nullptr) return 0;
  return window->id;
}

BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  Window* window = FindWindowOrFailLocked(state, hWnd);
  if (window == nullptr) return FALSE;
  const bool wasDisabled = !window->enabled;
  window->enabled = bEnable != FALSE;
  state.changed.notify_all();
  // Reports the earlier state, not success: TRUE means that the window was disabled before.
  return wasDisabled ? TRUE : FALSE;
}

BOOL WINAPI IsWindowEnabled(HWND hWnd) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  const Window* window = FindWindowLocked(state, hWnd);
  return window != nullptr && window->enabled ? TRUE : FALSE;
}

// Returns whether the window was visible before the call. A minimized window still counts as
// visible, and hiding leaves the minimized flag alone.
BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  Window* window = FindWindowOrFailLocked(state, hWnd);
  if (window == nullptr) return FALSE;
  const bool wasVisible = window->visible;
  switch (nCmdShow) {
    case SW_HIDE:
      window->visible = false;
      break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
      window->visible = true;
      window->minimized = false;
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
      window->visible = true;
      window->minimized = true;
      break;
    default:  // SW_SHOW and the other showing commands keep the size state
      window->visible = true;
      break;
  }
  state.changed.notify_all();
  return wasVisible ? TRUE : FALSE;
}

BOOL WINAPI IsWindowVisible(HWND hWnd) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  const Window* window = FindWindowLocked(state, hWnd);
  if (window == nullptr || !window->visible) return FALSE;
  // A control counts as visible only if its parent is too, so hiding a dialog hides its controls
  // without touching their own flags.
  if (window->parent != nullptr) {
    const Window* parent = FindWindowLocked(state, window->parent);
    if (parent == nullptr || !parent->visible) return FALSE;
  }
  return TRUE;
}

BOOL WINAPI BringWindowToTop(HWND hWnd) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  const Window* window = FindWindowOrFailLocked(state, hWnd);
  if (window == nullptr) return FALSE;
  // The stacking order holds top-level windows only, so a control raises its dialog. With the
  // order A, B, C, raising a control of C gives C, A, B.
  const HWND top = window->parent != nullptr ? window->parent : hWnd;
  state.zOrder.erase(std::remove(state.zOrder.begin(), state.zOrder.end(), top), state.zOrder.end());
  state.zOrder.insert(state.zOrder.begin(), top);
  state.changed.notify_all();
  return TRUE;
}

// Focus is stored in the parent dialog, so each dialog remembers its own and only controls can
// receive it. The result is the control that had it before, or null if there was none.
HWND WINAPI SetFocus(HWND hWnd) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  Window* window = FindWindowLocked(state, hWnd);
  if (window == nullptr || window->parent == nullptr) {
    SetLastError(kErrorInvalidWindowHandle);
    return nullptr;
  }
  Window* dialog = FindWindowLocked(state, window->parent);
  if (dialog == nullptr) return nullptr;
  const HWND previous = dialog->focus;
  dialog->focus = hWnd;
  return previous;
}

HWND WINAPI GetFocus() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  const std::thread::id self = std::this_thread::get_id();
  // The front of the list is the topmost window, so the answer comes from this thread's uppermost
  // dialog, even when that dialog has no focused control.
  for (const HWND top : state.zOrder) {
    const Window* window = FindWindowLocked(state, top);
    if (window != nullptr && !window->foreign && window->thread == self) return window->focus;
  }
  return nullptr;
}

int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  const Window* window = FindWindowOrFailLocked(state, hWnd);
  if (window == nullptr || lpString == nullptr || nMaxCount <= 0) return 0;
  return CopyTextToBuffer(window->text, lpString, nMaxCount);
}

LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  const Window* window = FindWindowOrFailLocked(state, hWnd);
  if (window == nullptr) return 0;
  // The dialog slots exist only for dialog windows; asking a control for one of them gives the
  // invalid index error.
  const bool dialog = window->className == kDialogClass;
  if (nIndex == GWL_STYLE) return static_cast<LONG_PTR>(window->style);
  if (nIndex == GWLP_ID) return window->id;
  if (nIndex == GWLP_USERDATA) return window->userData;
  if (dialog && nIndex == DWLP_MSGRESULT) return window->msgResult;
  if (dialog && nIndex == DWLP_USER) return window->user;
  if (dialog && nIndex == DWLP_DLGPROC) return reinterpret_cast<LONG_PTR>(window->dialogProc);
  SetLastError(kErrorInvalidIndex);
  return 0;
}

// Only user data and, for dialogs, the message result and the user slot can be written. Since a
// previous value of zero looks like a failure, only the last error tells the two apart.
LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  Window* window = FindWindowOrFailLocked(state, hWnd);
  if (window == nullptr) return 0;
  const bool dialog = window->className == kDialogClass;
  LONG_PTR* slot = nullptr;
  if (nIndex == GWLP_USERDATA) slot = &window->userData;
  if (dialog && nIndex == DWLP_MSGRESULT) slot = &window->msgResult;
  if (dialog && nIndex == DWLP_USER) slot = &window->user;
  if (slot == nullptr) {
    SetLastError(kErrorInvalidIndex);
    return 0;
  }
  const LONG_PTR previous = *slot;
  *slot = dwNewLong;
  return previous;
}

// ---- Timers ------------------------------------------------------------------------------------

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  if (state.timerFails) {
    SetLastError(kErrorNotEnoughMemory);  // no timer left
    return 0;
  }
  const Window* window = FindWindowOrFailLocked(state, hWnd);
  if (window == nullptr) return 0;
  if (lpTimerFunc != nullptr) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  if (window->thread != std::this_thread::get_id()) {
    SetLastError(kErrorAccessDenied);  // a window of another thread
    return 0;
  }
  // A request for 3 ms becomes 10, so at virtual time 1000 the timer is due at 1010.
  const UINT period = std::max<UINT>(uElapse, 10);  // the platform's shortest period
  const DWORD due = state.now + period;
  const auto it = std::find_if(state.timers.begin(), state.timers.end(), [&](const Timer& t) {
    return t.window == hWnd && t.id == nIDEvent;
  });
  // Setting the same id on the same window again restarts that timer with the new period and does
  // not add a second one.
  if (it != state.timers.end()) {
    it->period = period;
    it->due = due;
  } else {
    state.timers.push_back(Timer{hWnd, nIDEvent, period, due});
  }
  state.changed.notify_all();
  return nIDEvent != 0 ? nIDEvent : 1;
}

BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  const auto it = std::find_if(state.timers.begin(), state.timers.end(), [&](const Timer& t) {
    return t.window == hWnd && t.id == uIDEvent;
  });
  // Window and id must both match. A timer that is already gone gives FALSE without a last error.
  if (it == state.timers.end()) return FALSE;
  state.timers.erase(it);
  state.changed.notify_all();
  return TRUE;
}
