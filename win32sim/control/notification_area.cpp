// Test controls of the simulated notification area, and the area at a fresh boot.
#include <algorithm>

#include "win32sim/user_side.h"

namespace sim::detail {

void ResetNotificationArea(UserSide& user) { user.notificationArea = NotificationAreaState{}; }

}  // namespace sim::detail

namespace sim {

using namespace detail;

std::vector<TrayIconRecord> TrayIcons() {
  const Locked<UserSide> user = LockUser();
  std::vector<TrayIconRecord> icons;
  for (const TrayIcon& icon : user->notificationArea.icons) {
    icons.push_back(
        TrayIconRecord{icon.window, icon.id, icon.callbackMessage, icon.icon, icon.tip});
  }
  return icons;
}

std::vector<TrayRequest> TrayRequests() { return LockUser()->notificationArea.requests; }

std::vector<ShellRun> ShellRuns() { return LockUser()->notificationArea.runs; }

void SetShellRunFails(DWORD error) { LockUser()->notificationArea.runError = error; }

void SetShellRefusesAdds(bool refuses) { LockUser()->notificationArea.refusesAdds = refuses; }

void RestartShell() {
  const UINT created = RegisterWindowMessageA("TaskbarCreated");
  Locked<UserSide> user = LockUser();
  user->notificationArea.icons.clear();
  PostLocked(*user, HWND_BROADCAST, created, 0, 0);
  user.Changed();
}

bool PostTrayCallback(HWND window, UINT iconId, UINT mouseMessage) {
  Locked<UserSide> user = LockUser();
  const std::vector<TrayIcon>& icons = user->notificationArea.icons;
  const auto it = std::find_if(icons.begin(), icons.end(), [&](const TrayIcon& icon) {
    return icon.window == window && icon.id == iconId;
  });
  if (it == icons.end() || it->callbackMessage == 0) return false;
  return PostLocked(*user, window, it->callbackMessage, iconId, static_cast<LPARAM>(mouseMessage));
}

}  // namespace sim
