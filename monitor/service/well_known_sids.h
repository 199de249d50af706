// The binary forms of the well-known SIDs the monitor compares, as Microsoft documents them
// (revision 1, the count of sub-authorities, a 48-bit big-endian authority, little-endian
// sub-authorities), so that no string conversion is needed and Windows NT 4.0 compares them too.
#pragma once

#include <cstddef>
#include <cstring>

/// LocalSystem, S-1-5-18.
inline constexpr unsigned char kLocalSystemSid[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
/// BUILTIN\Administrators, S-1-5-32-544.
inline constexpr unsigned char kAdministratorsSid[] = {1,  2, 0, 0, 0,    0, 0, 5,
                                                       32, 0, 0, 0, 0x20, 2, 0, 0};

/// True when the `size` bytes at `sid` are exactly `form`.
template <std::size_t N>
bool SidBytesAre(const void* sid, std::size_t size, const unsigned char (&form)[N]) {
  return sid != nullptr && size == N && std::memcmp(sid, form, N) == 0;
}
