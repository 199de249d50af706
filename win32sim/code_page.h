// The simulated machine's ANSI code page, 1252, between its 8-bit texts and UTF-16.
#pragma once

#include <string>

namespace sim::detail {

/// The ANSI text of a UTF-16 code unit sequence in code page 1252: ASCII and Latin-1 as they
/// are, the 27 other characters of the page by its table, anything else '?' (as
/// WideCharToMultiByte does with its default character).
std::string ToAnsi(const std::u16string& wide);
/// The UTF-16 text of an ANSI text in code page 1252; the five bytes the page leaves undefined
/// stand for themselves, as MultiByteToWideChar maps them.
std::u16string FromAnsi(const std::string& ansi);

}  // namespace sim::detail
