// Where this process runs: its session and whether a person can see its window station. Both
// the monitor service (which tells its companions) and the companion (which compares) ask.
#pragma once

#include <optional>

#include "win32/win32.h"

/// This process's session id, or nothing where the platform has no call to tell it (Windows NT
/// 4.0 lacks ProcessIdToSessionId, so the call is looked up rather than imported).
std::optional<DWORD> OwnSessionId();

/// Whether this process's window station is visible (WSF_VISIBLE): false for a service that is
/// not interactive. When the platform cannot tell, the station is taken as visible.
bool OwnWindowStationVisible();
