// Test controls of the simulated service manager: registrations, installed service programs and
// what they do in their processes, counts of requests, and this process's own service; and the
// service manager at a fresh boot.
#include "win32sim/kernel_side.h"

namespace sim::detail {

namespace {

// How long a test's control request waits for the dispatcher to deliver it while the program
// takes no step.
constexpr auto kControlDeliveryBound = std::chrono::seconds(30);

// The service that process runs, or null when it runs none (or has ended).
ServiceEntry* ServiceOfProcess(KernelSide& kernel, DWORD processId) {
  const auto process = kernel.processes.others.find(processId);
  if (process == kernel.processes.others.end() || process->second.ended) return nullptr;
  const auto service = kernel.services.services.find(process->second.serviceKey);
  if (service == kernel.services.services.end() || service->second.processId != processId)
    return nullptr;
  return &service->second;
}

}  // namespace

void ResetServiceManager(KernelSide& kernel) {
  Dispatcher& dispatcher = kernel.services.dispatcher;
  kernel.services.services.clear();
  kernel.services.handles.clear();
  kernel.services.programs.clear();
  kernel.services.accessGranted = true;
  kernel.services.processIdsHidden = false;
  kernel.services.opens.clear();
  kernel.services.calls = 0;
  kernel.services.registerHandlerError = 0;
  kernel.services.now = 0;
  kernel.services.refuseRecoveryError = 0;
  kernel.services.statusReports.clear();
  kernel.services.refuseCountdown = 0;
  kernel.services.refuseError = 0;
  if (!dispatcher.active) {
    // A dispatcher that still runs (a test that did not end its service) keeps its state.
    ClearDispatcherRun(dispatcher);
    dispatcher.dispatcherThreadKnown = false;
  }
}

}  // namespace sim::detail

namespace sim {

using namespace detail;

// ---- The service database -----------------------------------------------------------------

void RegisterService(const std::string& name, DWORD startType, const std::string& imagePath) {
  Locked<KernelSide> kernel = LockKernel();
  ServiceEntry entry;
  entry.record.name = name;
  entry.record.displayName = name;
  entry.record.imagePath = imagePath;
  entry.record.serviceType = SERVICE_WIN32_OWN_PROCESS;
  entry.record.startType = startType;
  entry.record.errorControl = SERVICE_ERROR_NORMAL;
  entry.record.currentState = SERVICE_STOPPED;
  kernel->services.services[Lower(name)] = entry;
  kernel.Changed();
}

std::optional<ServiceRecord> Service(const std::string& name) {
  const Locked<KernelSide> kernel = LockKernel();
  const auto it = kernel->services.services.find(Lower(name));
  if (it == kernel->services.services.end()) return std::nullopt;
  return it->second.record;
}

int StartRequests(const std::string& name) {
  const Locked<KernelSide> kernel = LockKernel();
  const auto it = kernel->services.services.find(Lower(name));
  return it == kernel->services.services.end() ? 0 : it->second.startRequests;
}

int StopRequests(const std::string& name) {
  const Locked<KernelSide> kernel = LockKernel();
  const auto it = kernel->services.services.find(Lower(name));
  return it == kernel->services.services.end() ? 0 : it->second.stopRequests;
}

void SetScmAccessGranted(bool granted) { LockKernel()->services.accessGranted = granted; }

void SetServiceProcessIdsHidden(bool hidden) { LockKernel()->services.processIdsHidden = hidden; }

std::vector<ServiceOpen> ServiceManagerOpens() { return LockKernel()->services.opens; }

int ServiceManagerCalls() { return LockKernel()->services.calls; }

// ---- Programs that run as services ----------------------------------------------------------

void ServiceProcess::ReportStatus(DWORD state, DWORD controlsAccepted, DWORD win32ExitCode) const {
  Locked<KernelSide> kernel = LockKernel();
  ServiceEntry* entry = ServiceOfProcess(*kernel, processId_);
  if (entry == nullptr) return;
  entry->record.currentState = state;
  entry->controlsAccepted = controlsAccepted;
  entry->win32ExitCode = win32ExitCode;
  const std::string key = Lower(entry->record.name);
  if (state == SERVICE_STOPPED && win32ExitCode != ERROR_SUCCESS &&
      entry->actionsOnNonCrashFailures) {
    ServiceStoppedWithError(kernel->services, *entry);
  }
  if (state == SERVICE_STOPPED) RemoveIfDeleted(*kernel, key);
  kernel.Changed();
  RunDueRecovery(kernel);
}

HANDLE ServiceProcess::HoldEvent(const std::string& name) const {
  Locked<KernelSide> kernel = LockKernel();
  const auto process = kernel->processes.others.find(processId_);
  if (process == kernel->processes.others.end() || process->second.ended) return nullptr;
  bool existed = false;
  // A service's process runs as LocalSystem in session 0: its names are global ones.
  const int object = AcquireNamedEvent(
      *kernel, ObjectKey(name, 0), DefaultEventSecurity(sim::LocalSystem(processId_)), &existed);
  const std::uintptr_t handle = NewKernelHandle(*kernel, object, processId_, EVENT_ALL_ACCESS);
  kernel.Changed();
  return reinterpret_cast<HANDLE>(handle);
}

void ServiceProcess::DropHandle(HANDLE handle) const {
  Locked<KernelSide> kernel = LockKernel();
  const auto it = kernel->objects.handles.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == kernel->objects.handles.end() || it->second.owner != processId_) return;
  CloseKernelHandle(*kernel, it->first);
  kernel.Changed();
}

void ServiceProcess::Exit(DWORD exitCode) const {
  Locked<KernelSide> kernel = LockKernel();
  EndOtherProcess(*kernel, processId_, exitCode);
  kernel.Changed();
  RunDueRecovery(kernel);
}

bool ServiceProcess::Running() const {
  const Locked<KernelSide> kernel = LockKernel();
  const auto process = kernel->processes.others.find(processId_);
  return process != kernel->processes.others.end() && !process->second.ended;
}

void InstallServiceProgram(const std::string& imagePath, std::shared_ptr<ServiceProgram> program) {
  LockKernel()->services.programs[ProgramKey(imagePath)] = std::move(program);
}

DWORD StartServiceFromOutside(const std::string& name) {
  Locked<KernelSide> kernel = LockKernel();
  const std::string key = Lower(name);
  if (kernel->services.services.count(key) == 0) return ERROR_SERVICE_DOES_NOT_EXIST;
  return StartServiceLocked(kernel, key);
}

std::optional<ServiceRecovery> Recovery(const std::string& name) {
  const Locked<KernelSide> kernel = LockKernel();
  const auto it = kernel->services.services.find(Lower(name));
  if (it == kernel->services.services.end()) return std::nullopt;
  const ServiceEntry& entry = it->second;
  return ServiceRecovery{entry.resetPeriod, entry.actions, entry.actionsOnNonCrashFailures,
                         entry.failureCount, entry.recoveryRestarts};
}

void SetRecoveryRefused(DWORD error) { LockKernel()->services.refuseRecoveryError = error; }

void AdvanceServiceManagerTime(DWORD ms) {
  Locked<KernelSide> kernel = LockKernel();
  kernel->services.now += ms;
  RunDueRecovery(kernel);
  kernel.Changed();
}

// ---- This process's own service, as the service manager sees it ------------------------------

std::vector<StatusReport> StatusReports() { return LockKernel()->services.statusReports; }

void RefuseStatusReport(int n, DWORD error) {
  Locked<KernelSide> kernel = LockKernel();
  kernel->services.refuseCountdown = n;
  kernel->services.refuseError = error;
}

bool SendControl(DWORD control) {
  Locked<KernelSide> kernel = LockKernel();
  Dispatcher& dispatcher = kernel->services.dispatcher;
  if (!dispatcher.active || (dispatcher.handler == nullptr && dispatcher.handlerEx == nullptr) ||
      dispatcher.serviceThreadEnded || !OwnServiceTakesControl(*kernel, control)) {
    return false;
  }
  auto request = std::make_shared<ControlRequest>();
  request->control = control;
  dispatcher.controls.push_back(request);
  kernel.Changed();
  ProgressBound bound(kControlDeliveryBound);
  kernel.WaitWhileProgressing(bound, [&] { return request->done; });
  return request->done && request->delivered;
}

void SetRegisterHandlerFails(bool fails, DWORD error) {
  LockKernel()->services.registerHandlerError = fails ? error : 0;
}

bool DispatcherRunning() { return LockKernel()->services.dispatcher.active; }

bool WaitForState(DWORD state, std::chrono::milliseconds timeout) {
  Locked<KernelSide> kernel = LockKernel();
  ProgressBound bound(timeout);
  return kernel.WaitWhileProgressing(bound, [&] {
    for (const StatusReport& report : kernel->services.statusReports) {
      if (report.currentState == state) return true;
    }
    return false;
  });
}

bool WaitForDispatcherEnd(std::chrono::milliseconds timeout) {
  Locked<KernelSide> kernel = LockKernel();
  ProgressBound bound(timeout);
  return kernel.WaitWhileProgressing(bound, [&] { return kernel->services.dispatcher.returned; });
}

}  // namespace sim
