// The monitor's process-wide state in one object with one owner: the settings MonitorMain reads,
// the service's status record, its check-points and exit code, and the monitor window the service
// thread runs. The state of one monitor window (its first poll tick, for one) lives in PaneWnd.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "monitor/service/crash_report.h"
#include "win32/win32.h"

class AccountNames;
class PaneWnd;

/// An event "CASTWICK RUNNING" that the running test found not to be the engine's (see
/// engine.h), kept until it is told once in the log and the event log.
struct ForeignEngineEventRecord {
  std::vector<unsigned char> OwnerSid;  ///< its owner; empty: the owner cannot be read
  std::string OwnerSidText;             ///< the owner's SID in its string form
  bool Present = false;                 ///< such an event was found at the last running test
  bool Due = false;                     ///< it is still to be told (also once it has gone again)
  std::chrono::steady_clock::time_point FoundAt;  ///< when it was first found
};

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
  /// The controls the service accepts once it runs (SERVICE_ACCEPT_STOP and the rest), as its
  /// handler was registered.
  DWORD MonitorControls = SERVICE_ACCEPT_STOP;
  /// Next check-point for pending states; starts at 1, never reset while the process lives.
  DWORD NextCheckPoint = 1;
  /// The service's exit code: the error kept by the last LogErrorEventAndSetExitCode (0 when
  /// none), reported with SERVICE_STOPPED when the service thread ends.
  DWORD LastServiceError = 0;
  /// The monitor window being run, or null.
  PaneWnd* ActiveMonitorWindow = nullptr;
  /// The note of the crash that ended the service's previous process (crash_report.h), taken
  /// when the service starts; empty after a start that followed no crash.
  char LastFailureNote[kFailureNoteSize] = {};
  /// The last event "CASTWICK RUNNING" found not to be the engine's. Window thread only.
  ForeignEngineEventRecord ForeignEngineEvent;
  /// Names of the owners of such events, looked up on a thread of their own; made at the first.
  std::shared_ptr<AccountNames> EventOwnerNames;
  /// How long a removal waits for a running monitor service to stop before it tells that the
  /// service goes when it stops. Harnesses shorten it.
  DWORD RemovalStopWaitMs = 30000;
};

/// The process's one instance; a program starts with it as ResetProcessState leaves it.
extern MonitorProcessState ProcessState;

/// Set by the control handler before it posts CM_EXIT for the service manager's stop, so that
/// the window runs the Exit command's steps at once without asking anybody; set only within
/// this process (a window message from elsewhere cannot set it). Cleared by ResetProcessState.
extern std::atomic<bool> StopFromServiceManager;

/// Set by the control handler before it posts CM_EXIT for a stop for removal: the monitor ends and
/// leaves the engine as it is. Cleared by ResetProcessState.
extern std::atomic<bool> StoppingForRemoval;

/// Puts ProcessState back as a freshly loaded program has it: empty settings, a zero status
/// record, no status handle, check-point 1, exit code 0, no window, no stop of the service
/// manager, no crash note and no crash reported yet. For harnesses that run the
/// program more than once in one process; call it only while no thread of the monitor runs.
void ResetProcessState();
