// The system's tick count on the simulated machine: its virtual clock.
#include "win32sim/kernel.h"
#include "win32sim/sim_user.h"

DWORD WINAPI GetTickCount() { return sim::Now(); }
