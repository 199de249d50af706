// Test controls of the simulated notification area: its icons, every request made to it, a
// shell that refuses icons, and a person's mouse over an icon.
#pragma once

#include <string>
#include <vector>

#include "win32sim/win32sim.h"

namespace sim {

struct TrayIconRecord {
  HWND window;
  UINT id;
  UINT callbackMessage;
  HICON icon;
  std::string tip;
};
/// Icons in the notification area now.
std::vector<TrayIconRecord> TrayIcons();

struct TrayRequest {
  DWORD message;  // NIM_ADD, NIM_MODIFY, NIM_DELETE
  DWORD cbSize;
  HWND window;
  UINT id;
  UINT flags;
  UINT callbackMessage;
  HICON icon;
  std::string tip;  // as the shell read it (bounded by cbSize's form)
  bool accepted;
  DWORD time;  // virtual time of the request
};
/// Every Shell_NotifyIconA call since the reset, in order.
std::vector<TrayRequest> TrayRequests();

/// true: the shell refuses NIM_ADD (no notification area yet, or after log-off).
void SetShellRefusesAdds(bool refuses);
/// Mouse activity over the tray icon (hWnd, uID): its callback message with the icon id and
/// the mouse message. false when no such icon is in the notification area.
bool PostTrayCallback(HWND window, UINT iconId, UINT mouseMessage);

}  // namespace sim
