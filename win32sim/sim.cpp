// Reset of the whole simulated machine.
#include "win32sim/sim.h"

namespace sim {

void Reset() {
  ResetUser();
  ResetKernel();
}

}  // namespace sim
