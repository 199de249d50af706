// The simulated service control manager: the service database, manager and service handles,
// simulated engine services, and the dispatcher that runs the process's own service on a real
// thread and delivers controls to its handler on the dispatcher's thread.
#include <chrono>

#include "win32sim/kernel_machine.h"

namespace sim::detail {

namespace {

// What a user without administrator rights may do with the manager and with services.
constexpr DWORD kUserManagerAccess =
    SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS | READ_CONTROL;
// Starting, stopping, changing and deleting are left out. After SetScmAccessGranted(false),
// OpenServiceA still succeeds for a status query but fails when SERVICE_START is among the rights
// asked for.
constexpr DWORD kUserServiceAccess = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                     SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE |
                                     SERVICE_USER_DEFINED_CONTROL | READ_CONTROL;

// How long a test's control request waits for the dispatcher to deliver it.
constexpr auto kControlDeliveryBound = std::chrono::seconds(30);
// The longest an engine held by the test keeps a stop request waiting.
constexpr auto kHeldStopBound = std::chrono::seconds(10);

// The pointer leads into the map, so it holds only while the lock is held and the handle is not
// erased.
ScObject* FindScObject(Machine& machine, SC_HANDLE handle) {
  auto it = machine.scHandles.find(reinterpret_cast<uintptr_t>(handle));
  return it == machine.scHandles.end() ? nullptr : &it->second;
}

// The manager object behind a manager handle with the wanted access, or null with the last error
// set.
ScObject* ManagerForHandle(Machine& machine, SC_HANDLE handle, DWORD neededAccess) {
  ScObject* object = FindScObject(machine, handle);
  // A service handle given where a manager is wanted is an invalid handle, not a lack of rights.
  if (object == nullptr || !object->isManager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // All needed bits must be present. The rights were fixed when the handle was opened, so a later
  // SetScmAccessGranted does not change them.
  if ((object->access & neededAccess) != neededAccess) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return object;
}

// The service behind a service handle with the wanted access, or null with the last error set.
ServiceEntry* ServiceForHandle(Machine& machine, SC_HANDLE handle, DWORD neededAccess) {
  ScObject* object = FindScObject(machine, handle);
  if (object == nullptr || object->isManager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if ((object->access & neededAccess) != neededAccess) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The handle stores the service's key instead of a pointer, so the entry is looked up afresh on
  // every call.
  auto it = machine.services.find(object->serviceKey);
  if (it == machine.services.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return &it->second;
}

// A service marked for deletion goes once it is stopped and its last handle is closed.
void RemoveIfDeleted(Machine& machine, const std::string& key) {
  auto it = machine.services.find(key);
  if (it == machine.services.end()) return;
  const ServiceEntry& entry = it->second;
  // All three conditions must hold. DeleteService on a stopped service with one open handle just
  // marks it, and the entry goes when CloseServiceHandle brings the count to 0. A running service
  // stays listed even without handles.
  if (entry.record.deleted && entry.openHandles == 0 &&
      entry.record.currentState == SERVICE_STOPPED) {
    machine.services.erase(it);
  }
}

// The holdsEvent flag limits an engine to one reference however often it is started, so one
// EngineDropsEvent is enough to undo it.
void EngineTakesEvent(Machine& machine, ServiceEntry& entry) {
  if (entry.engine && !entry.holdsEvent) {
    AcquireNamedEvent(machine, kEngineEventName);
    entry.holdsEvent = true;
  }
}

void EngineDropsEvent(Machine& machine, ServiceEntry& entry) {
  if (entry.holdsEvent) {
    auto it = machine.namedEvents.find(kEngineEventName);
    // Gives up the engine's own reference only. The event stays visible while the program or
    // another engine still holds it.
    if (it != machine.namedEvents.end()) ReleaseEvent(machine, it->second);
    entry.holdsEvent = false;
  }
}

// A null status is allowed and ignored. The exit codes, checkpoint and wait hint stay zero,
// because the record has no such values.
void FillStatus(const ServiceEntry& entry, LPSERVICE_STATUS status) {
  if (status == nullptr) return;
  *status = SERVICE_STATUS{};
  status->dwServiceType = entry.record.serviceType;
  status->dwCurrentState = entry.record.currentState;
  status->dwControlsAccepted =
      entry.record.currentState == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
}

bool ValidServiceType(DWORD type) {
  // The interactive flag may accompany the two Win32 types, so 0x110 is reduced to 0x10 and
  // accepted. The driver type is compared with the flag still in place, so a driver marked
  // interactive is refused.
  const DWORD base = type & ~static_cast<DWORD>(SERVICE_INTERACTIVE_PROCESS);
  if (base == SERVICE_WIN32_OWN_PROCESS || base == SERVICE_WIN32_SHARE_PROCESS) return true;
  return type == SERVICE_KERNEL_DRIVER;
}

// Whether the SCM passes this control to the service, given what the service last reported.
bool ScmSendsControl(const Dispatcher& dispatcher, DWORD control) {
  if (!dispatcher.anyStatusAccepted) return false;  // start pending: nothing is accepted yet
  const DWORD state = dispatcher.scmView.dwCurrentState;
  // A stopped or starting service gets no control at all, not even an interrogation, whatever it
  // says it accepts.
  if (state == SERVICE_STOPPED || state == SERVICE_START_PENDING) return false;
  const DWORD accepted = dispatcher.scmView.dwControlsAccepted;
  switch (control) {
    // Follows the bits of the last accepted status. A service that reports running without
    // SERVICE_ACCEPT_STOP gets no stop control.
    case SERVICE_CONTROL_STOP: return (accepted & SERVICE_ACCEPT_STOP) != 0;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: return (accepted & SERVICE_ACCEPT_PAUSE_CONTINUE) != 0;
    case SERVICE_CONTROL_SHUTDOWN: return (accepted & SERVICE_ACCEPT_SHUTDOWN) != 0;
    case SERVICE_CONTROL_INTERROGATE: return true;
    default: return control >= 128 && control <= 255;  // user-defined controls
  }
}

// Forgets what the last service run left in the dispatcher: its handler, status handle, pending
// controls and what the SCM saw of it.
void ClearDispatcherRun(Dispatcher& dispatcher) {
  // Must be cleared for a new run, or WaitForDispatcherEnd would take the previous run's end for
  // this one's.
  dispatcher.returned = false;
  dispatcher.serviceThreadEnded = false;
  dispatcher.handler = nullptr;
  // With the handle at 0, the next registration draws a new number, and status calls with the old
  // handle fail.
  dispatcher.statusHandle = 0;
  dispatcher.controls.clear();
  dispatcher.anyStatusAccepted = false;
  dispatcher.scmView = SERVICE_STATUS{};
}

}  // namespace

// The caller holds the lock. The count of held stop requests is not reset here, since each waiting
// ControlService call takes its own share back when it wakes.
void ResetServicesLocked(Machine& machine) {
  machine.services.clear();
  machine.scHandles.clear();
  machine.scmAccessGranted = true;
  machine.scmCalls = 0;
  machine.registerHandlerError = 0;
  machine.statusReports.clear();
  machine.refuseCountdown = 0;
  machine.refuseError = 0;
  machine.holdEngineStops = false;
  Dispatcher& dispatcher = machine.dispatcher;
  if (!dispatcher.active) {
    // A dispatcher that still runs (a test that did not end its service) keeps its state.
    ClearDispatcherRun(dispatcher);
    dispatcher.dispatcherThreadKnown = false;
  }
}

}  // namespace sim::detail

using namespace sim::detail;

// ---- Manager and service handles -----------------------------------------------------------

SC_HANDLE WINAPI OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD desiredAccess) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  // Counted before the checks, so ServiceManagerCalls includes calls that fail.
  ++machine.scmCalls;
  if (machineName != nullptr && machineName[0] != '\0') {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  // Null, empty and "ServicesActive" in any letter case name the active database.
  if (databaseName != nullptr && databaseName[0] != '\0' &&
      Lower(databaseName) != "servicesactive") {
    SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
    return nullptr;
  }
  // Without administrator rights the call fails as soon as one requested right lies outside the
  // user's set. Rights are not silently reduced.
  if (!machine.scmAccessGranted && (desiredAccess & ~kUserManagerAccess) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const uintptr_t handle = machine.NewHandle();
  // The requested rights become the handle's rights, against which later calls are checked.
  machine.scHandles[handle] = ScObject{true, desiredAccess, {}};
  return reinterpret_cast<SC_HANDLE>(handle);
}

SC_HANDLE WINAPI OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  ++machine.scmCalls;
  if (ManagerForHandle(machine, manager, SC_MANAGER_CONNECT) == nullptr) return nullptr;
  if (serviceName == nullptr || serviceName[0] == '\0') {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  const std::string key = Lower(serviceName);
  auto it = machine.services.find(key);
  if (it == machine.services.end()) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  // A service marked for deletion can still be opened until it goes; calls on it then fail
  // with ERROR_SERVICE_MARKED_FOR_DELETE.
  if (!machine.scmAccessGranted && (desiredAccess & ~kUserServiceAccess) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The open handle keeps a deleted service in the database, so each successful open needs its
  // CloseServiceHandle.
  ++it->second.openHandles;
  const uintptr_t handle = machine.NewHandle();
  machine.scHandles[handle] = ScObject{false, desiredAccess, key};
  return reinterpret_cast<SC_HANDLE>(handle);
}

SC_HANDLE WINAPI CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName,
                                DWORD desiredAccess, DWORD serviceType, DWORD startType,
                                DWORD errorControl, LPCSTR binaryPathName,
                                LPCSTR /*loadOrderGroup*/, LPDWORD tagId, LPCSTR /*dependencies*/,
                                LPCSTR /*serviceStartName*/, LPCSTR /*password*/) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  ++machine.scmCalls;
  if (ManagerForHandle(machine, manager, SC_MANAGER_CREATE_SERVICE) == nullptr) return nullptr;
  // Both slashes are refused in a service name, though they are allowed in a display name.
  if (serviceName == nullptr || serviceName[0] == '\0' ||
      std::string(serviceName).find_first_of("\\/") != std::string::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // SERVICE_DISABLED and SERVICE_ERROR_CRITICAL are the highest values of their kinds, so one
  // comparison covers each range. A non-null tag pointer is refused outright.
  if (binaryPathName == nullptr || binaryPathName[0] == '\0' || !ValidServiceType(serviceType) ||
      startType > SERVICE_DISABLED || errorControl > SERVICE_ERROR_CRITICAL || tagId != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string key = Lower(serviceName);
  auto it = machine.services.find(key);
  if (it != machine.services.end()) {
    // A service waiting for deletion still occupies its name, and the error tells the caller to
    // try again once the last handle is closed.
    SetLastError(it->second.record.deleted ? ERROR_SERVICE_MARKED_FOR_DELETE
                                           : ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  // A display name names one service only: no other service may have it as its name or its
  // display name.
  const std::string display = Lower(displayName != nullptr ? displayName : serviceName);
  // With an existing service "Foo" shown as "Bar", a new service that wants to be shown as "foo"
  // or "BAR" is refused.
  for (const auto& [otherKey, other] : machine.services) {
    if (display == otherKey || display == Lower(other.record.displayName)) {
      SetLastError(ERROR_DUPLICATE_SERVICE_NAME);
      return nullptr;
    }
  }
  ServiceEntry entry;
  entry.record.name = serviceName;
  entry.record.displayName = displayName != nullptr ? displayName : serviceName;
  entry.record.imagePath = binaryPathName;
  entry.record.serviceType = serviceType;
  entry.record.startType = startType;
  entry.record.errorControl = errorControl;
  entry.record.currentState = SERVICE_STOPPED;
  // Counts the handle returned below. Without it, closing that handle would bring the count to -1,
  // and a deleted service would never be removed.
  entry.openHandles = 1;
  machine.services[key] = entry;
  const uintptr_t handle = machine.NewHandle();
  machine.scHandles[handle] = ScObject{false, desiredAccess, key};
  return reinterpret_cast<SC_HANDLE>(handle);
}

BOOL WINAPI DeleteService(SC_HANDLE service) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  ++machine.scmCalls;
  ServiceEntry* entry = ServiceForHandle(machine, service, DELETE);
  if (entry == nullptr) return FALSE;
  if (entry->record.deleted) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return FALSE;
  }
  // Only marks the service. The caller's own handle is still open, so removal has to wait for
  // CloseServiceHandle.
  entry->record.deleted = true;
  return TRUE;
}

BOOL WINAPI ChangeServiceConfigA(SC_HANDLE service, DWORD serviceType, DWORD startType,
                                 DWORD errorControl, LPCSTR binaryPathName,
                                 LPCSTR /*loadOrderGroup*/, LPDWORD tagId,
                                 LPCSTR /*dependencies*/, LPCSTR /*serviceStartName*/,
                                 LPCSTR /*password*/, LPCSTR displayName) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  ++machine.scmCalls;
  ServiceEntry* entry = ServiceForHandle(machine, service, SERVICE_CHANGE_CONFIG);
  if (entry == nullptr) return FALSE;
  if (entry->record.deleted) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return FALSE;
  }
  // All arguments are checked before the first change, so a refused call leaves the configuration
  // as it was. SERVICE_NO_CHANGE is tested first because its value lies above the permitted
  // ranges.
  if ((serviceType != SERVICE_NO_CHANGE && !ValidServiceType(serviceType)) ||
      (startType != SERVICE_NO_CHANGE && startType > SERVICE_DISABLED) ||
      (errorControl != SERVICE_NO_CHANGE && errorControl > SERVICE_ERROR_CRITICAL) ||
      tagId != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (serviceType != SERVICE_NO_CHANGE) entry->record.serviceType = serviceType;
  if (startType != SERVICE_NO_CHANGE) entry->record.startType = startType;
  if (errorControl != SERVICE_NO_CHANGE) entry->record.errorControl = errorControl;
  // For the strings, null means no change.
  if (binaryPathName != nullptr) entry->record.imagePath = binaryPathName;
  if (displayName != nullptr) entry->record.displayName = displayName;
  return TRUE;
}

BOOL WINAPI StartServiceA(SC_HANDLE service, DWORD /*numServiceArgs*/,
                          LPCSTR* /*serviceArgVectors*/) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  ++machine.scmCalls;
  ServiceEntry* entry = ServiceForHandle(machine, service, SERVICE_START);
  if (entry == nullptr) return FALSE;
  // Counted before the refusals below, so StartRequests also includes starts that fail because the
  // service is disabled or already running.
  ++entry->startRequests;
  machine.changed.notify_all();
  if (entry->record.deleted) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return FALSE;
  }
  if (entry->record.startType == SERVICE_DISABLED) {
    SetLastError(ERROR_SERVICE_DISABLED);
    return FALSE;
  }
  // A service that is starting, stopping or paused also counts as already running.
  if (entry->record.currentState != SERVICE_STOPPED) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return FALSE;
  }
  // The failure set by a test comes last, after the SCM's own reasons. The service stays stopped
  // and no event appears.
  if (entry->engine && !entry->behaviour.startSucceeds) {
    SetLastError(entry->behaviour.startError);
    return FALSE;
  }
  // The service goes straight to running, with no start pending in between. State and event change
  // under one lock, so no other caller sees the one without the other.
  entry->record.currentState = SERVICE_RUNNING;
  EngineTakesEvent(machine, *entry);
  return TRUE;
}

BOOL WINAPI ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  Machine& machine = TheMachine();
  // A unique_lock is needed because a held stop request releases the mutex while it waits.
  std::unique_lock<std::mutex> lock(machine.mutex);
  ++machine.scmCalls;
  DWORD needed = 0;
  // Finds the right that the handle must carry for this control. Codes outside the named ones are
  // valid from 128 to 255 only, so 127 is refused before the handle is looked at.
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
  ServiceEntry* entry = ServiceForHandle(machine, service, needed);
  if (entry == nullptr) return FALSE;
  if (control == SERVICE_CONTROL_STOP) {
    // Counted before the wait and the state checks, so a test sees the request while it is still
    // held.
    ++entry->stopRequests;
    machine.changed.notify_all();
    if (entry->engine && machine.holdEngineStops) {
      // An engine slow to answer: the caller waits until the test lets the answer come.
      const std::string key = Lower(entry->record.name);
      // WaitForHeldStopRequest watches this count, hence the notification before the wait begins.
      ++machine.heldStopRequests;
      machine.changed.notify_all();
      // The wait gives up the lock, so services may be added, changed or erased meanwhile. That is
      // why the key was copied and the entry is looked up again afterwards. When the time bound
      // passes, the call goes on as if it had been released.
      machine.changed.wait_for(lock, kHeldStopBound, [&] { return !machine.holdEngineStops; });
      --machine.heldStopRequests;
      auto it = machine.services.find(key);
      if (it == machine.services.end()) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return FALSE;
      }
      entry = &it->second;
    }
  }
  // Tested after the wait, because the engine may have stopped by itself while the request was
  // held.
  if (entry->record.currentState == SERVICE_STOPPED) {
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return FALSE;
  }
  if (control == SERVICE_CONTROL_INTERROGATE) {
    FillStatus(*entry, status);
    return TRUE;
  }
  // Pause, continue and user-defined controls pass the access check but are not accepted by the
  // services kept here.
  if (control != SERVICE_CONTROL_STOP) {
    SetLastError(ERROR_INVALID_SERVICE_CONTROL);
    return FALSE;
  }
  if (entry->engine && !entry->behaviour.stopSucceeds) {
    // The status is filled in on this failure too, so the caller sees that the engine is still in
    // its old state.
    FillStatus(*entry, status);
    SetLastError(entry->behaviour.stopError);
    return FALSE;
  }
  entry->record.currentState = SERVICE_STOPPED;
  // An engine that keeps its event looks alive by name although its state is stopped. The
  // holdsEvent flag stays set, so a restart takes no second reference, and StopEngineByItself can
  // still drop the event.
  if (!entry->behaviour.keepsEventAfterStop) EngineDropsEvent(machine, *entry);
  FillStatus(*entry, status);
  return TRUE;
}

BOOL WINAPI QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  ++machine.scmCalls;
  // A null status is reported before the handle is checked.
  if (status == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ServiceEntry* entry = ServiceForHandle(machine, service, SERVICE_QUERY_STATUS);
  if (entry == nullptr) return FALSE;
  // A service marked for deletion can still be queried.
  FillStatus(*entry, status);
  return TRUE;
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE handle) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  ++machine.scmCalls;
  auto it = machine.scHandles.find(reinterpret_cast<uintptr_t>(handle));
  if (it == machine.scHandles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Copied because the erase destroys the object, and its key is needed below.
  const ScObject object = it->second;
  machine.scHandles.erase(it);
  if (!object.isManager) {
    auto service = machine.services.find(object.serviceKey);
    if (service != machine.services.end()) {
      // The count must drop before RemoveIfDeleted looks at it, or the last close would leave a
      // deleted service behind.
      --service->second.openHandles;
      RemoveIfDeleted(machine, object.serviceKey);
    }
  }
  return TRUE;
}

// ---- The process's own service ---------------------------------------------------------------

BOOL WINAPI StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceStartTable) {
  Machine& machine = TheMachine();
  Dispatcher& dispatcher = machine.dispatcher;
  std::unique_lock<std::mutex> lock(machine.mutex);
  ++machine.scmCalls;
  // Just the first table entry is read, so one service is run per call.
  if (serviceStartTable == nullptr || serviceStartTable[0].lpServiceName == nullptr ||
      serviceStartTable[0].lpServiceProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (dispatcher.active) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return FALSE;
  }
  // Remembered even when the call then fails. SetServiceStatus compares against it to record
  // whether a report came from the dispatcher's thread.
  dispatcher.threadId = std::this_thread::get_id();
  dispatcher.dispatcherThreadKnown = true;
  if (!machine.startedByScm) {
    // A program started by hand ends here. Setting returned lets WaitForDispatcherEnd finish
    // although no service ever ran.
    dispatcher.returned = true;
    machine.changed.notify_all();
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }

  dispatcher.active = true;
  ClearDispatcherRun(dispatcher);
  dispatcher.serviceName = serviceStartTable[0].lpServiceName;
  // The service main function takes writable strings, so the name is copied into a buffer. It
  // belongs to the dispatcher and therefore outlives the service thread.
  dispatcher.serviceNameBuffer.assign(dispatcher.serviceName.begin(), dispatcher.serviceName.end());
  dispatcher.serviceNameBuffer.push_back('\0');
  dispatcher.serviceArgv[0] = dispatcher.serviceNameBuffer.data();
  dispatcher.serviceArgv[1] = nullptr;
  auto it = machine.services.find(Lower(dispatcher.serviceName));
  if (it != machine.services.end()) it->second.record.currentState = SERVICE_START_PENDING;

  const LPSERVICE_MAIN_FUNCTIONA serviceMain = serviceStartTable[0].lpServiceProc;
  LPSTR* argv = dispatcher.serviceArgv;
  // The lock is still held at this point, so the new thread's first simulated call that needs the
  // machine blocks until the loop below starts waiting.
  dispatcher.serviceThread = std::thread([&machine, serviceMain, argv] {
    // Runs without the lock, because the service main function makes simulated calls that take it.
    serviceMain(1, argv);
    std::lock_guard<std::mutex> threadLock(machine.mutex);
    machine.dispatcher.serviceThreadEnded = true;
    machine.changed.notify_all();
  });

  // Deliver controls on this thread until the service thread has ended.
  for (;;) {
    machine.changed.wait(lock, [&] {
      return !dispatcher.controls.empty() || dispatcher.serviceThreadEnded;
    });
    // The end of the service thread wins over queued controls, which are answered as undelivered
    // after the loop.
    if (dispatcher.serviceThreadEnded) break;
    std::shared_ptr<ControlRequest> request = dispatcher.controls.front();
    dispatcher.controls.pop_front();
    const LPHANDLER_FUNCTION handler = dispatcher.handler;
    // The handler normally calls SetServiceStatus, which takes the same mutex. That mutex is not
    // recursive, so holding it here would deadlock.
    lock.unlock();
    if (handler != nullptr) handler(request->control);
    lock.lock();
    // Set only after the handler has returned, so SendControl comes back when the control has been
    // handled and not merely queued.
    request->delivered = handler != nullptr;
    request->done = true;
    machine.changed.notify_all();
  }

  // Moving the thread out leaves the member empty for the next run. Assigning a new thread to one
  // that is still joinable would end the process.
  std::thread serviceThread = std::move(dispatcher.serviceThread);
  lock.unlock();
  serviceThread.join();
  lock.lock();
  // Releases tests still waiting in SendControl. Delivered stays false, so they get false at once
  // instead of waiting for the time bound.
  for (auto& request : dispatcher.controls) request->done = true;
  dispatcher.controls.clear();
  dispatcher.handler = nullptr;
  dispatcher.active = false;
  dispatcher.returned = true;
  machine.changed.notify_all();
  return TRUE;
}

SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerA(LPCSTR /*serviceName*/,
                                                         LPHANDLER_FUNCTION handler) {
  // The name is not checked: an own-process service is the only service of its process.
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  ++machine.scmCalls;
  Dispatcher& dispatcher = machine.dispatcher;
  // Registration works only while the dispatcher runs, which in practice means from the service
  // main function or what it calls.
  if (!dispatcher.active) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return nullptr;
  }
  if (machine.registerHandlerError != 0) {
    SetLastError(machine.registerHandlerError);
    return nullptr;
  }
  if (handler == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  dispatcher.handler = handler;
  // A second registration replaces the handler but keeps the status handle, so a copy the service
  // has stored stays valid.
  if (dispatcher.statusHandle == 0) dispatcher.statusHandle = machine.NewHandle();
  machine.changed.notify_all();
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(dispatcher.statusHandle);
}

BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, LPSERVICE_STATUS status) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  ++machine.scmCalls;
  if (status == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Dispatcher& dispatcher = machine.dispatcher;
  // The report starts as not accepted and is completed once the checks below have decided.
  sim::StatusReport report{status->dwServiceType,   status->dwCurrentState,
                      status->dwControlsAccepted, status->dwWin32ExitCode,
                      status->dwServiceSpecificExitCode, status->dwCheckPoint,
                      status->dwWaitHint,      false,
                      dispatcher.dispatcherThreadKnown &&
                          std::this_thread::get_id() == dispatcher.threadId};
  DWORD error = 0;
  // Counts down once per call that has a status. With a countdown of 2 the first call makes it 1
  // and goes on, the second makes it 0 and is refused, and later calls skip the test.
  if (machine.refuseCountdown > 0 && --machine.refuseCountdown == 0) {
    error = machine.refuseError;
  } else if (statusHandle == nullptr || dispatcher.statusHandle == 0 ||
             reinterpret_cast<uintptr_t>(statusHandle) != dispatcher.statusHandle) {
    error = ERROR_INVALID_HANDLE;
  } else if (status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED) {
    error = ERROR_INVALID_DATA;
  }
  report.accepted = error == 0;
  // Refused reports are recorded too, marked as not accepted, so a test can see what the service
  // tried to say.
  machine.statusReports.push_back(report);
  machine.changed.notify_all();
  if (!report.accepted) {
    SetLastError(error);
    return FALSE;
  }
  dispatcher.anyStatusAccepted = true;
  // Reached only for an accepted report, so a refused one changes neither the controls that
  // SendControl lets through nor the state shown in the database.
  dispatcher.scmView = *status;
  auto it = machine.services.find(Lower(dispatcher.serviceName));
  if (it != machine.services.end()) it->second.record.currentState = status->dwCurrentState;
  return TRUE;
}

// ---- Test control ------------------------------------------------------------------------------

namespace sim {

// Adds a stopped service that behaves as an engine. It takes the running event only when it is
// started.
void AddService(const std::string& name, DWORD startType, const std::string& imagePath) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  ServiceEntry entry;
  entry.record.name = name;
  entry.record.displayName = name;
  entry.record.imagePath = imagePath;
  entry.record.serviceType = SERVICE_WIN32_OWN_PROCESS;
  entry.record.startType = startType;
  entry.record.errorControl = SERVICE_ERROR_NORMAL;
  entry.record.currentState = SERVICE_STOPPED;
  entry.engine = true;
  machine.services[Lower(name)] = entry;
}

// An unknown name is ignored. The behaviour is consulted at the next start or stop and does not
// change the present state.
void SetEngineBehaviour(const std::string& name, const EngineBehaviour& behaviour) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  auto it = machine.services.find(Lower(name));
  if (it != machine.services.end()) it->second.behaviour = behaviour;
}

// Acts like an engine that ends without being asked: no stop request is counted, and the event
// goes even if the behaviour says a normal stop keeps it.
void StopEngineByItself(const std::string& name) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  auto it = machine.services.find(Lower(name));
  if (it == machine.services.end()) return;
  it->second.record.currentState = SERVICE_STOPPED;
  EngineDropsEvent(machine, it->second);
  machine.changed.notify_all();
}

// Bypasses the start type, the behaviour and the request count, so even a disabled engine can be
// made to run.
void StartEngineNow(const std::string& name) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  auto it = machine.services.find(Lower(name));
  if (it == machine.services.end()) return;
  it->second.record.currentState = SERVICE_RUNNING;
  EngineTakesEvent(machine, it->second);
  machine.changed.notify_all();
}

// Returns a copy taken under the lock. A service marked for deletion is still returned, with its
// deleted flag set, until it is removed.
std::optional<ServiceRecord> Service(const std::string& name) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  auto it = machine.services.find(Lower(name));
  if (it == machine.services.end()) return std::nullopt;
  return it->second.record;
}

// An unknown service gives 0, the same as one that was never asked to start. The count goes when
// the service is removed.
int StartRequests(const std::string& name) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  auto it = machine.services.find(Lower(name));
  return it == machine.services.end() ? 0 : it->second.startRequests;
}

int StopRequests(const std::string& name) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  auto it = machine.services.find(Lower(name));
  return it == machine.services.end() ? 0 : it->second.stopRequests;
}

// Looked at when a handle is opened, so handles that are already open keep the rights they were
// given.
void SetScmAccessGranted(bool granted) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  machine.scmAccessGranted = granted;
}

int ServiceManagerCalls() {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  return machine.scmCalls;
}

void SetRegisterHandlerFails(bool fails, DWORD error) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  // Zero means no failure, so one field holds both the switch and the error.
  machine.registerHandlerError = fails ? error : 0;
}

std::vector<StatusReport> StatusReports() {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  return machine.statusReports;
}

// Counting starts with the next status call, so 1 refuses the very next one and 0 refuses none.
void RefuseStatusReport(int n, DWORD error) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  machine.refuseCountdown = n;
  machine.refuseError = error;
}

bool SendControl(DWORD control) {
  Machine& machine = TheMachine();
  std::unique_lock<std::mutex> lock(machine.mutex);
  Dispatcher& dispatcher = machine.dispatcher;
  // Refuses at once when nobody could deliver the control: no dispatcher, no handler yet, a
  // service thread that has ended, or a last status that does not accept it.
  if (!dispatcher.active || dispatcher.handler == nullptr || dispatcher.serviceThreadEnded ||
      !ScmSendsControl(dispatcher, control)) {
    return false;
  }
  // Shared between this call and the dispatcher, because after a timeout this call returns while
  // the dispatcher may still write to the request.
  auto request = std::make_shared<ControlRequest>();
  request->control = control;
  dispatcher.controls.push_back(request);
  machine.changed.notify_all();
  // The wait releases the lock so that the dispatcher can take the request. Called from the
  // control handler it would wait for its own thread until the bound passes.
  machine.changed.wait_for(lock, kControlDeliveryBound, [&] { return request->done; });
  return request->done && request->delivered;
}

void HoldEngineStopRequests(bool hold) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  machine.holdEngineStops = hold;
  // Setting hold to false wakes the waiting ControlService calls, and each then goes on to its
  // normal answer.
  machine.changed.notify_all();
}

bool WaitForHeldStopRequest(std::chrono::milliseconds timeout) {
  Machine& machine = TheMachine();
  std::unique_lock<std::mutex> lock(machine.mutex);
  // True as soon as one request is waiting, also when it was already held before this call. False
  // means the timeout passed.
  return machine.changed.wait_for(lock, timeout, [&] { return machine.heldStopRequests > 0; });
}

bool DispatcherRunning() {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  // Stays true until the service thread has been joined, so it may still be true shortly after the
  // service reported that it stopped.
  return machine.dispatcher.active;
}

bool WaitForState(DWORD state, std::chrono::milliseconds timeout) {
  Machine& machine = TheMachine();
  std::unique_lock<std::mutex> lock(machine.mutex);
  // Searches all reports since the last reset, so a state that was reported earlier and has since
  // been left satisfies the wait at once. Refused reports count as well.
  return machine.changed.wait_for(lock, timeout, [&] {
    for (const StatusReport& report : machine.statusReports) {
      if (report.currentState == state) return true;
    }
    return false;
  });
}

bool WaitForDispatcherEnd(std::chrono::milliseconds timeout) {
  Machine& machine = TheMachine();
  std::unique_lock<std::mutex> lock(machine.mutex);
  // The flag stays set after the dispatcher has returned, so calling this late still succeeds at
  // once.
  return machine.changed.wait_for(lock, timeout, [&] { return machine.dispatcher.returned; });
}

}  // namespace sim
