// Placeholder of the simulated window side until its implementation lands: every call fails.
#include "win32sim/sim_user.h"
#include "win32sim/win32sim.h"

// Gives each window, message, dialog, timer, menu and icon call a fixed answer, so that code
// calling them links and runs without any windows behind it. Arguments are ignored and no state is
// kept, so the order of calls makes no difference. Only posting and dialog creation also set a
// last error; elsewhere the returned value is the whole answer.
BOOL WINAPI PostMessageA(HWND, UINT, WPARAM, LPARAM) { SetLastError(1400); return FALSE; }
void WINAPI PostQuitMessage(int) {}
// Minus one is the error result, distinct from the zero that ends a message loop. A loop that
// tests only for nonzero would keep running on it.
BOOL WINAPI GetMessageA(LPMSG, HWND, UINT, UINT) { return -1; }
BOOL WINAPI TranslateMessage(const MSG*) { return FALSE; }
LRESULT WINAPI DispatchMessageA(const MSG*) { return 0; }
LRESULT WINAPI SendMessageA(HWND, UINT, WPARAM, LPARAM) { return 0; }
BOOL WINAPI IsDialogMessageA(HWND, LPMSG) { return FALSE; }
LRESULT WINAPI DefWindowProcA(HWND, UINT, WPARAM, LPARAM) { return 0; }
// 1814 is the code for a resource name that was not found, so callers see a missing template.
HWND WINAPI CreateDialogParamA(HINSTANCE, LPCSTR, HWND, DLGPROC, LPARAM) { SetLastError(1814); return nullptr; }
BOOL WINAPI DestroyWindow(HWND) { return FALSE; }
BOOL WINAPI IsWindow(HWND) { return FALSE; }
HWND WINAPI GetDlgItem(HWND, int) { return nullptr; }
int WINAPI GetDlgCtrlID(HWND) { return 0; }
BOOL WINAPI EnableWindow(HWND, BOOL) { return FALSE; }
BOOL WINAPI IsWindowEnabled(HWND) { return FALSE; }
BOOL WINAPI ShowWindow(HWND, int) { return FALSE; }
BOOL WINAPI IsWindowVisible(HWND) { return FALSE; }
BOOL WINAPI BringWindowToTop(HWND) { return FALSE; }
HWND WINAPI SetFocus(HWND) { return nullptr; }
HWND WINAPI GetFocus() { return nullptr; }
int WINAPI GetWindowTextA(HWND, LPSTR, int) { return 0; }
LONG_PTR WINAPI GetWindowLongPtrA(HWND, int) { return 0; }
LONG_PTR WINAPI SetWindowLongPtrA(HWND, int, LONG_PTR) { return 0; }
UINT_PTR WINAPI SetTimer(HWND, UINT_PTR, UINT, TIMERPROC) { return 0; }
BOOL WINAPI KillTimer(HWND, UINT_PTR) { return FALSE; }
HICON WINAPI LoadIconA(HINSTANCE, LPCSTR) { return nullptr; }
HANDLE WINAPI LoadImageA(HINSTANCE, LPCSTR, UINT, int, int, UINT) { return nullptr; }
BOOL WINAPI DestroyIcon(HICON) { return FALSE; }
int WINAPI LoadStringA(HINSTANCE, UINT, LPSTR, int) { return 0; }
HMENU WINAPI LoadMenuA(HINSTANCE, LPCSTR) { return nullptr; }
HMENU WINAPI GetSubMenu(HMENU, int) { return nullptr; }
// Minus one means that the menu item does not exist; zero would mean that it was enabled before.
BOOL WINAPI EnableMenuItem(HMENU, UINT, UINT) { return -1; }
BOOL WINAPI TrackPopupMenuEx(HMENU, UINT, int, int, HWND, LPTPMPARAMS) { return FALSE; }
BOOL WINAPI DestroyMenu(HMENU) { return FALSE; }
BOOL WINAPI GetCursorPos(LPPOINT) { return FALSE; }
BOOL WINAPI Shell_NotifyIconA(DWORD, PNOTIFYICONDATAA) { return FALSE; }

namespace sim {
// Nothing to reset, since no call here stores anything.
void ResetUser() {}
}  // namespace sim
