// Test controls of the simulated notification area: its icons, every request made to it, a
// shell that refuses icons, and a person's mouse over an icon; and the programs run by a verb.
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

/// One ShellExecuteExA request, as the shell read it (a null text is "").
struct ShellRun {
  HWND owner;
  ULONG mask;
  std::string verb;
  std::string file;
  std::string parameters;
  int show;
  bool accepted;
};
/// Every ShellExecuteExA call since the reset with a valid record, in order.
std::vector<ShellRun> ShellRuns();
/// An error (not 0): ShellExecuteExA fails with it from now on (ERROR_CANCELLED: the person
/// declined the elevation prompt); 0: it succeeds again.
void SetShellRunFails(DWORD error);

/// true: the shell refuses NIM_ADD (no notification area yet, or after log-off).
void SetShellRefusesAdds(bool refuses);
/// The shell ends and starts again within the session (it crashed, or was restarted): every icon
/// is lost without a word to its window, then the new shell posts its registered message
/// "TaskbarCreated" to every top-level window (HWND_BROADCAST), as Explorer does when it starts.
/// The new shell takes icons at once, unless SetShellRefusesAdds says otherwise.
void RestartShell();
/// Mouse activity over the tray icon (hWnd, uID): its callback message with the icon id and
/// the mouse message. false when no such icon is in the notification area.
bool PostTrayCallback(HWND window, UINT iconId, UINT mouseMessage);

}  // namespace sim
