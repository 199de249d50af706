// A freshly booted simulated machine with the monitor's process-wide data as a freshly loaded
// program has it; the scenario harnesses build their own starting points on it.
#pragma once

#include "monitor/pane_wnd.h"
#include "monitor/program_entry.h"
#include "monitor/service_host.h"
#include "win32sim/sim.h"

namespace orvel_test {

/// Boots the simulated machine afresh and gives the monitor's process-wide data the values of a
/// freshly loaded program (zero, null, NextCheckPoint 1, FirstPollTick true).
inline void FreshMachineAndProcess() {
  sim::Reset();
  ProgramContext = ProgramContextRecord{};
  MonitorStatus = SERVICE_STATUS{};
  MonitorStatusHandle = nullptr;
  NextCheckPoint = 1;
  LastServiceError = 0;
  ActiveMonitorWindow = nullptr;
  FirstPollTick = true;
}

}  // namespace orvel_test
