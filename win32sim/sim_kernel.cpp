// Test control of the simulated machine's kernel side: booting it afresh and the settings of
// the process (module file name, platform, how it was started), what it has shown and holds.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "win32sim/kernel_machine.h"

namespace fs = std::filesystem;

namespace sim::detail {

namespace {

constexpr char kDefaultModuleFileName[] = "C:\\Castwick\\Orvel.exe";

// A new empty host directory to stand for drive C:.
std::string MakeDriveRoot() {
  std::string pattern = (fs::temp_directory_path() / "castwick-drive-c-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return (fs::temp_directory_path() / "castwick-drive-c").string();
  return pattern;
}

// The program's own directory exists, as it does for any program that runs.
void CreateProgramDirectoryLocked(Machine& machine) {
  DWORD error = 0;
  const std::string hostPath = ResolveHostPath(machine.driveRoot, machine.moduleFileName, &error);
  if (hostPath.empty()) return;
  std::error_code ignored;
  fs::create_directories(fs::path(hostPath).parent_path(), ignored);
}

}  // namespace

void ResetMachine(Machine& machine) {
  std::lock_guard<std::mutex> lock(machine.mutex);
  if (!machine.driveRoot.empty()) {
    std::error_code ignored;
    fs::remove_all(machine.driveRoot, ignored);
  }
  machine.driveRoot = MakeDriveRoot();
  machine.profileCalls = 0;
  machine.moduleFileName = kDefaultModuleFileName;
  machine.platformId = VER_PLATFORM_WIN32_NT;
  machine.startedByScm = false;
  machine.messageBoxes.clear();
  ResetServicesLocked(machine);
  ResetObjectsLocked(machine);
  CreateProgramDirectoryLocked(machine);
  machine.changed.notify_all();
}

}  // namespace sim::detail

using namespace sim::detail;

namespace sim {

void ResetKernel() { ResetMachine(TheMachine()); }

void SetModuleFileName(const std::string& windowsPath) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  machine.moduleFileName = windowsPath;
  CreateProgramDirectoryLocked(machine);
}

void SetPlatformId(DWORD platformId) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  machine.platformId = platformId;
}

void SetStartedByScm(bool startedByScm) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  machine.startedByScm = startedByScm;
}

HINSTANCE ProgramInstance() { return ProgramInstanceHandle(); }

std::vector<MessageBoxRecord> MessageBoxes() {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  return machine.messageBoxes;
}

OpenHandleCounts OpenHandles() {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  return OpenHandleCounts{static_cast<int>(machine.scHandles.size()),
                          static_cast<int>(machine.keyHandles.size()),
                          static_cast<int>(machine.eventSources.size()),
                          static_cast<int>(machine.kernelHandles.size())};
}

}  // namespace sim
