// The monitor's process-wide state and its reset.
#include "monitor/service/process_state.h"

#include "monitor/service/account_names.h"
#include "monitor/service/crash_report.h"

MonitorProcessState ProcessState;
std::atomic<bool> StopFromServiceManager{false};
std::atomic<bool> StoppingForRemoval{false};

void ResetProcessState() {
  ProcessState = MonitorProcessState{};
  StopFromServiceManager = false;
  StoppingForRemoval = false;
  ForgetReportedCrash();
}
