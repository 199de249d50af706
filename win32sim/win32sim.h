// The Win32 subset that the monitor and its dialog framework call, as declared by the
// simulated machine. Monitor code includes monitor/win32.h, never this file directly.
#pragma once

#include "win32sim/types.h"
#include "win32sim/kernel.h"   // kernel32 and advapi32: SCM, events, registry, event log, INI, errors
#include "win32sim/user.h"     // user32 and shell32: windows, dialogs, messages, timers, tray, menus
