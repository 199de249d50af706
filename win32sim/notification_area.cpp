// The simulated shell32: the notification area (icons keyed by window and id, added, modified
// and deleted in the record's original or long-tip form) and programs run by a verb.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "win32sim/user_side.h"

using namespace sim::detail;

namespace {

/// The size of a record with the long tooltip (128 bytes). Records of the original size,
/// NOTIFYICONDATAA_V1_SIZE, carry at most 63 tooltip characters.
constexpr std::size_t kTrayRecordLongTipSize = offsetof(NOTIFYICONDATAA, szTip) + 128;

}  // namespace

BOOL WINAPI Shell_NotifyIconA(DWORD dwMessage, PNOTIFYICONDATAA lpData) {
  if (lpData == nullptr) return FALSE;
  Locked<UserSide> user = LockUser();
  NotificationAreaState& area = user->notificationArea;
  sim::TrayRequest request{};
  request.message = dwMessage;
  request.cbSize = lpData->cbSize;
  request.window = lpData->hWnd;
  request.id = lpData->uID;
  request.flags = lpData->uFlags;
  request.callbackMessage = lpData->uCallbackMessage;
  request.icon = lpData->hIcon;
  request.time = user->messages.now;
  const bool knownSize = lpData->cbSize >= NOTIFYICONDATAA_V1_SIZE;
  if (knownSize && (lpData->uFlags & NIF_TIP) != 0) {
    // The tooltip is read within the record's own form and cut before its last byte.
    const std::size_t room = lpData->cbSize >= kTrayRecordLongTipSize ? 128 : 64;
    const std::size_t length = strnlen(lpData->szTip, room - 1);
    request.tip.assign(lpData->szTip, length);
  }
  const auto existing = std::find_if(
      area.icons.begin(), area.icons.end(),
      [&](const TrayIcon& icon) { return icon.window == lpData->hWnd && icon.id == lpData->uID; });
  bool accepted = false;
  if (knownSize) {
    switch (dwMessage) {
      case NIM_ADD:
        if (!area.refusesAdds && existing == area.icons.end()) {
          TrayIcon icon{lpData->hWnd, lpData->uID, 0, nullptr, {}};
          if ((lpData->uFlags & NIF_MESSAGE) != 0) icon.callbackMessage = lpData->uCallbackMessage;
          if ((lpData->uFlags & NIF_ICON) != 0) icon.icon = lpData->hIcon;
          if ((lpData->uFlags & NIF_TIP) != 0) icon.tip = request.tip;
          area.icons.push_back(icon);
          accepted = true;
        }
        break;
      case NIM_MODIFY:
        if (existing != area.icons.end()) {
          if ((lpData->uFlags & NIF_MESSAGE) != 0)
            existing->callbackMessage = lpData->uCallbackMessage;
          if ((lpData->uFlags & NIF_ICON) != 0) existing->icon = lpData->hIcon;
          if ((lpData->uFlags & NIF_TIP) != 0) existing->tip = request.tip;
          accepted = true;
        }
        break;
      case NIM_DELETE:
        if (existing != area.icons.end()) {
          area.icons.erase(existing);
          accepted = true;
        }
        break;
      default: break;
    }
  }
  request.accepted = accepted;
  area.requests.push_back(request);
  user.Changed();
  return accepted ? TRUE : FALSE;
}

BOOL WINAPI ShellExecuteExA(LPSHELLEXECUTEINFOA info) {
  if (info == nullptr || info->cbSize != sizeof(SHELLEXECUTEINFOA) || info->lpFile == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto text = [](LPCSTR value) { return std::string(value != nullptr ? value : ""); };
  DWORD error = 0;
  {
    Locked<UserSide> user = LockUser();
    error = user->notificationArea.runError;
    user->notificationArea.runs.push_back(
        sim::ShellRun{info->hwnd, info->fMask, text(info->lpVerb), text(info->lpFile),
                      text(info->lpParameters), info->nShow, error == 0});
    user.Changed();
  }
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  // What the documentation asks of a success: hInstApp greater than 32.
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(42));
  return TRUE;
}
