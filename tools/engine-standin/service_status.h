// The status record of a service that runs in its own process, shared by the service thread
// and the control handler.
#pragma once

#include <mutex>

#include "win32/threads.h"
#include "win32/win32.h"

/// Keeps a service's status for its two threads: the service thread moves it through its life
/// (Report) and the control handler, on the dispatcher's thread, answers controls
/// (HandleControl). Every change and its report to the service control manager happen under
/// one lock, so each report is one whole record and reports reach the manager in the order of
/// the changes.
///
/// The state only moves forward: start-pending, running, stop-pending, stopped. A report of a
/// state the service has already passed changes nothing and sends the record as it stands; so
/// does a stop request that finds the service stopping or stopped (a second stop request, or
/// one that the manager accepted earlier and delivers only after the stopped report), and so
/// does every other control (interrogation). Such a re-report keeps its check-point.
///
/// Pending states carry a check-point that grows with each report and a wait hint of 3 s;
/// only a running service accepts the stop control.
class ServiceStatusKeeper {
 public:
  /// How a report reaches the manager; SetServiceStatus outside tests.
  using ReportFunction = BOOL(WINAPI*)(SERVICE_STATUS_HANDLE, LPSERVICE_STATUS);

  explicit ServiceStatusKeeper(ReportFunction report = SetServiceStatus) : report_(report) {}
  ServiceStatusKeeper(const ServiceStatusKeeper&) = delete;
  ServiceStatusKeeper& operator=(const ServiceStatusKeeper&) = delete;

  /// Starts a new service life: start-pending (not reported yet), check-points from 1, no stop
  /// requested, no status handle yet (reports before Attach are refused by the manager; the
  /// state is kept all the same).
  void Begin();

  /// The handle that later reports go to, as RegisterServiceCtrlHandlerA gave it. A control
  /// that arrived in between has been kept.
  void Attach(SERVICE_STATUS_HANDLE handle);

  /// Moves to `state` with `exitCode` and reports it; when the service has already passed
  /// `state`, only re-reports the current record. Answers whether the manager took the report.
  bool Report(DWORD state, DWORD exitCode = NO_ERROR);

  /// The control handler's work. SERVICE_CONTROL_STOP while starting or running: moves to
  /// stop-pending, reports it and wakes WaitForStopRequest. Anything else: re-reports.
  void HandleControl(DWORD control);

  /// Blocks the calling thread until a stop has been requested in this life.
  void WaitForStopRequest();

  /// A copy of the record as last changed.
  SERVICE_STATUS Current() const;

 private:
  bool ReportLocked();

  const ReportFunction report_;
  mutable platform::Mutex mutex_;
  platform::ConditionVariable stop_signal_;
  SERVICE_STATUS_HANDLE handle_ = nullptr;
  SERVICE_STATUS status_{};
  DWORD next_check_point_ = 1;
  bool stop_requested_ = false;
};
