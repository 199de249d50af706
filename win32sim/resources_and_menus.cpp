// Simulated resources and menus (user32): icons of the program's resources, shared or owned, and
// menus built from its menu resources, with their item states and pop-up tracking.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "win32sim/user_side.h"

using namespace sim::detail;

namespace {

std::optional<int> ResourceNumber(LPCSTR name) {
  if (!IS_INTRESOURCE(name)) return std::nullopt;
  return static_cast<int>(reinterpret_cast<ULONG_PTR>(name));
}

bool HasIconResource(const UserSide& user, int id) {
  return user.resources.program != nullptr && user.resources.program->icons.count(id) != 0;
}

int LargeIconSize(const UserSide& user) { return 32 * user.windows.displayDpi / 96; }

/// The image of group `resourceId` that an icon of width `wanted` is made from: that width, or
/// the nearest (of two as near, the larger). A system icon (no group) is square at `wanted`.
std::pair<int, int> ChosenImage(const UserSide& user, int resourceId, int wanted) {
  std::pair<int, int> chosen{wanted, wanted};
  if (user.resources.program == nullptr) return chosen;
  const auto group = user.resources.program->icons.find(resourceId);
  if (group == user.resources.program->icons.end() || group->second.empty()) return chosen;
  const IconImage* best = nullptr;
  for (const IconImage& image : group->second) {
    const int distance = std::abs(image.width - wanted);
    if (best == nullptr || distance < std::abs(best->width - wanted) ||
        (distance == std::abs(best->width - wanted) && image.width > best->width)) {
      best = &image;
    }
  }
  return {best->width, best->height};
}

HICON SharedIconLocked(UserSide& user, int resourceId) {
  ResourcesState& resources = user.resources;
  if (const auto it = resources.sharedIcons.find(resourceId); it != resources.sharedIcons.end())
    return it->second;
  const HICON icon = reinterpret_cast<HICON>(NewHandleValue());
  const auto [width, height] = ChosenImage(user, resourceId, LargeIconSize(user));
  resources.icons[Key(icon)] = Icon{resourceId, true, width, height};
  resources.sharedIcons[resourceId] = icon;
  return icon;
}

HMENU BuildMenuLocked(UserSide& user, const std::vector<sim::MenuItemTemplate>& items) {
  const HMENU handle = reinterpret_cast<HMENU>(NewHandleValue());
  Menu menu;
  for (const sim::MenuItemTemplate& item : items) {
    MenuItem built;
    built.id = item.id;
    built.text = item.text;
    built.separator = item.separator;
    built.state = item.flags & (MF_GRAYED | MF_DISABLED);  // as compiled: GRAYED, INACTIVE
    if (item.isPopup) built.popup = BuildMenuLocked(user, item.popup);
    menu.items.push_back(std::move(built));
  }
  user.resources.menus[Key(handle)] = std::move(menu);
  return handle;
}

void DestroyMenuLocked(UserSide& user, HMENU handle) {
  const auto it = user.resources.menus.find(Key(handle));
  if (it == user.resources.menus.end()) return;
  std::vector<HMENU> popups;
  for (const MenuItem& item : it->second.items) {
    if (item.popup != nullptr) popups.push_back(item.popup);
  }
  user.resources.menus.erase(it);
  for (HMENU popup : popups) DestroyMenuLocked(user, popup);
}

MenuItem* FindItemByCommandLocked(UserSide& user, HMENU handle, UINT id) {
  const auto it = user.resources.menus.find(Key(handle));
  if (it == user.resources.menus.end()) return nullptr;
  for (MenuItem& item : it->second.items) {
    if (!item.separator && item.popup == nullptr && item.id == id) return &item;
    if (item.popup != nullptr) {
      if (MenuItem* inner = FindItemByCommandLocked(user, item.popup, id)) return inner;
    }
  }
  return nullptr;
}

}  // namespace

// ---- Icons --------------------------------------------------------------------------------------

HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) {
  Locked<UserSide> lockedUser = LockUser();
  UserSide& user = *lockedUser;
  const std::optional<int> id = ResourceNumber(lpIconName);
  if (hInstance == nullptr) {
    // The system's own icons (IDI_APPLICATION and its neighbours).
    if (id && *id >= 32512 && *id <= 32518) return SharedIconLocked(user, *id);
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  if (!IsProgramModule(hInstance)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  if (!id || !HasIconResource(user, *id)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return SharedIconLocked(user, *id);
}

HANDLE WINAPI LoadImageA(HINSTANCE hInst, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad) {
  Locked<UserSide> lockedUser = LockUser();
  UserSide& user = *lockedUser;
  const std::optional<int> id = ResourceNumber(name);
  if (type != IMAGE_ICON || cx < 0 || cy < 0 || hInst == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!IsProgramModule(hInst)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  if (!id || !HasIconResource(user, *id)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  if ((fuLoad & LR_SHARED) != 0) return SharedIconLocked(user, *id);
  int wanted = cx;
  if (wanted == 0) {
    const std::vector<IconImage>& images = user.resources.program->icons.at(*id);
    wanted = (fuLoad & LR_DEFAULTSIZE) != 0 || images.empty() ? LargeIconSize(user)
                                                              : images.front().width;
  }
  const HICON icon = reinterpret_cast<HICON>(NewHandleValue());
  const auto [width, height] = ChosenImage(user, *id, wanted);
  user.resources.icons[Key(icon)] = Icon{*id, false, width, height};
  return icon;
}

int WINAPI GetSystemMetrics(int nIndex) {
  const int dpi = LockUser()->windows.displayDpi;
  switch (nIndex) {
    case SM_CXICON:
    case SM_CYICON: return 32 * dpi / 96;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16 * dpi / 96;
    default: return 0;
  }
}

BOOL WINAPI DestroyIcon(HICON hIcon) {
  Locked<UserSide> lockedUser = LockUser();
  UserSide& user = *lockedUser;
  const auto it = user.resources.icons.find(Key(hIcon));
  if (it == user.resources.icons.end()) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return FALSE;
  }
  if (!it->second.shared)
    user.resources.icons.erase(it);  // shared icons stay for the life of the module
  return TRUE;
}

// ---- Menus --------------------------------------------------------------------------------------

HMENU WINAPI LoadMenuA(HINSTANCE hInstance, LPCSTR lpMenuName) {
  Locked<UserSide> lockedUser = LockUser();
  UserSide& user = *lockedUser;
  if (user.resources.menuLoadFails) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  if (!IsProgramModule(hInstance) || hInstance == nullptr) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  const std::optional<int> id = ResourceNumber(lpMenuName);
  if (user.resources.program == nullptr) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  const auto& menus = user.resources.program->menus;
  const auto it = id ? menus.find(*id) : menus.end();
  if (it == menus.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const HMENU menu = BuildMenuLocked(user, it->second);
  return menu;
}

HMENU WINAPI GetSubMenu(HMENU hMenu, int nPos) {
  Locked<UserSide> lockedUser = LockUser();
  UserSide& user = *lockedUser;
  const auto it = user.resources.menus.find(Key(hMenu));
  if (it == user.resources.menus.end() || nPos < 0 ||
      static_cast<std::size_t>(nPos) >= it->second.items.size()) {
    return nullptr;
  }
  return it->second.items[static_cast<std::size_t>(nPos)].popup;
}

int WINAPI GetMenuItemCount(HMENU hMenu) {
  Locked<UserSide> user = LockUser();
  const auto it = user->resources.menus.find(Key(hMenu));
  if (it == user->resources.menus.end()) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return -1;
  }
  return static_cast<int>(it->second.items.size());
}

UINT WINAPI GetMenuItemID(HMENU hMenu, int nPos) {
  Locked<UserSide> user = LockUser();
  const auto it = user->resources.menus.find(Key(hMenu));
  if (it == user->resources.menus.end() || nPos < 0 ||
      static_cast<std::size_t>(nPos) >= it->second.items.size()) {
    return static_cast<UINT>(-1);
  }
  const MenuItem& item = it->second.items[static_cast<std::size_t>(nPos)];
  if (item.popup != nullptr) return static_cast<UINT>(-1);
  return item.separator ? 0 : item.id;
}

UINT WINAPI GetMenuState(HMENU hMenu, UINT uId, UINT uFlags) {
  Locked<UserSide> lockedUser = LockUser();
  UserSide& user = *lockedUser;
  const auto it = user.resources.menus.find(Key(hMenu));
  if (it == user.resources.menus.end()) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return static_cast<UINT>(-1);
  }
  const MenuItem* item = nullptr;
  if ((uFlags & MF_BYPOSITION) != 0) {
    if (uId < it->second.items.size()) item = &it->second.items[uId];
  } else {
    item = FindItemByCommandLocked(user, hMenu, uId);
  }
  if (item == nullptr) return static_cast<UINT>(-1);
  return item->state | (item->separator ? MF_SEPARATOR : 0) |
         (item->popup != nullptr ? MF_POPUP : 0);
}

BOOL WINAPI EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable) {
  Locked<UserSide> lockedUser = LockUser();
  UserSide& user = *lockedUser;
  const auto it = user.resources.menus.find(Key(hMenu));
  if (it == user.resources.menus.end()) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return -1;
  }
  MenuItem* item = nullptr;
  if ((uEnable & MF_BYPOSITION) != 0) {
    if (uIDEnableItem < it->second.items.size()) item = &it->second.items[uIDEnableItem];
  } else {
    item = FindItemByCommandLocked(user, hMenu, uIDEnableItem);
  }
  if (item == nullptr) return -1;
  const UINT previous = item->state;
  item->state = uEnable & (MF_GRAYED | MF_DISABLED);
  return static_cast<BOOL>(previous);
}

BOOL WINAPI TrackPopupMenuEx(HMENU hMenu, UINT uFlags, int x, int y, HWND hwnd, LPTPMPARAMS) {
  Locked<UserSide> lockedUser = LockUser();
  UserSide& user = *lockedUser;
  const auto it = user.resources.menus.find(Key(hMenu));
  if (it == user.resources.menus.end()) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  if (FindWindowOrFailLocked(user, hwnd) == nullptr) return FALSE;
  sim::MenuTrack track;
  track.flags = uFlags;
  track.x = x;
  track.y = y;
  track.owner = hwnd;
  track.ownerForeground = user.windows.foreground == hwnd;
  for (const MenuItem& item : it->second.items) {
    track.items.push_back(sim::MenuItemState{item.id, item.text, item.separator,
                                             (item.state & MF_GRAYED) != 0,
                                             (item.state & MF_DISABLED) != 0});
  }
  std::optional<UINT> pick;
  if (!user.resources.menuChoices.empty()) {
    pick = user.resources.menuChoices.front();
    user.resources.menuChoices.pop_front();
  }
  if (pick) {
    // Only an available command item of this menu can be chosen.
    const auto chosen =
        std::find_if(it->second.items.begin(), it->second.items.end(), [&](const MenuItem& item) {
          return !item.separator && item.popup == nullptr && item.id == *pick &&
                 (item.state & (MF_GRAYED | MF_DISABLED)) == 0;
        });
    if (chosen == it->second.items.end()) pick.reset();
  }
  track.chosen = pick;
  user.resources.menuTracks.push_back(track);
  lockedUser.Changed();
  if ((uFlags & TPM_RETURNCMD) != 0) return pick ? static_cast<BOOL>(*pick) : 0;
  if (pick) PostLocked(user, hwnd, WM_COMMAND, MAKEWPARAM(*pick, 0), 0);
  return TRUE;
}

BOOL WINAPI DestroyMenu(HMENU hMenu) {
  Locked<UserSide> lockedUser = LockUser();
  UserSide& user = *lockedUser;
  if (user.resources.menus.count(Key(hMenu)) == 0) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  DestroyMenuLocked(user, hMenu);
  lockedUser.Changed();
  return TRUE;
}
