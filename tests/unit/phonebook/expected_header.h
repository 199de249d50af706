// The new phone book file's 18 header lines, written out apart from the program's own copy.
#pragma once

#include <string>

inline const char* const EXPECTED_HEADER_LINES[18] = {
    "# This file contains fax number entries for use with the Castwick client.  You",
    "# can add or remove strings from this file with a text editor if needed.",
    "#",
    "# Create entries of the form:",
    "#",
    "# Name [tab] Fax Number [tab] Company",
    "# Example:  Dunmore, Iris [tab] 555-1212 [tab] Harbor View Diner",
    "#",
    "# Please DO NOT include any numeric values in the description section.  Doing so",
    "# may throw off the parsing of such an entry.  Separate each field with a tab",
    "# character.",
    "#",
    "# Each client on your network can be configured to use this same fax phonebook",
    "# by specifying a UNC path to this file in each client's MERIDOC.INI file.  That",
    "# way all workstations on your network can share a common fax number file.",
    "#",
    "# Lines beginning with # are considered comments.",
    "",
};

/// The header with each line ended by `lineEnd`.
inline std::string ExpectedHeader(const char* lineEnd) {
  std::string header;
  for (const char* line : EXPECTED_HEADER_LINES) header.append(line).append(lineEnd);
  return header;
}
