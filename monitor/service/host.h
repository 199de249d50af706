// Orvel's Win32 service plumbing: dispatcher, service entry, control handler, status
// reports and error events.
#pragma once

#include "win32/win32.h"

// What the service host keeps (status record, status handle, check-points, exit code, the window
// being run) is part of ProcessState (monitor/service/process_state.h).

/// Connects the process to the service control manager; returns ERROR_SUCCESS when the service
/// has stopped, or at once (after logging an error event) the dispatcher's error when it could
/// not connect: ERROR_FAILED_SERVICE_CONTROLLER_CONNECT (1063) when the SCM did not start us.
DWORD RunServiceDispatcher();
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

/// How long each part of a stop may take, as SERVICE_STOP_PENDING reports it before that part:
/// the window to take the stop (it may be in the middle of a poll's work);
inline constexpr DWORD kStopBeginsWaitHintMs = 5000;
/// the engine's stop request (the service manager waits up to 30 s for the engine's handler);
inline constexpr DWORD kEngineStopWaitHintMs = 30000;
/// the companion pipe's end (each client's last lines and BYE are bounded at 2 s), and at a stop
/// for removal (the companions are given 10 s to close their ends after BYE removed);
inline constexpr DWORD kPipeEndWaitHintMs = 3000;
inline constexpr DWORD kPipeEndForRemovalWaitHintMs = 11000;
/// the engine watch's end and the last event-log records.
inline constexpr DWORD kRecordsWaitHintMs = 3000;

/// Control handler, run by the dispatcher on the main thread. Every control re-reports the
/// current state. A stop control, kStopForRemovalControl (which first sets StoppingForRemoval), a
/// shutdown or a pre-shutdown notice moves a running service to SERVICE_STOP_PENDING (wait hint
/// kStopBeginsWaitHintMs) and posts CM_EXIT to the window, but never moves the state backwards
/// from STOPPED. Shutdown and pre-shutdown first tell the window
/// that the system is ending, so that it restarts nothing from then on.
void WINAPI MonitorControlHandler(DWORD control);
/// The extended control handler (Windows 2000 and later): MonitorControlHandler for stop,
/// shutdown, pre-shutdown and interrogation, answering NO_ERROR; ERROR_CALL_NOT_IMPLEMENTED for
/// every other control.
DWORD WINAPI MonitorControlHandlerEx(DWORD control, DWORD eventType, LPVOID eventData,
                                     LPVOID context);
/// Reports SERVICE_STOP_PENDING with the next check-point and `waitHint` when the service runs
/// or is stopping, before a part of its stop that takes time; nothing when the process is not
/// run as a service or its service has stopped. Safe from any thread.
void ReportStopProgress(DWORD waitHint);
/// Sends state, exit code and wait hint to the SCM; non-zero when it accepted the report.
BOOL ReportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint);
/// Writes one error event from the source Orvel: "Orvel error: <last error>", then text, and
/// makes that error the service's exit code (ProcessState.LastServiceError), which the service
/// reports with SERVICE_STOPPED when its thread ends. Call it right after the failed platform
/// call: it reads that call's error code.
void LogErrorEventAndSetExitCode(const char* text);
/// Runs the monitor window modally on the calling (service) thread.
void RunMonitorWindow();
