// The engine stand-in as a service: its service entry, control handler and status log, and its
// registration with the service control manager.
#include "tools/engine-standin/engine_service.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "monitor/protocol/names.h"
#include "tools/engine-standin/service_status.h"
#include "win32/handles.h"
#include "win32/threads.h"

namespace {

constexpr char kDisplayName[] = "Castwick Service Engine";

/// The optional log of controls and status reports; lines from both threads, whole and in order.
class StatusLog {
 public:
  void Open(const char* path) {
    std::lock_guard<platform::Mutex> lock(mutex_);
    start_ = std::chrono::steady_clock::now();
    file_ = path != nullptr ? std::fopen(path, "a") : nullptr;
  }
  void Close() {
    std::lock_guard<platform::Mutex> lock(mutex_);
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    std::lock_guard<platform::Mutex> lock(mutex_);
    if (file_ == nullptr) return;
    const std::chrono::duration<double> since = std::chrono::steady_clock::now() - start_;
    std::fprintf(file_, "%8.3f s  ", since.count());
    va_list args;
    va_start(args, format);
    std::vfprintf(file_, format, args);
    va_end(args);
    std::fputc('\n', file_);
    std::fflush(file_);
  }

 private:
  platform::Mutex mutex_;
  std::FILE* file_ = nullptr;
  std::chrono::steady_clock::time_point start_;
};

StatusLog g_log;

const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "stopped";
    case SERVICE_START_PENDING: return "start-pending";
    case SERVICE_STOP_PENDING: return "stop-pending";
    case SERVICE_RUNNING: return "running";
    default: return "other";
  }
}

/// Writes a report to the log and sends it to the manager; a refusal gets a line of its own.
/// The line comes first: once the manager has the stopped report, the dispatcher returns and
/// the process may end before this thread runs again.
BOOL WINAPI ReportAndLog(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
  g_log.Line("report %s, check-point %lu, accepts %lu, exit code %lu",
             StateName(status->dwCurrentState), static_cast<unsigned long>(status->dwCheckPoint),
             static_cast<unsigned long>(status->dwControlsAccepted),
             static_cast<unsigned long>(status->dwWin32ExitCode));
  const BOOL accepted = SetServiceStatus(handle, status);
  if (!accepted) {
    const DWORD error = GetLastError();
    g_log.Line("report refused (error %lu)", static_cast<unsigned long>(error));
    SetLastError(error);
  }
  return accepted;
}

ServiceStatusKeeper g_status(ReportAndLog);

void WINAPI EngineStandinServiceMain(DWORD, LPSTR*) {
  g_status.Begin();
  const SERVICE_STATUS_HANDLE handle =
      RegisterServiceCtrlHandlerA(kDefaultEngineServiceName, EngineStandinControlHandler);
  if (handle == nullptr) {
    g_log.Line("cannot register the control handler (error %lu)",
               static_cast<unsigned long>(GetLastError()));
    return;
  }
  g_status.Attach(handle);
  g_status.Report(SERVICE_START_PENDING);

  ScopedKernelHandle running(CreateEventA(nullptr, TRUE, FALSE, kEngineRunningEventName));
  if (!running) {
    g_status.Report(SERVICE_STOPPED, GetLastError());
    return;
  }
  g_status.Report(SERVICE_RUNNING);
  g_status.WaitForStopRequest();
  // Drop the event before saying stopped, so that "stopped" always means "event gone".
  running.reset();
  g_status.Report(SERVICE_STOPPED);
}

}  // namespace

void WINAPI EngineStandinControlHandler(DWORD control) {
  // The report line that follows shows what the control did.
  g_log.Line("control %lu", static_cast<unsigned long>(control));
  g_status.HandleControl(control);
}

int RunEngineStandinService(const char* logPath) {
  g_log.Open(logPath);
  g_log.Line("service process %lu starts", static_cast<unsigned long>(GetCurrentProcessId()));
  // The dispatcher's table wants a writable name. For a service of its own process the manager
  // does not compare it with the registered name, so one name serves every installed name.
  std::string name = kDefaultEngineServiceName;
  SERVICE_TABLE_ENTRYA table[] = {{name.data(), EngineStandinServiceMain}, {nullptr, nullptr}};
  const BOOL connected = StartServiceCtrlDispatcherA(table);
  const DWORD error = connected ? 0 : GetLastError();
  if (connected) {
    g_log.Line("dispatcher returned");
  } else {
    g_log.Line("dispatcher failed (error %lu)", static_cast<unsigned long>(error));
  }
  g_log.Close();
  if (!connected) {
    std::fprintf(stderr,
                 "EngineStandin: runs only as a service started by the Service Control Manager "
                 "(error %lu); use 'EngineStandin install' to register it\n",
                 static_cast<unsigned long>(error));
    return 1;
  }
  return 0;
}

int InstallEngineStandin(const char* serviceName) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) {
    std::fprintf(stderr, "EngineStandin: cannot read the program's path\n");
    return 1;
  }
  char image[MAX_PATH + 2];
  std::snprintf(image, sizeof image, "\"%s\"", path);
  const ScopedServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    std::fprintf(stderr, "EngineStandin: cannot open the service manager (error %lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  const ScopedServiceHandle service(CreateServiceA(manager.get(), serviceName, kDisplayName,
                                                   SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                                   SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, image,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) {
    std::fprintf(stderr, "EngineStandin: cannot register service %s (error %lu)\n", serviceName,
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  std::printf("EngineStandin: registered service %s as %s\n", serviceName, image);
  return 0;
}

int RemoveEngineStandin(const char* serviceName) {
  const ScopedServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    std::fprintf(stderr, "EngineStandin: cannot open the service manager (error %lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  const ScopedServiceHandle service(OpenServiceA(manager.get(), serviceName, DELETE));
  if (!service || !DeleteService(service.get())) {
    std::fprintf(stderr, "EngineStandin: cannot delete service %s (error %lu)\n", serviceName,
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  std::printf("EngineStandin: deleted service %s\n", serviceName);
  return 0;
}
