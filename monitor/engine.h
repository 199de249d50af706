// The engine operations of the monitor: whether the Castwick engine runs, whether it is meant
// to run as a service, and start and stop requests to its service. They keep no state and
// touch no window: every handle is opened and closed within the call.
#pragma once

#include "win32/win32.h"

/// True when the event "CASTWICK RUNNING" exists: it can be opened for SYNCHRONIZE access (the
/// handle is closed at once), or opening it is refused with ERROR_ACCESS_DENIED, which only an
/// existing event can answer. Any other failure counts as not running.
bool IsEngineRunning();

/// True when key "RunAsService" of section "Service" in the settings file starts with the
/// letter Y in either case ("Yes", "y", "Yup"). A missing file or key reads as "No". Read
/// afresh at every call.
bool IsRunAsService();

/// Asks the service control manager to start the engine service named in the program's
/// settings. Answers ERROR_SUCCESS when the start request was accepted, otherwise the error of
/// the step that refused it: the manager cannot be opened, the service does not exist or
/// cannot be opened, or StartServiceA refused (ERROR_SERVICE_ALREADY_RUNNING among others).
/// Never waits for the engine.
DWORD StartEngineService();

/// Sends the stop control to the engine service. True when the control was accepted; false
/// when the manager or the service cannot be opened or the control was refused.
bool StopEngineService();
