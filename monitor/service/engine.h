// The engine operations of the monitor: whether the Castwick engine runs, whether it is meant
// to run as a service, and start and stop requests to its service. They keep no state and
// touch no window: every handle is opened and closed within the call.
#pragma once

#include <optional>
#include <string>

#include "win32/win32.h"

/// True when the engine runs, as its event "CASTWICK RUNNING" tells (by its plain name, else on
/// Windows 2000 and later in the global namespace): the event exists and is the engine's.
/// Any local user may make an event of that name, so the event is believed when its owner is
/// LocalSystem or Administrators (what LocalSystem makes belongs to one of them); an event of
/// another owner, or one whose owner cannot be read (opening it for READ_CONTROL, or at all, is
/// refused), counts only when the engine's service reports itself running (or starting, stopping,
/// pausing: any state but stopped). Otherwise it counts
/// as not running and is kept to be told once (TakeForeignEngineEventOwner). Cheap enough for
/// every poll and every tray menu: one open of the event (two when it is refused or missing), its
/// owner read from the open handle, and the service manager asked only for a foreign event. Every
/// handle is closed within the call. Window thread only.
bool IsEngineRunning();

/// The owner of an event "CASTWICK RUNNING" that the running test found not to be the engine's,
/// once for each such event (again only after one has been gone; told also when it has gone before
/// this call, so that a squat is never untold): "DOMAIN\\user (SID)", the SID
/// alone when the name is not known within 2 seconds of the find (it is looked up on a thread of
/// its own, and asked for again at the next call meanwhile), or "an owner that cannot be read".
/// Nothing when there is nothing new to tell. Window thread only.
std::optional<std::string> TakeForeignEngineEventOwner();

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
