// The simulated registry (advapi32): keys and values below HKEY_LOCAL_MACHINE, names without
// regard to letter case, values stored exactly as given.
#include <cstring>

#include "win32sim/kernel_side.h"

namespace sim::detail {

namespace {

const uintptr_t kLocalMachine = reinterpret_cast<uintptr_t>(HKEY_LOCAL_MACHINE);

// The lower-case path of an open key ("" for HKEY_LOCAL_MACHINE), or false for a bad handle.
bool KeyPath(const KernelSide& kernel, HKEY key, std::string* path) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(key);
  if (value == kLocalMachine) {
    path->clear();
    return true;
  }
  const auto it = kernel.registry.handles.find(value);
  if (it == kernel.registry.handles.end()) return false;
  *path = it->second;
  return true;
}

std::string JoinPath(const std::string& base, const std::string& name) {
  return base.empty() ? name : base + "\\" + name;
}

}  // namespace

}  // namespace sim::detail

using namespace sim::detail;

// ---- Registry ----------------------------------------------------------------------------------

LONG WINAPI RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  Locked<KernelSide> kernel = LockKernel();
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  std::string path;
  if (!KeyPath(*kernel, key, &path)) return ERROR_INVALID_HANDLE;
  if (subKey == nullptr || subKey[0] == '\0') {
    *result = key;  // the same key, as the platform does
    return ERROR_SUCCESS;
  }
  if (kernel->registry.denied) return ERROR_ACCESS_DENIED;
  const std::string text = subKey;
  if (text.front() == '\\') return ERROR_BAD_PATHNAME;
  // Create each missing key along the path, keeping the spelling of the first creation.
  std::string lowerPath = path;
  std::string shownPath = kernel->registry.keys[path].path;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\\', start);
    if (end == std::string::npos) end = text.size();
    const std::string name = text.substr(start, end - start);
    if (name.empty()) {
      if (end == text.size()) break;  // a trailing backslash
      return ERROR_BAD_PATHNAME;
    }
    lowerPath = JoinPath(lowerPath, Lower(name));
    shownPath = JoinPath(shownPath, name);
    RegistryKey& data = kernel->registry.keys[lowerPath];
    if (data.path.empty()) data.path = shownPath;
    shownPath = data.path;
    start = end + 1;
  }
  const uintptr_t handle = NewHandleValue();
  kernel->registry.handles[handle] = lowerPath;
  *result = reinterpret_cast<HKEY>(handle);
  return ERROR_SUCCESS;
}

LONG WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD /*reserved*/, DWORD type,
                           const BYTE* data, DWORD dataSize) {
  Locked<KernelSide> kernel = LockKernel();
  std::string path;
  if (!KeyPath(*kernel, key, &path)) return ERROR_INVALID_HANDLE;
  if (data == nullptr && dataSize != 0) return ERROR_NOACCESS;
  if (kernel->registry.valueWritesDenied) return ERROR_ACCESS_DENIED;
  const std::string name = valueName != nullptr ? valueName : "";
  sim::RegistryValue value{
      type, data != nullptr ? std::vector<BYTE>(data, data + dataSize) : std::vector<BYTE>()};
  const auto found = kernel->registry.keys.find(path);
  if (found == kernel->registry.keys.end()) return ERROR_KEY_DELETED;
  auto& values = found->second.values;
  auto it = values.find(Lower(name));
  if (it != values.end()) {
    it->second.second = value;  // the value keeps the spelling of its first name
  } else {
    values[Lower(name)] = {name, value};
  }
  return ERROR_SUCCESS;
}

LONG WINAPI RegCloseKey(HKEY key) {
  Locked<KernelSide> kernel = LockKernel();
  const uintptr_t value = reinterpret_cast<uintptr_t>(key);
  if (value == kLocalMachine) return ERROR_SUCCESS;
  if (kernel->registry.handles.erase(value) == 0) return ERROR_INVALID_HANDLE;
  return ERROR_SUCCESS;
}

LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD /*reserved*/, LPDWORD type,
                             LPBYTE data, LPDWORD dataSize) {
  Locked<KernelSide> kernel = LockKernel();
  std::string path;
  if (!KeyPath(*kernel, key, &path)) return ERROR_INVALID_HANDLE;
  const auto found = kernel->registry.keys.find(path);
  if (found == kernel->registry.keys.end()) return ERROR_KEY_DELETED;
  const auto value = found->second.values.find(Lower(valueName != nullptr ? valueName : ""));
  if (value == found->second.values.end()) return ERROR_FILE_NOT_FOUND;
  const sim::RegistryValue& stored = value->second.second;
  if (type != nullptr) *type = stored.type;
  if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
  if (dataSize == nullptr) return ERROR_SUCCESS;
  const DWORD room = *dataSize;
  *dataSize = static_cast<DWORD>(stored.data.size());
  if (data == nullptr) return ERROR_SUCCESS;
  if (room < stored.data.size()) return ERROR_MORE_DATA;
  if (!stored.data.empty()) std::memcpy(data, stored.data.data(), stored.data.size());
  return ERROR_SUCCESS;
}

LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  Locked<KernelSide> kernel = LockKernel();
  std::string path;
  if (!KeyPath(*kernel, key, &path)) return ERROR_INVALID_HANDLE;
  if (subKey == nullptr || subKey[0] == '\0') return ERROR_INVALID_PARAMETER;
  const std::string target = JoinPath(path, Lower(subKey));
  if (kernel->registry.keys.count(target) == 0) return ERROR_FILE_NOT_FOUND;
  const std::string below = target + "\\";
  for (const auto& [other, data] : kernel->registry.keys) {
    if (other.compare(0, below.size(), below) == 0) return ERROR_ACCESS_DENIED;  // has subkeys
  }
  kernel->registry.keys.erase(target);
  return ERROR_SUCCESS;
}
