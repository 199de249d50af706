// Code page 1252 in both directions.
#include "win32sim/code_page.h"

namespace sim::detail {
namespace {

/// The characters of bytes 0x80-0x9F; 0 where the page defines none.
constexpr char16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

std::string ToAnsi(const std::u16string& wide) {
  std::string text;
  text.reserve(wide.size());
  for (const char16_t unit : wide) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
      text += static_cast<char>(unit);
      continue;
    }
    char mapped = '?';
    for (int i = 0; i < 32; ++i) {
      if (kHigh[i] != 0 && kHigh[i] == unit) mapped = static_cast<char>(0x80 + i);
    }
    text += mapped;
  }
  return text;
}

std::u16string FromAnsi(const std::string& ansi) {
  std::u16string wide;
  wide.reserve(ansi.size());
  for (const char byte : ansi) {
    const auto unit = static_cast<unsigned char>(byte);
    const char16_t high = unit >= 0x80 && unit < 0xA0 ? kHigh[unit - 0x80] : 0;
    wide += high != 0 ? high : static_cast<char16_t>(unit);
  }
  return wide;
}

}  // namespace sim::detail
