// Test controls of the simulated drive C: and its files, and the drive at a fresh boot.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "win32sim/kernel_side.h"

namespace fs = std::filesystem;

namespace sim::detail {

namespace {

// A new empty host directory to stand for drive C:.
std::string MakeDriveRoot() {
  std::string pattern = (fs::temp_directory_path() / "win32sim-drive-c-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    return (fs::temp_directory_path() / "win32sim-drive-c").string();
  return pattern;
}

}  // namespace

void ResetFiles(KernelSide& kernel) {
  if (!kernel.files.driveRoot.empty()) {
    std::error_code ignored;
    fs::remove_all(kernel.files.driveRoot, ignored);
  }
  kernel.files = FilesState{};
  kernel.files.driveRoot = MakeDriveRoot();
}

}  // namespace sim::detail

namespace sim {

using namespace detail;

std::string DriveRoot() { return LockKernel()->files.driveRoot; }

std::string HostPath(const std::string& windowsPath) {
  const Locked<KernelSide> kernel = LockKernel();
  DWORD error = 0;
  return ResolveHostPath(kernel->files.driveRoot, windowsPath, &error);
}

int ProfileCalls() { return LockKernel()->files.profileCalls; }

std::optional<std::string> ReadDriveFile(const std::string& windowsPath) {
  const std::string hostPath = HostPath(windowsPath);
  std::error_code error;
  if (hostPath.empty() || !fs::is_regular_file(hostPath, error)) return std::nullopt;
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteDriveFile(const std::string& windowsPath, const std::string& content) {
  const std::string hostPath = HostPath(windowsPath);
  if (hostPath.empty()) return;
  std::error_code error;
  fs::create_directories(fs::path(hostPath).parent_path(), error);
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace sim
