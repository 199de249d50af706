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
  const Locked<KernelSide> kernel = LockKernel();
  const bool global = name.compare(0, 7, "Global\\") == 0;
  const std::string bare = ObjectKey(name, 1).substr(global ? 2 : 3);
  for (const auto& [key, object] : kernel->objects.named) {
    if (kernel->objects.objects.at(object).kind != KernelObject::Kind::Event) continue;
    const std::size_t slash = key.find('\\');
    if (key.compare(slash + 1, std::string::npos, bare) == 0 && (!global || key[0] == 'G')) {
      return true;
    }
  }
  return false;
}

void SetEventAccessDenied(bool denied) { LockKernel()->objects.eventAccessDenied = denied; }

void SetEventGrantedAccess(DWORD access) { LockKernel()->objects.eventGrantedAccess = access; }

}  // namespace sim
