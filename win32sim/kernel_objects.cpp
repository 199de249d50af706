// Simulated kernel objects and stores: named events, the registry below HKEY_LOCAL_MACHINE and
// the Application event log.
#include "win32sim/kernel_machine.h"

namespace sim::detail {

namespace {

// Keeps events, registry keys and event log entries as maps in the Machine and serves the matching
// Win32 calls from them. Handles are plain numbers from Machine::NewHandle, and each kind is
// looked up in a map of its own, so a handle of one kind is invalid to the calls of another. An
// event lives by its reference count, with one reference for each open handle and one for each
// engine that holds it. Registry keys and values are found by lower-case name but remember their
// first spelling. The API calls and the test functions take the machine's lock themselves, while
// the helpers in sim::detail expect the caller to hold it.
const uintptr_t kLocalMachine = reinterpret_cast<uintptr_t>(HKEY_LOCAL_MACHINE);

// The lower-case path of an open key ("" for HKEY_LOCAL_MACHINE), or false for a bad handle.
bool KeyPath(const Machine& machine, HKEY key, std::string* path) {
  // The predefined root key has a fixed value and no entry in keyHandles, so it must be recognised
  // before the lookup.
  const uintptr_t value = reinterpret_cast<uintptr_t>(key);
  if (value == kLocalMachine) {
    path->clear();
    return true;
  }
  auto it = machine.keyHandles.find(value);
  if (it == machine.keyHandles.end()) return false;
  *path = it->second;
  return true;
}

// An empty base is the root and adds no separator: "" and "software" give "software", then "app"
// gives "software\app". Paths therefore never gain a leading backslash here.
std::string JoinPath(const std::string& base, const std::string& name) {
  return base.empty() ? name : base + "\\" + name;
}

}  // namespace

// The caller holds the lock and owes one ReleaseEvent for each call. Event names are compared
// exactly, unlike service names and registry keys, which are lower-cased first.
int AcquireNamedEvent(Machine& machine, const std::string& name) {
  auto it = machine.namedEvents.find(name);
  if (it != machine.namedEvents.end()) {
    ++machine.events[it->second].references;
    return it->second;
  }
  const int id = machine.nextEventId++;
  // The first reference belongs to the caller, so it is not counted again after creation.
  machine.events[id] = EventObject{name, 1};
  machine.namedEvents[name] = id;
  machine.changed.notify_all();
  return id;
}

// The caller holds the lock. An id without an object is ignored.
void ReleaseEvent(Machine& machine, int eventId) {
  auto it = machine.events.find(eventId);
  if (it == machine.events.end()) return;
  if (--it->second.references > 0) return;
  // The name has to go before the object, because the string used for the lookup lives in that
  // object. Unnamed events have no entry in namedEvents.
  if (!it->second.name.empty()) machine.namedEvents.erase(it->second.name);
  machine.events.erase(it);
  machine.changed.notify_all();
}

// Puts the stores and their failure switches back to the start state. Handle and event numbering
// is not restarted here.
void ResetObjectsLocked(Machine& machine) {
  machine.kernelHandles.clear();
  machine.events.clear();
  machine.namedEvents.clear();
  machine.eventAccessDenied = false;
  machine.eventGrantedAccess = 0xFFFFFFFF;
  machine.keys.clear();
  // The root key exists from the start, so RegistryKeyExists finds the empty path before a program
  // has created a key.
  machine.keys[""] = RegKeyData{};
  machine.keyHandles.clear();
  machine.registryDenied = false;
  machine.registryValueWritesDenied = false;
  machine.eventSources.clear();
  machine.eventLog.clear();
  machine.eventSourceFails = false;
  machine.eventSourceError = ERROR_ACCESS_DENIED;
}

}  // namespace sim::detail

using namespace sim::detail;

// ---- Named events --------------------------------------------------------------------------

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES /*attributes*/, BOOL /*manualReset*/,
                           BOOL /*initialState*/, LPCSTR name) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  int id = 0;
  bool existed = false;
  if (name != nullptr && name[0] != '\0') {
    // This has to be asked before AcquireNamedEvent, which creates a missing name and would make
    // the answer true every time.
    existed = machine.namedEvents.count(name) != 0;
    id = AcquireNamedEvent(machine, name);
  } else {
    id = machine.nextEventId++;
    machine.events[id] = EventObject{std::string(), 1};
  }
  const uintptr_t handle = machine.NewHandle();
  machine.kernelHandles[handle] = id;
  // The last error is set on success too. A caller learns from ERROR_ALREADY_EXISTS, together with
  // a valid handle, that another holder created the event first.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return reinterpret_cast<HANDLE>(handle);
}

HANDLE WINAPI OpenEventA(DWORD desiredAccess, BOOL /*inheritHandle*/, LPCSTR name) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  if (name == nullptr || name[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto it = machine.namedEvents.find(name);
  // A missing event is reported before access is looked at, so denied access shows up only for an
  // event that exists.
  if (it == machine.namedEvents.end()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // The mask leaves the rights that were asked for but not granted. With 0x1 granted, a request
  // for 0x3 leaves 0x2 and is denied.
  if (machine.eventAccessDenied || (desiredAccess & ~machine.eventGrantedAccess) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The new handle holds a reference of its own, so the event outlives its creator's handle until
  // this one is closed too.
  ++machine.events[it->second].references;
  const uintptr_t handle = machine.NewHandle();
  machine.kernelHandles[handle] = it->second;
  return reinterpret_cast<HANDLE>(handle);
}

BOOL WINAPI CloseHandle(HANDLE object) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  auto it = machine.kernelHandles.find(reinterpret_cast<uintptr_t>(object));
  if (it == machine.kernelHandles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const int id = it->second;
  // The handle goes first, so closing it twice fails with ERROR_INVALID_HANDLE and cannot drop a
  // second reference.
  machine.kernelHandles.erase(it);
  ReleaseEvent(machine, id);
  return TRUE;
}

// ---- Registry ----------------------------------------------------------------------------------

LONG WINAPI RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  std::string path;
  if (!KeyPath(machine, key, &path)) return ERROR_INVALID_HANDLE;
  if (subKey == nullptr || subKey[0] == '\0') {
    *result = key;  // the same key, as the platform does
    return ERROR_SUCCESS;
  }
  // Checked after the empty subkey case, so asking for the key that is already open works even
  // while the registry is denied.
  if (machine.registryDenied) return ERROR_ACCESS_DENIED;
  const std::string text = subKey;
  if (text.front() == '\\') return ERROR_BAD_PATHNAME;
  // Create each missing key along the path, keeping the spelling of the first creation.
  std::string lowerPath = path;
  std::string shownPath = machine.keys[path].path;
  size_t start = 0;
  // The bound includes text.size() so that a trailing backslash is seen as an empty last name.
  // "Software\App\" has 13 characters: after "App" start becomes 13, the name is empty and the
  // loop ends normally.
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
    RegKeyData& data = machine.keys[lowerPath];
    if (data.path.empty()) data.path = shownPath;
    // Later components build on the stored spelling. If "Software" exists, creating "SOFTWARE\New"
    // records "Software\New" under the lookup key "software\new".
    shownPath = data.path;
    start = end + 1;
  }
  // Opening the same path twice gives two handles that are closed independently.
  const uintptr_t handle = machine.NewHandle();
  machine.keyHandles[handle] = lowerPath;
  *result = reinterpret_cast<HKEY>(handle);
  return ERROR_SUCCESS;
}

LONG WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD /*reserved*/, DWORD type,
                           const BYTE* data, DWORD dataSize) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  std::string path;
  if (!KeyPath(machine, key, &path)) return ERROR_INVALID_HANDLE;
  if (data == nullptr && dataSize != 0) return ERROR_NOACCESS;
  if (machine.registryValueWritesDenied) return ERROR_ACCESS_DENIED;
  // A null name and an empty name both mean the key's default value, stored under "".
  const std::string name = valueName != nullptr ? valueName : "";
  // Null data gets this far only with size 0 and is stored as an empty value.
  sim::RegistryValue value{type, data != nullptr ? std::vector<BYTE>(data, data + dataSize)
                                            : std::vector<BYTE>()};
  auto& values = machine.keys[path].values;
  auto it = values.find(Lower(name));
  if (it != values.end()) {
    it->second.second = value;  // the value keeps the spelling of its first name
  } else {
    values[Lower(name)] = {name, value};
  }
  return ERROR_SUCCESS;
}

LONG WINAPI RegCloseKey(HKEY key) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  const uintptr_t value = reinterpret_cast<uintptr_t>(key);
  // The predefined root key cannot be closed and stays usable afterwards.
  if (value == kLocalMachine) return ERROR_SUCCESS;
  if (machine.keyHandles.erase(value) == 0) return ERROR_INVALID_HANDLE;
  return ERROR_SUCCESS;
}

// ---- Application event log ---------------------------------------------------------------------

HANDLE WINAPI RegisterEventSourceA(LPCSTR serverName, LPCSTR sourceName) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  // Just the local machine is simulated, so a named server counts as unreachable.
  if (serverName != nullptr && serverName[0] != '\0') {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  if (sourceName == nullptr || sourceName[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (machine.eventSourceFails) {
    SetLastError(machine.eventSourceError);
    return nullptr;
  }
  const uintptr_t handle = machine.NewHandle();
  machine.eventSources[handle] = sourceName;
  return reinterpret_cast<HANDLE>(handle);
}

BOOL WINAPI ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid,
                         WORD numStrings, DWORD dataSize, LPCSTR* strings, LPVOID rawData) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  auto it = machine.eventSources.find(reinterpret_cast<uintptr_t>(eventLog));
  if (it == machine.eventSources.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const bool knownType = type == EVENTLOG_SUCCESS || type == EVENTLOG_ERROR_TYPE ||
                         type == EVENTLOG_WARNING_TYPE || type == EVENTLOG_INFORMATION_TYPE ||
                         type == 0x0008 /* audit success */ || type == 0x0010 /* audit failure */;
  // Counts and pointers must agree: a non-zero count with a null array would be read below.
  // Combined types such as error with warning are refused as well.
  if (!knownType || (numStrings != 0 && strings == nullptr) ||
      (dataSize != 0 && rawData == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The source name is copied into the record, so the entry keeps it after the source is
  // deregistered.
  sim::LoggedEvent event{it->second, type, category, eventId, {}};
  for (WORD i = 0; i < numStrings; ++i) {
    event.strings.push_back(strings[i] != nullptr ? strings[i] : "");
  }
  event.hasUserSid = userSid != nullptr;
  // Of the user id and the raw data, the record keeps just whether there was one and how many
  // bytes were passed.
  event.rawDataSize = dataSize;
  machine.eventLog.push_back(event);
  machine.changed.notify_all();
  return TRUE;
}

BOOL WINAPI DeregisterEventSource(HANDLE eventLog) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  if (machine.eventSources.erase(reinterpret_cast<uintptr_t>(eventLog)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// ---- Test control ------------------------------------------------------------------------------

namespace sim {

// True while at least one handle or engine still refers to the name.
bool EventExists(const std::string& name) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  return machine.namedEvents.count(name) != 0;
}

// Affects OpenEventA only. CreateEventA still opens an existing event, and handles already open
// keep working.
void SetEventAccessDenied(bool denied) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  machine.eventAccessDenied = denied;
}

void SetEventGrantedAccess(DWORD access) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  machine.eventGrantedAccess = access;
}

// Expects the path below HKEY_LOCAL_MACHINE, without a leading backslash, in any letter case.
bool RegistryKeyExists(const std::string& keyPath) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  return machine.keys.count(Lower(keyPath)) != 0;
}

// Returns a copy, or nullopt when the key or the value is missing. An empty value name reads the
// default value.
std::optional<RegistryValue> GetRegistryValue(const std::string& keyPath,
                                              const std::string& valueName) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  auto key = machine.keys.find(Lower(keyPath));
  if (key == machine.keys.end()) return std::nullopt;
  auto value = key->second.values.find(Lower(valueName));
  if (value == key->second.values.end()) return std::nullopt;
  return value->second.second;
}

// Denies the opening and creation of subkeys. Writing through an open key has its own switch in
// SetRegistryValueWritesDenied.
void SetRegistryDenied(bool denied) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  machine.registryDenied = denied;
}

void SetRegistryValueWritesDenied(bool denied) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  machine.registryValueWritesDenied = denied;
}

std::vector<LoggedEvent> EventLog() {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  return machine.eventLog;
}

// Switches the failure without touching eventSourceError, the code that RegisterEventSourceA then
// reports.
void SetEventSourceFails(bool fails) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  machine.eventSourceFails = fails;
}

}  // namespace sim
