// Reader of a resource script (.rc): the dialog templates, menus, icons and string table that the
// simulated machine builds windows and menus from, so that a program on Linux uses the very
// resources its Windows build compiles. Which script is the program's is the tests' choice
// (sim::LoadProgramResources).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "win32sim/control/resources_and_menus.h"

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
/// #include <...> (ignored: the Win32 names of styles, system commands and dialog ids are known,
/// with the numbers of win32sim's own macros), #define NAME value, comments, LANGUAGE, ICON,
/// DIALOG and DIALOGEX (STYLE, EXSTYLE, CAPTION, FONT, CLASS, MENU; controls only as CONTROL
/// statements), MENU (POPUP, MENUITEM, SEPARATOR, GRAYED, INACTIVE) and STRINGTABLE; other
/// resource kinds are skipped. Numbers are expressions of numbers and names joined by | or +,
/// each optionally after NOT. As the resource compiler does, a dialog without STYLE gets
/// WS_POPUP | WS_BORDER | WS_SYSMENU, CAPTION adds WS_CAPTION, FONT adds DS_SETFONT, and a
/// CONTROL's style includes WS_CHILD | WS_VISIBLE. Control ids are 16-bit (-1 = 65535).
/// Strings take "" for a quote and the escapes \n \r \t \\ \". Answers false with a message
/// naming the line when the script is malformed or uses something not understood.
bool ParseResourceScript(const std::string& text, const IncludeReader& readInclude,
                         ResourceScript& out, std::string& error);

/// Reads and parses a resource script file (a host path; its quoted #include files are read
/// from its directory). Null with *error saying why when it cannot be read or parsed. Each file
/// is read once per process and the result shared.
std::shared_ptr<const ResourceScript> ReadResourceScriptFile(const std::string& scriptPath,
                                                           std::string* error);

}  // namespace sim::detail
