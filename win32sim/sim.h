// Control of the simulated machine for tests: reset it, configure it, read what a person or
// the service control manager would observe. Tests include this; product code never does.
#pragma once

#include "win32sim/sim_kernel.h"
#include "win32sim/sim_user.h"

namespace sim {

/// Puts the whole simulated machine back to a freshly booted state.
void Reset();

}  // namespace sim
