// Test controls of the simulated registry, and the registry at a fresh boot.
#include "win32sim/kernel_side.h"

namespace sim::detail {

void ResetRegistry(KernelSide& kernel) {
  kernel.registry = RegistryState{};
  kernel.registry.keys[""] = RegistryKey{};
}

}  // namespace sim::detail

namespace sim {

using namespace detail;

bool RegistryKeyExists(const std::string& keyPath) {
  return LockKernel()->registry.keys.count(Lower(keyPath)) != 0;
}

std::optional<RegistryValue> GetRegistryValue(const std::string& keyPath,
                                              const std::string& valueName) {
  const Locked<KernelSide> kernel = LockKernel();
  const auto key = kernel->registry.keys.find(Lower(keyPath));
  if (key == kernel->registry.keys.end()) return std::nullopt;
  const auto value = key->second.values.find(Lower(valueName));
  if (value == key->second.values.end()) return std::nullopt;
  return value->second.second;
}

void SetRegistryDenied(bool denied) { LockKernel()->registry.denied = denied; }

void SetRegistryKeyReadOnly(const std::string& keyPath, bool readOnly) {
  Locked<KernelSide> kernel = LockKernel();
  if (readOnly) {
    kernel->registry.readOnlyKeys.insert(Lower(keyPath));
  } else {
    kernel->registry.readOnlyKeys.erase(Lower(keyPath));
  }
}

std::vector<KeyOpen> RegistryOpens() { return LockKernel()->registry.opens; }

void SetWow64Process(bool wow64) { LockKernel()->registry.wow64 = wow64; }

void SetRegistryValueWritesDenied(bool denied) {
  LockKernel()->registry.valueWritesDenied = denied;
}

}  // namespace sim
