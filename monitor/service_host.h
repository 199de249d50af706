// Orvel's Win32 service plumbing: dispatcher, service entry, control handler, status
// reports and error events.
#pragma once

#include "win32/win32.h"

// What the service host keeps (status record, status handle, check-points, exit code, the window
// being run) is part of ProcessState (monitor/process_state.h).

/// Connects the process to the service control manager; returns when the service has
/// stopped, or at once (after logging an error event) when the SCM did not start us.
void RunServiceDispatcher();
/// After RunServiceDispatcher has returned: reports SERVICE_STOPPED only when the service ran
/// (a status handle exists) and has not reported it itself, and answers the process's exit
/// code: the Win32 exit code of the service's SERVICE_STOPPED report (0 after a normal stop),
/// or 0 when the service never ran (the program was started by hand).
int FinishServiceProcess();
/// Service entry, run by the dispatcher on the service thread.
void WINAPI MonitorServiceMain(DWORD argc, LPSTR* argv);
/// The user-defined control with which a removal asks the running monitor service to stop and
/// to leave the engine as it is (a plain stop stops the engine too).
inline constexpr DWORD kStopForRemovalControl = 128;

/// Control handler, run by the dispatcher on the main thread. Every control re-reports the
/// current state; a stop control (or kStopForRemovalControl, which first sets
/// ProcessState.StoppingForRemoval) moves a starting or running service to
/// SERVICE_STOP_PENDING and posts CM_EXIT to the window, but never moves the state backwards
/// from STOPPED.
void WINAPI MonitorControlHandler(DWORD control);
/// Sends state, exit code and wait hint to the SCM; non-zero when it accepted the report.
BOOL ReportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint);
/// Writes one error event from the source Orvel: "Orvel error: <last error>", then text, and
/// makes that error the service's exit code (ProcessState.LastServiceError), which the service
/// reports with SERVICE_STOPPED when its thread ends. Call it right after the failed platform
/// call: it reads that call's error code.
void LogErrorEventAndSetExitCode(const char* text);
/// Runs the monitor window modally on the calling (service) thread.
void RunMonitorWindow();
