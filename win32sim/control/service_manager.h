// Test controls of the simulated service manager: services registered as an earlier installation
// left them, the programs that run as services in processes of their own, what the service
// manager has been asked, and this process's own service as the service manager sees it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "win32sim/win32sim.h"

namespace sim {

// ---- The service database -----------------------------------------------------------------

struct ServiceRecord {
  std::string name;
  std::string displayName;
  std::string imagePath;
  DWORD serviceType = 0;
  DWORD startType = 0;
  DWORD errorControl = 0;
  DWORD currentState = 1;  // SERVICE_STATUS's dwCurrentState, SERVICE_STOPPED at first
  bool deleted = false;    // marked for deletion by DeleteService
};

/// Registers an own-process service, stopped, as an earlier installation would have (a service
/// of that name registered before is replaced). Its program is whatever is installed at
/// imagePath (InstallServiceProgram).
void RegisterService(const std::string& name, DWORD startType, const std::string& imagePath);
/// The service's registration and state, or nothing when no such service exists.
std::optional<ServiceRecord> Service(const std::string& name);
/// StartServiceA and ControlService(SERVICE_CONTROL_STOP) calls made for a service, accepted or
/// not, since its registration.
int StartRequests(const std::string& name);
int StopRequests(const std::string& name);
/// false: the program acts as a user without administrator rights (as does a caller whose token
/// is not in Administrators, sim::ActAs or sim::SetProgramIdentity), with the rights that the
/// default security of
/// the manager and of services grants interactive users: the manager only SC_MANAGER_CONNECT,
/// SC_MANAGER_ENUMERATE_SERVICE, SC_MANAGER_QUERY_LOCK_STATUS and READ_CONTROL; each service
/// only SERVICE_QUERY_CONFIG, SERVICE_QUERY_STATUS, SERVICE_ENUMERATE_DEPENDENTS,
/// SERVICE_INTERROGATE, SERVICE_USER_DEFINED_CONTROL and READ_CONTROL. OpenSCManagerA and
/// OpenServiceA asking for any other right fail with ERROR_ACCESS_DENIED (5).
void SetScmAccessGranted(bool granted);
/// One open of the manager or of a service: what it asked for and whether it got it.
struct ServiceOpen {
  std::string service;  ///< the service's name as given ("" for the manager)
  DWORD access = 0;     ///< the rights asked for
  bool granted = false;
};
/// Every OpenSCManagerA, OpenServiceA and CreateServiceA since the reset, in order.
std::vector<ServiceOpen> ServiceManagerOpens();
/// true: QueryServiceStatusEx reports process id 0 for every service, as a platform or a
/// service that names no process.
void SetServiceProcessIdsHidden(bool hidden);
/// A service's recovery as ChangeServiceConfig2A set it, and what the service manager did of it.
struct ServiceRecovery {
  DWORD resetPeriod = 0;           ///< seconds
  std::vector<SC_ACTION> actions;  ///< empty: no recovery
  bool actionsOnNonCrashFailures = false;
  int failures = 0;  ///< failures counted since the count was last reset
  int restarts = 0;  ///< restarts the recovery made since the service's registration
};
/// The recovery of a service, or nothing when no such service exists. A failure is the end of a
/// service's process while it has not reported SERVICE_STOPPED, and, with
/// actionsOnNonCrashFailures, a SERVICE_STOPPED report with an exit code other than 0. The
/// failure's action follows after its delay on the service manager's clock: at once for 0.
std::optional<ServiceRecovery> Recovery(const std::string& name);
/// Non-zero: ChangeServiceConfig2A fails with this error (as a service manager that refuses a
/// recovery would); 0 (after a reset) it works again.
void SetRecoveryRefused(DWORD error);
/// Moves the service manager's clock (recovery delays and reset periods; apart from the window
/// timers' clock) and makes the recovery restarts that have come due, each as StartServiceA
/// would, in the order of the services' names.
void AdvanceServiceManagerTime(DWORD ms);

/// Calls of any service manager function since the reset (open, create, delete, change, start,
/// control, query, close, dispatcher, handler, status).
int ServiceManagerCalls();

// ---- Programs that run as services ----------------------------------------------------------

/// What a service program can do in the process the service manager started for it. A small
/// value (the process and its service); it may be kept and used after the call that gave it.
class ServiceProcess {
 public:
  ServiceProcess(DWORD processId, std::string serviceName)
      : processId_(processId), serviceName_(std::move(serviceName)) {}

  DWORD ProcessId() const { return processId_; }
  const std::string& ServiceName() const { return serviceName_; }

  /// The service's status report (what SetServiceStatus does in the service's own process):
  /// the state and the controls it accepts, as the service manager reports them from now on.
  void ReportStatus(DWORD state, DWORD controlsAccepted, DWORD win32ExitCode = 0) const;
  /// Creates or opens the named event in this process (what CreateEventA does there); the
  /// process holds the handle until DropHandle or its end.
  HANDLE HoldEvent(const std::string& name) const;
  /// Closes a handle this process holds.
  void DropHandle(HANDLE handle) const;
  /// The process ends: every handle it holds is closed, and when its service has not reported
  /// SERVICE_STOPPED the service manager marks it stopped (exit code ERROR_PROCESS_ABORTED).
  void Exit(DWORD exitCode) const;
  /// Whether the process still runs.
  bool Running() const;

 private:
  DWORD processId_;
  std::string serviceName_;
};

/// A program that the service manager runs as a service. The calls come without any lock of the
/// simulated machine held, on the thread that asked the service manager.
class ServiceProgram {
 public:
  virtual ~ServiceProgram() = default;
  /// The service manager started a process for the service (state SERVICE_START_PENDING, no
  /// controls accepted). Answers 0 once the service runs its dispatcher (StartServiceA then
  /// succeeds), or the error with which StartServiceA fails (the process is then ended).
  virtual DWORD Start(const ServiceProcess& process) = 0;
  /// The service's control handler: a control that the service manager passed on.
  virtual void Control(const ServiceProcess& process, DWORD control) = 0;
};

/// Puts a program on the simulated drive at imagePath (letter case and surrounding quotes of a
/// service's image path do not matter). A reset removes it.
void InstallServiceProgram(const std::string& imagePath, std::shared_ptr<ServiceProgram> program);

/// Starts the service as someone other than the program under test does (the system at boot, an
/// administrator): as StartServiceA, without a handle and not counted in StartRequests. Answers
/// the error StartServiceA would give, 0 when the service was started.
DWORD StartServiceFromOutside(const std::string& name);

// ---- This process's own service, as the service manager sees it ------------------------------

struct StatusReport {
  DWORD serviceType, currentState, controlsAccepted, win32ExitCode, serviceSpecificExitCode,
      checkPoint, waitHint;
  bool accepted;        // what SetServiceStatus answered
  bool fromDispatcher;  // made on the thread that called StartServiceCtrlDispatcherA
};
/// Every SetServiceStatus call of the process, in order (also refused ones).
std::vector<StatusReport> StatusReports();
/// Refuse the n-th status report from now (1 = the next one) with the given error code.
void RefuseStatusReport(int n, DWORD error = ERROR_INVALID_HANDLE);
/// Delivers a control code through the dispatcher: the registered control handler runs on
/// the dispatcher thread; returns once the handler has returned. false when no dispatcher
/// or handler is there to take it, or when the service manager would not send it: nothing has
/// been reported yet or the last accepted report is start-pending or stopped, or the control is
/// not among the accepted ones (interrogate and user-defined codes 128-255 always are).
/// Controls are delivered while stop is pending.
bool SendControl(DWORD control);
/// true: RegisterServiceCtrlHandlerA fails with error even inside the dispatcher.
void SetRegisterHandlerFails(bool fails, DWORD error = ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
/// Whether StartServiceCtrlDispatcherA is running now.
bool DispatcherRunning();
/// Bounded wait (a ProgressBound of `timeout`) until a status report with this state has been
/// made.
bool WaitForState(DWORD state, std::chrono::milliseconds timeout = std::chrono::seconds(10));
/// Bounded wait (a ProgressBound of `timeout`) until StartServiceCtrlDispatcherA has returned.
bool WaitForDispatcherEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace sim
