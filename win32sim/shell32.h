// shell32 as the simulated machine offers it: the notification area, and running a program by a
// verb (ShellExecuteExA).
#pragma once

#include <cstddef>

#include "win32sim/error_codes.h"
#include "win32sim/types.h"

/// Notification-area record, 8-bit character form. The fields up to and including the first
/// 64 bytes of szTip are the original record; later platform versions lengthened the tooltip
/// and appended fields, and cbSize tells the shell which form the caller fills.
struct NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  CHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  CHAR szInfo[256];
  UINT uTimeout;
  CHAR szInfoTitle[64];
  DWORD dwInfoFlags;
};
typedef NOTIFYICONDATAA* PNOTIFYICONDATAA;

/// The size of the original record, up to and including a 64-byte tooltip: the smallest the
/// shell accepts.
#define NOTIFYICONDATAA_V1_SIZE offsetof(NOTIFYICONDATAA, szTip[64])

#define NIM_ADD     0x00000000
#define NIM_MODIFY  0x00000001
#define NIM_DELETE  0x00000002
#define NIF_MESSAGE 0x00000001
#define NIF_ICON    0x00000002
#define NIF_TIP     0x00000004

/// NIM_ADD, NIM_MODIFY or NIM_DELETE of the icon (hWnd, uID) in the notification area; FALSE
/// when refused (an icon added twice, one never added, a record smaller than the original form).
BOOL WINAPI Shell_NotifyIconA(DWORD dwMessage, PNOTIFYICONDATAA lpData);

// ---- Running a program by a verb ---------------------------------------------------------------

/// What to run and how (8-bit character form). Only the fields up to hInstApp are read or
/// written; the rest (item list, class, hot key, icon, the process) are not modelled.
struct SHELLEXECUTEINFOA {
  DWORD cbSize;  ///< must be sizeof(SHELLEXECUTEINFOA)
  ULONG fMask;
  HWND hwnd;
  LPCSTR lpVerb;  ///< "open", "runas" (start elevated, after the system's elevation prompt)...
  LPCSTR lpFile;
  LPCSTR lpParameters;
  LPCSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;
};
typedef SHELLEXECUTEINFOA* LPSHELLEXECUTEINFOA;

/// Runs a program with a verb. The simulated machine starts no process: it records the request
/// (sim::ShellRuns) and answers TRUE, or FALSE with the error a test set (sim::SetShellRunFails;
/// ERROR_CANCELLED is what a person who declines the elevation prompt causes). FALSE with
/// ERROR_INVALID_PARAMETER for a null record, a wrong cbSize or a null lpFile.
BOOL WINAPI ShellExecuteExA(LPSHELLEXECUTEINFOA info);
