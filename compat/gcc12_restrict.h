// Silences GCC 12's false -Wrestrict warnings about std::string, one statement at a time.
//
// GCC 12 at -O2 and above inlines std::string's own copy into a statement that builds a string
// from a literal, assigning one (`s = "\n"`) or putting one in front (`"a" + text`), and then
// warns that memcpy's source and destination may overlap, with sizes and offsets beyond any
// object (9223372036854775810 bytes at offset -3). They never overlap: these are the compiler's
// bugs 105329 and 105651, which GCC 13 no longer shows. Put only the statement that draws the
// warning between the two macros:
//
//   CASTWICK_GCC12_RESTRICT_BEGIN
//   line.ending = "\n";
//   CASTWICK_GCC12_RESTRICT_END
//
// On every other compiler they expand to nothing. Remove them, and this file, when the build no
// longer uses GCC 12.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#define CASTWICK_GCC12_RESTRICT_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wrestrict\"")
#define CASTWICK_GCC12_RESTRICT_END _Pragma("GCC diagnostic pop")
#else
#define CASTWICK_GCC12_RESTRICT_BEGIN
#define CASTWICK_GCC12_RESTRICT_END
#endif
