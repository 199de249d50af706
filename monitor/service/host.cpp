// Orvel's Win32 service plumbing: the dispatcher, the service entry that runs the monitor
// window, the control handler, status reports and error events.
#include "monitor/service/crash_report.h"
#include "monitor/service/host.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "monitor/protocol/names.h"
#include "monitor/service/orvel_messages.h"
#include "monitor/service/pane_wnd.h"
#include "monitor/service/process_state.h"
#include "monitor/ui/resource_ids.h"
#include "win32/handles.h"
#include "win32/threads.h"

namespace {

// The dispatcher thread (control handler) and the service thread both report. This lock guards
// the service fields of ProcessState: it makes each report one whole record from one thread, and
// keeps the handler from posting to a window whose destruction has begun: ActiveMonitorWindow
// is cleared under it before the window goes.
platform::Mutex StatusLock;

// LogErrorEventAndSetExitCode with the error code already read; the caller holds StatusLock.
void LogErrorEventAndSetExitCodeLocked(DWORD error, const char* text) {
  ProcessState.LastServiceError = error;
  ScopedEventSource source(RegisterEventSourceA(nullptr, kMonitorServiceName));
  char line[256];
  std::snprintf(line, sizeof line, "%s error: %d", kMonitorServiceName,
                static_cast<int>(ProcessState.LastServiceError));
  if (!source) return;
  LPCSTR strings[2] = {line, text};
  ReportEventA(source.get(), EVENTLOG_ERROR_TYPE, 0, MSG_SERVICE_ERROR, nullptr, 2, 0, strings,
               nullptr);
}

// ReportServiceStatus; the caller holds StatusLock.
BOOL ReportServiceStatusLocked(DWORD state, DWORD exitCode, DWORD waitHint) {
  SERVICE_STATUS& status = ProcessState.MonitorStatus;
  status.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : ProcessState.MonitorControls;
  status.dwCurrentState = state;
  status.dwWin32ExitCode = exitCode;
  status.dwWaitHint = waitHint;
  if (state == SERVICE_RUNNING || state == SERVICE_STOPPED) {
    status.dwCheckPoint = 0;
  } else {
    status.dwCheckPoint = ProcessState.NextCheckPoint++;
  }
  const BOOL accepted = SetServiceStatus(ProcessState.MonitorStatusHandle, &status);
  if (!accepted) LogErrorEventAndSetExitCodeLocked(GetLastError(), "SetServiceStatus");
  return accepted;
}

// Clears ActiveMonitorWindow when the window's run ends, however it ends, before the window
// object is destroyed.
class ActiveWindowScope {
 public:
  explicit ActiveWindowScope(PaneWnd* window) {
    std::lock_guard<platform::Mutex> lock(StatusLock);
    ProcessState.ActiveMonitorWindow = window;
  }
  ~ActiveWindowScope() {
    std::lock_guard<platform::Mutex> lock(StatusLock);
    ProcessState.ActiveMonitorWindow = nullptr;
  }
  ActiveWindowScope(const ActiveWindowScope&) = delete;
  ActiveWindowScope& operator=(const ActiveWindowScope&) = delete;
};

}  // namespace

DWORD RunServiceDispatcher() {
  std::string name = kMonitorServiceName;  // the dispatcher's table wants a writable text
  const SERVICE_TABLE_ENTRYA table[] = {{name.data(), MonitorServiceMain}, {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherA(table)) return ERROR_SUCCESS;
  const DWORD error = GetLastError();
  LogErrorEventAndSetExitCode("StartServiceCtrlDispatcher failed.");
  return error;
}

int FinishServiceProcess() {
  std::lock_guard<platform::Mutex> lock(StatusLock);
  if (ProcessState.MonitorStatusHandle == nullptr) return 0;  // the service never ran
  // The service thread reports its own stop; a second report, after the dispatcher has
  // returned, would be made with a handle that is no longer valid.
  if (ProcessState.MonitorStatus.dwCurrentState != SERVICE_STOPPED) {
    ReportServiceStatusLocked(SERVICE_STOPPED, 0, 0);
  }
  return static_cast<int>(ProcessState.MonitorStatus.dwWin32ExitCode);
}

namespace {

/// Registers the extended control handler where the system has it (Windows 2000 and later; found
/// at run time, as Windows NT 4.0 lacks it), otherwise the plain one. Answers the status handle
/// and the controls the service then accepts: stop and shutdown, and from Windows Vista on, with
/// the extended handler, the pre-shutdown notice.
std::pair<SERVICE_STATUS_HANDLE, DWORD> RegisterMonitorControlHandler() {
  using RegisterEx =
      SERVICE_STATUS_HANDLE(WINAPI*)(LPCSTR, DWORD(WINAPI*)(DWORD, DWORD, LPVOID, LPVOID), LPVOID);
  const DWORD plain = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
  const HMODULE advapi = GetModuleHandleA("advapi32.dll");
  const auto registerEx = advapi == nullptr
                              ? nullptr
                              : reinterpret_cast<RegisterEx>(reinterpret_cast<void (*)()>(
                                    GetProcAddress(advapi, "RegisterServiceCtrlHandlerExA")));
  if (registerEx == nullptr) {
    return {RegisterServiceCtrlHandlerA(kMonitorServiceName, MonitorControlHandler), plain};
  }
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  const bool preshutdown = GetVersionExA(&version) &&
                           version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
                           version.dwMajorVersion >= 6;
  return {registerEx(kMonitorServiceName, MonitorControlHandlerEx, nullptr),
          preshutdown ? plain | SERVICE_ACCEPT_PRESHUTDOWN : plain};
}

}  // namespace

void WINAPI MonitorServiceMain(DWORD /*argc*/, LPSTR* /*argv*/) {
  const ThreadRole role("service thread");
  const auto [handle, controls] = RegisterMonitorControlHandler();
  {
    std::lock_guard<platform::Mutex> lock(StatusLock);
    ProcessState.MonitorStatusHandle = handle;
    ProcessState.MonitorControls = controls;
    if (handle == nullptr) return;
    ProcessState.MonitorStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    ProcessState.MonitorStatus.dwServiceSpecificExitCode = 0;
  }
  // The window tells of a crash of the monitor's previous process when it starts.
  TakeFailureNote(ProcessState.LastFailureNote, sizeof ProcessState.LastFailureNote);
  if (ReportServiceStatus(SERVICE_START_PENDING, 0, 3000)) RunMonitorWindow();
  std::lock_guard<platform::Mutex> lock(StatusLock);
  ReportServiceStatusLocked(SERVICE_STOPPED, ProcessState.LastServiceError, 0);
}

void WINAPI MonitorControlHandler(DWORD control) {
  std::lock_guard<platform::Mutex> lock(StatusLock);
  const bool stopped = ProcessState.MonitorStatus.dwCurrentState == SERVICE_STOPPED;
  const bool ending = control == SERVICE_CONTROL_SHUTDOWN || control == SERVICE_CONTROL_PRESHUTDOWN;
  PaneWnd* const window = ProcessState.ActiveMonitorWindow;
  // First of all: the system is ending and stops the engine itself, which the window must not
  // take for a death to restart.
  if (ending && window != nullptr) window->SystemEnding();
  const bool stops =
      (control == SERVICE_CONTROL_STOP || control == kStopForRemovalControl || ending) && !stopped;
  // A stop that begins says how long the window may take to begin its part; any other control
  // while the stop is pending repeats the wait hint of the part under way.
  DWORD waitHint = ProcessState.MonitorStatus.dwCurrentState == SERVICE_STOP_PENDING
                       ? ProcessState.MonitorStatus.dwWaitHint
                       : 0;
  if (stops) {
    if (control == kStopForRemovalControl) StoppingForRemoval = true;
    if (ProcessState.MonitorStatus.dwCurrentState != SERVICE_STOP_PENDING) {
      waitHint = kStopBeginsWaitHintMs;
    }
    ProcessState.MonitorStatus.dwCurrentState = SERVICE_STOP_PENDING;
    // Marked first: the manager's stop asks nobody, and the window may read the mark as soon
    // as the message is posted.
    StopFromServiceManager = true;
    const HWND handle = window != nullptr ? window->GetHandle() : nullptr;
    if (handle != nullptr) PostMessageA(handle, WM_COMMAND, CM_EXIT, 0);
  }
  // A stopped service keeps the exit code it stopped with.
  ReportServiceStatusLocked(ProcessState.MonitorStatus.dwCurrentState,
                            stopped ? ProcessState.MonitorStatus.dwWin32ExitCode : 0,
                            stopped ? 0 : waitHint);
}

DWORD WINAPI MonitorControlHandlerEx(DWORD control, DWORD /*eventType*/, LPVOID /*eventData*/,
                                     LPVOID /*context*/) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PRESHUTDOWN:
    case SERVICE_CONTROL_INTERROGATE:
    case kStopForRemovalControl: MonitorControlHandler(control); return NO_ERROR;
    default: return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void ReportStopProgress(DWORD waitHint) {
  std::lock_guard<platform::Mutex> lock(StatusLock);
  if (ProcessState.MonitorStatusHandle == nullptr) return;  // not run as a service
  const DWORD state = ProcessState.MonitorStatus.dwCurrentState;
  if (state != SERVICE_RUNNING && state != SERVICE_STOP_PENDING) return;
  ReportServiceStatusLocked(SERVICE_STOP_PENDING, 0, waitHint);
}

BOOL ReportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint) {
  std::lock_guard<platform::Mutex> lock(StatusLock);
  return ReportServiceStatusLocked(state, exitCode, waitHint);
}

void LogErrorEventAndSetExitCode(const char* text) {
  const DWORD error = GetLastError();  // first: nothing may change it before it is saved
  std::lock_guard<platform::Mutex> lock(StatusLock);
  LogErrorEventAndSetExitCodeLocked(error, text);
}

void RunMonitorWindow() {
  ReportServiceStatus(SERVICE_START_PENDING, 0, 0);
  try {
    auto window = std::make_unique<PaneWnd>(nullptr);
    ActiveWindowScope active(window.get());
    window->Execute();
  } catch (const TXWindow& failure) {
    // The event carries the platform's error from the moment the window failed, not whatever
    // the unwinding left behind.
    SetLastError(failure.GetError());
    LogErrorEventAndSetExitCode("Monitor window could not be created.");
  }
}
