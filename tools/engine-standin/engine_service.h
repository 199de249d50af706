// The engine stand-in as a service: a Windows service that plays the Castwick engine for the
// end-to-end tests and the demo, holding the named event "CASTWICK RUNNING" while it runs.
#pragma once

#include "win32/win32.h"

/// Runs the process as the stand-in service: connects to the service control manager, reports
/// start-pending, creates the named event, reports running and waits for the stop control;
/// then closes the event and reports stopped, so that "stopped" always means "event gone".
/// Returns when the dispatcher has returned: 0, or 1 when the process was not started by the
/// service control manager (with a message on standard error).
///
/// `logPath`: a file to which every control and every status report is appended, one line each
/// with the seconds since the start (null: no log). A stop that ends in a wrong state can then
/// be read back in order of events.
int RunEngineStandinService(const char* logPath);

/// The stand-in's control handler (the dispatcher calls it on its own thread). A stop control
/// while the service starts or runs begins the stop; any other control, and a stop control
/// that finds the service stopping or stopped, re-reports the current status unchanged.
void WINAPI EngineStandinControlHandler(DWORD control);

/// Registers the program as service `serviceName` (own process, automatic start, display name
/// "Castwick Service Engine", the program's quoted path). 0 on success; 1 with a message on
/// standard error.
int InstallEngineStandin(const char* serviceName);

/// Deletes service `serviceName`. 0 on success; 1 with a message on standard error.
int RemoveEngineStandin(const char* serviceName);
