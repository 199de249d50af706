// Reader of a compiled resource file (.res, the 32-bit form the resource compiler writes with
// windres -O res): the dialog templates, menus, icons and string table that the simulated machine
// builds windows and menus from, so that a program on Linux uses the very bytes its Windows build
// links in. Which file is the program's is the tests' choice (sim::LoadProgramResources).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "win32sim/control/resources_and_menus.h"

namespace sim::detail {

/// One image of an icon group (a RESDIR entry of RT_GROUP_ICON with its RT_ICON resource).
struct IconImage {
  int iconId;  ///< the RT_ICON resource holding the image
  int width;   ///< in pixels (an entry's 0 means 256)
  int height;
  int colorCount;  ///< 0 for 256 colours or more
  int planes;
  int bitCount;
  DWORD bytes;  ///< size of the RT_ICON resource
};

/// Everything the simulated machine takes from a program's compiled resources.
struct ProgramResources {
  std::vector<DialogTemplate> dialogs;
  std::map<int, std::vector<MenuItemTemplate>> menus;
  std::map<int, std::vector<IconImage>> icons;  ///< icon group id -> its images, in order
  std::map<UINT, std::string> strings;          ///< string table; empty strings are absent
};

/// Parses the bytes of a compiled resource file. Read: RT_DIALOG (DLGTEMPLATE and
/// DLGTEMPLATEEX), RT_MENU (MENU and MENUEX templates), RT_GROUP_ICON with the RT_ICON
/// resources its entries name, RT_STRING; other types are checked only as records and skipped.
/// Texts are converted from UTF-16 to the simulated machine's ANSI code page, 1252 (a character
/// it lacks becomes '?'). Every read is bounds-checked: answers false with a message naming the
/// resource and the byte offset when the file is truncated or malformed, when a dialog, menu,
/// icon group or string block is named by text (the simulated machine loads resources by
/// number), or when a resource of those types is present twice (in two languages, say).
/// A file that ends on a record boundary is read as the resources it holds.
bool ParseResourceFile(std::span<const unsigned char> bytes, ProgramResources& out,
                       std::string& error);

/// Reads and parses a compiled resource file (a host path). Null with *error saying why when it
/// cannot be read or parsed. Each file is read once per process and the result shared.
std::shared_ptr<const ProgramResources> ReadResourceFile(const std::string& path,
                                                         std::string* error);

}  // namespace sim::detail
