// Test controls of the simulated named objects, and their state at a fresh boot.
#include "win32sim/kernel_side.h"

namespace sim::detail {

void ResetNamedObjects(KernelSide& kernel) {
  const int nextObject = kernel.objects.nextObject;
  kernel.objects = NamedObjectsState{};
  kernel.objects.nextObject = nextObject;
}

}  // namespace sim::detail

namespace sim {

using namespace detail;

bool EventExists(const std::string& name) {
  return LockKernel()->objects.namedEvents.count(name) != 0;
}

void SetEventAccessDenied(bool denied) { LockKernel()->objects.eventAccessDenied = denied; }

void SetEventGrantedAccess(DWORD access) { LockKernel()->objects.eventGrantedAccess = access; }

}  // namespace sim
