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
  bool operator==(const RegistryValue&) const = default;
};
/// Whether the key exists (path below HKEY_LOCAL_MACHINE, any letter case).
bool RegistryKeyExists(const std::string& keyPath);
std::optional<RegistryValue> GetRegistryValue(const std::string& keyPath,
                                              const std::string& valueName);
/// One creation or open of a key (RegCreateKeyA, RegCreateKeyExA, RegOpenKeyExA).
struct KeyOpen {
  std::string path;   ///< the key's path below HKEY_LOCAL_MACHINE as asked for, before any view
  DWORD desired = 0;  ///< the rights and view flags asked for (RegCreateKeyA: KEY_ALL_ACCESS)
  LONG result = 0;    ///< what the call answered
};
/// Every creation or open of a key since the reset, in order.
std::vector<KeyOpen> RegistryOpens();
/// true: a user without administrator rights (as is a caller whose token is not in
/// Administrators): every key grants reading only (KEY_READ), so
/// RegCreateKeyA, and RegCreateKeyExA or RegOpenKeyExA asking for any other right, fail with
/// ERROR_ACCESS_DENIED, and so does creating or deleting a key.
void SetRegistryDenied(bool denied);
/// true: the key at keyPath (which need not exist yet) and the keys below it grant reading only,
/// as a key whose security an administrator tightened; false: undoes it.
void SetRegistryKeyReadOnly(const std::string& keyPath, bool readOnly);
/// true: the program is a 32-bit process on 64-bit Windows: keys below Software that it opens
/// or creates without KEY_WOW64_64KEY are those below Software\Wow6432Node.
void SetWow64Process(bool wow64);
/// true: RegSetValueExA fails with ERROR_ACCESS_DENIED (keys can still be created and opened).
void SetRegistryValueWritesDenied(bool denied);

}  // namespace sim
