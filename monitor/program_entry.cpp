// Orvel's entry: picks the role (install, remove, or run as the service), fills the
// process-wide settings, and registers or removes the monitor service.
#include "monitor/program_entry.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "monitor/handles.h"
#include "monitor/service_host.h"
#include "textutil/textutil.h"

ProgramContextRecord ProgramContext;

namespace {

constexpr char kServiceName[] = "Orvel";
constexpr char kDisplayName[] = "Castwick Launcher and Service Monitor";
constexpr char kSettingsFileName[] = "castwick.ini";
constexpr char kSettingsSection[] = "Service";
constexpr char kEventLogKeyPrefix[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

constexpr char kMessageCaption[] = "Program Information";
constexpr char kPlatformMessage[] = "This program only runs on Windows NT";
constexpr char kRemovedMessage[] =
    "The \"Castwick Launcher and Service Monitor\" service has been removed.  "
    "The \"Castwick Server Engine\" has been set to \"Automatic\".";
constexpr char kInstalledMessage[] =
    "The \"Castwick Launcher and Service Monitor\" service has been installed.  "
    "The \"Castwick Service Engine\" service has been set to \"Manual\" mode.\r\n\r\n"
    "To start Castwick with the monitoring service please go to the \"Services\" applet via "
    "the Control Panel and start the \"Castwick Launcher and Service Monitor\" service.";

// Event types an event-log source declares: error, warning and information.
constexpr DWORD kTypesSupported =
    EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

void ShowInformation(const char* text) {
  MessageBoxExA(nullptr, text, kMessageCaption, MB_OK | MB_ICONINFORMATION, 0);
}

bool IsWindows9x() {
  OSVERSIONINFOA version;
  std::memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);
  return version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
}

// IniPath: the program's directory (its full path cut at the last backslash), a backslash and
// the settings file name. A directory too long for the record leaves IniPath empty, so that no
// settings file is read or written under a cut name; the platform never reports such a path.
void FillIniPath(const char* programPath) {
  std::string directory = programPath != nullptr ? programPath : "";
  CutAtLastOccurrence(directory.data(), "\\", false);
  directory.resize(std::strlen(directory.c_str()));
  const int written = std::snprintf(ProgramContext.IniPath, sizeof ProgramContext.IniPath,
                                    "%s\\%s", directory.c_str(), kSettingsFileName);
  if (written < 0 || static_cast<size_t>(written) >= sizeof ProgramContext.IniPath) {
    ProgramContext.IniPath[0] = '\0';
  }
}

void WriteRunAsService() {
  WritePrivateProfileStringA(kSettingsSection, "RunAsService", "Yes", ProgramContext.IniPath);
}

}  // namespace

int MonitorMain(int argc, char** argv) {
  if (IsWindows9x()) {
    ShowInformation(kPlatformMessage);
    return 0;
  }

  FillIniPath(argc > 0 && argv != nullptr ? argv[0] : nullptr);
  GetPrivateProfileStringA(kSettingsSection, "ServiceName", "Castwick",
                           ProgramContext.EngineServiceName,
                           sizeof ProgramContext.EngineServiceName, ProgramContext.IniPath);

  const char* firstArgument = argc > 1 && argv != nullptr ? argv[1] : nullptr;
  if (lstrcmpiA(firstArgument, "-u") == 0) {
    RemoveMonitorService();
    SetEngineStartType(SERVICE_AUTO_START);
    WriteRunAsService();
    ShowInformation(kRemovedMessage);
    return 0;
  }

  if (IsMonitorServiceInstalled()) {
    RunServiceDispatcher();
    return ReportServiceStatus(SERVICE_STOPPED, 0, 0);
  }

  InstallMonitorService();
  SetEngineStartType(SERVICE_DEMAND_START);
  WriteRunAsService();
  ShowInformation(kInstalledMessage);
  return 0;
}

bool IsMonitorServiceInstalled() {
  ScopedServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return false;
  ScopedServiceHandle service(OpenServiceA(manager.get(), kServiceName, SERVICE_QUERY_CONFIG));
  return static_cast<bool>(service);
}

bool InstallMonitorService() {
  ScopedServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return false;

  char programPath[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, programPath, sizeof programPath);
  programPath[sizeof programPath - 1] = '\0';
  char imagePath[MAX_PATH + 2];
  std::snprintf(imagePath, sizeof imagePath, "\"%s\"", programPath);

  ScopedServiceHandle service(CreateServiceA(
      manager.get(), kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
      SERVICE_ERROR_NORMAL, imagePath, nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) return false;

  char keyName[256];
  std::snprintf(keyName, sizeof keyName, "%s%s", kEventLogKeyPrefix, kServiceName);
  HKEY createdKey = nullptr;
  if (RegCreateKeyA(HKEY_LOCAL_MACHINE, keyName, &createdKey) != ERROR_SUCCESS) return false;
  ScopedRegKey key(createdKey);

  RegSetValueExA(key.get(), "EventMessageFile", 0, REG_EXPAND_SZ,
                 reinterpret_cast<const BYTE*>(programPath),
                 static_cast<DWORD>(std::strlen(programPath) + 1));
  const DWORD typesSupported = kTypesSupported;
  RegSetValueExA(key.get(), "TypesSupported", 0, REG_DWORD,
                 reinterpret_cast<const BYTE*>(&typesSupported), sizeof typesSupported);
  key.reset();
  return true;
}

bool RemoveMonitorService() {
  ScopedServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return false;
  ScopedServiceHandle service(OpenServiceA(manager.get(), kServiceName, DELETE));
  if (!service) return false;
  const bool deleted = DeleteService(service.get()) != 0;
  if (!deleted) LogErrorEvent("Delete Service Failed");
  return deleted;
}

void SetEngineStartType(DWORD startType) {
  ScopedServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return;
  ScopedServiceHandle service(
      OpenServiceA(manager.get(), ProgramContext.EngineServiceName, SERVICE_ALL_ACCESS));
  if (!service) return;
  ChangeServiceConfigA(service.get(), SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}
