// Test controls of the simulated drive C:, which lives in a host directory, and of the
// private-profile files on it.
#pragma once

#include <optional>
#include <string>

#include "win32sim/win32sim.h"

namespace sim {

/// Host directory that stands for "C:\\" (made afresh by each reset, removed by the next one).
std::string DriveRoot();
/// Host path of a Windows path on drive C: ("C:\\Fax\\x.ini" -> DriveRoot()/Fax/x.ini), or ""
/// for a path that is not on drive C: or not a valid name.
std::string HostPath(const std::string& windowsPath);
/// Calls of GetPrivateProfileStringA and WritePrivateProfileStringA since the reset.
int ProfileCalls();
/// Whole content of a file on the simulated drive, or nothing when it does not exist.
std::optional<std::string> ReadDriveFile(const std::string& windowsPath);
/// Writes a file on the simulated drive, creating its directories.
void WriteDriveFile(const std::string& windowsPath, const std::string& content);

}  // namespace sim
