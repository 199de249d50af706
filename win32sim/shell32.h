// shell32 as the simulated machine offers it: the notification area.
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
