// The one header through which the monitor, our Windows tools and the tests reach the platform:
// the real Win32 API on Windows builds, our simulated machine (win32sim) on Linux builds.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <shellapi.h>
#else
#include "win32sim/win32sim.h"
#endif
