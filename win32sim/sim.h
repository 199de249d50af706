// Control of the simulated machine for tests: reset it, configure it, read what a person or the
// service manager would observe, and act as a person does. One header per platform area under
// win32sim/control/; tests include this one. Product code never does.
#pragma once

#include "win32sim/control/event_log.h"
#include "win32sim/control/messages.h"
#include "win32sim/control/named_objects.h"
#include "win32sim/control/notification_area.h"
#include "win32sim/control/private_profile.h"
#include "win32sim/control/processes.h"
#include "win32sim/control/registry.h"
#include "win32sim/control/resources_and_menus.h"
#include "win32sim/control/security.h"
#include "win32sim/control/service_manager.h"
#include "win32sim/control/windows_and_dialogs.h"

namespace sim {

/// Puts the whole simulated machine back to a freshly booted state: drive C: a new empty host
/// directory holding only the program's directory, the program "C:\\Program\\Program.exe" with
/// no resources, platform Windows NT, not started by the service manager, no services, programs,
/// events, registry keys or events logged, no windows, timers, icons, menus or tray icons,
/// virtual time 0, message boxes waiting for a person, every access granted and every failure
/// knob off. Call it only while no simulated GUI thread or service runs.
void Reset();

}  // namespace sim
