// Orvel's Win32 service plumbing: the dispatcher, the service entry that runs the monitor
// window, the control handler, status reports and error events.
#include "monitor/service_host.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "monitor/names.h"
#include "monitor/orvel_messages.h"
#include "monitor/pane_wnd.h"
#include "monitor/process_state.h"
#include "monitor/resource_ids.h"
#include "win32/handles.h"

namespace {

// The dispatcher thread (control handler) and the service thread both report. This lock guards
// the service fields of ProcessState: it makes each report one whole record from one thread, and
// keeps the handler from posting to a window whose destruction has begun: ActiveMonitorWindow
// is cleared under it before the window goes.
std::mutex StatusLock;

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
  status.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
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
    std::lock_guard<std::mutex> lock(StatusLock);
    ProcessState.ActiveMonitorWindow = window;
  }
  ~ActiveWindowScope() {
    std::lock_guard<std::mutex> lock(StatusLock);
    ProcessState.ActiveMonitorWindow = nullptr;
  }
  ActiveWindowScope(const ActiveWindowScope&) = delete;
  ActiveWindowScope& operator=(const ActiveWindowScope&) = delete;
};

}  // namespace

void RunServiceDispatcher() {
  std::string name = kMonitorServiceName;  // the dispatcher's table wants a writable text
  const SERVICE_TABLE_ENTRYA table[] = {{name.data(), MonitorServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherA(table)) {
    LogErrorEventAndSetExitCode("StartServiceCtrlDispatcher failed.");
  }
}

int FinishServiceProcess() {
  std::lock_guard<std::mutex> lock(StatusLock);
  if (ProcessState.MonitorStatusHandle == nullptr) return 0;  // the service never ran
  // The service thread reports its own stop; a second report, after the dispatcher has
  // returned, would be made with a handle that is no longer valid.
  if (ProcessState.MonitorStatus.dwCurrentState != SERVICE_STOPPED) {
    ReportServiceStatusLocked(SERVICE_STOPPED, 0, 0);
  }
  return static_cast<int>(ProcessState.MonitorStatus.dwWin32ExitCode);
}

void WINAPI MonitorServiceMain(DWORD /*argc*/, LPSTR* /*argv*/) {
  const SERVICE_STATUS_HANDLE handle =
      RegisterServiceCtrlHandlerA(kMonitorServiceName, MonitorControlHandler);
  {
    std::lock_guard<std::mutex> lock(StatusLock);
    ProcessState.MonitorStatusHandle = handle;
    if (handle == nullptr) return;
    ProcessState.MonitorStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    ProcessState.MonitorStatus.dwServiceSpecificExitCode = 0;
  }
  if (ReportServiceStatus(SERVICE_START_PENDING, 0, 3000)) RunMonitorWindow();
  std::lock_guard<std::mutex> lock(StatusLock);
  ReportServiceStatusLocked(SERVICE_STOPPED, ProcessState.LastServiceError, 0);
}

void WINAPI MonitorControlHandler(DWORD control) {
  std::lock_guard<std::mutex> lock(StatusLock);
  const bool stopped = ProcessState.MonitorStatus.dwCurrentState == SERVICE_STOPPED;
  const bool stop = control == SERVICE_CONTROL_STOP || control == kStopForRemovalControl;
  if (stop && !stopped) {
    if (control == kStopForRemovalControl) ProcessState.StoppingForRemoval = true;
    ProcessState.MonitorStatus.dwCurrentState = SERVICE_STOP_PENDING;
    if (ProcessState.ActiveMonitorWindow != nullptr) {
      const HWND window = ProcessState.ActiveMonitorWindow->GetHandle();
      if (window != nullptr) PostMessageA(window, WM_COMMAND, CM_EXIT, 0);
    }
  }
  // A stopped service keeps the exit code it stopped with.
  ReportServiceStatusLocked(ProcessState.MonitorStatus.dwCurrentState,
                            stopped ? ProcessState.MonitorStatus.dwWin32ExitCode : 0, 0);
}

BOOL ReportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint) {
  std::lock_guard<std::mutex> lock(StatusLock);
  return ReportServiceStatusLocked(state, exitCode, waitHint);
}

void LogErrorEventAndSetExitCode(const char* text) {
  const DWORD error = GetLastError();  // first: nothing may change it before it is saved
  std::lock_guard<std::mutex> lock(StatusLock);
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
