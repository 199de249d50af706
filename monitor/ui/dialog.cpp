// Dialogs of the framework: creation from a resource, the modal loop and the dialog procedure
// that forwards every message to the object's response tables.
#include "monitor/ui/dialog.h"

#include <iterator>
#include <string>
#include <utility>

#include "win32/handles.h"

namespace {

// The system's own timer message; like WM_TIMER, it carries a timer procedure in lParam.
constexpr UINT kSystemTimerMessage = 0x0118;

// A timer message with a timer procedure in lParam. The framework's windows set no timer
// procedure, so such a message can only have been posted by another program; dispatching it
// would let that program run code of its choice in this process (older platform versions call
// the address), which for the monitor runs as LocalSystem.
bool IsForeignTimerCall(const MSG& msg) {
  return (msg.message == WM_TIMER || msg.message == kSystemTimerMessage) && msg.lParam != 0;
}

/// The dialog whose window the calling thread is creating, and the one whose window it is
/// destroying; null otherwise. The messages of a window's creation and destruction are the
/// system's only while it makes them: any program may post or send a WM_INITDIALOG (whose
/// lParam would be taken for the object), a WM_DESTROY (which would run the teardown) or a
/// WM_NCDESTROY (which would let go of the object) to a window that lives on.
thread_local const TDialog* DialogBeingCreated = nullptr;
thread_local const TDialog* DialogBeingDestroyed = nullptr;

/// The hook of the calling thread's innermost modal run, for the chain's next hook.
thread_local HHOOK InnermostTimerCallHook = nullptr;

/// Turns a foreign timer call into WM_NULL as the thread takes it from its queue, whichever loop
/// takes it: the modal run's own, or a loop of the system's that runs on the thread meanwhile (a
/// message box's, a menu's), which would dispatch it.
LRESULT CALLBACK DropForeignTimerCall(int code, WPARAM removal, LPARAM message) {
  if (code == HC_ACTION && (removal & PM_REMOVE) != 0 && message != 0) {
    MSG& msg = *reinterpret_cast<MSG*>(message);
    if (IsForeignTimerCall(msg)) msg.message = WM_NULL;
  }
  return CallNextHookEx(InnermostTimerCallHook, code, removal, message);
}

/// The hook above, for the life of one modal run on the calling thread.
class ForeignTimerCallFilter {
 public:
  ForeignTimerCallFilter()
      : Outer(InnermostTimerCallHook),
        Hook(SetWindowsHookExA(WH_GETMESSAGE, &DropForeignTimerCall, nullptr,
                               GetCurrentThreadId())) {
    if (Hook) InnermostTimerCallHook = Hook.get();
  }
  ~ForeignTimerCallFilter() { InnermostTimerCallHook = Outer; }
  ForeignTimerCallFilter(const ForeignTimerCallFilter&) = delete;
  ForeignTimerCallFilter& operator=(const ForeignTimerCallFilter&) = delete;

 private:
  HHOOK Outer;
  ScopedHook Hook;
};

}  // namespace

const TResponseTableEntry TDialog::ResponseEntries[] = {
    CommandResponse<&TDialog::CmOk>(IDOK),
    CommandResponse<&TDialog::CmCancel>(IDCANCEL),
    PlainResponse<&TDialog::EvClose>(WM_CLOSE),
};
const TResponseTable TDialog::Responses = {&TWindow::Responses, ResponseEntries,
                                           std::size(ResponseEntries)};

TDialog::TDialog(TWindow* parent, int resourceId, HINSTANCE module)
    : TWindow(nullptr, 0),
      ResourceId(resourceId),
      Module(module != nullptr ? module : GetModuleHandleA(nullptr)),
      ParentWindow(parent) {}

TDialog::~TDialog() = default;

const TResponseTable& TDialog::GetResponseTable() const { return Responses; }

void TDialog::CloseWindow(int retValue) {
  Result = retValue;
  Ended = true;
}

void TDialog::CmOk() {
  if (CanClose()) CloseWindow(IDOK);
}

void TDialog::CmCancel() { CloseWindow(IDCANCEL); }

void TDialog::EvClose() { CmCancel(); }

int TDialog::Execute() {
  if (GetHandle() != nullptr) throw TXWindow("the dialog is already running", 0);
  Ended = false;
  Result = 0;
  PendingError = nullptr;

  const HWND owner = ParentWindow != nullptr ? ParentWindow->GetHandle() : nullptr;
  const TDialog* const outerCreated = std::exchange(DialogBeingCreated, this);
  const HWND handle = CreateDialogParamA(Module, MAKEINTRESOURCEA(ResourceId), owner,
                                         &TDialog::DialogProc, reinterpret_cast<LPARAM>(this));
  DialogBeingCreated = outerCreated;
  if (handle == nullptr) {
    const DWORD error = GetLastError();
    PendingError = nullptr;
    throw TXWindow("dialog " + std::to_string(ResourceId) + " could not be created", error);
  }
  if (!PendingError && !Ended && ShownAtStart) ::ShowWindow(handle, SW_SHOW);

  // Without the hook (it could not be set) the loop below still drops what it takes itself.
  const ForeignTimerCallFilter timerCallFilter;
  int result = 0;
  MSG msg{};
  while (!PendingError && !Ended) {
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {  // the thread's quit message
      result = static_cast<int>(msg.wParam);
      break;
    }
    if (got == -1) {
      result = -1;
      break;
    }
    if (IsForeignTimerCall(msg)) continue;
    if (!IsDialogMessageA(handle, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (IsWindow(handle) == FALSE) break;
  }
  if (Ended) result = Result;

  if (IsWindow(handle) != FALSE) {
    const TDialog* const outerDestroyed = std::exchange(DialogBeingDestroyed, this);
    DestroyWindow(handle);
    DialogBeingDestroyed = outerDestroyed;
  }
  Detach();
  if (PendingError) std::rethrow_exception(std::exchange(PendingError, nullptr));
  return result;
}

INT_PTR CALLBACK TDialog::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<TDialog*>(GetWindowLongPtrA(hwnd, DWLP_USER));
  if (msg == WM_INITDIALOG) {
    // Only the creation's own message binds the window to its object, once.
    if (self != nullptr) return FALSE;
    self = reinterpret_cast<TDialog*>(lParam);
    if (self == nullptr || self != DialogBeingCreated) return FALSE;
    SetWindowLongPtrA(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
  }
  if (self == nullptr) return FALSE;
  // A destruction message of a window that is not being destroyed is taken and does nothing.
  if ((msg == WM_DESTROY || msg == WM_NCDESTROY) && DialogBeingDestroyed != self) return TRUE;
  return self->HandleDialogMessage(hwnd, msg, wParam, lParam);
}

INT_PTR TDialog::HandleDialogMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Nothing may unwind through the platform's dialog manager: a failure is kept and raised
  // again by Execute once the platform call has returned.
  try {
    switch (msg) {
      case WM_INITDIALOG:
        Attach(hwnd);
        SetupWindow();
        return TRUE;  // the platform gives the focus to the first control
      case WM_DESTROY: CleanupWindow(); return FALSE;
      case WM_NCDESTROY:
        SetWindowLongPtrA(hwnd, DWLP_USER, 0);
        Detach();
        return FALSE;
      default: break;
    }
    if (PendingError) return FALSE;
    LRESULT result = 0;
    if (!DispatchResponse(msg, wParam, lParam, result)) return FALSE;
    SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, static_cast<LONG_PTR>(result));
    return TRUE;
  } catch (...) {
    if (!PendingError) PendingError = std::current_exception();
    return FALSE;
  }
}
