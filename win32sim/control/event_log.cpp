// Test controls of the simulated Application event log, and the log at a fresh boot.
#include "win32sim/kernel_side.h"

namespace sim::detail {

void ResetEventLog(KernelSide& kernel) { kernel.eventLog = EventLogState{}; }

}  // namespace sim::detail

namespace sim {

using namespace detail;

std::vector<LoggedEvent> EventLog() { return LockKernel()->eventLog.events; }

void SetEventSourceFails(bool fails) { LockKernel()->eventLog.sourceFails = fails; }

}  // namespace sim
