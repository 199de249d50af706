// Internal state of the simulated machine's kernel side, shared by its kernel_*.cpp files and
// by the test control in sim_kernel.cpp. One lock guards all of it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win32sim/kernel.h"
#include "win32sim/sim_kernel.h"

namespace sim::detail {

/// Name of the event that a simulated engine holds while it runs.
inline constexpr char kEngineEventName[] = "CASTWICK RUNNING";

struct ServiceEntry {
  ServiceRecord record;
  bool engine = false;  // added by a test as an engine: holds the running event while it runs
  EngineBehaviour behaviour;
  int startRequests = 0;
  int stopRequests = 0;
  int openHandles = 0;
  bool holdsEvent = false;
};

struct ScObject {
  bool isManager = false;
  DWORD access = 0;
  std::string serviceKey;  // lower-case service name, for service handles
};

struct EventObject {
  std::string name;
  int references = 0;
};

struct RegKeyData {
  std::string path;  // as first spelled
  std::map<std::string, std::pair<std::string, RegistryValue>> values;  // by lower-case name
};

/// One control that a test asked the dispatcher to deliver.
struct ControlRequest {
  DWORD control = 0;
  bool done = false;
  bool delivered = false;
};

/// The service control dispatcher of the process and what the SCM knows of the service.
struct Dispatcher {
  bool active = false;      // StartServiceCtrlDispatcherA is running
  bool returned = false;    // StartServiceCtrlDispatcherA has returned (also after a failure)
  std::thread::id threadId; // the thread that called it; the handler runs there
  bool dispatcherThreadKnown = false;
  std::string serviceName;
  std::vector<char> serviceNameBuffer;
  LPSTR serviceArgv[2] = {nullptr, nullptr};
  std::thread serviceThread;
  bool serviceThreadEnded = false;
  LPHANDLER_FUNCTION handler = nullptr;
  uintptr_t statusHandle = 0;  // stays valid after the dispatcher returned
  std::deque<std::shared_ptr<ControlRequest>> controls;
  bool anyStatusAccepted = false;
  SERVICE_STATUS scmView{};  // the last accepted status
};

struct Machine {
  std::mutex mutex;
  std::condition_variable changed;  // any state change that tests or the dispatcher wait for

  uintptr_t nextHandle = 0x10000;  // never reused, so stale handles stay invalid after a reset

  // The process.
  std::string moduleFileName;
  DWORD platformId = VER_PLATFORM_WIN32_NT;
  bool startedByScm = false;
  std::vector<MessageBoxRecord> messageBoxes;

  // Drive C:.
  std::string driveRoot;
  int profileCalls = 0;

  // Service control manager.
  std::map<std::string, ServiceEntry> services;  // by lower-case name
  std::map<uintptr_t, ScObject> scHandles;
  bool scmAccessGranted = true;
  int scmCalls = 0;
  Dispatcher dispatcher;
  DWORD registerHandlerError = 0;  // non-zero: RegisterServiceCtrlHandlerA fails with it
  bool holdEngineStops = false;  // ControlService(STOP) on an engine waits while set
  int heldStopRequests = 0;
  std::vector<StatusReport> statusReports;
  int refuseCountdown = 0;  // the n-th SetServiceStatus call from the knob is refused
  DWORD refuseError = 0;

  // Named events.
  std::map<uintptr_t, int> kernelHandles;  // handle -> event object id
  std::map<int, EventObject> events;
  std::map<std::string, int> namedEvents;  // name -> event object id
  int nextEventId = 1;
  bool eventAccessDenied = false;
  DWORD eventGrantedAccess = 0xFFFFFFFF;  // rights OpenEventA may be given

  // Registry below HKEY_LOCAL_MACHINE.
  std::map<std::string, RegKeyData> keys;     // by lower-case path, "" is the root
  std::map<uintptr_t, std::string> keyHandles;  // handle -> lower-case path
  bool registryDenied = false;
  bool registryValueWritesDenied = false;

  // Application event log.
  std::map<uintptr_t, std::string> eventSources;
  std::vector<LoggedEvent> eventLog;
  bool eventSourceFails = false;
  DWORD eventSourceError = ERROR_ACCESS_DENIED;

  uintptr_t NewHandle() {
    const uintptr_t handle = nextHandle;
    nextHandle += 4;
    return handle;
  }
};

/// The one simulated machine of this process (created, freshly booted, on first use).
Machine& TheMachine();

/// Boots the machine afresh (what sim::ResetKernel does); takes the lock itself.
void ResetMachine(Machine& machine);

/// The instance handle of the program's own module.
HINSTANCE ProgramInstanceHandle();

/// Lower-case copy (letters A-Z only), for case-insensitive names.
std::string Lower(const std::string& text);

/// Adds a reference to the named event, creating it when missing; answers its object id.
int AcquireNamedEvent(Machine& machine, const std::string& name);
/// Drops one reference to an event object; it goes with its last reference.
void ReleaseEvent(Machine& machine, int eventId);

/// Resets each area of the kernel side; the caller holds the lock.
void ResetServicesLocked(Machine& machine);
void ResetObjectsLocked(Machine& machine);

/// Maps a Windows path on drive C: to a host path, resolving each existing component without
/// regard to letter case. A path without a directory means the Windows directory. Empty with
/// *error set when the path is not on drive C: or is not a valid name.
std::string ResolveHostPath(const std::string& driveRoot, const std::string& windowsPath,
                            DWORD* error);

}  // namespace sim::detail
