// A stand-in for the Castwick engine service: holds the event "CASTWICK RUNNING" while it runs.
//
// Command line:
//   EngineStandin                    run as the service (the Service Control Manager starts it so)
//   EngineStandin install [NAME]     register the service NAME (default "Castwick"), automatic start
//   EngineStandin remove [NAME]      delete the service NAME
//
// As a service it reports start-pending, creates the named event, reports running and waits.
// The stop control makes it close the event and report stopped. When its process is killed the
// kernel closes the event handle, so the event disappears with it, as it does with the engine.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kDefaultServiceName = "Castwick";
constexpr const char* kDisplayName = "Castwick Service Engine";
constexpr const char* kRunningEventName = "CASTWICK RUNNING";

/// Closes a service or manager handle when it leaves scope.
class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  ~ServiceHandle() {
    if (handle_ != nullptr) {
      const DWORD saved = GetLastError();
      CloseServiceHandle(handle_);
      SetLastError(saved);
    }
  }
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

/// Closes a kernel object handle when it leaves scope.
class KernelHandle {
 public:
  KernelHandle() = default;
  explicit KernelHandle(HANDLE handle) : handle_(handle) {}
  KernelHandle(const KernelHandle&) = delete;
  KernelHandle& operator=(const KernelHandle&) = delete;
  ~KernelHandle() { reset(); }
  /// Closes the held handle now (if any); the object then holds none.
  void reset() {
    if (handle_ != nullptr) {
      CloseHandle(handle_);
      handle_ = nullptr;
    }
  }
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HANDLE handle_ = nullptr;
};

// Service state shared by the control handler (dispatcher thread) and the service thread.
// SetServiceStatus is called only under the lock, so every report is one whole record.
CRITICAL_SECTION g_status_lock;
SERVICE_STATUS_HANDLE g_status_handle = nullptr;
SERVICE_STATUS g_status = {};
DWORD g_check_point = 1;
HANDLE g_stop_requested = nullptr;  // manual-reset event, set by the stop control

/// Reports a state to the Service Control Manager; answers whether it accepted the report.
bool Report(DWORD state, DWORD exit_code) {
  EnterCriticalSection(&g_status_lock);
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_status.dwCurrentState = state;
  g_status.dwControlsAccepted = (state == SERVICE_START_PENDING) ? 0 : SERVICE_ACCEPT_STOP;
  g_status.dwWin32ExitCode = exit_code;
  g_status.dwServiceSpecificExitCode = 0;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  g_status.dwCheckPoint = pending ? g_check_point++ : 0;
  g_status.dwWaitHint = pending ? 3000 : 0;
  const bool accepted = SetServiceStatus(g_status_handle, &g_status) != 0;
  LeaveCriticalSection(&g_status_lock);
  return accepted;
}

void WINAPI ControlHandler(DWORD control) {
  if (control == SERVICE_CONTROL_STOP) {
    Report(SERVICE_STOP_PENDING, NO_ERROR);
    SetEvent(g_stop_requested);
    return;
  }
  EnterCriticalSection(&g_status_lock);
  const DWORD state = g_status.dwCurrentState;
  LeaveCriticalSection(&g_status_lock);
  Report(state, NO_ERROR);
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
  g_status_handle = RegisterServiceCtrlHandlerA(kDefaultServiceName, ControlHandler);
  if (g_status_handle == nullptr) return;
  Report(SERVICE_START_PENDING, NO_ERROR);

  KernelHandle running(CreateEventA(nullptr, TRUE, FALSE, kRunningEventName));
  if (!running) {
    Report(SERVICE_STOPPED, GetLastError());
    return;
  }
  Report(SERVICE_RUNNING, NO_ERROR);
  WaitForSingleObject(g_stop_requested, INFINITE);
  // Drop the event before saying stopped, so that "stopped" always means "event gone".
  running.reset();
  Report(SERVICE_STOPPED, NO_ERROR);
}

int RunService() {
  InitializeCriticalSection(&g_status_lock);
  g_stop_requested = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (g_stop_requested == nullptr) {
    std::fprintf(stderr, "EngineStandin: cannot create the stop event (error %lu)\n",
                 GetLastError());
    return 1;
  }
  char name[64];
  std::strcpy(name, kDefaultServiceName);
  SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherA(table)) {
    std::fprintf(stderr,
                 "EngineStandin: runs only as a service started by the Service Control Manager "
                 "(error %lu); use 'EngineStandin install' to register it\n",
                 GetLastError());
    return 1;
  }
  return 0;
}

int Install(const char* service_name) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) {
    std::fprintf(stderr, "EngineStandin: cannot read the program's path\n");
    return 1;
  }
  char image[MAX_PATH + 2];
  std::snprintf(image, sizeof image, "\"%s\"", path);
  ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    std::fprintf(stderr, "EngineStandin: cannot open the service manager (error %lu)\n",
                 GetLastError());
    return 1;
  }
  ServiceHandle service(CreateServiceA(manager.get(), service_name, kDisplayName,
                                       SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, image, nullptr,
                                       nullptr, nullptr, nullptr, nullptr));
  if (!service) {
    std::fprintf(stderr, "EngineStandin: cannot register service %s (error %lu)\n", service_name,
                 GetLastError());
    return 1;
  }
  std::printf("EngineStandin: registered service %s as %s\n", service_name, image);
  return 0;
}

int Remove(const char* service_name) {
  ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    std::fprintf(stderr, "EngineStandin: cannot open the service manager (error %lu)\n",
                 GetLastError());
    return 1;
  }
  ServiceHandle service(OpenServiceA(manager.get(), service_name, DELETE));
  if (!service || !DeleteService(service.get())) {
    std::fprintf(stderr, "EngineStandin: cannot delete service %s (error %lu)\n", service_name,
                 GetLastError());
    return 1;
  }
  std::printf("EngineStandin: deleted service %s\n", service_name);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return RunService();
  const char* name = argc >= 3 ? argv[2] : kDefaultServiceName;
  if (argc <= 3 && std::strcmp(argv[1], "install") == 0) return Install(name);
  if (argc <= 3 && std::strcmp(argv[1], "remove") == 0) return Remove(name);
  std::fprintf(stderr, "usage: EngineStandin [install|remove [SERVICE-NAME]]\n");
  return 2;
}
