// user32 as the simulated machine offers it: messages (per-thread queues, sending across threads,
// the dialog keys, window timers on a virtual clock, the cursor), windows and dialogs (made from
// dialog templates, with list boxes, buttons and static texts, and the message box), and
// resources and menus (icons and menus of the program's resource script).
#pragma once

#include <cstdint>

#include "win32sim/error_codes.h"
#include "win32sim/types.h"

// ---- Types ------------------------------------------------------------------------------------

struct POINT {
  LONG x;
  LONG y;
};
typedef POINT* LPPOINT;

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
typedef MSG* LPMSG;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);
typedef LRESULT(CALLBACK* HOOKPROC)(int, WPARAM, LPARAM);

/// Extra parameters of TrackPopupMenuEx (an area the menu must not cover).
struct TPMPARAMS {
  UINT cbSize;
  RECT rcExclude;
};
typedef TPMPARAMS* LPTPMPARAMS;

// ---- Messages ---------------------------------------------------------------------------------

#define WM_NULL            0x0000
#define WM_DESTROY         0x0002
#define WM_CLOSE           0x0010
#define WM_QUERYENDSESSION 0x0011
#define WM_QUIT            0x0012
#define WM_ENDSESSION      0x0016
#define WM_GETICON         0x007F
#define WM_SETICON         0x0080
#define WM_NCDESTROY       0x0082
#define WM_KEYDOWN         0x0100
#define WM_SYSKEYDOWN      0x0104
#define WM_INITDIALOG      0x0110
#define WM_COMMAND         0x0111
#define WM_CANCELMODE      0x001F
#define WM_SYSCOMMAND      0x0112
#define WM_TIMER           0x0113
#define WM_MOUSEMOVE       0x0200
#define WM_LBUTTONDOWN     0x0201
#define WM_LBUTTONUP       0x0202
#define WM_LBUTTONDBLCLK   0x0203
#define WM_RBUTTONDOWN     0x0204
#define WM_RBUTTONUP       0x0205
#define WM_RBUTTONDBLCLK   0x0206
#define WM_USER            0x0400

// WM_QUERYENDSESSION and WM_ENDSESSION lParam: the user logs off (otherwise the system shuts down).
#define ENDSESSION_LOGOFF 0x80000000

#define ICON_SMALL 0

#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B
#define VK_F4     0x73

// System commands (WM_SYSCOMMAND wParam; the low four bits are used by the system).
#define SC_SIZE       0xF000
#define SC_MOVE       0xF010
#define SC_MINIMIZE   0xF020
#define SC_MAXIMIZE   0xF030
#define SC_NEXTWINDOW 0xF040
#define SC_PREVWINDOW 0xF050
#define SC_CLOSE      0xF060
#define SC_RESTORE    0xF120
#define SC_TASKLIST   0xF130

// Dialog command ids, also the answers of a message box.
#define IDOK     1
#define IDCANCEL 2

// Buttons.
#define BN_CLICKED 0
#define BM_CLICK   0x00F5

// List boxes.
#define LB_ADDSTRING    0x0180
#define LB_DELETESTRING 0x0182
#define LB_RESETCONTENT 0x0184
#define LB_GETTEXT      0x0189
#define LB_GETTEXTLEN   0x018A
#define LB_GETCOUNT     0x018B
#define LB_ERR          (-1)
#define LB_ERRSPACE     (-2)

// Window styles.
#define WS_OVERLAPPED   0x00000000L
#define WS_POPUP        0x80000000L
#define WS_CHILD        0x40000000L
#define WS_MINIMIZE     0x20000000L
#define WS_VISIBLE      0x10000000L
#define WS_DISABLED     0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE     0x01000000L
#define WS_CAPTION      0x00C00000L
#define WS_BORDER       0x00800000L
#define WS_DLGFRAME     0x00400000L
#define WS_VSCROLL      0x00200000L
#define WS_HSCROLL      0x00100000L
#define WS_SYSMENU      0x00080000L
#define WS_THICKFRAME   0x00040000L
#define WS_GROUP        0x00020000L
#define WS_TABSTOP      0x00010000L
#define WS_MINIMIZEBOX  0x00020000L
#define WS_MAXIMIZEBOX  0x00010000L

// Dialog styles.
#define DS_ABSALIGN      0x0001L
#define DS_SYSMODAL      0x0002L
#define DS_3DLOOK        0x0004L
#define DS_FIXEDSYS      0x0008L
#define DS_NOFAILCREATE  0x0010L
#define DS_LOCALEDIT     0x0020L
#define DS_SETFONT       0x0040L
#define DS_MODALFRAME    0x0080L
#define DS_NOIDLEMSG     0x0100L
#define DS_SETFOREGROUND 0x0200L
#define DS_CONTROL       0x0400L
#define DS_CENTER        0x0800L
#define DS_CENTERMOUSE   0x1000L
#define DS_CONTEXTHELP   0x2000L

// Control styles.
#define BS_PUSHBUTTON        0x0000L
#define BS_DEFPUSHBUTTON     0x0001L
#define BS_CHECKBOX          0x0002L
#define BS_LEFT              0x0100L
#define BS_RIGHT             0x0200L
#define BS_CENTER            0x0300L
#define BS_TOP               0x0400L
#define BS_BOTTOM            0x0800L
#define BS_VCENTER           0x0C00L
#define BS_MULTILINE         0x2000L
#define BS_NOTIFY            0x4000L
#define LBS_NOTIFY           0x0001L
#define LBS_SORT             0x0002L
#define LBS_NOINTEGRALHEIGHT 0x0100L
#define LBS_STANDARD         0x00A00003L
#define SS_LEFT              0x0000L
#define SS_CENTER            0x0001L
#define SS_RIGHT             0x0002L
#define SS_ICON              0x0003L
#define SS_NOPREFIX          0x0080L

// ShowWindow commands.
#define SW_HIDE          0
#define SW_SHOWNORMAL    1
#define SW_SHOWMINIMIZED 2
#define SW_SHOW          5
#define SW_MINIMIZE      6
#define SW_RESTORE       9

// Window long indexes.
#define GWL_STYLE      (-16)
#define GWLP_ID        (-12)
#define GWLP_USERDATA  (-21)
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC   (DWLP_MSGRESULT + static_cast<int>(sizeof(LRESULT)))
#define DWLP_USER      (DWLP_DLGPROC + static_cast<int>(sizeof(DLGPROC)))

// Message boxes.
#define MB_OK              0x00000000
#define MB_YESNO           0x00000004
#define MB_ICONERROR       0x00000010
#define MB_ICONQUESTION    0x00000020
#define MB_ICONWARNING     0x00000030
#define MB_ICONINFORMATION 0x00000040
#define MB_TYPEMASK        0x0000000F
#define MB_DEFBUTTON2      0x00000100
#define MB_DEFMASK         0x00000F00
#define IDYES              6
#define IDNO               7

// Icons and images.
#define SM_CXICON   11
#define SM_CYICON   12
#define SM_CXSMICON 49
#define SM_CYSMICON 50

/// The icon sizes of the display's scale (sim::SetDisplayDpi): SM_CXICON and SM_CYICON 32, and
/// SM_CXSMICON and SM_CYSMICON 16, at 96 DPI, in proportion to it otherwise (24 small at 144
/// DPI); 0 for every other index.
int WINAPI GetSystemMetrics(int nIndex);

#define IMAGE_ICON      1
#define LR_DEFAULTCOLOR 0x00000000
#define LR_DEFAULTSIZE  0x00000040
#define LR_SHARED       0x00008000
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)

// Menus.
#define MF_BYCOMMAND   0x00000000L
#define MF_ENABLED     0x00000000L
#define MF_GRAYED      0x00000001L
#define MF_DISABLED    0x00000002L
#define MF_POPUP       0x00000010L
#define MF_BYPOSITION  0x00000400L
#define MF_SEPARATOR   0x00000800L
#define TPM_RIGHTALIGN 0x0008L
#define TPM_RETURNCMD  0x0100L

#define MAKEWPARAM(l, h)                                            \
  (static_cast<WPARAM>((static_cast<DWORD>(static_cast<WORD>(l))) | \
                       (static_cast<DWORD>(static_cast<WORD>(h)) << 16)))

// ---- Messages ---------------------------------------------------------------------------------

/// The window of PostMessageA that stands for every top-level window.
#define HWND_BROADCAST (reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0xFFFF)))

/// Queues a message for the thread that owns hWnd (the calling thread for null) and returns
/// without waiting. HWND_BROADCAST queues it for every top-level window: those without an owner,
/// hidden and disabled ones too, and owned ones that are shown; never for a child. FALSE with
/// ERROR_INVALID_WINDOW_HANDLE when hWnd is not a window.
BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
/// The message number for the name `lpString`, the same for every caller that names it (the
/// case of its letters does not count) for the life of the machine: 0xC000 to 0xFFFF. 0 with
/// ERROR_INVALID_PARAMETER for a null or empty name.
UINT WINAPI RegisterWindowMessageA(LPCSTR lpString);
/// Marks the calling thread's queue as quitting: GetMessageA answers WM_QUIT with this exit
/// code once no other posted message is waiting.
void WINAPI PostQuitMessage(int nExitCode);
/// Waits for the next posted message of the calling thread, delivering messages sent by
/// other threads meanwhile. Answers 0 for WM_QUIT, -1 for a null lpMsg, otherwise non-zero.
/// Only the unfiltered form (hWnd null, both bounds 0) is supported.
BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
/// Hook of the messages a thread takes from its queue: GetMessageA calls it with HC_ACTION,
/// PM_REMOVE and the message it took (which the hook may change) before it answers.
#define WH_GETMESSAGE 3
#define HC_ACTION     0
#define PM_REMOVE     0x0001
/// Puts lpfn first in the calling thread's chain of hooks idHook. Only WH_GETMESSAGE on the
/// calling thread itself (hmod null, dwThreadId the caller's id) is supported; otherwise null
/// with ERROR_INVALID_PARAMETER.
HHOOK WINAPI SetWindowsHookExA(int idHook, HOOKPROC lpfn, HINSTANCE hmod, DWORD dwThreadId);
/// Takes the hook out of the calling thread's chain; FALSE with ERROR_INVALID_HOOK_HANDLE when
/// it is not there.
BOOL WINAPI UnhookWindowsHookEx(HHOOK hhk);
/// Calls the hook after hhk in the calling thread's chain and answers its result; 0 at the end.
LRESULT WINAPI CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam);
/// Keyboard translation: character messages are not modelled; answers FALSE.
BOOL WINAPI TranslateMessage(const MSG* lpMsg);
/// Calls the window procedure of lpMsg->hwnd with the message; 0 for a message without a
/// live window.
LRESULT WINAPI DispatchMessageA(const MSG* lpMsg);
/// Calls the window procedure of hWnd and answers its result; from another thread, waits
/// until the owner thread has handled the message. 0 when hWnd is not a window.
LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
/// Dialog keyboard handling and dispatch for messages of hDlg and its controls: Escape sends
/// WM_COMMAND IDCANCEL; Enter sends the focused push button's click, otherwise IDOK. Every
/// other message of the dialog is dispatched. FALSE for a message of another window.
BOOL WINAPI IsDialogMessageA(HWND hDlg, LPMSG lpMsg);
/// Default processing of a window message (icons, system commands, Alt+F4, close).
LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

/// Sets (or resets) the window timer nIDEvent of a window of the calling thread; each period
/// of the virtual clock posts WM_TIMER with the id. Answers the id, or 0 when not set.
/// Only window timers without a callback procedure are supported.
UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
/// FALSE when no such timer exists.
BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent);

BOOL WINAPI GetCursorPos(LPPOINT lpPoint);

// ---- Windows and dialogs ----------------------------------------------------------------------

/// Creates a dialog window and its controls from the dialog template lpTemplateName of
/// hInstance's resources, owned by the calling thread, then sends WM_INITDIALOG with
/// dwInitParam. Shown only when the template has WS_VISIBLE. Null when the template or the
/// module is not found (ERROR_RESOURCE_NAME_NOT_FOUND, ERROR_RESOURCE_TYPE_NOT_FOUND).
HWND WINAPI CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam);
/// Destroys a window of the calling thread and its controls: WM_DESTROY reaches the window
/// while its handle is still valid; its timers are killed and its queued messages dropped.
BOOL WINAPI DestroyWindow(HWND hWnd);
BOOL WINAPI IsWindow(HWND hWnd);
/// The control with this id in the dialog, or null (ERROR_CONTROL_ID_NOT_FOUND).
HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem);
/// Answers non-zero when the window was disabled before the call.
BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable);
BOOL WINAPI IsWindowEnabled(HWND hWnd);
/// Answers non-zero when the window was visible before the call.
BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow);
BOOL WINAPI IsWindowVisible(HWND hWnd);
BOOL WINAPI BringWindowToTop(HWND hWnd);
/// Makes a top-level window of the program the foreground window (the one the person works
/// with); FALSE for a window that does not exist or is a child.
BOOL WINAPI SetForegroundWindow(HWND hWnd);
/// The foreground window, or null when none of the program's windows is.
HWND WINAPI GetForegroundWindow();
/// Moves the keyboard focus to a control of a dialog; answers the control that had it.
HWND WINAPI SetFocus(HWND hWnd);
HWND WINAPI GetFocus();
int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount);
/// The window's class: "#32770" for dialogs, "Button", "ListBox", "Static" for controls.
int WINAPI GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount);
LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex);
LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
/// The top-level window, top of the Z order first, whose class (null: any) and caption (null:
/// any) match, ignoring letter case; null when there is none.
HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName);

/// Shows a modal message box (a dialog of class "#32770" with the caption, the text in static
/// control 65535 and its buttons: OK, or Yes and No for MB_YESNO) and returns the id of the
/// button that ended it (IDOK, IDYES, IDNO): the box waits for a person
/// (sim::AnswerMessageBoxesAtOnce makes one answer at once). A box with only OK answers OK also
/// to Escape and closing; a Yes/No box has no Cancel, so Escape and closing do nothing. Its
/// default button is Yes, or No with MB_DEFBUTTON2. A null
/// caption is "Error"; other button sets than these two are not modelled (shown as OK).
int WINAPI MessageBoxExA(HWND owner, LPCSTR text, LPCSTR caption, UINT type, WORD languageId);

// ---- Window stations --------------------------------------------------------------------------

#define UOI_FLAGS   1
#define WSF_VISIBLE 0x0001L

struct USEROBJECTFLAGS {
  BOOL fInherit;
  BOOL fReserved;
  DWORD dwFlags;  ///< of a window station: WSF_VISIBLE when its windows can be seen
};

/// The window station of the calling process (the same handle for the process's whole life;
/// not to be closed).
HWINSTA WINAPI GetProcessWindowStation();
/// Information on a window station: only UOI_FLAGS is modelled, where dwFlags holds
/// WSF_VISIBLE unless the station cannot be seen (sim::SetWindowStationVisible). Sets
/// *lpnLengthNeeded (when not null) to sizeof(USEROBJECTFLAGS); FALSE with
/// ERROR_INSUFFICIENT_BUFFER when nLength is smaller, ERROR_INVALID_HANDLE for another handle,
/// ERROR_INVALID_PARAMETER for another index.
BOOL WINAPI GetUserObjectInformationA(HANDLE hObj, int nIndex, LPVOID pvInfo, DWORD nLength,
                                      LPDWORD lpnLengthNeeded);

// ---- Resources and menus ----------------------------------------------------------------------

/// A shared icon of the module's resources (never to be destroyed), made from the group's image
/// of the large icon size (SM_CXICON), or a system icon for a null instance. Null with
/// ERROR_RESOURCE_NAME_NOT_FOUND when the resource does not exist.
HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName);
/// An icon of the module's resources: a new icon that the caller destroys, or the shared one
/// with LR_SHARED. Only IMAGE_ICON from resources is supported. It is made from the group's
/// image of width cx (0: the large icon size with LR_DEFAULTSIZE, otherwise the group's first
/// image's), or the nearest one in width (of two as near, the larger); the image is not scaled
/// to a size the group lacks (sim::IconImageSize tells which image was taken).
HANDLE WINAPI LoadImageA(HINSTANCE hInst, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad);
/// FALSE with ERROR_INVALID_CURSOR_HANDLE for an icon that does not exist.
BOOL WINAPI DestroyIcon(HICON hIcon);
/// A new menu built from the menu resource; destroy it with DestroyMenu.
HMENU WINAPI LoadMenuA(HINSTANCE hInstance, LPCSTR lpMenuName);
HMENU WINAPI GetSubMenu(HMENU hMenu, int nPos);
/// The number of items, or -1 with ERROR_INVALID_MENU_HANDLE.
int WINAPI GetMenuItemCount(HMENU hMenu);
/// The command id of the item at nPos; 0 for a separator, -1 for a pop-up or no such item.
UINT WINAPI GetMenuItemID(HMENU hMenu, int nPos);
/// The item's state bits (MF_GRAYED, MF_DISABLED, MF_SEPARATOR, MF_POPUP), or -1 when the item
/// does not exist. MF_BYCOMMAND also searches the pop-ups of the menu.
UINT WINAPI GetMenuState(HMENU hMenu, UINT uId, UINT uFlags);
/// Answers the item's previous state (MF_GRAYED, MF_DISABLED bits), or -1 when the item
/// does not exist. MF_BYCOMMAND also searches the pop-ups of the menu.
BOOL WINAPI EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable);
/// Shows a pop-up menu and returns when it closes; the chosen item (if any) is posted to the
/// owner window as WM_COMMAND, or returned with TPM_RETURNCMD.
BOOL WINAPI TrackPopupMenuEx(HMENU hMenu, UINT uFlags, int x, int y, HWND hwnd, LPTPMPARAMS lptpm);
/// FALSE with ERROR_INVALID_MENU_HANDLE for a menu that does not exist.
BOOL WINAPI DestroyMenu(HMENU hMenu);
