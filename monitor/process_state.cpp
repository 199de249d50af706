// The monitor's process-wide state and its reset.
#include "monitor/process_state.h"

MonitorProcessState ProcessState;
std::atomic<bool> StopFromServiceManager{false};

void ResetProcessState() {
  ProcessState = MonitorProcessState{};
  StopFromServiceManager = false;
}
