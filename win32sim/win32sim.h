// The Win32 subset that the monitor and its dialog framework call, as declared by the simulated
// machine, one header per platform library. Monitor code includes win32/win32.h, never this
// file directly.
#pragma once

#include "win32sim/types.h"
#include "win32sim/error_codes.h"
#include "win32sim/kernel32.h"  // processes, named objects, private-profile files
#include "win32sim/advapi32.h"  // service manager, registry, event log
#include "win32sim/user32.h"    // messages, windows and dialogs, resources and menus
#include "win32sim/shell32.h"   // notification area
