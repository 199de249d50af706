// The monitor's process-wide state and its reset.
#include "monitor/process_state.h"

MonitorProcessState ProcessState;

void ResetProcessState() {
  ProcessState.ProgramContext = ProgramContextRecord{};
  ProcessState.MonitorStatus = SERVICE_STATUS{};
  ProcessState.MonitorStatusHandle = nullptr;
  ProcessState.NextCheckPoint = 1;
  ProcessState.LastServiceError = 0;
  ProcessState.ActiveMonitorWindow = nullptr;
  ProcessState.StoppingForRemoval = false;
  ProcessState.RemovalStopWaitMs = MonitorProcessState{}.RemovalStopWaitMs;
}
