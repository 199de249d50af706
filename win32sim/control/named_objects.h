// Test controls of the simulated named objects (events).
#pragma once

#include <string>

#include "win32sim/win32sim.h"

namespace sim {

/// Whether a named event exists now (some process holds a handle to it), in any session's
/// namespace ("Global\\X": in the global one).
bool EventExists(const std::string& name);
/// true: OpenEventA on an existing event fails with ERROR_ACCESS_DENIED.
void SetEventAccessDenied(bool denied);
/// The access rights that the events' security grants to OpenEventA (every right after a
/// reset): asking for any other right fails with ERROR_ACCESS_DENIED.
void SetEventGrantedAccess(DWORD access);

}  // namespace sim
