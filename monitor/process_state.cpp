// The monitor's process-wide state and its reset.
#include "monitor/process_state.h"

MonitorProcessState ProcessState;

void ResetProcessState() { ProcessState = MonitorProcessState{}; }
