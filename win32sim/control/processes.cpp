// Test controls of the simulated processes, and their state at a fresh boot.
#include "win32sim/kernel_side.h"

namespace sim::detail {

void ResetProcesses(KernelSide& kernel) {
  // Process ids are never reused, so that a program model's stale process stays ended.
  const DWORD nextProcessId = kernel.processes.nextProcessId;
  kernel.processes = ProcessesState{};
  kernel.processes.nextProcessId = nextProcessId;
  kernel.processes.moduleFileName = "C:\\Program\\Program.exe";
  CreateProgramDirectory(kernel);
}

}  // namespace sim::detail

namespace sim {

using namespace detail;

void SetModuleFileName(const std::string& windowsPath) {
  Locked<KernelSide> kernel = LockKernel();
  kernel->processes.moduleFileName = windowsPath;
  CreateProgramDirectory(*kernel);
}

void SetPlatformId(DWORD platformId) { LockKernel()->processes.platformId = platformId; }

void SetVersion(DWORD major, DWORD minor, DWORD build) {
  Locked<KernelSide> kernel = LockKernel();
  kernel->processes.majorVersion = major;
  kernel->processes.minorVersion = minor;
  kernel->processes.buildNumber = build;
}

void SetSessionId(DWORD sessionId) { LockKernel()->processes.sessionId = sessionId; }

void SetStartedByScm(bool startedByScm) { LockKernel()->processes.startedByScm = startedByScm; }

HINSTANCE ProgramInstance() { return ProgramInstanceHandle(); }

OpenHandleCounts OpenHandles() {
  const Locked<KernelSide> kernel = LockKernel();
  int kernelHandles = 0;
  for (const auto& [handle, entry] : kernel->objects.handles) {
    if (entry.owner == kProgramProcessId) ++kernelHandles;
  }
  return OpenHandleCounts{static_cast<int>(kernel->services.handles.size()),
                          static_cast<int>(kernel->registry.handles.size()),
                          static_cast<int>(kernel->eventLog.sources.size()), kernelHandles};
}

}  // namespace sim
