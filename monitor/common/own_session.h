// Where this process runs: the Windows it runs on, its session and whether a person can see its
// window station. Both the monitor service (which tells its companions) and the companion (which
// compares) ask.
#pragma once

#include <optional>

#include "win32/win32.h"

/// This process's session id, or nothing where the platform has no call to tell it (Windows NT
/// 4.0 lacks ProcessIdToSessionId, so the call is looked up rather than imported).
std::optional<DWORD> OwnSessionId();

/// Whether this process's window station is visible (WSF_VISIBLE): false for a service that is
/// not interactive. When the platform cannot tell, the station is taken as visible.
bool OwnWindowStationVisible();

/// The major version of the Windows NT family that this process runs on (4: Windows NT 4.0; 5:
/// Windows 2000, XP and Server 2003; 6 and up: Windows Vista and later), or 0 on the Windows
/// 95/98 family and where the platform does not tell.
DWORD NtMajorVersion();

/// Whether services run in a session of their own that no user sees (session 0 on Windows Vista
/// and later): there no one sees a service's window, whatever its type.
bool ServicesHaveTheirOwnSession();
