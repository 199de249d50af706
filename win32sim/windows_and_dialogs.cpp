// Simulated windows and dialogs (user32): dialogs made from the program's dialog templates with
// their controls (buttons, list boxes, static texts), the window procedures of those classes and
// of the dialog manager, default processing, the window calls, and the modal message box.
#include <algorithm>
#include <cstring>

#include "win32sim/user_side.h"

namespace sim::detail {

namespace {

/// The class name the platform registers for a class as a dialog template names it.
std::string RegisteredClassName(const std::string& templateName) {
  // Only ASCII letters are folded, so "ListBox" and "listbox" both give kListBoxClass. A name that
  // matches none of the three passes through as written, and CallWindowProcedure sends windows of
  // that class to default processing.
  const std::string upper = [&] {
    std::string text = templateName;
    for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return text;
  }();
  if (upper == "BUTTON") return kButtonClass;
  if (upper == "LISTBOX") return kListBoxClass;
  if (upper == "STATIC") return kStaticClass;
  return templateName;
}

// Gives the window its handle and moves it into the table; the caller holds the lock. The z-order
// and the parent's child list are left to the caller, so that a control never lands among the
// top-level windows.
HWND NewWindowLocked(UserSide& user, Window window) {
  window.handle = reinterpret_cast<HWND>(NewHandleValue());
  const HWND handle = window.handle;
  user.windows.windows.emplace(Key(handle), std::move(window));
  return handle;
}

// Turns a click into a WM_COMMAND for the parent; whatever else arrives goes to default
// processing.
LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != BM_CLICK) return DefWindowProcA(hwnd, msg, wParam, lParam);
  HWND parent = nullptr;
  int id = 0;
  {
    // The parent and id are copied out so that the lock is released before the send: the command
    // handler runs window calls that take the lock themselves.
    Locked<UserSide> user = LockUser();
    const Window* button = FindWindowLocked(*user, hwnd);
    // A disabled button takes no clicks.
    if (button == nullptr || !button->enabled) return 0;
    parent = button->parent;
    id = button->id;
  }
  // The id sits in the low word and the notification code in the high word, which is why
  // MessageBoxProc reads the id with LOWORD. The send returns after the parent has handled the
  // click.
  SendMessageA(parent, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(hwnd));
  return 0;
}

LRESULT ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  {
    Locked<UserSide> user = LockUser();
    Window* box = FindWindowLocked(*user, hwnd);
    // A handle that is no longer in the table gives LB_ERR whatever the message is.
    if (box == nullptr) return LB_ERR;
    std::vector<std::string>& lines = box->lines;
    // Converted before the message is known and used just by the cases that take a line index. An
    // index of -1 becomes a huge unsigned value, so the range checks below reject it too.
    const std::size_t index = static_cast<std::size_t>(wParam);
    switch (msg) {
      case LB_ADDSTRING: {
        const char* text = reinterpret_cast<const char*>(lParam);
        // Lines stay in the order they were added, since each goes to the end. Null text adds an
        // empty line. The result is the new line's index: with three lines present it is 3.
        lines.emplace_back(text != nullptr ? text : "");
        user.Changed();
        return static_cast<LRESULT>(lines.size() - 1);
      }
      case LB_RESETCONTENT:
        lines.clear();
        user.Changed();
        return TRUE;
      case LB_DELETESTRING:
        if (index >= lines.size()) return LB_ERR;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
        user.Changed();
        // The result is the number of lines left, so deleting one of three returns 2. Later lines
        // move down by one index.
        return static_cast<LRESULT>(lines.size());
      case LB_GETCOUNT: return static_cast<LRESULT>(lines.size());
      case LB_GETTEXTLEN:
        // The length leaves out the terminator, so a caller must allot one byte more than this for
        // LB_GETTEXT.
        return index < lines.size() ? static_cast<LRESULT>(lines[index].size()) : LB_ERR;
      case LB_GETTEXT: {
        if (index >= lines.size() || lParam == 0) return LB_ERR;
        const std::string& line = lines[index];
        // Copies the terminator as well. The message carries no buffer size, so the buffer must
        // hold the line's length plus one: 6 bytes for a line of 5 characters.
        std::memcpy(reinterpret_cast<char*>(lParam), line.c_str(), line.size() + 1);
        return static_cast<LRESULT>(line.size());
      }
      // Leaving the switch also leaves the block, which releases the lock before default
      // processing takes it again.
      default: break;
    }
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

/// The dialog manager's window procedure: the dialog procedure first; what it leaves goes to
/// default dialog processing (recorded for tests).
LRESULT DialogManagerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  DLGPROC proc = nullptr;
  {
    Locked<UserSide> user = LockUser();
    const Window* dialog = FindWindowLocked(*user, hwnd);
    if (dialog == nullptr) return 0;
    proc = dialog->dialogProc;
  }
  // The procedure runs without the lock because it may send messages, change controls or even
  // destroy its own dialog. A dialog without a procedure handles nothing.
  const INT_PTR handled = proc != nullptr ? proc(hwnd, msg, wParam, lParam) : FALSE;
  // For this message the return value itself is the answer: it tells CreateDialogFromTemplate
  // whether to set the default focus. It must not be replaced by the stored message result.
  if (msg == WM_INITDIALOG) return handled;
  {
    Locked<UserSide> user = LockUser();
    // A nonzero return only says that the message was handled. The result for the sender is what
    // the procedure stored under DWLP_MSGRESULT. The dialog is looked up again since the procedure
    // may have destroyed it, in which case the result is 0.
    if (handled != FALSE) {
      const Window* dialog = FindWindowLocked(*user, hwnd);
      return dialog != nullptr ? dialog->msgResult : 0;
    }
    user->windows.defaultProcessed.push_back(sim::DefaultProcessed{hwnd, msg, wParam, lParam});
  }
  // The command is posted, so WM_CLOSE returns before the dialog procedure sees the cancel.
  // Nothing is destroyed here; that is up to the procedure. Falling through to DefWindowProcA
  // would destroy the dialog without asking it.
  if (msg == WM_CLOSE) {
    // Closing a dialog means Cancel.
    PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

/// Makes a dialog and its controls from a template on the calling thread, then sends
/// WM_INITDIALOG; null when the dialog was destroyed while being set up.
HWND CreateDialogFromTemplate(const sim::DialogTemplate& dialogTemplate, HWND owner, DLGPROC proc,
                              LPARAM initParam) {
  HWND dialogHandle = nullptr;
  HWND firstTabStop = nullptr;
  {
    // The dialog and its controls are built under one hold of the lock, so other threads never see
    // a dialog with part of its controls.
    Locked<UserSide> user = LockUser();
    Window dialog;
    dialog.thread = std::this_thread::get_id();
    dialog.owner = owner;
    dialog.templateId = dialogTemplate.id;
    dialog.className = kDialogClass;
    dialog.text = dialogTemplate.caption;
    // Every top-level window clips its siblings.
    dialog.style = dialogTemplate.style | WS_CLIPSIBLINGS;
    dialog.exStyle = dialogTemplate.exStyle;
    dialog.enabled = (dialogTemplate.style & WS_DISABLED) == 0;
    dialog.visible = (dialogTemplate.style & WS_VISIBLE) != 0;
    dialog.dialogProc = proc;
    // The dialog enters the table before its controls, because each control needs the dialog's
    // handle as its parent.
    dialogHandle = NewWindowLocked(*user, std::move(dialog));
    std::vector<HWND> children;
    for (const sim::ControlTemplate& control : dialogTemplate.controls) {
      Window child;
      child.thread = std::this_thread::get_id();
      child.parent = dialogHandle;
      child.id = control.id;
      child.className = RegisteredClassName(control.className);
      child.text = control.text;
      child.style = control.style;
      child.exStyle = control.exStyle;
      child.enabled = (control.style & WS_DISABLED) == 0;
      child.visible = (control.style & WS_VISIBLE) != 0;
      const HWND childHandle = NewWindowLocked(*user, std::move(child));
      children.push_back(childHandle);
      // The default focus goes to the first control in template order that is a tab stop, enabled
      // and visible. In a Yes/No message box the static text is not a tab stop, so it is the Yes
      // button.
      if (firstTabStop == nullptr && (control.style & WS_TABSTOP) != 0 &&
          (control.style & WS_DISABLED) == 0 && (control.style & WS_VISIBLE) != 0) {
        firstTabStop = childHandle;
      }
    }
    // The local Window was moved into the table, so the child list must be set on the stored one.
    FindWindowLocked(*user, dialogHandle)->children = std::move(children);
    // The front of the z-order is the top, so a new dialog starts above the others. Controls are
    // not entered here; they are reached through their parent.
    user->windows.zOrder.insert(user->windows.zOrder.begin(), dialogHandle);
    OwnQueueLocked(*user);
    user.Changed();
  }
  // Sent after the lock is released and every control exists, so the dialog procedure can find and
  // fill its controls. The candidate for the focus travels in wParam and the caller's value in
  // lParam.
  const LRESULT focusDefault = CallWindowProcedure(
      dialogHandle, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), initParam);
  Locked<UserSide> user = LockUser();
  Window* dialog = FindWindowLocked(*user, dialogHandle);
  if (dialog == nullptr) return nullptr;  // destroyed while being set up
  // A nonzero answer accepts the default focus. With zero, the focus that the procedure set itself
  // through SetFocus is left alone.
  if (focusDefault != FALSE) dialog->focus = firstTabStop;
  return dialogHandle;
}

// ---- The message box ----------------------------------------------------------------------------

/// How a shown message box ended: the id of the button, 0 while it is up.
struct MessageBoxRun {
  // The run lives on the stack of MessageBoxExA and the box keeps a bare pointer to it, so the box
  // must be destroyed before that function returns.
  bool yesNo = false;
  int answer = 0;
};

INT_PTR CALLBACK MessageBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    // Stores the pointer to the MessageBoxRun, passed as the init parameter, where later commands
    // can find it.
    SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
    return TRUE;
  }
  if (msg != WM_COMMAND) return FALSE;
  auto* run = reinterpret_cast<MessageBoxRun*>(GetWindowLongPtrA(hwnd, DWLP_USER));
  // A command that comes before the pointer is stored has nowhere to put an answer, so it is
  // swallowed.
  if (run == nullptr) return TRUE;
  const int id = LOWORD(wParam);
  if (run->yesNo) {
    // No Cancel button: Escape and closing do nothing; only Yes or No answers.
    if (id == IDYES || id == IDNO) run->answer = id;
  } else if (id == IDOK || id == IDCANCEL) {
    // A box with only an OK button answers OK also to Escape and to closing it.
    run->answer = IDOK;
  }
  return TRUE;
}

/// The box as a dialog template: the caption, the text in static control 65535, its buttons.
sim::DialogTemplate MessageBoxTemplate(const std::string& text, const std::string& caption,
                                       bool yesNo, bool secondIsDefault) {
  sim::DialogTemplate box{};
  box.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
  box.caption = caption;
  box.controls.push_back(sim::ControlTemplate{
      65535, "Static", text, WS_CHILD | WS_VISIBLE | SS_NOPREFIX, 0, 0, 0, 0, 0, 0});
  const auto button = [&box](int id, const char* label, DWORD kind) {
    const auto style = static_cast<DWORD>(WS_CHILD | WS_VISIBLE | WS_TABSTOP | kind);
    box.controls.push_back(sim::ControlTemplate{id, "Button", label, style, 0, 0, 0, 0, 0, 0});
  };
  if (yesNo) {
    button(IDYES, "&Yes", secondIsDefault ? BS_PUSHBUTTON : BS_DEFPUSHBUTTON);
    button(IDNO, "&No", secondIsDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
  } else {
    button(IDOK, "OK", BS_DEFPUSHBUTTON);
  }
  return box;
}

}  // namespace

// The pointer leads into the window table: use it only while holding the lock, and look the window
// up again after releasing it, since the window may be gone by then. The caller must hold the
// lock.
Window* FindWindowLocked(UserSide& user, HWND hwnd) {
  const auto it = user.windows.windows.find(Key(hwnd));
  return it == user.windows.windows.end() ? nullptr : &it->second;
}

// For calls that report a bad handle through the last error. IsWindow and the message procedures
// use the plain lookup, which leaves the last error untouched.
Window* FindWindowOrFailLocked(UserSide& user, HWND hwnd) {
  Window* window = FindWindowLocked(user, hwnd);
  if (window == nullptr) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return window;
}

// Searches the direct children in template order, so with duplicate ids the first control wins. A
// missing dialog and a missing control both give null; GetDlgItem sets the error codes.
Window* DialogControlLocked(UserSide& user, HWND dialog, int controlId) {
  const Window* parent = FindWindowLocked(user, dialog);
  if (parent == nullptr) return nullptr;
  for (HWND child : parent->children) {
    Window* control = FindWindowLocked(user, child);
    if (control != nullptr && control->id == controlId) return control;
  }
  return nullptr;
}

// Picks the procedure by class name, on the calling thread and without queueing. The name is
// copied under the lock, which is released before the procedure runs. Static controls and unknown
// classes get default processing.
LRESULT CallWindowProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::string className;
  {
    Locked<UserSide> user = LockUser();
    const Window* window = FindWindowLocked(*user, hwnd);
    // Windows marked foreign have no procedure to run here, so a message to them gives 0, as for a
    // missing window.
    if (window == nullptr || window->foreign) return 0;
    className = window->className;
  }
  if (className == kDialogClass) return DialogManagerProc(hwnd, msg, wParam, lParam);
  if (className == kButtonClass) return ButtonProc(hwnd, msg, wParam, lParam);
  if (className == kListBoxClass) return ListBoxProc(hwnd, msg, wParam, lParam);
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// A null instance stands for the program itself, so both spellings of its module are accepted.
bool IsProgramModule(HINSTANCE instance) {
  return instance == nullptr || instance == GetModuleHandleA(nullptr);
}

}  // namespace sim::detail

using namespace sim::detail;

// ---- Default processing -------------------------------------------------------------------------

LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  switch (Msg) {
    case WM_SETICON: {
      Locked<UserSide> user = LockUser();
      Window* window = FindWindowLocked(*user, hWnd);
      if (window == nullptr) return 0;
      // Any wParam other than ICON_SMALL selects the big icon. The slot is a reference, so the old
      // handle is read before the new one overwrites it, and it goes back to the caller.
      HICON& slot = wParam == ICON_SMALL ? window->smallIcon : window->bigIcon;
      const HICON previous = slot;
      slot = reinterpret_cast<HICON>(lParam);
      user.Changed();
      return reinterpret_cast<LRESULT>(previous);
    }
    case WM_GETICON: {
      Locked<UserSide> user = LockUser();
      const Window* window = FindWindowLocked(*user, hWnd);
      if (window == nullptr) return 0;
      return reinterpret_cast<LRESULT>(wParam == ICON_SMALL ? window->smallIcon : window->bigIcon);
    }
    case WM_SYSCOMMAND:
      // The low four bits of a system command are reserved for the system, so they are masked off
      // first: 0xF063 still counts as SC_CLOSE, 0xF060.
      switch (wParam & 0xFFF0) {
        // Sent as WM_CLOSE to the window's own procedure, so a dialog gets the chance to handle it
        // or have it turned into Cancel.
        case SC_CLOSE: SendMessageA(hWnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hWnd, SW_MINIMIZE); break;
        case SC_RESTORE: ShowWindow(hWnd, SW_RESTORE); break;
        default:  // moving, sizing and the rest end at once without a change
          break;
      }
      return 0;
    case WM_SYSKEYDOWN:
      // Bit 29 of lParam is set while Alt is held down, so this is Alt+F4.
      if (wParam == VK_F4 && (static_cast<DWORD>(lParam) & (1u << 29)) != 0) {
        HWND top = hWnd;
        {
          // The key goes to the control with the focus, but it is the dialog that must close, so a
          // control passes the command to its parent. For a dialog it then runs SC_CLOSE, WM_CLOSE
          // and, if unhandled, a posted IDCANCEL.
          Locked<UserSide> user = LockUser();
          const Window* window = FindWindowLocked(*user, hWnd);
          if (window != nullptr && window->parent != nullptr) top = window->parent;
        }
        SendMessageA(top, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_CLOSE: DestroyWindow(hWnd); return 0;
    case WM_QUERYENDSESSION: return TRUE;
    default: return 0;
  }
}

// ---- Windows and dialogs ------------------------------------------------------------------------

HWND WINAPI CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  // A copy of the template is taken so that the lock can be released before the dialog is made and
  // its procedure runs.
  sim::DialogTemplate found{};
  {
    Locked<UserSide> user = LockUser();
    // A failure configured in the simulated state comes before the other checks, so even a valid
    // template fails with the configured error code.
    if (user->windows.dialogCreationFails) {
      SetLastError(user->windows.dialogCreationError);
      return nullptr;
    }
    if (!IsProgramModule(hInstance) || user->resources.program == nullptr) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return nullptr;
    }
    bool exists = false;
    // Templates are found by integer id only. A pointer to a real string skips the search and ends
    // in ERROR_RESOURCE_NAME_NOT_FOUND.
    if (IS_INTRESOURCE(lpTemplateName)) {
      const int id = static_cast<int>(reinterpret_cast<ULONG_PTR>(lpTemplateName));
      for (const sim::DialogTemplate& candidate : user->resources.program->dialogs) {
        if (candidate.id == id) {
          found = candidate;
          exists = true;
        }
      }
    }
    if (!exists) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
  }
  return CreateDialogFromTemplate(found, hWndParent, lpDialogFunc, dwInitParam);
}

BOOL WINAPI DestroyWindow(HWND hWnd) {
  std::vector<HWND> children;
  {
    Locked<UserSide> user = LockUser();
    Window* window = FindWindowOrFailLocked(*user, hWnd);
    if (window == nullptr) return FALSE;
    if (window->foreign || window->thread != std::this_thread::get_id()) {
      SetLastError(ERROR_ACCESS_DENIED);  // only the owner thread destroys a window
      return FALSE;
    }
    // A handler of WM_DESTROY may call DestroyWindow again for the same window. The flag makes
    // that nested call succeed at once instead of sending the messages a second time.
    if (window->destroying) return TRUE;
    window->destroying = true;
    children = window->children;
  }
  // The dialog hears WM_DESTROY first, while its controls still exist and can be read, and
  // WM_NCDESTROY last, after its controls. The windows stay in the table during all four steps, so
  // the handlers can still use their handles.
  CallWindowProcedure(hWnd, WM_DESTROY, 0, 0);
  for (HWND child : children) CallWindowProcedure(child, WM_DESTROY, 0, 0);
  for (HWND child : children) CallWindowProcedure(child, WM_NCDESTROY, 0, 0);
  CallWindowProcedure(hWnd, WM_NCDESTROY, 0, 0);

  Locked<UserSide> user = LockUser();
  // The lines of each list box are kept under the template id and control id, so they can be read
  // after the dialog is gone. A later dialog from the same template replaces them. Windows with
  // template id 0 leave nothing behind.
  if (const Window* window = FindWindowLocked(*user, hWnd);
      window != nullptr && window->templateId != 0) {
    for (HWND child : children) {
      const Window* control = FindWindowLocked(*user, child);
      if (control != nullptr && control->className == kListBoxClass) {
        user->windows.finalLines[{window->templateId, control->id}] = control->lines;
      }
    }
  }
  // The controls are forgotten together with their dialog under one lock, so no control is left in
  // the table without its parent.
  std::vector<HWND> gone = children;
  gone.push_back(hWnd);
  ForgetWindowsLocked(*user, gone);
  user.Changed();
  return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd) {
  Locked<UserSide> user = LockUser();
  return FindWindowLocked(*user, hWnd) != nullptr ? TRUE : FALSE;
}

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
  Locked<UserSide> user = LockUser();
  if (FindWindowOrFailLocked(*user, hDlg) == nullptr) return nullptr;
  // Control ids are 16-bit values: -1 names the control with id 65535.
  const int id = static_cast<int>(static_cast<WORD>(nIDDlgItem));
  if (const Window* control = DialogControlLocked(*user, hDlg, id)) return control->handle;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

// The result is the earlier state, not success: TRUE when the window was disabled before. FALSE
// means either that it was enabled or that the handle is bad, and the latter sets the last error.
BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
  Locked<UserSide> user = LockUser();
  Window* window = FindWindowOrFailLocked(*user, hWnd);
  if (window == nullptr) return FALSE;
  const bool wasDisabled = !window->enabled;
  window->enabled = bEnable != FALSE;
  user.Changed();
  return wasDisabled ? TRUE : FALSE;
}

BOOL WINAPI IsWindowEnabled(HWND hWnd) {
  Locked<UserSide> user = LockUser();
  const Window* window = FindWindowLocked(*user, hWnd);
  // Reads the window's own flag only: a control in a disabled dialog still counts as enabled.
  return window != nullptr && window->enabled ? TRUE : FALSE;
}

BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
  Locked<UserSide> user = LockUser();
  Window* window = FindWindowOrFailLocked(*user, hWnd);
  if (window == nullptr) return FALSE;
  // The result tells whether the window was visible before, so showing a hidden window returns
  // FALSE even though it worked.
  const bool wasVisible = window->visible;
  switch (nCmdShow) {
    // Hiding keeps the minimized flag, so a minimized window that is hidden and shown with SW_SHOW
    // comes back minimized; SW_RESTORE clears it.
    case SW_HIDE: window->visible = false; break;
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
  user.Changed();
  return wasVisible ? TRUE : FALSE;
}

BOOL WINAPI IsWindowVisible(HWND hWnd) {
  Locked<UserSide> user = LockUser();
  const Window* window = FindWindowLocked(*user, hWnd);
  if (window == nullptr || !window->visible) return FALSE;
  // A control keeps its own visible flag while its dialog is hidden, so the parent must be checked
  // as well.
  if (window->parent != nullptr) {
    const Window* parent = FindWindowLocked(*user, window->parent);
    if (parent == nullptr || !parent->visible) return FALSE;
  }
  return TRUE;
}

BOOL WINAPI SetForegroundWindow(HWND hWnd) {
  Locked<UserSide> user = LockUser();
  const Window* window = FindWindowLocked(*user, hWnd);
  if (window == nullptr || window->parent != nullptr) return FALSE;
  user->windows.foreground = hWnd;
  user.Changed();
  return TRUE;
}

HWND WINAPI GetForegroundWindow() { return LockUser()->windows.foreground; }

BOOL WINAPI BringWindowToTop(HWND hWnd) {
  Locked<UserSide> user = LockUser();
  const Window* window = FindWindowOrFailLocked(*user, hWnd);
  if (window == nullptr) return FALSE;
  // Raising a control raises its dialog, since the z-order holds top-level windows. The old entry
  // is removed before the insert so that each appears once. GetFocus searches this order, so its
  // answer can change too.
  const HWND top = window->parent != nullptr ? window->parent : hWnd;
  std::vector<HWND>& zOrder = user->windows.zOrder;
  zOrder.erase(std::remove(zOrder.begin(), zOrder.end(), top), zOrder.end());
  zOrder.insert(zOrder.begin(), top);
  user.Changed();
  return TRUE;
}

HWND WINAPI SetFocus(HWND hWnd) {
  Locked<UserSide> user = LockUser();
  Window* window = FindWindowLocked(*user, hWnd);
  // The focus is stored in the dialog as one of its controls, so a top-level window is refused
  // like an unknown handle.
  if (window == nullptr || window->parent == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  Window* dialog = FindWindowLocked(*user, window->parent);
  if (dialog == nullptr) return nullptr;
  const HWND previous = dialog->focus;
  dialog->focus = hWnd;
  return previous;
}

HWND WINAPI GetFocus() {
  Locked<UserSide> user = LockUser();
  const std::thread::id self = std::this_thread::get_id();
  // Takes the calling thread's topmost window and returns the focus stored there, which may be
  // null. Lower windows of the thread are not searched.
  for (const HWND top : user->windows.zOrder) {
    const Window* window = FindWindowLocked(*user, top);
    if (window != nullptr && !window->foreign && window->thread == self) return window->focus;
  }
  return nullptr;
}

int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
  Locked<UserSide> user = LockUser();
  const Window* window = FindWindowOrFailLocked(*user, hWnd);
  // The count is checked before the cast, since a negative one would become a huge buffer size.
  if (window == nullptr || lpString == nullptr || nMaxCount <= 0) return 0;
  return CopyTextToBuffer(window->text, lpString, static_cast<std::size_t>(nMaxCount));
}

int WINAPI GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount) {
  Locked<UserSide> user = LockUser();
  const Window* window = FindWindowOrFailLocked(*user, hWnd);
  if (window == nullptr) return 0;
  if (lpClassName == nullptr || nMaxCount <= 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return CopyTextToBuffer(window->className, lpClassName, static_cast<std::size_t>(nMaxCount));
}

LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex) {
  Locked<UserSide> user = LockUser();
  const Window* window = FindWindowOrFailLocked(*user, hWnd);
  if (window == nullptr) return 0;
  // The DWLP indexes have a meaning for dialogs only; on a control they fail with
  // ERROR_INVALID_INDEX.
  const bool dialog = window->className == kDialogClass;
  if (nIndex == GWL_STYLE) return static_cast<LONG_PTR>(window->style);
  if (nIndex == GWLP_ID) return window->id;
  if (nIndex == GWLP_USERDATA) return window->userData;
  if (dialog && nIndex == DWLP_MSGRESULT) return window->msgResult;
  if (dialog && nIndex == DWLP_USER) return window->user;
  if (dialog && nIndex == DWLP_DLGPROC) return reinterpret_cast<LONG_PTR>(window->dialogProc);
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  Locked<UserSide> user = LockUser();
  Window* window = FindWindowOrFailLocked(*user, hWnd);
  if (window == nullptr) return 0;
  const bool dialog = window->className == kDialogClass;
  // Style, id and dialog procedure can be read but not set: they leave the slot null and fail. A
  // return of 0 may also be the previous value, as on the first store, and the last error is not
  // cleared on success.
  LONG_PTR* slot = nullptr;
  if (nIndex == GWLP_USERDATA) slot = &window->userData;
  if (dialog && nIndex == DWLP_MSGRESULT) slot = &window->msgResult;
  if (dialog && nIndex == DWLP_USER) slot = &window->user;
  if (slot == nullptr) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  const LONG_PTR previous = *slot;
  *slot = dwNewLong;
  return previous;
}

HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
  Locked<UserSide> user = LockUser();
  // Searches top-level windows from the top down, ignoring case. A null class or title matches
  // everything, so with both null the topmost window is returned.
  for (const HWND top : user->windows.zOrder) {
    const Window* window = FindWindowLocked(*user, top);
    if (window == nullptr) continue;
    if (lpClassName != nullptr && Lower(window->className) != Lower(lpClassName)) continue;
    if (lpWindowName != nullptr && Lower(window->text) != Lower(lpWindowName)) continue;
    return top;
  }
  return nullptr;
}

// ---- The message box ----------------------------------------------------------------------------

int WINAPI MessageBoxExA(HWND owner, LPCSTR text, LPCSTR caption, UINT type, WORD languageId) {
  const std::string shownText = text != nullptr ? text : "";
  const std::string shownCaption = caption != nullptr ? caption : "Error";
  {
    Locked<UserSide> user = LockUser();
    user->windows.messageBoxes.push_back(
        sim::MessageBoxRecord{owner, shownText, shownCaption, type, languageId});
    user.Changed();
    if (user->windows.messageBoxAnswer) return *user->windows.messageBoxAnswer;
  }
  MessageBoxRun run;
  run.yesNo = (type & MB_TYPEMASK) == MB_YESNO;
  const HWND box = CreateDialogFromTemplate(
      MessageBoxTemplate(shownText, shownCaption, run.yesNo, (type & MB_DEFMASK) == MB_DEFBUTTON2),
      owner, MessageBoxProc, reinterpret_cast<LPARAM>(&run));
  if (box == nullptr) return 0;
  // The default button has the focus, so that Enter presses it.
  if (run.yesNo && (type & MB_DEFMASK) == MB_DEFBUTTON2) SetFocus(GetDlgItem(box, IDNO));
  ShowWindow(box, SW_SHOW);
  MSG msg{};
  while (run.answer == 0) {
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
      // The thread's quit message ends the box; it stays for the thread's own loop.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (got == -1) break;
    if (!IsDialogMessageA(box, &msg)) DispatchMessageA(&msg);
  }
  DestroyWindow(box);
  return run.answer;
}

// ---- Window stations ---------------------------------------------------------------------------

namespace {

// The handle of the process's window station, as the system gives it to the process at its start.
const HWINSTA kProcessWindowStation = reinterpret_cast<HWINSTA>(static_cast<uintptr_t>(0x40));

}  // namespace

HWINSTA WINAPI GetProcessWindowStation() { return kProcessWindowStation; }

BOOL WINAPI GetUserObjectInformationA(HANDLE hObj, int nIndex, LPVOID pvInfo, DWORD nLength,
                                      LPDWORD lpnLengthNeeded) {
  // The process window station is the one object known here; window handles and others are
  // refused.
  if (hObj != static_cast<HANDLE>(kProcessWindowStation)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (nIndex != UOI_FLAGS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The size is written before the buffer is checked, so a caller can pass a null buffer and
  // length 0 to learn it, then call again with enough room.
  if (lpnLengthNeeded != nullptr) *lpnLengthNeeded = sizeof(USEROBJECTFLAGS);
  if (pvInfo == nullptr || nLength < sizeof(USEROBJECTFLAGS)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  USEROBJECTFLAGS flags{};
  // The lock is held just for this statement. WSF_VISIBLE tells the program that its station has a
  // visible display, which a service normally lacks.
  flags.dwFlags = LockUser()->windows.stationVisible ? WSF_VISIBLE : 0;
  std::memcpy(pvInfo, &flags, sizeof flags);
  return TRUE;
}
