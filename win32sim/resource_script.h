// Reader of the program's resource script (.rc): the dialog templates, menus, icons and string
// table that the simulated machine builds windows and menus from, so that the Linux build uses
// the very resources the Windows build compiles.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "win32sim/sim_user.h"

namespace sim::detail {

/// Everything the simulated machine takes from a resource script.
struct ResourceScript {
  std::vector<DialogTemplate> dialogs;
  std::map<int, std::vector<MenuItemTemplate>> menus;
  std::map<int, std::string> icons;  ///< icon group id -> file named by the script
  std::map<UINT, std::string> strings;
};

/// Reads a quoted #include "name" of the script: the file's text, or nothing when missing.
using IncludeReader = std::function<std::optional<std::string>(const std::string& name)>;

/// Parses script text. Understood: #include "file" (its #define lines give names to numbers),
/// #include <...> (ignored; the Win32 style names are known), #define NAME value, comments,
/// LANGUAGE, ICON, DIALOG and DIALOGEX (STYLE, EXSTYLE, CAPTION, FONT, CLASS, MENU; controls
/// only as CONTROL statements), MENU (POPUP, MENUITEM, SEPARATOR, GRAYED, INACTIVE) and
/// STRINGTABLE; other resource kinds are skipped. Numbers are expressions of numbers and names
/// joined by | or +, each optionally after NOT. As the resource compiler does, a dialog without
/// STYLE gets WS_POPUP | WS_BORDER | WS_SYSMENU, CAPTION adds WS_CAPTION, FONT adds DS_SETFONT,
/// and a CONTROL's style includes WS_CHILD | WS_VISIBLE. Control ids are 16-bit (-1 = 65535).
/// Strings take "" for a quote and the escapes \n \r \t \\ \". Answers false with a message
/// naming the line when the script is malformed or uses something not understood.
bool ParseResourceScript(const std::string& text, const IncludeReader& readInclude,
                         ResourceScript& out, std::string& error);

/// The program's own resources, read once from the script the build names; on a parse error
/// they are empty and ProgramResourceError() tells why.
const ResourceScript& ProgramResources();
const std::string& ProgramResourceError();

}  // namespace sim::detail
