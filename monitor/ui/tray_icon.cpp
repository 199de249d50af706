// The tray icon's record and the commands that hide a window to the tray.
#include "monitor/ui/tray_icon.h"

#include <cstddef>
#include <cstdio>

#include "monitor/ui/resource_ids.h"

namespace {

// The tray record is passed in its original form (NOTIFYICONDATAA_V1_SIZE), which ends with a
// 64-byte tooltip; later platform versions appended fields and lengthened the tooltip, and tell
// the forms apart by cbSize.
constexpr std::size_t kTrayTipSize = 64;
static_assert(sizeof(NOTIFYICONDATAA{}.szTip) >= kTrayTipSize);

}  // namespace

bool NotifyTrayIcon(DWORD message, HWND window, HICON icon, const char* tip) {
  NOTIFYICONDATAA record{};
  record.cbSize = NOTIFYICONDATAA_V1_SIZE;
  record.hWnd = window;
  record.uID = IDI_TRAY;
  record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  record.uCallbackMessage = WM_TRAYNOTIFY;
  record.hIcon = icon;
  std::snprintf(record.szTip, kTrayTipSize, "%s", tip);
  return Shell_NotifyIconA(message, &record) != FALSE;
}

std::unique_ptr<TIcon> LoadTrayImage(HINSTANCE module) {
  return std::make_unique<TIcon>(module, IDI_TRAY, GetSystemMetrics(SM_CXSMICON),
                                 GetSystemMetrics(SM_CYSMICON));
}

UINT TaskbarCreatedMessage() {
  static const UINT message = RegisterWindowMessageA("TaskbarCreated");
  return message;
}

bool HidesToTray(UINT command) {
  const UINT kind = command & 0xFFF0;  // the low four bits are the system's own
  return kind == SC_MINIMIZE || kind == SC_CLOSE;
}
