// The status record of a service that runs in its own process: one lock for the service thread
// and the control handler, and a state that only moves forward.
#include "tools/engine-standin/service_status.h"

namespace {

constexpr DWORD kPendingWaitHintMs = 3000;

/// The place of a state in a service's life; a report never moves to an earlier place.
int LifeOrder(DWORD state) {
  switch (state) {
    case SERVICE_START_PENDING: return 0;
    case SERVICE_RUNNING: return 1;
    case SERVICE_STOP_PENDING: return 2;
    case SERVICE_STOPPED: return 3;
    default: return -1;
  }
}

bool IsPending(DWORD state) {
  return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
}

}  // namespace

void ServiceStatusKeeper::Begin() {
  std::lock_guard<platform::Mutex> lock(mutex_);
  handle_ = nullptr;
  status_ = SERVICE_STATUS{};
  status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status_.dwCurrentState = SERVICE_START_PENDING;
  next_check_point_ = 1;
  stop_requested_ = false;
}

void ServiceStatusKeeper::Attach(SERVICE_STATUS_HANDLE handle) {
  std::lock_guard<platform::Mutex> lock(mutex_);
  handle_ = handle;
}

bool ServiceStatusKeeper::Report(DWORD state, DWORD exitCode) {
  std::lock_guard<platform::Mutex> lock(mutex_);
  if (LifeOrder(state) < LifeOrder(status_.dwCurrentState)) return ReportLocked();
  status_.dwCurrentState = state;
  status_.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status_.dwWin32ExitCode = exitCode;
  status_.dwServiceSpecificExitCode = 0;
  status_.dwCheckPoint = IsPending(state) ? next_check_point_++ : 0;
  status_.dwWaitHint = IsPending(state) ? kPendingWaitHintMs : 0;
  return ReportLocked();
}

void ServiceStatusKeeper::HandleControl(DWORD control) {
  std::lock_guard<platform::Mutex> lock(mutex_);
  const bool stoppable = LifeOrder(status_.dwCurrentState) < LifeOrder(SERVICE_STOP_PENDING);
  if (control != SERVICE_CONTROL_STOP || !stoppable) {
    ReportLocked();
    return;
  }
  status_.dwCurrentState = SERVICE_STOP_PENDING;
  status_.dwControlsAccepted = 0;
  status_.dwCheckPoint = next_check_point_++;
  status_.dwWaitHint = kPendingWaitHintMs;
  ReportLocked();
  stop_requested_ = true;
  stop_signal_.notify_all();
}

void ServiceStatusKeeper::WaitForStopRequest() {
  std::unique_lock<platform::Mutex> lock(mutex_);
  stop_signal_.wait(lock, [this] { return stop_requested_; });
}

SERVICE_STATUS ServiceStatusKeeper::Current() const {
  std::lock_guard<platform::Mutex> lock(mutex_);
  return status_;
}

bool ServiceStatusKeeper::ReportLocked() {
  SERVICE_STATUS copy = status_;
  return report_(handle_, &copy) != FALSE;
}
