// Test control of the whole simulated machine: a fresh boot.
#include "win32sim/kernel_side.h"
#include "win32sim/sim.h"
#include "win32sim/user_side.h"

namespace sim {

void Reset() {
  using namespace detail;
  {
    Locked<UserSide> user = LockUser();
    ResetMessages(*user);
    ResetWindows(*user);
    ResetResources(*user);
    ResetNotificationArea(*user);
    user.Changed();
  }
  Locked<KernelSide> kernel = LockKernel();
  ResetKernelSide(*kernel);
  kernel.Changed();
}

}  // namespace sim
