// The simulated registry (advapi32): keys and values below HKEY_LOCAL_MACHINE, names without
// regard to letter case, values stored exactly as given, the rights of each open key, and the
// 32-bit view of Software that a 32-bit process on 64-bit Windows sees.
#include <cstring>
#include <vector>

#include "win32sim/kernel_side.h"

namespace sim::detail {

namespace {

const uintptr_t kLocalMachine = reinterpret_cast<uintptr_t>(HKEY_LOCAL_MACHINE);

// The flags that pick a view; they are not rights and a handle does not keep them.
constexpr DWORD kViewFlags = KEY_WOW64_64KEY | KEY_WOW64_32KEY;

// The open key behind a handle (HKEY_LOCAL_MACHINE: the root with every right), or false for a
// bad handle.
bool OpenKey(const KernelSide& kernel, HKEY key, RegistryHandle* open) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(key);
  if (value == kLocalMachine) {
    *open = RegistryHandle{"", KEY_ALL_ACCESS};
    return true;
  }
  const auto it = kernel.registry.handles.find(value);
  if (it == kernel.registry.handles.end()) return false;
  *open = it->second;
  return true;
}

std::string JoinPath(const std::string& base, const std::string& name) {
  return base.empty() ? name : base + "\\" + name;
}

// The names of the key at `base` (as first spelled) followed by those of subKey. A subKey that
// begins with a backslash or holds an empty name is refused; a trailing backslash is allowed.
LONG KeyNames(const KernelSide& kernel, const std::string& base, const char* subKey,
              std::vector<std::string>* names) {
  names->clear();
  const auto found = kernel.registry.keys.find(base);
  if (found == kernel.registry.keys.end()) return ERROR_KEY_DELETED;
  const auto split = [names](const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\\', start);
      if (end == std::string::npos) end = text.size();
      const std::string name = text.substr(start, end - start);
      if (name.empty()) return false;
      names->push_back(name);
      start = end + 1;
    }
    return true;
  };
  split(found->second.path);
  const std::string text = subKey != nullptr ? subKey : "";
  if (!text.empty() && text.front() == '\\') return ERROR_BAD_PATHNAME;
  if (!split(text)) return ERROR_BAD_PATHNAME;
  return ERROR_SUCCESS;
}

// A 32-bit process on 64-bit Windows that does not ask for the 64-bit view finds the keys below
// Software in Software\Wow6432Node (every key there counts as redirected: the few keys Windows
// shares between the views are not modelled).
void RedirectToView(const KernelSide& kernel, DWORD desired, std::vector<std::string>* names) {
  if (!kernel.registry.wow64 || (desired & KEY_WOW64_64KEY) != 0) return;
  if (names->size() < 2 || Lower((*names)[0]) != "software" ||
      Lower((*names)[1]) == "wow6432node") {
    return;
  }
  names->insert(names->begin() + 1, "Wow6432Node");
}

std::string LowerPath(const std::vector<std::string>& names, size_t count) {
  std::string path;
  for (size_t i = 0; i < count && i < names.size(); ++i) path = JoinPath(path, Lower(names[i]));
  return path;
}

// Whether the key at this lower-case path grants only reading: every key for a user without
// administrator rights (sim::SetRegistryDenied, or a caller whose token is not in
// Administrators), and the keys a test made read-only with those below them.
bool ReadOnly(const KernelSide& kernel, const std::string& path) {
  if (kernel.registry.denied || !EffectiveToken(kernel)->identity.administrator) return true;
  for (const std::string& key : kernel.registry.readOnlyKeys) {
    if (path == key || path.compare(0, key.size() + 1, key + "\\") == 0) return true;
  }
  return false;
}

// Creates (create) or opens the key, checks the rights asked for and hands out a handle.
LONG OpenOrCreateKey(KernelSide& kernel, HKEY key, const char* subKey, REGSAM desired, bool create,
                     PHKEY result, LPDWORD disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  RegistryHandle base;
  if (!OpenKey(kernel, key, &base)) return ERROR_INVALID_HANDLE;
  std::vector<std::string> names;
  const LONG named = KeyNames(kernel, base.path, subKey, &names);
  if (named != ERROR_SUCCESS) return named;
  RedirectToView(kernel, desired, &names);
  const DWORD rights = desired & ~kViewFlags;
  const std::string path = LowerPath(names, names.size());
  const bool existed = kernel.registry.keys.count(path) != 0;
  if (!existed && !create) return ERROR_FILE_NOT_FOUND;
  if (ReadOnly(kernel, path) && (rights & ~static_cast<DWORD>(KEY_READ)) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  if (!existed) {
    // Each missing key along the path is created, keeping the spelling of existing ones; a
    // key below one that grants only reading cannot be created.
    for (size_t i = 1; i <= names.size(); ++i) {
      const std::string partial = LowerPath(names, i);
      if (kernel.registry.keys.count(partial) != 0) continue;
      if (ReadOnly(kernel, LowerPath(names, i - 1))) return ERROR_ACCESS_DENIED;
    }
    std::string shown;
    for (size_t i = 1; i <= names.size(); ++i) {
      RegistryKey& data = kernel.registry.keys[LowerPath(names, i)];
      if (data.path.empty()) data.path = JoinPath(shown, names[i - 1]);
      shown = data.path;
    }
  }
  if (disposition != nullptr)
    *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  const uintptr_t handle = NewHandleValue();
  kernel.registry.handles[handle] = RegistryHandle{path, rights};
  *result = reinterpret_cast<HKEY>(handle);
  return ERROR_SUCCESS;
}

// OpenOrCreateKey, recorded with the key's path as asked for.
LONG OpenOrCreate(KernelSide& kernel, HKEY key, const char* subKey, REGSAM desired, bool create,
                  PHKEY result, LPDWORD disposition) {
  const LONG answer = OpenOrCreateKey(kernel, key, subKey, desired, create, result, disposition);
  std::string path;
  RegistryHandle base;
  if (OpenKey(kernel, key, &base)) {
    const auto found = kernel.registry.keys.find(base.path);
    if (found != kernel.registry.keys.end()) path = found->second.path;
  }
  if (subKey != nullptr && subKey[0] != '\0') path = JoinPath(path, subKey);
  kernel.registry.opens.push_back({path, desired, answer});
  return answer;
}

}  // namespace

}  // namespace sim::detail

using namespace sim::detail;

// ---- Registry ----------------------------------------------------------------------------------

LONG WINAPI RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  Locked<KernelSide> kernel = LockKernel();
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  RegistryHandle base;
  if (!OpenKey(*kernel, key, &base)) return ERROR_INVALID_HANDLE;
  if (subKey == nullptr || subKey[0] == '\0') {
    *result = key;  // the same key, as the platform does
    return ERROR_SUCCESS;
  }
  return OpenOrCreate(*kernel, key, subKey, KEY_ALL_ACCESS, true, result, nullptr);
}

LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                            REGSAM desired, LPSECURITY_ATTRIBUTES security, PHKEY result,
                            LPDWORD disposition) {
  Locked<KernelSide> kernel = LockKernel();
  if (reserved != 0 || options != REG_OPTION_NON_VOLATILE || keyClass != nullptr ||
      security != nullptr || subKey == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  return OpenOrCreate(*kernel, key, subKey, desired, true, result, disposition);
}

LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
  Locked<KernelSide> kernel = LockKernel();
  if (options != 0) return ERROR_INVALID_PARAMETER;
  return OpenOrCreate(*kernel, key, subKey, desired, false, result, nullptr);
}

LONG WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD /*reserved*/, DWORD type,
                           const BYTE* data, DWORD dataSize) {
  Locked<KernelSide> kernel = LockKernel();
  RegistryHandle open;
  if (!OpenKey(*kernel, key, &open)) return ERROR_INVALID_HANDLE;
  if ((open.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if (data == nullptr && dataSize != 0) return ERROR_NOACCESS;
  if (kernel->registry.valueWritesDenied) return ERROR_ACCESS_DENIED;
  const std::string name = valueName != nullptr ? valueName : "";
  sim::RegistryValue value{
      type, data != nullptr ? std::vector<BYTE>(data, data + dataSize) : std::vector<BYTE>()};
  const auto found = kernel->registry.keys.find(open.path);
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

LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR valueName) {
  Locked<KernelSide> kernel = LockKernel();
  RegistryHandle open;
  if (!OpenKey(*kernel, key, &open)) return ERROR_INVALID_HANDLE;
  if ((open.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  const auto found = kernel->registry.keys.find(open.path);
  if (found == kernel->registry.keys.end()) return ERROR_KEY_DELETED;
  if (found->second.values.erase(Lower(valueName != nullptr ? valueName : "")) == 0) {
    return ERROR_FILE_NOT_FOUND;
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
  RegistryHandle open;
  if (!OpenKey(*kernel, key, &open)) return ERROR_INVALID_HANDLE;
  if ((open.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  const auto found = kernel->registry.keys.find(open.path);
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
  RegistryHandle open;
  if (!OpenKey(*kernel, key, &open)) return ERROR_INVALID_HANDLE;
  if (subKey == nullptr || subKey[0] == '\0') return ERROR_INVALID_PARAMETER;
  std::vector<std::string> names;
  const LONG named = KeyNames(*kernel, open.path, subKey, &names);
  if (named != ERROR_SUCCESS) return named;
  RedirectToView(*kernel, 0, &names);
  const std::string target = LowerPath(names, names.size());
  if (kernel->registry.keys.count(target) == 0) return ERROR_FILE_NOT_FOUND;
  if (ReadOnly(*kernel, target)) return ERROR_ACCESS_DENIED;
  const std::string below = target + "\\";
  for (const auto& [other, data] : kernel->registry.keys) {
    if (other.compare(0, below.size(), below) == 0) return ERROR_ACCESS_DENIED;  // has subkeys
  }
  kernel->registry.keys.erase(target);
  return ERROR_SUCCESS;
}
