// The simulated service manager (advapi32): the service database, manager and service handles,
// services whose programs run in processes of their own, and the dispatcher that runs this
// process's own service on a real thread and delivers controls to its handler on the
// dispatcher's thread.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "win32sim/kernel_side.h"

namespace sim::detail {

namespace {

// What a user without administrator rights may do with the manager and with services.
constexpr DWORD kUserManagerAccess =
    SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS | READ_CONTROL;
// OpenServiceA refuses the whole open when a user without administrator rights asks for a single
// bit outside this set. Starting, stopping, reconfiguring and deleting are left out, so such a
// user cannot get a handle that allows them.
constexpr DWORD kUserServiceAccess = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                     SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE |
                                     SERVICE_USER_DEFINED_CONTROL | READ_CONTROL;

// Whether the caller has the rights of an administrator: the test has not taken them away
// (sim::SetScmAccessGranted) and the token its opens are checked with is in Administrators.
bool CallerIsAdministrator(const KernelSide& kernel) {
  return kernel.services.accessGranted && EffectiveToken(kernel)->identity.administrator;
}

// The result points into the handle table itself, so it must not be used after that handle is
// erased or after the kernel lock is released.
ScObject* FindScObject(KernelSide& kernel, SC_HANDLE handle) {
  const auto it = kernel.services.handles.find(reinterpret_cast<uintptr_t>(handle));
  return it == kernel.services.handles.end() ? nullptr : &it->second;
}

// The manager object behind a manager handle with the wanted access, or null with the last
// error set.
ScObject* ManagerForHandle(KernelSide& kernel, SC_HANDLE handle, DWORD neededAccess) {
  // A service handle passed where a manager handle belongs counts as an invalid handle, not as
  // missing access. The access test then needs every wanted bit, judged by what was asked for at
  // open and not by the caller's rights now.
  ScObject* object = FindScObject(kernel, handle);
  if (object == nullptr || !object->isManager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if ((object->access & neededAccess) != neededAccess) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return object;
}

// The service behind a service handle with the wanted access, or null with the last error set.
ServiceEntry* ServiceForHandle(KernelSide& kernel, SC_HANDLE handle, DWORD neededAccess) {
  ScObject* object = FindScObject(kernel, handle);
  if (object == nullptr || object->isManager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if ((object->access & neededAccess) != neededAccess) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The handle keeps the service's key rather than a pointer, so the entry is looked up afresh on
  // each call. The returned pointer is good while the lock is held; after an unlock the entry may
  // have been erased and must be searched for again.
  const auto it = kernel.services.services.find(object->serviceKey);
  if (it == kernel.services.services.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return &it->second;
}

// The structure is zeroed first, so the service-specific exit code, checkpoint and wait hint read
// as 0 here whatever the service reported.
void FillStatus(const ServiceEntry& entry, LPSERVICE_STATUS status) {
  if (status == nullptr) return;
  *status = SERVICE_STATUS{};
  status->dwServiceType = entry.record.serviceType;
  status->dwCurrentState = entry.record.currentState;
  status->dwControlsAccepted = entry.controlsAccepted;
  status->dwWin32ExitCode = entry.win32ExitCode;
}

// The interactive flag is masked out only for the two Win32 types. For example 0x110 becomes 0x10,
// an own process, and passes, while a kernel driver with the flag, 0x101, fails because the last
// test compares the unmasked type. Own and share process combined fail too.
bool ValidServiceType(DWORD type) {
  const DWORD base = type & ~static_cast<DWORD>(SERVICE_INTERACTIVE_PROCESS);
  if (base == SERVICE_WIN32_OWN_PROCESS || base == SERVICE_WIN32_SHARE_PROCESS) return true;
  return type == SERVICE_KERNEL_DRIVER;
}

// Whether another service than `except` has this name or display name (any letter case).
bool DisplayNameTaken(const KernelSide& kernel, const std::string& displayName,
                      const std::string& except) {
  // Keys are lower-cased service names, so one lower-cased text can be compared with both the key
  // and the display name. A display name may therefore not equal another service's key name
  // either.
  const std::string wanted = Lower(displayName);
  for (const auto& [key, entry] : kernel.services.services) {
    // Without this a service could not be given its own present display name again, or one equal
    // to its own key name.
    if (key == except) continue;
    if (key == wanted || Lower(entry.record.displayName) == wanted) return true;
  }
  return false;
}

// Whether the service manager passes a control to a service of another process, or the error
// with which ControlService refuses it.
DWORD RefusalOfControl(const ServiceEntry& entry, DWORD control) {
  // The state is judged before the control: a stopped or pending service refuses every control,
  // interrogation included, whatever its accepted mask says. The mask matters only for the states
  // that are left.
  switch (entry.record.currentState) {
    case SERVICE_STOPPED: return ERROR_SERVICE_NOT_ACTIVE;
    case SERVICE_START_PENDING:
    case SERVICE_STOP_PENDING: return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    default: break;
  }
  switch (control) {
    case SERVICE_CONTROL_STOP:
      return (entry.controlsAccepted & SERVICE_ACCEPT_STOP) != 0 ? 0
                                                                 : ERROR_INVALID_SERVICE_CONTROL;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      return (entry.controlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE) != 0
                 ? 0
                 : ERROR_INVALID_SERVICE_CONTROL;
    default: return 0;  // interrogation and user-defined controls always reach the handler
  }
}

}  // namespace

// Forgets what the last service run left in the dispatcher: its handler, status handle, pending
// controls and what the service manager saw of it.
void ClearDispatcherRun(Dispatcher& dispatcher) {
  dispatcher.returned = false;
  // Must be false before the control loop of the next run starts, or its first wait would return
  // at once and end the run.
  dispatcher.serviceThreadEnded = false;
  dispatcher.handler = nullptr;
  dispatcher.handlerEx = nullptr;
  dispatcher.handlerContext = nullptr;
  // Zero means that no handler is registered. SetServiceStatus refuses every handle until
  // RegisterHandler has made a new one, so a handle kept from an earlier run does not work in the
  // next.
  dispatcher.statusHandle = 0;
  dispatcher.controls.clear();
  dispatcher.anyStatusAccepted = false;
  dispatcher.lastAccepted = SERVICE_STATUS{};
}

// Whether the service manager passes this control to this process's own service, given what
// the service last reported.
bool OwnServiceTakesControl(const KernelSide& kernel, DWORD control) {
  const Dispatcher& dispatcher = kernel.services.dispatcher;
  if (!dispatcher.anyStatusAccepted) return false;  // start pending: nothing is accepted yet
  // This reads the last accepted report, not the database entry, so it also works when the service
  // is not in the database. A stop-pending service is not ruled out here; its accepted mask
  // decides.
  const DWORD state = dispatcher.lastAccepted.dwCurrentState;
  if (state == SERVICE_STOPPED || state == SERVICE_START_PENDING) return false;
  const DWORD accepted = dispatcher.lastAccepted.dwControlsAccepted;
  switch (control) {
    case SERVICE_CONTROL_STOP: return (accepted & SERVICE_ACCEPT_STOP) != 0;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: return (accepted & SERVICE_ACCEPT_PAUSE_CONTINUE) != 0;
    case SERVICE_CONTROL_SHUTDOWN: return (accepted & SERVICE_ACCEPT_SHUTDOWN) != 0;
    // Windows Vista and later send it, and only to an extended handler.
    case SERVICE_CONTROL_PRESHUTDOWN:
      return (accepted & SERVICE_ACCEPT_PRESHUTDOWN) != 0 && kernel.processes.majorVersion >= 6 &&
             dispatcher.handlerEx != nullptr;
    case SERVICE_CONTROL_INTERROGATE: return true;
    default: return control >= 128 && control <= 255;  // user-defined controls
  }
}

// A deleted service goes away only when three things hold together: it is marked, no handle to it
// is open, and it is stopped. Whichever comes last must call this, which is why both closing a
// handle and the end of a process do. References to the entry may be dead afterwards.
void RemoveIfDeleted(KernelSide& kernel, const std::string& key) {
  const auto it = kernel.services.services.find(key);
  if (it == kernel.services.services.end()) return;
  const ServiceEntry& entry = it->second;
  if (entry.record.deleted && entry.openHandles == 0 &&
      entry.record.currentState == SERVICE_STOPPED) {
    kernel.services.services.erase(it);
  }
}

// Turns an image path into the key under which a program is registered. A quoted path loses its
// quotes and whatever follows them: "C:\P Q\s.exe" -k has its closing quote at index 13, so 12
// characters from index 1 are kept and lower-cased. An unquoted path is used whole, arguments
// included, and a missing closing quote keeps all the rest.
std::string ProgramKey(const std::string& imagePath) {
  std::string path = imagePath;
  if (path.size() >= 2 && path.front() == '"') {
    const size_t close = path.find('"', 1);
    path = path.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return Lower(path);
}

// Starts a service in a process of its own; 0 means success, anything else is the error for the
// caller. It is entered and left with the lock held but gives it up while the program starts, so
// callers must not use entry pointers or iterators from before the call. The key must exist,
// because at() throws otherwise.
DWORD StartServiceLocked(Locked<KernelSide>& kernel, const std::string& key) {
  ServiceEntry& entry = kernel->services.services.at(key);
  if (entry.record.deleted) return ERROR_SERVICE_MARKED_FOR_DELETE;
  if (entry.record.startType == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
  if (entry.record.currentState != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
  const auto program = kernel->services.programs.find(ProgramKey(entry.record.imagePath));
  if (program == kernel->services.programs.end()) return ERROR_FILE_NOT_FOUND;
  // A copy of the shared pointer keeps the program alive while the lock is released, even if its
  // registration is replaced meanwhile.
  const std::shared_ptr<sim::ServiceProgram> run = program->second;
  const DWORD processId = StartOtherProcess(*kernel, key);
  entry.processId = processId;
  // The pending state and process id are stored before the lock is released. A second start that
  // arrives during the program's own start then gets ERROR_SERVICE_ALREADY_RUNNING instead of
  // creating another process.
  entry.record.currentState = SERVICE_START_PENDING;
  entry.controlsAccepted = 0;
  entry.win32ExitCode = 0;
  kernel.Changed();

  const sim::ServiceProcess process(processId, entry.record.name);
  // The program's code runs without the lock, so that it and other threads can use the simulated
  // kernel during the start.
  kernel.Unlock();
  const DWORD error = run->Start(process);
  kernel.Relock();
  if (error != 0) {
    EndOtherProcess(*kernel, processId, error);
    // The entry is searched for again because it may have been erased while the lock was released;
    // the reference taken at the top must not be used here.
    const auto again = kernel->services.services.find(key);
    if (again != kernel->services.services.end()) {
      // A start that the program refused is the starter's failure to see, not one that the
      // recovery acts on (so that a program that never starts is not started for ever).
      again->second.restartPending = false;
      // The entry is reset only if it still belongs to this attempt. If its process has already
      // ended, or another start has given it a new id, the state and exit code there are newer and
      // stay.
      if (again->second.processId == processId) {
        again->second.record.currentState = SERVICE_STOPPED;
        again->second.processId = 0;
        again->second.win32ExitCode = error;
      }
    }
  }
  kernel.Changed();
  return error;
}

namespace {

// A failure of a service: counted (the count starts again after the reset period without a
// failure), and the action for that count made due after its delay when it restarts the service.
void ServiceFailed(ServiceManagerState& services, ServiceEntry& entry) {
  // With no configured actions a failure is not even counted, so the count begins with the first
  // failure after actions are set.
  if (entry.actions.empty()) return;
  // The period is in seconds and the clock in milliseconds. The product is made in 64 bits because
  // a 32-bit one would wrap from 4,294,968 seconds on, about 50 days.
  const std::uint64_t resetAfter = std::uint64_t{entry.resetPeriod} * 1000;
  // INFINITE means that the count is not reset. A period of 0 makes the test true at every later
  // failure, so the count goes back to 1 each time and the first action is the one that applies.
  if (entry.failureCount > 0 && entry.resetPeriod != INFINITE &&
      services.now - entry.lastFailureAt >= resetAfter) {
    entry.failureCount = 0;
  }
  ++entry.failureCount;
  entry.lastFailureAt = services.now;
  // Failures beyond the end of the list repeat the last action. With three actions, failure 2
  // gives min(2, 3) - 1 = 1 and failure 5 gives min(5, 3) - 1 = 2. The list is not empty here, so
  // the index cannot go below 0.
  const std::size_t index =
      std::min(static_cast<std::size_t>(entry.failureCount), entry.actions.size()) - 1;
  const SC_ACTION& action = entry.actions[index];
  // An action of another type clears a restart that was still pending. The due time is then stored
  // as well but has no effect without the flag.
  entry.restartPending = action.Type == SC_ACTION_RESTART;
  entry.restartDueAt = services.now + action.Delay;
}

}  // namespace

// Gives code outside this namespace the same failure counting that a crash gets. It does not look
// at actionsOnNonCrashFailures, so whether such a stop counts must be decided before the call.
void ServiceStoppedWithError(ServiceManagerState& services, ServiceEntry& entry) {
  ServiceFailed(services, entry);
}

// Starts every service whose restart is due, one at a time, and returns when none is left. The
// lock is released during each start, so the caller must expect the service table to have changed.
void RunDueRecovery(Locked<KernelSide>& kernel) {
  for (;;) {
    std::string due;
    // The scan begins anew after each start, since the table may change while StartServiceLocked
    // has the lock released and a kept iterator could be invalid.
    for (auto& [key, entry] : kernel->services.services) {
      if (entry.restartPending && entry.restartDueAt <= kernel->services.now) {
        due = key;
        break;
      }
    }
    if (due.empty()) return;
    ServiceEntry& entry = kernel->services.services.at(due);
    // Cleared before anything else so that each round uses up one pending restart. Otherwise a
    // service that is already running or deleted would be found again for ever.
    entry.restartPending = false;
    if (entry.record.currentState != SERVICE_STOPPED || entry.record.deleted) continue;
    ++entry.recoveryRestarts;
    StartServiceLocked(kernel, due);
  }
}

// Called when a process is gone: finds the service that ran in it and makes the entry agree. A
// service that had already become stopped ended properly and adds no failure; any other state is
// taken as a crash.
void ServiceProcessEnded(KernelSide& kernel, DWORD processId) {
  for (auto& [key, entry] : kernel.services.services) {
    if (entry.processId != processId) continue;
    entry.processId = 0;
    if (entry.record.currentState != SERVICE_STOPPED) {
      entry.record.currentState = SERVICE_STOPPED;
      entry.controlsAccepted = 0;
      entry.win32ExitCode = ERROR_PROCESS_ABORTED;
      // Called after the state is set to stopped, because a restart that comes due is dropped for
      // a service that is not stopped.
      ServiceFailed(kernel.services, entry);
    }
    RemoveIfDeleted(kernel, key);
    // Leaving at once is necessary: the call before may have erased the entry that the loop stands
    // on, and going on would use a dead iterator.
    return;
  }
}

}  // namespace sim::detail

using namespace sim::detail;

// ---- Manager and service handles -----------------------------------------------------------

SC_HANDLE WINAPI OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD desiredAccess) {
  Locked<KernelSide> kernel = LockKernel();
  ++kernel->services.calls;
  // Null and the empty string both mean this machine. Any other name, even the machine's own, is
  // treated as a server that cannot be reached.
  if (machineName != nullptr && machineName[0] != '\0') {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  if (databaseName != nullptr && databaseName[0] != '\0' &&
      Lower(databaseName) != "servicesactive") {
    SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
    return nullptr;
  }
  // An administrator gets whatever access is asked for. Others get the open only if all their bits
  // lie in the user set; access is not cut down to what is allowed.
  const bool granted = CallerIsAdministrator(*kernel) || (desiredAccess & ~kUserManagerAccess) == 0;
  // Refused opens are recorded as well, with an empty name for the manager. Calls that fail on the
  // machine or database name return before this and leave no record.
  kernel->services.opens.push_back({"", desiredAccess, granted});
  if (!granted) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const uintptr_t handle = NewHandleValue();
  kernel->services.handles[handle] = ScObject{true, desiredAccess, {}};
  return reinterpret_cast<SC_HANDLE>(handle);
}

SC_HANDLE WINAPI OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess) {
  Locked<KernelSide> kernel = LockKernel();
  ++kernel->services.calls;
  if (ManagerForHandle(*kernel, manager, SC_MANAGER_CONNECT) == nullptr) return nullptr;
  if (serviceName == nullptr || serviceName[0] == '\0') {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  const std::string key = Lower(serviceName);
  const auto it = kernel->services.services.find(key);
  if (it == kernel->services.services.end()) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  // A service marked for deletion can still be opened until it goes; calls on it then fail
  // with ERROR_SERVICE_MARKED_FOR_DELETE.
  const bool granted = CallerIsAdministrator(*kernel) || (desiredAccess & ~kUserServiceAccess) == 0;
  kernel->services.opens.push_back({serviceName, desiredAccess, granted});
  if (!granted) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Each service handle is counted in its entry and CloseServiceHandle takes the count back. The
  // count must match the handles in the table, since a deleted service stays while it is above 0.
  ++it->second.openHandles;
  const uintptr_t handle = NewHandleValue();
  kernel->services.handles[handle] = ScObject{false, desiredAccess, key};
  return reinterpret_cast<SC_HANDLE>(handle);
}

SC_HANDLE WINAPI CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName,
                                DWORD desiredAccess, DWORD serviceType, DWORD startType,
                                DWORD errorControl, LPCSTR binaryPathName,
                                LPCSTR /*loadOrderGroup*/, LPDWORD tagId, LPCSTR /*dependencies*/,
                                LPCSTR /*serviceStartName*/, LPCSTR /*password*/) {
  Locked<KernelSide> kernel = LockKernel();
  ++kernel->services.calls;
  // There is no further administrator test. The create right lies outside the user set, so a
  // handle that carries it was opened by a caller who was an administrator at that time.
  if (ManagerForHandle(*kernel, manager, SC_MANAGER_CREATE_SERVICE) == nullptr) return nullptr;
  // Recorded before the arguments are checked, so a creation that fails on its name, parameters or
  // a duplicate appears here as a granted open too.
  kernel->services.opens.push_back(
      {serviceName != nullptr ? serviceName : "", desiredAccess, true});
  if (serviceName == nullptr || serviceName[0] == '\0' ||
      std::string(serviceName).find_first_of("\\/") != std::string::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // A tag is refused because load order groups are ignored here, so there would be no value to
  // return through the pointer.
  if (binaryPathName == nullptr || binaryPathName[0] == '\0' || !ValidServiceType(serviceType) ||
      startType > SERVICE_DISABLED || errorControl > SERVICE_ERROR_CRITICAL || tagId != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string key = Lower(serviceName);
  const auto it = kernel->services.services.find(key);
  if (it != kernel->services.services.end()) {
    // A deleted service keeps its name until its entry is removed. Creating it again before that
    // fails with its own error, so a caller can tell waiting for removal from a real duplicate.
    SetLastError(it->second.record.deleted ? ERROR_SERVICE_MARKED_FOR_DELETE
                                           : ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  // Only a null display name falls back to the service name; an empty one is kept as it is.
  const std::string shownName = displayName != nullptr ? displayName : serviceName;
  if (DisplayNameTaken(*kernel, shownName, key)) {
    SetLastError(ERROR_DUPLICATE_SERVICE_NAME);
    return nullptr;
  }
  ServiceEntry entry;
  entry.record.name = serviceName;
  entry.record.displayName = shownName;
  entry.record.imagePath = binaryPathName;
  entry.record.serviceType = serviceType;
  entry.record.startType = startType;
  entry.record.errorControl = errorControl;
  entry.record.currentState = SERVICE_STOPPED;
  // Counts the handle returned below. Starting at 0 would make the count wrong as soon as that
  // handle is closed.
  entry.openHandles = 1;
  kernel->services.services[key] = entry;
  const uintptr_t handle = NewHandleValue();
  kernel->services.handles[handle] = ScObject{false, desiredAccess, key};
  return reinterpret_cast<SC_HANDLE>(handle);
}

BOOL WINAPI DeleteService(SC_HANDLE service) {
  Locked<KernelSide> kernel = LockKernel();
  ++kernel->services.calls;
  ServiceEntry* entry = ServiceForHandle(*kernel, service, DELETE);
  if (entry == nullptr) return FALSE;
  if (entry->record.deleted) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return FALSE;
  }
  // Only a mark: the caller's own handle is still open, so the entry cannot go yet.
  // RemoveIfDeleted erases it later, when the last handle is closed or, if it is still running
  // then, when its process ends.
  entry->record.deleted = true;
  return TRUE;
}

BOOL WINAPI ChangeServiceConfigA(SC_HANDLE service, DWORD serviceType, DWORD startType,
                                 DWORD errorControl, LPCSTR binaryPathName,
                                 LPCSTR /*loadOrderGroup*/, LPDWORD tagId, LPCSTR /*dependencies*/,
                                 LPCSTR /*serviceStartName*/, LPCSTR /*password*/,
                                 LPCSTR displayName) {
  Locked<KernelSide> kernel = LockKernel();
  ++kernel->services.calls;
  ServiceEntry* entry = ServiceForHandle(*kernel, service, SERVICE_CHANGE_CONFIG);
  if (entry == nullptr) return FALSE;
  if (entry->record.deleted) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return FALSE;
  }
  // Everything is checked before the first field is written, so a failed call changes nothing.
  // SERVICE_NO_CHANGE has all bits set and would fail the range tests, hence its separate
  // exception for each value.
  if ((serviceType != SERVICE_NO_CHANGE && !ValidServiceType(serviceType)) ||
      (startType != SERVICE_NO_CHANGE && startType > SERVICE_DISABLED) ||
      (errorControl != SERVICE_NO_CHANGE && errorControl > SERVICE_ERROR_CRITICAL) ||
      tagId != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (displayName != nullptr && DisplayNameTaken(*kernel, displayName, Lower(entry->record.name))) {
    SetLastError(ERROR_DUPLICATE_SERVICE_NAME);
    return FALSE;
  }
  if (serviceType != SERVICE_NO_CHANGE) entry->record.serviceType = serviceType;
  if (startType != SERVICE_NO_CHANGE) entry->record.startType = startType;
  if (errorControl != SERVICE_NO_CHANGE) entry->record.errorControl = errorControl;
  if (binaryPathName != nullptr) entry->record.imagePath = binaryPathName;
  if (displayName != nullptr) entry->record.displayName = displayName;
  return TRUE;
}

BOOL WINAPI QueryServiceConfigA(SC_HANDLE service, LPQUERY_SERVICE_CONFIGA config, DWORD bufferSize,
                                LPDWORD bytesNeeded) {
  Locked<KernelSide> kernel = LockKernel();
  ++kernel->services.calls;
  const ServiceEntry* entry = ServiceForHandle(*kernel, service, SERVICE_QUERY_CONFIG);
  if (entry == nullptr) return FALSE;
  if (bytesNeeded == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The texts follow the record: image path, load order group, dependencies (two NULs), start
  // name, display name.
  const std::string& image = entry->record.imagePath;
  const std::string& shown = entry->record.displayName;
  const char startName[] = "LocalSystem";
  // Must match the put calls below byte for byte, terminators included. With an 8-character image
  // path and a 5-character display name the texts take 8+1 + 1 + 2 + 12 + 5+1 = 30 bytes after the
  // structure.
  const DWORD needed = static_cast<DWORD>(sizeof(QUERY_SERVICE_CONFIGA) + image.size() + 1 + 1 + 2 +
                                          sizeof startName + shown.size() + 1);
  *bytesNeeded = needed;
  // The needed size has been stored by now, so a caller can ask with a null buffer first,
  // allocate, and call again.
  if (config == nullptr || bufferSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // The texts are packed directly behind the structure in the caller's buffer. The pointers in the
  // structure lead into that same buffer and are valid as long as it is.
  char* text = reinterpret_cast<char*>(config + 1);
  const auto put = [&](const char* value, size_t length) {
    char* start = text;
    std::memcpy(text, value, length);
    text += length;
    return start;
  };
  *config = QUERY_SERVICE_CONFIGA{};
  config->dwServiceType = entry->record.serviceType;
  config->dwStartType = entry->record.startType;
  config->dwErrorControl = entry->record.errorControl;
  config->lpBinaryPathName = put(image.c_str(), image.size() + 1);
  config->lpLoadOrderGroup = put("", 1);
  // The literal holds its written NUL and the implicit one, so copying two bytes gives the empty,
  // doubly terminated list.
  config->lpDependencies = put("\0", 2);
  config->lpServiceStartName = put(startName, sizeof startName);
  config->lpDisplayName = put(shown.c_str(), shown.size() + 1);
  return TRUE;
}

BOOL WINAPI ChangeServiceConfig2A(SC_HANDLE service, DWORD infoLevel, LPVOID info) {
  Locked<KernelSide> kernel = LockKernel();
  ++kernel->services.calls;
  // The flag level exists from Windows Vista on (major version 6). On an older simulated system it
  // gets the same error as an unknown level.
  const bool flagKnown = kernel->processes.majorVersion >= 6;
  if (infoLevel != SERVICE_CONFIG_FAILURE_ACTIONS &&
      (infoLevel != SERVICE_CONFIG_FAILURE_ACTIONS_FLAG || !flagKnown)) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A refusal set up beforehand comes before the handle is looked at, so it shows even when the
  // handle is bad or lacks access.
  if (kernel->services.refuseRecoveryError != 0) {
    SetLastError(kernel->services.refuseRecoveryError);
    return FALSE;
  }
  if (infoLevel == SERVICE_CONFIG_FAILURE_ACTIONS_FLAG) {
    ServiceEntry* entry = ServiceForHandle(*kernel, service, SERVICE_CHANGE_CONFIG);
    if (entry == nullptr) return FALSE;
    entry->actionsOnNonCrashFailures =
        static_cast<const SERVICE_FAILURE_ACTIONS_FLAG*>(info)->fFailureActionsOnNonCrashFailures !=
        FALSE;
    return TRUE;
  }
  const auto* actions = static_cast<const SERVICE_FAILURE_ACTIONSA*>(info);
  // The actions are examined before the handle is resolved because they decide the access it
  // needs: a single restart among them requires SERVICE_START besides SERVICE_CHANGE_CONFIG.
  bool restarts = false;
  if (actions->lpsaActions != nullptr) {
    for (DWORD i = 0; i < actions->cActions; ++i) {
      restarts = restarts || actions->lpsaActions[i].Type == SC_ACTION_RESTART;
    }
  }
  ServiceEntry* entry = ServiceForHandle(
      *kernel, service, SERVICE_CHANGE_CONFIG | (restarts ? SERVICE_START : DWORD{0}));
  if (entry == nullptr) return FALSE;
  if (actions->lpsaActions == nullptr) return TRUE;  // the actions and reset period stay
  entry->resetPeriod = actions->dwResetPeriod;
  // A non-null array with a count of 0 empties the list, which switches recovery off, unlike a
  // null array. The failure count so far is kept in both cases.
  entry->actions.assign(actions->lpsaActions, actions->lpsaActions + actions->cActions);
  return TRUE;
}

BOOL WINAPI QueryServiceConfig2A(SC_HANDLE service, DWORD infoLevel, LPBYTE buffer,
                                 DWORD bufferSize, LPDWORD bytesNeeded) {
  Locked<KernelSide> kernel = LockKernel();
  ++kernel->services.calls;
  const bool flagKnown = kernel->processes.majorVersion >= 6;
  if (infoLevel != SERVICE_CONFIG_FAILURE_ACTIONS &&
      (infoLevel != SERVICE_CONFIG_FAILURE_ACTIONS_FLAG || !flagKnown)) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  const ServiceEntry* entry = ServiceForHandle(*kernel, service, SERVICE_QUERY_CONFIG);
  if (entry == nullptr) return FALSE;
  if (bytesNeeded == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (infoLevel == SERVICE_CONFIG_FAILURE_ACTIONS_FLAG) {
    *bytesNeeded = sizeof(SERVICE_FAILURE_ACTIONS_FLAG);
    if (buffer == nullptr || bufferSize < *bytesNeeded) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    SERVICE_FAILURE_ACTIONS_FLAG flag{entry->actionsOnNonCrashFailures ? TRUE : FALSE};
    std::memcpy(buffer, &flag, sizeof flag);
    return TRUE;
  }
  // The actions are placed behind the structure in the same buffer. In a 32-bit build, three
  // actions need 20 + 3 * 8 = 44 bytes.
  const std::size_t count = entry->actions.size();
  *bytesNeeded = static_cast<DWORD>(sizeof(SERVICE_FAILURE_ACTIONSA) + count * sizeof(SC_ACTION));
  if (buffer == nullptr || bufferSize < *bytesNeeded) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* actions = reinterpret_cast<SERVICE_FAILURE_ACTIONSA*>(buffer);
  *actions = SERVICE_FAILURE_ACTIONSA{};
  actions->dwResetPeriod = entry->resetPeriod;
  actions->cActions = static_cast<DWORD>(count);
  // Without actions the pointer stays null from the zeroed structure, with a count of 0.
  if (count > 0) {
    actions->lpsaActions = reinterpret_cast<SC_ACTION*>(actions + 1);
    std::memcpy(actions->lpsaActions, entry->actions.data(), count * sizeof(SC_ACTION));
  }
  return TRUE;
}

BOOL WINAPI StartServiceA(SC_HANDLE service, DWORD /*numServiceArgs*/,
                          LPCSTR* /*serviceArgVectors*/) {
  Locked<KernelSide> kernel = LockKernel();
  ++kernel->services.calls;
  ServiceEntry* entry = ServiceForHandle(*kernel, service, SERVICE_START);
  if (entry == nullptr) return FALSE;
  // Counted before the start is tried, so requests that are then refused, for example because the
  // service already runs, count as well.
  ++entry->startRequests;
  kernel.Changed();
  // The key is a new string that lives through the call. The entry must not be touched after it,
  // since the lock is released inside and the entry may be gone.
  const DWORD error = StartServiceLocked(kernel, Lower(entry->record.name));
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  Locked<KernelSide> kernel = LockKernel();
  ++kernel->services.calls;
  // Each control needs its own right on the handle. Codes outside 128 to 255 that are not named
  // here, shutdown among them, are refused: a caller may not send those through this function.
  DWORD needed = 0;
  switch (control) {
    case SERVICE_CONTROL_STOP: needed = SERVICE_STOP; break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: needed = SERVICE_PAUSE_CONTINUE; break;
    case SERVICE_CONTROL_INTERROGATE: needed = SERVICE_INTERROGATE; break;
    default:
      if (control < 128 || control > 255) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      needed = SERVICE_USER_DEFINED_CONTROL;
  }
  if (status == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ServiceEntry* entry = ServiceForHandle(*kernel, service, needed);
  if (entry == nullptr) return FALSE;
  if (control == SERVICE_CONTROL_STOP) {
    // Stop requests are counted even when the service then refuses the control, so the count shows
    // attempts and not successful stops.
    ++entry->stopRequests;
    kernel.Changed();
  }
  const DWORD refusal = RefusalOfControl(*entry, control);
  if (refusal != 0) {
    // A refused control still fills in the status, which lets the caller see the state that caused
    // the refusal.
    FillStatus(*entry, status);
    SetLastError(refusal);
    return FALSE;
  }
  // Key, program and process are copied out while the lock is held, because the entry may change
  // or disappear during the handler's run.
  const std::string key = Lower(entry->record.name);
  const auto program = kernel->services.programs.find(ProgramKey(entry->record.imagePath));
  // With no program registered for the image path nothing is delivered, yet the call succeeds and
  // returns the current status.
  if (program != kernel->services.programs.end()) {
    // The handler runs in the service's process; the caller waits until it has returned.
    const std::shared_ptr<sim::ServiceProgram> run = program->second;
    const sim::ServiceProcess process(entry->processId, entry->record.name);
    kernel.Unlock();
    run->Control(process, control);
    kernel.Relock();
  }
  // The status must come from a new lookup: it shows the state after the handler ran, and the old
  // entry pointer may no longer be valid.
  const auto after = kernel->services.services.find(key);
  if (after == kernel->services.services.end()) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return FALSE;
  }
  FillStatus(after->second, status);
  return TRUE;
}

BOOL WINAPI QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  Locked<KernelSide> kernel = LockKernel();
  ++kernel->services.calls;
  if (status == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const ServiceEntry* entry = ServiceForHandle(*kernel, service, SERVICE_QUERY_STATUS);
  if (entry == nullptr) return FALSE;
  FillStatus(*entry, status);
  return TRUE;
}

BOOL WINAPI QueryServiceStatusEx(SC_HANDLE service, int infoLevel, LPBYTE buffer, DWORD bufferSize,
                                 LPDWORD bytesNeeded) {
  Locked<KernelSide> kernel = LockKernel();
  ++kernel->services.calls;
  if (infoLevel != SC_STATUS_PROCESS_INFO || bytesNeeded == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const ServiceEntry* entry = ServiceForHandle(*kernel, service, SERVICE_QUERY_STATUS);
  if (entry == nullptr) return FALSE;
  *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
  if (buffer == nullptr || bufferSize < sizeof(SERVICE_STATUS_PROCESS)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  SERVICE_STATUS status;
  FillStatus(*entry, &status);
  SERVICE_STATUS_PROCESS full{};
  // SERVICE_STATUS_PROCESS begins with the same seven DWORDs as SERVICE_STATUS, so the copy fills
  // those and leaves the process id and flags at 0.
  std::memcpy(&full, &status, sizeof status);
  // An id of 0 is reported for a stopped service and also while ids are hidden, so a caller cannot
  // take 0 alone as proof that the service is stopped.
  full.dwProcessId =
      entry->record.currentState == SERVICE_STOPPED || kernel->services.processIdsHidden
          ? 0
          : entry->processId;
  std::memcpy(buffer, &full, sizeof full);
  return TRUE;
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE handle) {
  Locked<KernelSide> kernel = LockKernel();
  ++kernel->services.calls;
  const auto it = kernel->services.handles.find(reinterpret_cast<uintptr_t>(handle));
  if (it == kernel->services.handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Copied because erasing the handle destroys the object whose key is still needed below.
  const ScObject object = it->second;
  kernel->services.handles.erase(it);
  if (!object.isManager) {
    const auto service = kernel->services.services.find(object.serviceKey);
    if (service != kernel->services.services.end()) {
      // The count goes down before the removal check, which would otherwise still see this handle
      // as open and keep a deleted service.
      --service->second.openHandles;
      RemoveIfDeleted(*kernel, object.serviceKey);
    }
  }
  return TRUE;
}

// ---- The process's own service ---------------------------------------------------------------

BOOL WINAPI StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceStartTable) {
  Locked<KernelSide> kernel = LockKernel();
  Dispatcher& dispatcher = kernel->services.dispatcher;
  ++kernel->services.calls;
  if (serviceStartTable == nullptr || serviceStartTable[0].lpServiceName == nullptr ||
      serviceStartTable[0].lpServiceProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (dispatcher.active) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return FALSE;
  }
  // Stored even if the call fails just below, so that SetServiceStatus can tell reports made on
  // this thread from those of other threads.
  dispatcher.threadId = std::this_thread::get_id();
  dispatcher.dispatcherThreadKnown = true;
  // A process that the service manager did not start, such as one run from a console, cannot
  // connect. The usual use of this error is to fall back to running as a plain program.
  if (!kernel->processes.startedByScm) {
    dispatcher.returned = true;
    kernel.Changed();
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }

  dispatcher.active = true;
  // Sets up a fresh run before the service thread exists. It leaves the active flag alone, so that
  // was set separately just above.
  ClearDispatcherRun(dispatcher);
  dispatcher.serviceName = serviceStartTable[0].lpServiceName;
  // The service's main function takes writable strings, so the name is copied into a buffer with
  // its own terminator. Buffer and argument array belong to the dispatcher and thus outlive the
  // service thread.
  dispatcher.serviceNameBuffer.assign(dispatcher.serviceName.begin(), dispatcher.serviceName.end());
  dispatcher.serviceNameBuffer.push_back('\0');
  dispatcher.serviceArgv[0] = dispatcher.serviceNameBuffer.data();
  dispatcher.serviceArgv[1] = nullptr;
  const auto it = kernel->services.services.find(Lower(dispatcher.serviceName));
  // The database entry is optional: a process may run its service without one being installed, and
  // then only the dispatcher holds its state.
  if (it != kernel->services.services.end()) {
    it->second.record.currentState = SERVICE_START_PENDING;
    it->second.processId = kProgramProcessId;
  }

  const LPSERVICE_MAIN_FUNCTIONA serviceMain = serviceStartTable[0].lpServiceProc;
  LPSTR* argv = dispatcher.serviceArgv;
  // The thread starts while the lock is held, so its first call into the simulated API blocks
  // until the wait below gives the lock up. The table entry was read beforehand; the thread
  // captures just the function and the argument array.
  dispatcher.serviceThread = std::thread([serviceMain, argv] {
    serviceMain(1, argv);
    Locked<KernelSide> threadKernel = LockKernel();
    threadKernel->services.dispatcher.serviceThreadEnded = true;
    threadKernel.Changed();
  });

  // Deliver controls on this thread until the service thread has ended.
  for (;;) {
    kernel.Wait([&] { return !dispatcher.controls.empty() || dispatcher.serviceThreadEnded; });
    // The end of the service thread comes before waiting controls: those still queued are not
    // passed to the handler but finished after the loop.
    if (dispatcher.serviceThreadEnded) break;
    // The request is shared with whoever queued it, so it stays valid after leaving the queue and
    // can carry the answer back.
    const std::shared_ptr<ControlRequest> request = dispatcher.controls.front();
    dispatcher.controls.pop_front();
    CountStep();
    // Handler and context are copied under the lock, so one delivery uses a matching set even if
    // the service registers another handler meanwhile.
    const LPHANDLER_FUNCTION handler = dispatcher.handler;
    const LPHANDLER_FUNCTION_EX handlerEx = dispatcher.handlerEx;
    const LPVOID context = dispatcher.handlerContext;
    // The handler runs unlocked because it normally calls SetServiceStatus, which takes the lock
    // itself.
    kernel.Unlock();
    DWORD answer = NO_ERROR;
    if (handlerEx != nullptr) {
      answer = handlerEx(request->control, 0, nullptr, context);
    } else if (handler != nullptr) {
      handler(request->control);
    }
    kernel.Relock();
    // Without a registered handler the request is finished as not delivered, with the answer
    // NO_ERROR; the two cases differ only in this field.
    request->delivered = handler != nullptr || handlerEx != nullptr;
    request->answer = answer;
    request->done = true;
    kernel.Changed();
  }

  // The thread object is moved out so that the join can run without the lock, which the thread may
  // still need on its way out. It also leaves the dispatcher with an empty thread object;
  // assigning a new thread over a joinable one would terminate the program.
  std::thread serviceThread = std::move(dispatcher.serviceThread);
  kernel.Unlock();
  serviceThread.join();
  kernel.Relock();
  // Requests that were left over are marked done so that their senders stop waiting; the delivered
  // field is not set for them.
  for (auto& request : dispatcher.controls) request->done = true;
  dispatcher.controls.clear();
  dispatcher.handler = nullptr;
  dispatcher.handlerEx = nullptr;
  dispatcher.active = false;
  dispatcher.returned = true;
  kernel.Changed();
  return TRUE;
}

namespace {

// Registers one of the two handler forms; the other is forgotten.
SERVICE_STATUS_HANDLE RegisterHandler(LPHANDLER_FUNCTION handler, LPHANDLER_FUNCTION_EX handlerEx,
                                      LPVOID context) {
  // The name is not checked: an own-process service is the only service of its process.
  Locked<KernelSide> kernel = LockKernel();
  ++kernel->services.calls;
  Dispatcher& dispatcher = kernel->services.dispatcher;
  // Registration works only while the dispatcher runs, so the service's main function is the
  // natural place for it; earlier calls fail as unconnected.
  if (!dispatcher.active) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return nullptr;
  }
  if (kernel->services.registerHandlerError != 0) {
    SetLastError(kernel->services.registerHandlerError);
    return nullptr;
  }
  if (handler == nullptr && handlerEx == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // One of the two handlers is null by construction, so storing both replaces whichever form was
  // registered before and the control loop cannot pick an old one.
  dispatcher.handler = handler;
  dispatcher.handlerEx = handlerEx;
  dispatcher.handlerContext = context;
  // Registering again in the same run keeps the handle, so reports made with the one returned
  // earlier are still accepted.
  if (dispatcher.statusHandle == 0) dispatcher.statusHandle = NewHandleValue();
  kernel.Changed();
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(dispatcher.statusHandle);
}

}  // namespace

SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerA(LPCSTR /*serviceName*/,
                                                         LPHANDLER_FUNCTION handler) {
  return RegisterHandler(handler, nullptr, nullptr);
}

SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerExA(LPCSTR /*serviceName*/,
                                                           LPHANDLER_FUNCTION_EX handler,
                                                           LPVOID context) {
  return RegisterHandler(nullptr, handler, context);
}

BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, LPSERVICE_STATUS status) {
  Locked<KernelSide> kernel = LockKernel();
  ++kernel->services.calls;
  if (status == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Dispatcher& dispatcher = kernel->services.dispatcher;
  // The report is built before any check so that refused ones are recorded too. Its last field
  // says whether the call came from the dispatcher's thread, which is where the control handler
  // runs.
  sim::StatusReport report{
      status->dwServiceType,
      status->dwCurrentState,
      status->dwControlsAccepted,
      status->dwWin32ExitCode,
      status->dwServiceSpecificExitCode,
      status->dwCheckPoint,
      status->dwWaitHint,
      false,
      dispatcher.dispatcherThreadKnown && std::this_thread::get_id() == dispatcher.threadId};
  DWORD error = 0;
  // Refuses one chosen call: a countdown of 3 lets two calls pass, refuses the third and then
  // stays at 0, which switches it off. This comes before the handle and state checks and replaces
  // their errors.
  if (kernel->services.refuseCountdown > 0 && --kernel->services.refuseCountdown == 0) {
    error = kernel->services.refuseError;
  } else if (statusHandle == nullptr || dispatcher.statusHandle == 0 ||
             reinterpret_cast<uintptr_t>(statusHandle) != dispatcher.statusHandle) {
    error = ERROR_INVALID_HANDLE;
  } else if (status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED) {
    // The valid states are the consecutive values from SERVICE_STOPPED, 1, to SERVICE_PAUSED, 7.
    error = ERROR_INVALID_DATA;
  }
  report.accepted = error == 0;
  kernel->services.statusReports.push_back(report);
  kernel.Changed();
  if (!report.accepted) {
    SetLastError(error);
    return FALSE;
  }
  dispatcher.anyStatusAccepted = true;
  // OwnServiceTakesControl decides from this copy. A refused report returns before it, so the last
  // accepted state and controls stay in force.
  dispatcher.lastAccepted = *status;
  const auto it = kernel->services.services.find(Lower(dispatcher.serviceName));
  if (it != kernel->services.services.end()) {
    it->second.record.currentState = status->dwCurrentState;
    it->second.controlsAccepted = status->dwControlsAccepted;
    it->second.win32ExitCode = status->dwWin32ExitCode;
    // A stopped service has no process any more; clearing the id also keeps ServiceProcessEnded
    // from matching this entry by its old id later.
    if (status->dwCurrentState == SERVICE_STOPPED) it->second.processId = 0;
  }
  return TRUE;
}
