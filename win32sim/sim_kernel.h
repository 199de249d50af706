// Test control of the simulated machine's kernel side: the process, the service control
// manager and its services, named events, the registry, the Application event log,
// settings files and message boxes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "win32sim/types.h"

namespace sim {

/// Puts the kernel side back to a freshly booted machine: no services but none, no events,
/// an empty registry and event log, drive C: mapped to a new empty host directory, the
/// module file name "C:\\Castwick\\Orvel.exe", platform id 2 (Windows NT), not started by the
/// service control manager, every access granted.
void ResetKernel();

// ---- The process ------------------------------------------------------------------------

/// The Windows path that GetModuleFileNameA reports for the program itself.
void SetModuleFileName(const std::string& windowsPath);
/// dwPlatformId that GetVersionExA reports: 1 = Windows 95/98 family, 2 = Windows NT.
void SetPlatformId(DWORD platformId);
/// Whether the process was started by the service control manager: only then does
/// StartServiceCtrlDispatcherA connect (otherwise it fails at once with error 1063).
void SetStartedByScm(bool startedByScm);
/// The instance handle that GetModuleHandleA(nullptr) gives the program.
HINSTANCE ProgramInstance();

// ---- Files: the simulated drive C: lives in a host directory -------------------------------

/// Host directory that stands for "C:\\" (created by ResetKernel, removed by the next reset).
std::string DriveRoot();
/// Host path of a Windows path on drive C: ("C:\\Fax\\castwick.ini" -> DriveRoot()/Fax/castwick.ini).
std::string HostPath(const std::string& windowsPath);
/// Calls of GetPrivateProfileStringA and WritePrivateProfileStringA since the reset.
int ProfileCalls();
/// Whole content of a file on the simulated drive, or nothing when it does not exist.
std::optional<std::string> ReadFile(const std::string& windowsPath);
/// Writes a file on the simulated drive, creating its directories.
void WriteFile(const std::string& windowsPath, const std::string& content);

// ---- Service control manager ---------------------------------------------------------------

struct ServiceRecord {
  std::string name;
  std::string displayName;
  std::string imagePath;
  DWORD serviceType = 0;
  DWORD startType = 0;
  DWORD errorControl = 0;
  DWORD currentState = 1;  // SERVICE_STOPPED
  bool deleted = false;    // marked for deletion by DeleteService
};

/// How a simulated engine service answers the start and stop requests.
struct EngineBehaviour {
  bool startSucceeds = true;       // false: StartServiceA fails with startError
  DWORD startError = 1058;         // ERROR_SERVICE_DISABLED
  bool stopSucceeds = true;        // false: ControlService fails with stopError
  DWORD stopError = 1061;          // ERROR_SERVICE_CANNOT_ACCEPT_CTRL
  bool keepsEventAfterStop = false;  // true: the running event outlives an accepted stop
};

/// Registers a service as if it had been installed before (for example the engine
/// "Castwick" with start type 2). A registered engine, when started, creates the named event
/// "CASTWICK RUNNING" and reports SERVICE_RUNNING; when stopped it drops the event.
void AddService(const std::string& name, DWORD startType = 2,
                const std::string& imagePath = "C:\\Castwick\\engine.exe");
void SetEngineBehaviour(const std::string& name, const EngineBehaviour& behaviour);
/// true: ControlService(SERVICE_CONTROL_STOP) on an engine does not answer (the caller waits,
/// at most 10 s) until this is set false again, as an engine slow to take the request. Reset
/// clears it; a test that sets it must clear it before the caller's bound runs out.
void HoldEngineStopRequests(bool hold);
/// Bounded wait until a stop request is waiting because of HoldEngineStopRequests.
bool WaitForHeldStopRequest(std::chrono::milliseconds timeout = std::chrono::seconds(10));
/// The engine stops by itself (crash or end): its event goes, its state becomes stopped.
void StopEngineByItself(const std::string& name);
/// The engine is already running before the monitor starts.
void StartEngineNow(const std::string& name);
std::optional<ServiceRecord> Service(const std::string& name);
/// StartServiceA and ControlService(SERVICE_CONTROL_STOP) calls made for a service, accepted or not.
int StartRequests(const std::string& name);
int StopRequests(const std::string& name);

/// false: OpenSCManagerA with SC_MANAGER_ALL_ACCESS fails with ERROR_ACCESS_DENIED (5), as for
/// a user without administrator rights.
void SetScmAccessGranted(bool granted);
/// Calls of any service control manager function since the reset (open, create, delete,
/// change, start, control, query, close, dispatcher, handler, status).
int ServiceManagerCalls();

// ---- The monitor service as the service control manager sees it ----------------------------

struct StatusReport {
  DWORD serviceType, currentState, controlsAccepted, win32ExitCode,
        serviceSpecificExitCode, checkPoint, waitHint;
  bool accepted;           // what SetServiceStatus answered
  bool fromDispatcher;     // made on the thread that called StartServiceCtrlDispatcherA
};
/// Every SetServiceStatus call of the process, in order (also refused ones).
std::vector<StatusReport> StatusReports();
/// Refuse the n-th status report from now (1 = the next one) with the given error code.
void RefuseStatusReport(int n, DWORD error = 6 /* ERROR_INVALID_HANDLE */);
/// Delivers a control code through the dispatcher: the registered control handler runs on
/// the dispatcher thread; returns once the handler has returned. false when no dispatcher
/// or handler is there to take it, or when the SCM would not send it: nothing has been
/// reported yet or the last accepted report is start-pending or stopped, or the control is
/// not among the accepted ones (interrogate and user-defined codes 128-255 always are).
/// Controls are delivered while stop is pending.
bool SendControl(DWORD control);
/// true: RegisterServiceCtrlHandlerA fails with error even inside the dispatcher.
void SetRegisterHandlerFails(bool fails, DWORD error = 1063 /* ERROR_FAILED_SERVICE_CONTROLLER_CONNECT */);
/// Whether StartServiceCtrlDispatcherA is running now.
bool DispatcherRunning();
/// Bounded wait until a status report with this state has been made.
bool WaitForState(DWORD state, std::chrono::milliseconds timeout = std::chrono::seconds(10));
/// Bounded wait until StartServiceCtrlDispatcherA has returned.
bool WaitForDispatcherEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10));

// ---- Named events ---------------------------------------------------------------------------

bool EventExists(const std::string& name);
/// true: OpenEventA on an existing event fails with ERROR_ACCESS_DENIED.
void SetEventAccessDenied(bool denied);
/// The access rights that the events' security grants to OpenEventA (every right after a
/// reset): asking for any other right fails with ERROR_ACCESS_DENIED.
void SetEventGrantedAccess(DWORD access);

// ---- Registry (HKEY_LOCAL_MACHINE only) ----------------------------------------------------

struct RegistryValue {
  DWORD type;
  std::vector<BYTE> data;
};
bool RegistryKeyExists(const std::string& keyPath);
std::optional<RegistryValue> GetRegistryValue(const std::string& keyPath, const std::string& valueName);
/// true: RegCreateKeyA fails with ERROR_ACCESS_DENIED.
void SetRegistryDenied(bool denied);
/// true: RegSetValueExA fails with ERROR_ACCESS_DENIED (keys can still be created and opened).
void SetRegistryValueWritesDenied(bool denied);

// ---- Application event log -----------------------------------------------------------------

struct LoggedEvent {
  std::string source;
  WORD type;
  WORD category;
  DWORD eventId;
  std::vector<std::string> strings;
  bool hasUserSid = false;  // a user SID was passed
  DWORD rawDataSize = 0;    // bytes of raw data passed
};
std::vector<LoggedEvent> EventLog();
/// true: RegisterEventSourceA fails (returns null).
void SetEventSourceFails(bool fails);

// ---- Message boxes ---------------------------------------------------------------------------

struct MessageBoxRecord {
  HWND owner;
  std::string text;
  std::string caption;
  UINT style;
  WORD language;
};
/// Every MessageBoxExA shown, in order; each is answered with IDOK at once.
std::vector<MessageBoxRecord> MessageBoxes();

// ---- Handles ----------------------------------------------------------------------------------

/// Handles that are open now, per kind (predefined registry keys are not counted).
struct OpenHandleCounts {
  int service;      // manager and service handles
  int registryKey;
  int eventSource;
  int kernel;       // event handles
};
OpenHandleCounts OpenHandles();

}  // namespace sim
