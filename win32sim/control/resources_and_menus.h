// Test controls of the simulated resources and menus: the program's compiled resources, the
// icons and menus made from them, and what a person picks from a pop-up menu.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "win32sim/win32sim.h"

namespace sim {

// ---- The program's resources ----------------------------------------------------------------
// As the resource compiler wrote them. Texts are in the ANSI code page; a resource or class that
// a template names by number appears as "#<number>" where a text is expected.

/// One control of a dialog template (DLGITEMTEMPLATE or DLGITEMTEMPLATEEX).
struct ControlTemplate {
  int id;  ///< 16-bit in a DLGTEMPLATE (-1 is 65535), 32-bit in a DLGTEMPLATEEX
  /// A predefined class given by number under its registered name ("Button", "Edit", "Static",
  /// "ListBox", "ScrollBar", "ComboBox"); a class given by name as written ("LISTBOX": windres
  /// writes the names of CONTROL statements in upper case).
  std::string className;
  std::string text;
  DWORD style;
  DWORD exStyle;
  int x, y, cx, cy;
  DWORD helpId;  ///< DLGITEMTEMPLATEEX only
};
struct DialogTemplate {
  int id;
  bool extended;  ///< a DLGTEMPLATEEX (DIALOGEX); otherwise a DLGTEMPLATE (DIALOG)
  DWORD style;    ///< as compiled: the compiler's default styles included
  DWORD exStyle;
  int x, y, cx, cy;
  std::string menu;         ///< the dialog's menu, "" for none
  std::string windowClass;  ///< "" for the dialog class
  std::string caption;
  int fontSize;  ///< font fields only with DS_SETFONT in the style
  std::string fontName;
  int fontWeight;  ///< DLGTEMPLATEEX only
  bool fontItalic;
  int fontCharset;
  DWORD helpId;  ///< DLGTEMPLATEEX only
  std::vector<ControlTemplate> controls;
};
struct MenuItemTemplate {
  bool separator;
  UINT id;  ///< 0 for a pop-up of a MENU template (only MENUEX gives pop-ups ids)
  std::string text;
  std::vector<MenuItemTemplate> popup;  // the items of a pop-up ("POPUP")
  bool isPopup;
  /// The item's MF_ option bits as compiled (MF_GRAYED, MF_DISABLED, MF_CHECKED, breaks...),
  /// without the template's own MF_POPUP and MF_END; for MENUEX its MFT_ type and MFS_ state,
  /// whose bits do not overlap.
  UINT flags;
  DWORD helpId;  ///< MENUEX pop-ups only
};

/// Gives the program the resources of a compiled resource file (a host path, the 32-bit .res
/// that windres -O res writes), as the linker puts them into the program. Answers "" or why
/// the file could not be read (the program then has no resources). A reset takes the resources
/// away again.
std::string LoadProgramResources(const std::string& resPath);
/// Why the program's resource file could not be read, "" when it was.
std::string ProgramResourcesError();
std::optional<DialogTemplate> FindDialogTemplate(int id);
/// The top-level items of menu resource id.
std::optional<std::vector<MenuItemTemplate>> FindMenuTemplate(int id);
std::vector<int> IconResourceIds();

// ---- Icons and menus made from them ---------------------------------------------------------

/// The resource id an icon was loaded from, or -1 for an unknown or destroyed icon.
int IconResourceId(HICON icon);
/// The width and height of the group's image an icon was made from; (0, 0) for an unknown or
/// destroyed icon.
std::pair<int, int> IconImageSize(HICON icon);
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
  std::optional<UINT> chosen;    // what reached the owner, if anything
  bool ownerForeground = false;  // the owner was the foreground window when the menu opened
  bool nullPostedAfter = false;  // WM_NULL was posted to the owner after the menu, before the next
};
/// Every TrackPopupMenuEx call since the reset, in order.
std::vector<MenuTrack> MenuTracks();

}  // namespace sim
