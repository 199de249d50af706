// Test controls of the simulated resources and menus: the program's resource script, the icons
// and menus made from it, and what a person picks from a pop-up menu.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win32sim/win32sim.h"

namespace sim {

// ---- The program's resources ----------------------------------------------------------------

/// One control of a dialog template.
struct ControlTemplate {
  int id;
  std::string className;  // as the script names it, upper case: "LISTBOX", "BUTTON", "STATIC"
  std::string text;
  DWORD style;
  DWORD exStyle;
  int x, y, cx, cy;
};
struct DialogTemplate {
  int id;
  DWORD style;
  DWORD exStyle;
  int x, y, cx, cy;
  std::string caption;
  int fontSize;
  std::string fontName;
  std::vector<ControlTemplate> controls;
};
struct MenuItemTemplate {
  bool separator;
  UINT id;
  std::string text;
  std::vector<MenuItemTemplate> popup;  // the items of a pop-up ("POPUP")
  bool isPopup;
};

/// Gives the program the resources of a resource script (a host path; its quoted #include files
/// are read from its directory), as the resource compiler links them into the program. Answers
/// "" or why the script could not be read (the program then has no resources). A reset takes
/// the resources away again.
std::string LoadProgramResources(const std::string& scriptPath);
/// Why the program's resource script could not be read, "" when it was.
std::string ResourceScriptError();
std::optional<DialogTemplate> FindDialogTemplate(int id);
/// The top-level items of menu resource id.
std::optional<std::vector<MenuItemTemplate>> FindMenuTemplate(int id);
std::vector<int> IconResourceIds();

// ---- Icons and menus made from them ---------------------------------------------------------

/// The resource id an icon was loaded from, or -1 for an unknown or destroyed icon.
int IconResourceId(HICON icon);
/// Icons made by LoadImageA without LR_SHARED that have not been destroyed.
int LiveIcons();
/// Menus made by LoadMenuA that have not been destroyed.
int LiveMenus();
/// true: LoadMenuA fails with ERROR_RESOURCE_NAME_NOT_FOUND.
void SetMenuLoadFails(bool fails);

// ---- Pop-up menus ---------------------------------------------------------------------------

/// What the person picks from the next pop-up menu opened with TrackPopupMenuEx: an item id,
/// or nothing (the menu is dismissed). Choices queue up, one per menu; with none queued the
/// menu is dismissed. A greyed or disabled item cannot be picked: the menu closes without one.
void ScriptMenuChoice(std::optional<UINT> itemId);

struct MenuItemState {
  UINT id;
  std::string text;
  bool separator;
  bool grayed;
  bool disabled;
};
struct MenuTrack {
  std::vector<MenuItemState> items;  // as they were when the menu opened
  UINT flags;
  int x, y;
  HWND owner;
  std::optional<UINT> chosen;  // what reached the owner, if anything
};
/// Every TrackPopupMenuEx call since the reset, in order.
std::vector<MenuTrack> MenuTracks();

}  // namespace sim
