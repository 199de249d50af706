// The simulated window side's resources and shell: icons, string resources, menus with their
// item states and pop-up tracking, the cursor, and the notification area.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "win32sim/resource_script.h"
#include "win32sim/user_state.h"

using namespace sim::detail;

namespace {

// Simulates the user32 and shell32 calls for icons, strings, menus, the cursor position and the
// notification area on top of the one shared State. The calls that use State hold state.mu while
// they do, and the helpers ending in Locked rely on their caller holding it, since the mutex
// cannot be taken twice by one thread. Icons and menus get their handles from NewHandle and live
// in maps under Key(handle), so a stale or unknown handle shows up as a failed lookup. Pop-up
// tracking and tray requests are also recorded, and state.changed is notified to wake waiters.
constexpr DWORD kErrorInvalidParameter = 87;
constexpr DWORD kErrorInvalidMenuHandle = 1401;
constexpr DWORD kErrorInvalidCursorHandle = 1402;
constexpr DWORD kErrorResourceTypeNotFound = 1813;
constexpr DWORD kErrorResourceNameNotFound = 1814;

/// The size of the original notification record (up to and including a 64-byte tooltip),
/// the smallest the shell accepts; records of this size carry at most 63 tooltip characters.
constexpr std::size_t kTrayRecordV1Size = offsetof(NOTIFYICONDATAA, szTip) + 64;
// From this record size on, the tooltip field is taken as 128 bytes. Sizes between the two limits
// are read as the 64-byte form.
constexpr std::size_t kTrayRecordLongTipSize = offsetof(NOTIFYICONDATAA, szTip) + 128;

// Integer resources travel as a pointer whose bits above the low 16 are zero, so a null name
// yields 0. A real text name yields nothing, which callers treat as a resource that does not
// exist.
std::optional<int> ResourceNumber(LPCSTR name) {
  if (!IS_INTRESOURCE(name)) return std::nullopt;
  return static_cast<int>(reinterpret_cast<ULONG_PTR>(name));
}

bool HasIconResource(int id) { return ProgramResources().icons.count(id) != 0; }

// Repeated loads of one id return the same handle. The first load fills two maps: icons, which
// makes the handle known to DestroyIcon, and sharedIcons, which finds it again by id.
HICON SharedIconLocked(State& state, int resourceId) {
  if (const auto it = state.sharedIcons.find(resourceId); it != state.sharedIcons.end()) return it->second;
  const HICON icon = reinterpret_cast<HICON>(NewHandle(state));
  state.icons[Key(icon)] = Icon{resourceId, true};
  state.sharedIcons[resourceId] = icon;
  return icon;
}

// Each popup becomes a menu of its own in state.menus, built by recursion, and the parent's item
// keeps only its handle. Items start with state 0, which means enabled.
HMENU BuildMenuLocked(State& state, const std::vector<sim::MenuItemTemplate>& items) {
  const HMENU handle = reinterpret_cast<HMENU>(NewHandle(state));
  Menu menu;
  for (const sim::MenuItemTemplate& item : items) {
    MenuItem built;
    built.id = item.id;
    built.text = item.text;
    built.separator = item.separator;
    if (item.isPopup) built.popup = BuildMenuLocked(state, item.popup);
    menu.items.push_back(std::move(built));
  }
  state.menus[Key(handle)] = std::move(menu);
  return handle;
}

// Removes a menu and, by recursion, the popups below it. An unknown handle is ignored, so a popup
// that was destroyed on its own earlier does no harm here.
void DestroyMenuLocked(State& state, HMENU handle) {
  const auto it = state.menus.find(Key(handle));
  if (it == state.menus.end()) return;
  // The popup handles are copied out first because erasing the menu frees the items that hold
  // them.
  std::vector<HMENU> popups;
  for (const MenuItem& item : it->second.items) {
    if (item.popup != nullptr) popups.push_back(item.popup);
  }
  state.menus.erase(it);
  for (HMENU popup : popups) DestroyMenuLocked(state, popup);
}

// Searches depth first and returns the first match, so with duplicate ids the earlier item wins.
// Separators and popup items never match by id. The pointer leads into state.menus and is good
// only while the lock is held and that menu exists.
MenuItem* FindItemByCommandLocked(State& state, HMENU handle, UINT id) {
  const auto it = state.menus.find(Key(handle));
  if (it == state.menus.end()) return nullptr;
  for (MenuItem& item : it->second.items) {
    if (!item.separator && item.popup == nullptr && item.id == id) return &item;
    if (item.popup != nullptr) {
      if (MenuItem* inner = FindItemByCommandLocked(state, item.popup, id)) return inner;
    }
  }
  return nullptr;
}

}  // namespace

// ---- Icons ---------------------------------------------------------------------------------------

HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  const std::optional<int> id = ResourceNumber(lpIconName);
  if (hInstance == nullptr) {
    // The system's own icons (IDI_APPLICATION and its neighbours).
    if (id && *id >= 32512 && *id <= 32518) return SharedIconLocked(state, *id);
    SetLastError(kErrorResourceNameNotFound);
    return nullptr;
  }
  // IsProgramModule counts null as the program, so the null case has to be handled before this
  // test.
  if (!IsProgramModule(hInstance)) {
    SetLastError(kErrorResourceTypeNotFound);
    return nullptr;
  }
  if (!id || !HasIconResource(*id)) {
    SetLastError(kErrorResourceNameNotFound);
    return nullptr;
  }
  return SharedIconLocked(state, *id);
}

HANDLE WINAPI LoadImageA(HINSTANCE hInst, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  const std::optional<int> id = ResourceNumber(name);
  // Only icons from a module are served. The size is checked for negative values but has no effect
  // on the icon that is made.
  if (type != IMAGE_ICON || cx < 0 || cy < 0 || hInst == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  if (!IsProgramModule(hInst)) {
    SetLastError(kErrorResourceTypeNotFound);
    return nullptr;
  }
  if (!id || !HasIconResource(*id)) {
    SetLastError(kErrorResourceNameNotFound);
    return nullptr;
  }
  if ((fuLoad & LR_SHARED) != 0) return SharedIconLocked(state, *id);
  // Without LR_SHARED every call makes a separate icon, so two loads of one id give two handles,
  // each removed by its own DestroyIcon.
  const HICON icon = reinterpret_cast<HICON>(NewHandle(state));
  state.icons[Key(icon)] = Icon{*id, false};
  return icon;
}

BOOL WINAPI DestroyIcon(HICON hIcon) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  // A private icon can be destroyed once, and a second call fails because its entry is gone. A
  // shared icon reports success every time.
  const auto it = state.icons.find(Key(hIcon));
  if (it == state.icons.end()) {
    SetLastError(kErrorInvalidCursorHandle);
    return FALSE;
  }
  if (!it->second.shared) state.icons.erase(it);  // shared icons stay for the life of the module
  return TRUE;
}

// ---- Strings -------------------------------------------------------------------------------------

int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
  // Null is refused explicitly, since IsProgramModule alone would accept it.
  if (!IsProgramModule(hInstance) || hInstance == nullptr) {
    SetLastError(kErrorResourceTypeNotFound);
    return 0;
  }
  const auto& strings = ProgramResources().strings;
  const auto it = strings.find(uID);
  if (it == strings.end()) {
    SetLastError(kErrorResourceNameNotFound);
    return 0;
  }
  // CopyTextToBuffer requires a buffer and a size above 0. With a size of 5, the text "Settings"
  // is cut to "Sett" plus the terminator and 4 is returned.
  if (lpBuffer == nullptr || cchBufferMax <= 0) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  return CopyTextToBuffer(it->second, lpBuffer, cchBufferMax);
}

// ---- Menus ---------------------------------------------------------------------------------------

HMENU WINAPI LoadMenuA(HINSTANCE hInstance, LPCSTR lpMenuName) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  // This switch makes the load fail before any argument is looked at, with the same error as a
  // missing menu.
  if (state.menuLoadFails) {
    SetLastError(kErrorResourceNameNotFound);
    return nullptr;
  }
  if (!IsProgramModule(hInstance) || hInstance == nullptr) {
    SetLastError(kErrorResourceTypeNotFound);
    return nullptr;
  }
  const std::optional<int> id = ResourceNumber(lpMenuName);
  const auto& menus = ProgramResources().menus;
  const auto it = id ? menus.find(*id) : menus.end();
  if (it == menus.end()) {
    SetLastError(kErrorResourceNameNotFound);
    return nullptr;
  }
  const HMENU menu = BuildMenuLocked(state, it->second);
  return menu;
}

// Returns null for a bad handle, a position out of range or an item without a popup, and sets no
// error in any of these cases. The popup still belongs to its parent and goes when the parent is
// destroyed.
HMENU WINAPI GetSubMenu(HMENU hMenu, int nPos) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  const auto it = state.menus.find(Key(hMenu));
  if (it == state.menus.end() || nPos < 0 || static_cast<std::size_t>(nPos) >= it->second.items.size()) {
    return nullptr;
  }
  return it->second.items[static_cast<std::size_t>(nPos)].popup;
}

BOOL WINAPI EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  const auto it = state.menus.find(Key(hMenu));
  if (it == state.menus.end()) {
    SetLastError(kErrorInvalidMenuHandle);
    return -1;
  }
  MenuItem* item = nullptr;
  // A position counts the items of this menu alone, separators and popups included, while a
  // command id is also searched for in the submenus.
  if ((uEnable & MF_BYPOSITION) != 0) {
    if (uIDEnableItem < it->second.items.size()) item = &it->second.items[uIDEnableItem];
  } else {
    item = FindItemByCommandLocked(state, hMenu, uIDEnableItem);
  }
  // Here -1 comes without a last error, unlike the case of an unknown menu handle.
  if (item == nullptr) return -1;
  const UINT previous = item->state;
  // The new state replaces the old one and keeps only these two bits. After MF_GRAYED (1), a call
  // with MF_ENABLED (0) returns 1 and leaves the item at 0, enabled.
  item->state = uEnable & (MF_GRAYED | MF_DISABLED);
  return static_cast<BOOL>(previous);
}

BOOL WINAPI TrackPopupMenuEx(HMENU hMenu, UINT uFlags, int x, int y, HWND hwnd, LPTPMPARAMS) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  const auto it = state.menus.find(Key(hMenu));
  if (it == state.menus.end()) {
    SetLastError(kErrorInvalidMenuHandle);
    return FALSE;
  }
  // The window is checked before a choice is taken, so a failed call uses up no choice and leaves
  // no record.
  if (FindWindowOrFailLocked(state, hwnd) == nullptr) return FALSE;
  sim::MenuTrack track;
  track.flags = uFlags;
  track.x = x;
  track.y = y;
  track.owner = hwnd;
  // Copies the item states as they are now, so later EnableMenuItem calls do not alter the record.
  // A popup's own items are not included.
  for (const MenuItem& item : it->second.items) {
    track.items.push_back(sim::MenuItemState{item.id, item.text, item.separator,
                                             (item.state & MF_GRAYED) != 0,
                                             (item.state & MF_DISABLED) != 0});
  }
  std::optional<UINT> pick;
  // Each tracking takes at most one entry. An entry may itself be empty, which has the same result
  // as an empty queue: nothing is picked.
  if (!state.menuChoices.empty()) {
    pick = state.menuChoices.front();
    state.menuChoices.pop_front();
  }
  if (pick) {
    // Only an available command item of this menu can be chosen.
    const auto chosen = std::find_if(it->second.items.begin(), it->second.items.end(), [&](const MenuItem& item) {
      return !item.separator && item.popup == nullptr && item.id == *pick &&
             (item.state & (MF_GRAYED | MF_DISABLED)) == 0;
    });
    // A refused pick turns into no pick, but its queue entry stays used up.
    if (chosen == it->second.items.end()) pick.reset();
  }
  track.chosen = pick;
  state.menuTracks.push_back(track);
  state.changed.notify_all();
  // With TPM_RETURNCMD, a pick of 40 is returned as 40, no message is posted, and 0 means nothing
  // was picked. Without it, WM_COMMAND is posted with wParam 40, and TRUE is returned even when
  // nothing was picked.
  if ((uFlags & TPM_RETURNCMD) != 0) return pick ? static_cast<BOOL>(*pick) : 0;
  if (pick) PostLocked(state, hwnd, WM_COMMAND, MAKEWPARAM(*pick, 0), 0);
  return TRUE;
}

BOOL WINAPI DestroyMenu(HMENU hMenu) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  // Checked here because DestroyMenuLocked passes over unknown handles silently.
  if (state.menus.count(Key(hMenu)) == 0) {
    SetLastError(kErrorInvalidMenuHandle);
    return FALSE;
  }
  DestroyMenuLocked(state, hMenu);
  state.changed.notify_all();
  return TRUE;
}

// ---- Cursor and notification area ---------------------------------------------------------------

BOOL WINAPI GetCursorPos(LPPOINT lpPoint) {
  if (lpPoint == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return FALSE;
  }
  State& state = GetState();
  // The lock keeps x and y together as one position.
  std::lock_guard<std::mutex> lock(state.mu);
  *lpPoint = state.cursor;
  return TRUE;
}

// Refused requests are recorded as well as accepted ones; only a null record leaves no trace. An
// icon is identified by its window and uID together.
BOOL WINAPI Shell_NotifyIconA(DWORD dwMessage, PNOTIFYICONDATAA lpData) {
  if (lpData == nullptr) return FALSE;
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  sim::TrayRequest request{};
  request.message = dwMessage;
  request.cbSize = lpData->cbSize;
  request.window = lpData->hWnd;
  request.id = lpData->uID;
  request.flags = lpData->uFlags;
  request.callbackMessage = lpData->uCallbackMessage;
  request.icon = lpData->hIcon;
  request.time = state.now;
  // A record that is too small is refused whatever the message, and is logged with an empty
  // tooltip.
  const bool knownSize = lpData->cbSize >= kTrayRecordV1Size;
  if (knownSize && (lpData->uFlags & NIF_TIP) != 0) {
    // The tooltip is read within the record's own form and cut before its last byte.
    const std::size_t room = lpData->cbSize >= kTrayRecordLongTipSize ? 128 : 64;
    // The length is bounded, so the text needs no terminator: 70 characters in a 64-byte field
    // give 63.
    const std::size_t length = strnlen(lpData->szTip, room - 1);
    request.tip.assign(lpData->szTip, length);
  }
  const auto existing = std::find_if(state.tray.begin(), state.tray.end(), [&](const TrayIcon& icon) {
    return icon.window == lpData->hWnd && icon.id == lpData->uID;
  });
  bool accepted = false;
  if (knownSize) {
    switch (dwMessage) {
      case NIM_ADD:
        // Adding a window and id pair that is already present fails. The refusal switch affects
        // adds only.
        if (!state.shellRefusesAdds && existing == state.tray.end()) {
          TrayIcon icon{lpData->hWnd, lpData->uID, 0, nullptr, {}};
          if ((lpData->uFlags & NIF_MESSAGE) != 0) icon.callbackMessage = lpData->uCallbackMessage;
          if ((lpData->uFlags & NIF_ICON) != 0) icon.icon = lpData->hIcon;
          if ((lpData->uFlags & NIF_TIP) != 0) icon.tip = request.tip;
          state.tray.push_back(icon);
          accepted = true;
        }
        break;
      case NIM_MODIFY:
        if (existing != state.tray.end()) {
          // Only the fields named in uFlags change; the others keep their earlier values.
          if ((lpData->uFlags & NIF_MESSAGE) != 0) existing->callbackMessage = lpData->uCallbackMessage;
          if ((lpData->uFlags & NIF_ICON) != 0) existing->icon = lpData->hIcon;
          if ((lpData->uFlags & NIF_TIP) != 0) existing->tip = request.tip;
          accepted = true;
        }
        break;
      case NIM_DELETE:
        if (existing != state.tray.end()) {
          state.tray.erase(existing);
          accepted = true;
        }
        break;
      default:
        break;
    }
  }
  // The outcome is known only after the switch, so the request is stored last.
  request.accepted = accepted;
  state.trayRequests.push_back(request);
  state.changed.notify_all();
  return accepted ? TRUE : FALSE;
}
