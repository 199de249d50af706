// Who may change the program's directory: the service runs the program there as the local
// system account and every user's logon starts it, so a directory that users who are not
// administrators may write to would let them replace what both run.
#pragma once

#include <cstddef>

#include "win32/win32.h"

/// Looks at the access list of `directory` for a group of users who are not administrators that
/// may change it: an allowing entry that applies to the directory itself (not inherit-only) and
/// grants a right to write to it, delete in it or from it, or change its permissions or owner, to
/// Everyone, Authenticated Users, Users, Interactive, Guests or Anonymous Logon. Explicit users
/// and other groups are not judged: they may be administrators. A directory without an access
/// list (everyone may do everything) counts for Everyone. Answers ERROR_SUCCESS with the
/// group's name in `group` (empty when there is none), or the error of GetNamedSecurityInfoA
/// (then `group` is empty: nothing could be told).
DWORD FindDirectoryWritersWhoAreNotAdministrators(const char* directory, char* group,
                                                  std::size_t groupSize);
