// The one header through which the monitor, our Windows tools and the tests reach the platform:
// the real Win32 API on Windows builds, our simulated machine (win32sim) on Linux builds.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
// Security descriptors in their string form, and the security of named objects.
#include <sddl.h>
#include <aclapi.h>
#else
#include "win32sim/win32sim.h"
#endif
