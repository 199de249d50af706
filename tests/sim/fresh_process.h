// A freshly booted simulated machine with the monitor's process-wide data as a freshly loaded
// program has it; the scenario harnesses build their own starting points on it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "monitor/pane_wnd.h"
#include "monitor/program_entry.h"
#include "monitor/service_host.h"
#include "win32sim/sim.h"

namespace orvel_test {

/// Boots the simulated machine afresh with the monitor's program on it, as an installation of
/// Orvel has it ("C:\\Castwick\\Orvel.exe" with the resources of monitor/orvel.rc), a person who
/// answers every message box with OK at once, and gives the monitor's process-wide data the
/// values of a freshly loaded program (zero, null, NextCheckPoint 1, FirstPollTick true).
inline void FreshMachineAndProcess() {
  sim::Reset();
  sim::SetModuleFileName("C:\\Castwick\\Orvel.exe");
  const std::string resourceError = sim::LoadProgramResources(ORVEL_RESOURCE_SCRIPT);
  if (!resourceError.empty()) ADD_FAILURE() << resourceError;
  sim::AnswerMessageBoxesAtOnce(IDOK);
  ProgramContext = ProgramContextRecord{};
  MonitorStatus = SERVICE_STATUS{};
  MonitorStatusHandle = nullptr;
  NextCheckPoint = 1;
  LastServiceError = 0;
  ActiveMonitorWindow = nullptr;
  FirstPollTick = true;
}

}  // namespace orvel_test
