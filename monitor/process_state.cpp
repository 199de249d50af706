// The monitor's process-wide state and its reset.
#include "monitor/process_state.h"

#include "monitor/account_names.h"

MonitorProcessState ProcessState;

void ResetProcessState() { ProcessState = MonitorProcessState{}; }
