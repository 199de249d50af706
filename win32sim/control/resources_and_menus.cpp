// Test controls of the simulated resources and menus: the program's compiled resources, icons
// and menus made from them, pop-up menu choices; and the resources at a fresh boot.
#include <algorithm>

#include "win32sim/user_side.h"

namespace sim::detail {

void ResetResources(UserSide& user) { user.resources = ResourcesState{}; }

}  // namespace sim::detail

namespace sim {

using namespace detail;

// ---- The program's resources ----------------------------------------------------------------

std::string LoadProgramResources(const std::string& resPath) {
  std::string error;
  std::shared_ptr<const ProgramResources> resources = ReadResourceFile(resPath, &error);
  Locked<UserSide> user = LockUser();
  user->resources.program = std::move(resources);
  user->resources.programError = error;
  return error;
}

std::string ProgramResourcesError() { return LockUser()->resources.programError; }

std::optional<DialogTemplate> FindDialogTemplate(int id) {
  const Locked<UserSide> user = LockUser();
  if (user->resources.program == nullptr) return std::nullopt;
  for (const DialogTemplate& dialog : user->resources.program->dialogs) {
    if (dialog.id == id) return dialog;
  }
  return std::nullopt;
}

std::optional<std::vector<MenuItemTemplate>> FindMenuTemplate(int id) {
  const Locked<UserSide> user = LockUser();
  if (user->resources.program == nullptr) return std::nullopt;
  const auto& menus = user->resources.program->menus;
  const auto it = menus.find(id);
  if (it == menus.end()) return std::nullopt;
  return it->second;
}

std::vector<int> IconResourceIds() {
  const Locked<UserSide> user = LockUser();
  std::vector<int> ids;
  if (user->resources.program == nullptr) return ids;
  for (const auto& [id, images] : user->resources.program->icons) ids.push_back(id);
  return ids;
}

// ---- Icons and menus made from them ---------------------------------------------------------

int IconResourceId(HICON icon) {
  const Locked<UserSide> user = LockUser();
  const auto it = user->resources.icons.find(Key(icon));
  return it != user->resources.icons.end() ? it->second.resourceId : -1;
}

std::pair<int, int> IconImageSize(HICON icon) {
  const Locked<UserSide> user = LockUser();
  const auto it = user->resources.icons.find(Key(icon));
  if (it == user->resources.icons.end()) return {0, 0};
  return {it->second.width, it->second.height};
}

int LiveIcons() {
  const Locked<UserSide> user = LockUser();
  return static_cast<int>(std::count_if(user->resources.icons.begin(), user->resources.icons.end(),
                                        [](const auto& entry) { return !entry.second.shared; }));
}

int LiveMenus() { return static_cast<int>(LockUser()->resources.menus.size()); }

void SetMenuLoadFails(bool fails) { LockUser()->resources.menuLoadFails = fails; }

// ---- Pop-up menus ---------------------------------------------------------------------------

void ScriptMenuChoice(std::optional<UINT> itemId) {
  LockUser()->resources.menuChoices.push_back(itemId);
}

std::vector<MenuTrack> MenuTracks() { return LockUser()->resources.menuTracks; }

}  // namespace sim
