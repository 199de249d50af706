// Test controls of the simulated registry (HKEY_LOCAL_MACHINE only).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win32sim/win32sim.h"

namespace sim {

struct RegistryValue {
  DWORD type;
  std::vector<BYTE> data;
};
/// Whether the key exists (path below HKEY_LOCAL_MACHINE, any letter case).
bool RegistryKeyExists(const std::string& keyPath);
std::optional<RegistryValue> GetRegistryValue(const std::string& keyPath,
                                              const std::string& valueName);
/// true: RegCreateKeyA fails with ERROR_ACCESS_DENIED, as for a user without administrator
/// rights.
void SetRegistryDenied(bool denied);
/// true: RegSetValueExA fails with ERROR_ACCESS_DENIED (keys can still be created and opened).
void SetRegistryValueWritesDenied(bool denied);

}  // namespace sim
