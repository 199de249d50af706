// The monitor's process-wide state in one object with one owner: the settings MonitorMain reads,
// the service's status record, its check-points and exit code, and the monitor window the service
// thread runs. The state of one monitor window (its first poll tick, for one) lives in PaneWnd.
#pragma once

#include <atomic>
#include <cstddef>

#include "win32/win32.h"

class PaneWnd;

/// Room for any module path the platform can report (MAX_PATH - 1 characters) with
/// "\\castwick.ini" after its directory, so the settings path can never overflow.
constexpr size_t kIniPathSize = MAX_PATH + 16;
/// Room for the engine's service name as the settings file gives it: 49 characters and the
/// terminator (a longer name is cut).
constexpr size_t kEngineServiceNameSize = 50;

/// Process-wide settings, filled once by MonitorMain before any other thread exists and
/// only read afterwards.
struct ProgramContextRecord {
  char IniPath[kIniPathSize];                      ///< program directory + "\\castwick.ini"
  char EngineServiceName[kEngineServiceNameSize];  ///< [Service] ServiceName, default "Castwick"
};

/// Everything the monitor keeps for the life of its process. The service fields are read and
/// written only under the service host's status lock once the service's threads run.
struct MonitorProcessState {
  /// The settings; see ProgramContextRecord.
  ProgramContextRecord ProgramContext{};
  /// The service status record reported to the service control manager.
  SERVICE_STATUS MonitorStatus{};
  /// Status handle from RegisterServiceCtrlHandlerA; null when the SCM did not start us.
  SERVICE_STATUS_HANDLE MonitorStatusHandle = nullptr;
  /// Next check-point for pending states; starts at 1, never reset while the process lives.
  DWORD NextCheckPoint = 1;
  /// The service's exit code: the error kept by the last LogErrorEventAndSetExitCode (0 when
  /// none), reported with SERVICE_STOPPED when the service thread ends.
  DWORD LastServiceError = 0;
  /// The monitor window being run, or null.
  PaneWnd* ActiveMonitorWindow = nullptr;
  /// The service was asked to stop for its removal: the monitor ends and leaves the engine as
  /// it is. Set by the control handler before it tells the window.
  std::atomic<bool> StoppingForRemoval{false};
  /// How long a removal waits for a running monitor service to stop before it tells that the
  /// service goes when it stops. Harnesses shorten it.
  DWORD RemovalStopWaitMs = 30000;
};

/// The process's one instance; a program starts with it as ResetProcessState leaves it.
extern MonitorProcessState ProcessState;

/// Puts ProcessState back as a freshly loaded program has it: empty settings, a zero status
/// record, no status handle, check-point 1, exit code 0, no window. For harnesses that run the
/// program more than once in one process; call it only while no thread of the monitor runs.
void ResetProcessState();
