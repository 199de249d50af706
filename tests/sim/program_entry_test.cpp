// Orvel's entry on the simulated machine: which role a start plays, the settings file, the
// registration of the monitor service and its event source, the engine's start type, the
// message boxes and the exit codes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/sim/scenario.h"

namespace {

using namespace scenario;

constexpr char kEventLogKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Orvel";

constexpr char kCaption[] = "Program Information";
constexpr char kPlatformText[] = "This program only runs on Windows NT";
constexpr char kRemovedText[] =
    "The \"Castwick Launcher and Service Monitor\" service has been removed.  The \"Castwick "
    "Server Engine\" has been set to \"Automatic\".";
constexpr char kInstalledText[] =
    "The \"Castwick Launcher and Service Monitor\" service has been installed.  The \"Castwick "
    "Service Engine\" service has been set to \"Manual\" mode.\r\n\r\nTo start Castwick with the "
    "monitoring service please go to the \"Services\" applet via the Control Panel and start the "
    "\"Castwick Launcher and Service Monitor\" service.";
constexpr char kWasNotInstalledText[] =
    "The \"Castwick Launcher and Service Monitor\" service was not installed.  The \"Castwick "
    "Server Engine\" has been set to \"Automatic\".";
constexpr char kOnlyRunAsService[] = "[Service]\r\nRunAsService=Yes\r\n";

// Message box styles: MB_OK with an icon.
constexpr UINT kInformation = 0x40;
constexpr UINT kWarning = 0x30;
constexpr UINT kError = 0x10;

void ExpectOneBox(const std::string& text, UINT style) {
  const auto boxes = sim::MessageBoxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(text, boxes[0].text);
  EXPECT_EQ(kCaption, boxes[0].caption);
  EXPECT_EQ(style, boxes[0].style);
  EXPECT_EQ(0, boxes[0].language);
  EXPECT_EQ(nullptr, boxes[0].owner);
}

void ExpectOneInformationBox(const char* text) { ExpectOneBox(text, kInformation); }

void ExpectNoHandleLeftOpen() {
  const sim::OpenHandleCounts open = sim::OpenHandles();
  EXPECT_EQ(0, open.service);
  EXPECT_EQ(0, open.registryKey);
  EXPECT_EQ(0, open.eventSource);
  EXPECT_EQ(0, open.kernel);
}

/// Before an installation: the engine's service on automatic start, no settings file.
const World kInstalledEngine{.engineStartType = SERVICE_AUTO_START, .settings = std::nullopt};

class ProgramEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildWorld(kInstalledEngine); }
};

TEST_F(ProgramEntryTest, Windows9xIsRefusedWithoutTouchingAnything) {
  sim::SetPlatformId(VER_PLATFORM_WIN32_WINDOWS);
  EXPECT_EQ(static_cast<int>(ERROR_OLD_WIN_VERSION), RunProgram()) << "a refusal, not a success";
  ExpectOneInformationBox(kPlatformText);
  EXPECT_EQ(0, sim::ProfileCalls()) << "the settings file is neither read nor written";
  EXPECT_EQ(0, sim::ServiceManagerCalls()) << "no service call is made";
  EXPECT_FALSE(sim::ReadDriveFile(kIniPath).has_value());
  EXPECT_TRUE(sim::EventLog().empty());
  EXPECT_FALSE(sim::Service("Orvel").has_value());
}

TEST_F(ProgramEntryTest, InstallationRegistersServiceEventSourceAndManualEngine) {
  EXPECT_EQ(0, RunProgram());

  const auto service = sim::Service("Orvel");
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ("Orvel", service->name);
  EXPECT_EQ("Castwick Launcher and Service Monitor", service->displayName);
  EXPECT_EQ(0x110u, service->serviceType);
  EXPECT_EQ(2u, service->startType);
  EXPECT_EQ(1u, service->errorControl);
  EXPECT_EQ(std::string("\"") + kProgramPath + "\"", service->imagePath);

  const auto messageFile = sim::GetRegistryValue(kEventLogKey, "EventMessageFile");
  ASSERT_TRUE(messageFile.has_value());
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), messageFile->type);
  EXPECT_EQ(std::vector<BYTE>(kProgramPath, kProgramPath + sizeof kProgramPath), messageFile->data)
      << "the unquoted path with its terminating NUL";
  const auto types = sim::GetRegistryValue(kEventLogKey, "TypesSupported");
  ASSERT_TRUE(types.has_value());
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), types->type);
  EXPECT_EQ((std::vector<BYTE>{7, 0, 0, 0}), types->data);

  EXPECT_EQ(3u, sim::Service(kEngine)->startType);
  EXPECT_EQ(kOnlyRunAsService, sim::ReadDriveFile(kIniPath).value_or("<no file>"));
  ExpectOneInformationBox(kInstalledText);
  EXPECT_TRUE(sim::EventLog().empty());
  ExpectNoHandleLeftOpen();
}

TEST_F(ProgramEntryTest, RemovalDeletesServiceAndMakesEngineAutomatic) {
  BuildWorld({.settings = std::nullopt, .monitorRegistered = true});
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, kEventLogKey, &key));
  RegCloseKey(key);

  EXPECT_EQ(0, RunProgram({"-u"}));

  EXPECT_FALSE(sim::Service("Orvel").has_value());
  EXPECT_EQ(2u, sim::Service(kEngine)->startType);
  EXPECT_TRUE(sim::RegistryKeyExists(kEventLogKey)) << "the event source stays registered";
  EXPECT_EQ(kOnlyRunAsService, sim::ReadDriveFile(kIniPath).value_or("<no file>"));
  ExpectOneInformationBox(kRemovedText);
  EXPECT_TRUE(sim::EventLog().empty());
  ExpectNoHandleLeftOpen();
}

// Texts of a step that failed, as the message boxes show them.
const std::string kCouldNotInstall =
    "The \"Castwick Launcher and Service Monitor\" service could not be installed: ";
const std::string kCouldNotRemove =
    "The \"Castwick Launcher and Service Monitor\" service could not be removed: ";
const std::string kInstalledButEngine =
    "The \"Castwick Launcher and Service Monitor\" service has been installed.  The \"Castwick "
    "Service Engine\" service could not be set to \"Manual\" mode: ";
const std::string kInstalledAdvice =
    "\r\n\r\nTo start Castwick with the monitoring service please go to the \"Services\" applet "
    "via the Control Panel and start the \"Castwick Launcher and Service Monitor\" service.";
const std::string kRemovedButEngine =
    "The \"Castwick Launcher and Service Monitor\" service has been removed.  The \"Castwick "
    "Server Engine\" could not be set to \"Automatic\": ";
const std::string kAccessDenied = "Access is denied. (error 5)";
const std::string kDisplayNameTaken =
    "The name is already in use as either a service name or a service display name. (error 1078)";
const std::string kNoSuchService =
    "The specified service does not exist as an installed service. (error 1060)";

// What stands in the way of an installation or a removal.
enum class Obstacle {
  None,
  NoAdministratorRights,     // the service manager refuses full access
  DisplayNameTaken,          // another service has the monitor's display name
  EventSourceKeyRefused,     // the event source's key cannot be created
  EventSourceValuesRefused,  // the key can be created, its values cannot be written
  NoEngine,                  // the engine's service does not exist
};

void PutObstacle(Obstacle obstacle) {
  switch (obstacle) {
    case Obstacle::None: break;
    case Obstacle::NoAdministratorRights: sim::SetScmAccessGranted(false); break;
    case Obstacle::DisplayNameTaken: {
      SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
      SC_HANDLE other = CreateServiceA(
          manager, "Decoy", "Castwick Launcher and Service Monitor", SERVICE_ALL_ACCESS,
          SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
          "C:\\Decoy\\decoy.exe", nullptr, nullptr, nullptr, nullptr, nullptr);
      ASSERT_NE(nullptr, other);
      CloseServiceHandle(other);
      CloseServiceHandle(manager);
      break;
    }
    case Obstacle::EventSourceKeyRefused: sim::SetRegistryDenied(true); break;
    case Obstacle::EventSourceValuesRefused: sim::SetRegistryValueWritesDenied(true); break;
    case Obstacle::NoEngine: break;  // the row registers no engine
  }
}

/// The engine's service, unless the obstacle is its absence.
std::optional<std::string> EngineUnless(Obstacle obstacle) {
  if (obstacle == Obstacle::NoEngine) return std::nullopt;
  return std::string(kEngine);
}

constexpr char kEarlierSettings[] = "[Service]\r\nServiceName=Castwick\r\n";
constexpr char kSettingsWithYes[] = "[Service]\r\nServiceName=Castwick\r\nRunAsService=Yes\r\n";

/// What an installation or a removal left, as a row of either table expects it: the one message
/// box, whether the monitor service is registered (and not marked for deletion), the engine's
/// start type (unless the row has no engine) and the settings file.
template <typename Row>
void ExpectInstallationState(const Row& row) {
  ExpectOneBox(row.text, row.style);
  const auto monitor = sim::Service("Orvel");
  EXPECT_EQ(row.monitorRegistered, monitor.has_value());
  if (monitor) {
    EXPECT_FALSE(monitor->deleted);
  }
  if (row.obstacle != Obstacle::NoEngine) {
    EXPECT_EQ(row.engineStartType, sim::Service(kEngine)->startType);
  }
  EXPECT_EQ(row.settings, sim::ReadDriveFile(kIniPath).value_or("<no file>"));
}

TEST_F(ProgramEntryTest, InstallationSaysWhatHappenedAndFailsWithoutChangingAnything) {
  struct Row {
    const char* name;
    Obstacle obstacle;
    int exitCode;
    std::string text;
    UINT style;
    bool monitorRegistered;
    DWORD engineStartType;  // the engine starts out automatic (2)
    std::string settings;
  };
  // clang-format off
  const Row rows[] = {
      {.name = "installed",                             .obstacle = Obstacle::None,                     .exitCode = 0,    .text = kInstalledText,                                          .style = kInformation, .monitorRegistered = true,  .engineStartType = 3, .settings = kSettingsWithYes},
      {.name = "no administrator rights",               .obstacle = Obstacle::NoAdministratorRights,    .exitCode = 5,    .text = kCouldNotInstall + kAccessDenied,                        .style = kError,       .monitorRegistered = false, .engineStartType = 2, .settings = kEarlierSettings},
      {.name = "another service has the display name",  .obstacle = Obstacle::DisplayNameTaken,         .exitCode = 1078, .text = kCouldNotInstall + kDisplayNameTaken,                    .style = kError,       .monitorRegistered = false, .engineStartType = 2, .settings = kEarlierSettings},
      // The service was created before the event source failed; it does not stay registered,
      // or the next start would run the program as the service.
      {.name = "the event source's key is refused",     .obstacle = Obstacle::EventSourceKeyRefused,    .exitCode = 5,    .text = kCouldNotInstall + kAccessDenied,                        .style = kError,       .monitorRegistered = false, .engineStartType = 2, .settings = kEarlierSettings},
      {.name = "the event source's values are refused", .obstacle = Obstacle::EventSourceValuesRefused, .exitCode = 5,    .text = kCouldNotInstall + kAccessDenied,                        .style = kError,       .monitorRegistered = false, .engineStartType = 2, .settings = kEarlierSettings},
      {.name = "the engine does not exist",             .obstacle = Obstacle::NoEngine,                 .exitCode = 1060, .text = kInstalledButEngine + kNoSuchService + kInstalledAdvice, .style = kWarning,     .monitorRegistered = true,  .engineStartType = 0, .settings = kSettingsWithYes},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld({.engine = EngineUnless(row.obstacle),
                .engineStartType = SERVICE_AUTO_START,
                .settings = kEarlierSettings});
    PutObstacle(row.obstacle);

    EXPECT_EQ(row.exitCode, RunProgram());

    ExpectInstallationState(row);
    EXPECT_EQ(row.monitorRegistered,
              sim::GetRegistryValue(kEventLogKey, "TypesSupported").has_value());
    EXPECT_TRUE(sim::EventLog().empty());
    ExpectNoHandleLeftOpen();
  }
}

TEST_F(ProgramEntryTest, RemovalSaysWhatHappenedAndFailsWithoutChangingAnything) {
  struct Row {
    const char* name;
    bool registered;
    Obstacle obstacle;
    int exitCode;
    std::string text;
    UINT style;
    bool monitorRegistered;
    DWORD engineStartType;  // the engine starts out on manual start (3)
    std::string settings;
  };
  // clang-format off
  const Row rows[] = {
      {.name = "removed",                   .registered = true,  .obstacle = Obstacle::None,                  .exitCode = 0,    .text = kRemovedText,                       .style = kInformation, .monitorRegistered = false, .engineStartType = 2, .settings = kSettingsWithYes},
      // The end state asked for holds already: the engine and the setting follow.
      {.name = "not installed",             .registered = false, .obstacle = Obstacle::None,                  .exitCode = 0,    .text = kWasNotInstalledText,               .style = kInformation, .monitorRegistered = false, .engineStartType = 2, .settings = kSettingsWithYes},
      {.name = "no administrator rights",   .registered = true,  .obstacle = Obstacle::NoAdministratorRights, .exitCode = 5,    .text = kCouldNotRemove + kAccessDenied,    .style = kError,       .monitorRegistered = true,  .engineStartType = 3, .settings = kEarlierSettings},
      {.name = "the engine does not exist", .registered = true,  .obstacle = Obstacle::NoEngine,              .exitCode = 1060, .text = kRemovedButEngine + kNoSuchService, .style = kWarning,     .monitorRegistered = false, .engineStartType = 0, .settings = kSettingsWithYes},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld({.engine = EngineUnless(row.obstacle),
                .settings = kEarlierSettings,
                .monitorRegistered = row.registered});
    PutObstacle(row.obstacle);

    EXPECT_EQ(row.exitCode, RunProgram({"-u"}));

    ExpectInstallationState(row);
    EXPECT_TRUE(sim::EventLog().empty());
    ExpectNoHandleLeftOpen();
  }
}

TEST_F(ProgramEntryTest, FailedDeletionWritesOneErrorEventAndChangesNothingElse) {
  BuildWorld({.settings = kEarlierSettings, .monitorRegistered = true});
  // An earlier removal marked the service for deletion; a handle still open keeps it.
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE keeper = OpenServiceA(manager, "Orvel", DELETE);
  ASSERT_TRUE(DeleteService(keeper));

  EXPECT_EQ(1072, RunProgram({"-u"}));

  const auto log = sim::EventLog();
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("Orvel", log[0].source);
  EXPECT_EQ(EVENTLOG_ERROR_TYPE, log[0].type);
  EXPECT_EQ(0, log[0].category);
  EXPECT_EQ(0u, log[0].eventId);
  EXPECT_FALSE(log[0].hasUserSid);
  EXPECT_EQ(0u, log[0].rawDataSize);
  EXPECT_EQ((std::vector<std::string>{"Orvel error: 1072", "Delete Service Failed"}),
            log[0].strings);
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE), ProcessState.LastServiceError);
  EXPECT_EQ(3u, sim::Service(kEngine)->startType) << "the engine stays on manual start";
  EXPECT_EQ(kEarlierSettings, sim::ReadDriveFile(kIniPath).value_or("<no file>"));
  ExpectOneBox(kCouldNotRemove + "The specified service has been marked for deletion. (error 1072)",
               kError);
  CloseServiceHandle(keeper);
  CloseServiceHandle(manager);
  EXPECT_FALSE(sim::Service("Orvel").has_value());
}

TEST_F(ProgramEntryTest, StartedByHandWhileRegisteredWritesOneErrorEventAndExitsZero) {
  RegisterMonitorService();

  EXPECT_EQ(0, RunProgram());

  EXPECT_EQ((std::vector<std::vector<std::string>>{
                {"Orvel error: 1063", "StartServiceCtrlDispatcher failed."}}),
            EventStrings());
  for (const sim::LoggedEvent& event : sim::EventLog()) {
    EXPECT_EQ("Orvel", event.source);
    EXPECT_EQ(EVENTLOG_ERROR_TYPE, event.type);
  }
  EXPECT_TRUE(sim::StatusReports().empty()) << "no service ran, so nothing is reported";
  EXPECT_TRUE(sim::MessageBoxes().empty());
  EXPECT_EQ(1, sim::ProfileCalls()) << "only ServiceName is read";
  ExpectNoHandleLeftOpen();
}

TEST_F(ProgramEntryTest, EventSourceThatCannotBeRegisteredWritesNothingButKeepsTheError) {
  RegisterMonitorService();
  sim::SetEventSourceFails(true);

  EXPECT_EQ(0, RunProgram());

  EXPECT_TRUE(sim::EventLog().empty());
  EXPECT_EQ(static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT),
            ProcessState.LastServiceError)
      << "the dispatcher's error";
}

TEST_F(ProgramEntryTest, EngineServiceNameComesFromTheSettingsFile) {
  const std::string sixty = "Engine" + std::string(54, 'x');
  const std::string cut = sixty.substr(0, 49);
  struct Row {
    const char* name;
    std::optional<std::string> settings;
    std::string engineName;
  } rows[] = {
      {"missing file", std::nullopt, "Castwick"},
      {"missing key", std::string("[Service]\r\nRunAsService=No\r\n"), "Castwick"},
      {"a short name", std::string("[Service]\r\nServiceName=FaxEngine\r\n"), "FaxEngine"},
      {"a 60-character name keeps its first 49", "[Service]\r\nServiceName=" + sixty + "\r\n", cut},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld({.engine = row.engineName,
                .engineStartType = SERVICE_AUTO_START,
                .settings = row.settings});

    EXPECT_EQ(0, RunProgram());

    EXPECT_EQ(row.engineName, ProcessState.ProgramContext.EngineServiceName);
    EXPECT_EQ(3u, sim::Service(row.engineName)->startType) << "the named engine is switched";
  }
}

TEST_F(ProgramEntryTest, FirstWriteKeepsOtherSectionsAndKeys) {
  sim::WriteDriveFile(kIniPath, "[Service]\r\nServiceName=Castwick\r\n\r\n[Fax]\r\nModem=COM2\r\n");
  EXPECT_EQ(0, RunProgram());
  EXPECT_EQ("[Service]\r\nServiceName=Castwick\r\nRunAsService=Yes\r\n\r\n[Fax]\r\nModem=COM2\r\n",
            sim::ReadDriveFile(kIniPath).value_or("<no file>"));
}

TEST_F(ProgramEntryTest, SettingsPathIsTheProgramsDirectoryAndTheFileName) {
  const std::string a119(119, 'a');
  const std::string b118(118, 'b');
  const std::string b126(126, 'b');
  // clang-format off
  struct Row {
    const char* name;
    std::string programPath;
    std::string iniPath;
  } rows[] = {
      {"C:\\Fax",                   "C:\\Fax\\Orvel.exe",                        "C:\\Fax\\castwick.ini"},
      {"the root",                  "C:\\Orvel.exe",                             "C:\\castwick.ini"},
      {"a 242-character directory", "C:\\" + a119 + "\\" + b118 + "\\Orvel.exe", "C:\\" + a119 + "\\" + b118 + "\\castwick.ini"},
      {"the longest module path",   "C:\\" + a119 + "\\" + b126 + "\\Orvel.exe", "C:\\" + a119 + "\\" + b126 + "\\castwick.ini"},
  };
  // clang-format on
  EXPECT_EQ(242u, ("C:\\" + a119 + "\\" + b118 + "\\").size());
  EXPECT_EQ(259u, rows[3].programPath.size());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld(kInstalledEngine);
    sim::SetModuleFileName(row.programPath);

    EXPECT_EQ(0, RunProgram());

    EXPECT_EQ(row.iniPath, ProcessState.ProgramContext.IniPath);
    EXPECT_EQ(kOnlyRunAsService, sim::ReadDriveFile(row.iniPath).value_or("<no file>"));
  }
  EXPECT_EQ(254u, std::strlen("C:\\") + 119 + 1 + 118 + 1 + std::strlen("castwick.ini"));
}

TEST_F(ProgramEntryTest, ProgramPathTooLongForTheRecordWritesNoSettingsFile) {
  // Longer than any path the platform reports for a module: the entry must neither overflow
  // nor write a settings file under a cut name.
  std::string path = "C:\\" + std::string(150, 'a') + "\\" + std::string(150, 'b') + "\\Orvel.exe";
  char* argv[] = {path.data(), nullptr};
  EXPECT_EQ(0, MonitorMain(1, argv));
  EXPECT_STREQ("", ProcessState.ProgramContext.IniPath);
  EXPECT_STREQ("Castwick", ProcessState.ProgramContext.EngineServiceName);
  ExpectOneInformationBox(kInstalledText);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sim::DriveRoot())) {
    EXPECT_FALSE(entry.is_regular_file()) << "stray file " << entry.path();
  }
}

// ---- The command line, and where the outcome is told ------------------------------------------

enum class Role { Install, Remove, ServiceProcess, Refused };
// Where a run tells what happened: a message box, one event of the source Orvel, or neither (the
// service process started by hand writes only the dispatcher's error event).
enum class Told { Box, Event, Neither };

const std::string kUsage =
    "\".\r\n\r\nUsage: Orvel [-u] [-q]\r\n\r\nWithout an argument Orvel installs the \"Castwick "
    "Launcher and Service Monitor\" service.\r\n-u removes the service.\r\n-q shows no message "
    "box: "
    "what happened goes to the Application event log (source Orvel).";
std::string UsageFor(const std::string& word) {
  return "Orvel does not know the argument \"" + word + kUsage;
}

/// The event an unattended run writes for a box of this style: its type and identifier (the
/// message table's informational, warning and error messages, each the box's text alone).
struct ExpectedEvent {
  WORD type;
  DWORD id;
};
ExpectedEvent EventFor(UINT style) {
  switch (style) {
    case kWarning: return {EVENTLOG_WARNING_TYPE, 0x80000008};
    case kError: return {EVENTLOG_ERROR_TYPE, 0xC0000009};
    default: return {EVENTLOG_INFORMATION_TYPE, 0x40000007};
  }
}

/// The one way the run told `text`: a box with `style`, or an event of the matching type.
void ExpectToldOnce(Told told, const std::string& text, UINT style) {
  if (told == Told::Box) {
    ExpectOneBox(text, style);
    EXPECT_TRUE(sim::EventLog().empty());
    return;
  }
  EXPECT_TRUE(sim::MessageBoxes().empty()) << "no box waits for a person who is not there";
  const auto log = sim::EventLog();
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("Orvel", log[0].source);
  EXPECT_EQ(EventFor(style).type, log[0].type);
  EXPECT_EQ(EventFor(style).id, log[0].eventId);
  EXPECT_EQ(0, log[0].category);
  EXPECT_FALSE(log[0].hasUserSid);
  EXPECT_EQ(0u, log[0].rawDataSize);
  EXPECT_EQ(std::vector<std::string>{text}, log[0].strings);
}

TEST_F(ProgramEntryTest, CommandLinesAndTheirOutcomes) {
  struct Row {
    const char* name;
    std::vector<std::string> words;
    bool registered;  // the monitor service is registered before the run
    Obstacle obstacle;
    Role role;
    Told told;
    int exitCode;
    std::string text;  // of the box or the event
    UINT style;        // the box's icon, or the event's type by it
  };
  // clang-format off
  const Row rows[] = {
      // Installation.
      {"no argument installs",        {},                 false, Obstacle::None,                  Role::Install,        Told::Box,     0,    kInstalledText,                                          kInformation},
      {"-q installs without a box",   {"-q"},             false, Obstacle::None,                  Role::Install,        Told::Event,   0,    kInstalledText,                                          kInformation},
      {"-Q: any letter case",         {"-Q"},             false, Obstacle::None,                  Role::Install,        Told::Event,   0,    kInstalledText,                                          kInformation},
      {"-q twice",                    {"-q", "-q"},       false, Obstacle::None,                  Role::Install,        Told::Event,   0,    kInstalledText,                                          kInformation},
      {"refused installation",        {},                 false, Obstacle::DisplayNameTaken,      Role::Install,        Told::Box,     1078, kCouldNotInstall + kDisplayNameTaken,                    kError},
      {"refused installation, -q",    {"-q"},             false, Obstacle::DisplayNameTaken,      Role::Install,        Told::Event,   1078, kCouldNotInstall + kDisplayNameTaken,                    kError},
      {"no administrator rights, -q", {"-q"},             false, Obstacle::NoAdministratorRights, Role::Install,        Told::Event,   5,    kCouldNotInstall + kAccessDenied,                        kError},
      {"no engine, -q: a warning",    {"-q"},             false, Obstacle::NoEngine,              Role::Install,        Told::Event,   1060, kInstalledButEngine + kNoSuchService + kInstalledAdvice, kWarning},
      // Removal.
      {"-u removes",                  {"-u"},             true,  Obstacle::None,                  Role::Remove,         Told::Box,     0,    kRemovedText,                                            kInformation},
      {"-U removes",                  {"-U"},             true,  Obstacle::None,                  Role::Remove,         Told::Box,     0,    kRemovedText,                                            kInformation},
      {"-u -q removes without a box", {"-u", "-q"},       true,  Obstacle::None,                  Role::Remove,         Told::Event,   0,    kRemovedText,                                            kInformation},
      {"-q -u: any order",            {"-q", "-u"},       true,  Obstacle::None,                  Role::Remove,         Told::Event,   0,    kRemovedText,                                            kInformation},
      {"-U -Q",                       {"-U", "-Q"},       true,  Obstacle::None,                  Role::Remove,         Told::Event,   0,    kRemovedText,                                            kInformation},
      {"-u -q when not installed",    {"-u", "-q"},       false, Obstacle::None,                  Role::Remove,         Told::Event,   0,    kWasNotInstalledText,                                    kInformation},
      {"-u when not installed",       {"-u"},             false, Obstacle::None,                  Role::Remove,         Told::Box,     0,    kWasNotInstalledText,                                    kInformation},
      {"refused removal, -u -q",      {"-u", "-q"},       true,  Obstacle::NoAdministratorRights, Role::Remove,         Told::Event,   5,    kCouldNotRemove + kAccessDenied,                         kError},
      {"no engine, -q -u: a warning", {"-q", "-u"},       true,  Obstacle::NoEngine,              Role::Remove,         Told::Event,   1060, kRemovedButEngine + kNoSuchService,                      kWarning},
      // The service process, started by hand: the dispatcher cannot connect.
      {"no argument, registered",     {},                 true,  Obstacle::None,                  Role::ServiceProcess, Told::Neither, 0,    "",                                                      0},
      {"-q, registered",              {"-q"},             true,  Obstacle::None,                  Role::ServiceProcess, Told::Neither, 0,    "",                                                      0},
      // Words Orvel does not know.
      {"/u",                          {"/u"},             false, Obstacle::None,                  Role::Refused,        Told::Box,     87,   UsageFor("/u"),                                          kError},
      {"/u, registered",              {"/u"},             true,  Obstacle::None,                  Role::Refused,        Told::Box,     87,   UsageFor("/u"),                                          kError},
      {"u",                           {"u"},              true,  Obstacle::None,                  Role::Refused,        Told::Box,     87,   UsageFor("u"),                                           kError},
      {"-uninstall",                  {"-uninstall"},     false, Obstacle::None,                  Role::Refused,        Told::Box,     87,   UsageFor("-uninstall"),                                  kError},
      {"an empty word",               {""},               false, Obstacle::None,                  Role::Refused,        Told::Box,     87,   UsageFor(""),                                            kError},
      {"-u followed by another word", {"-u", "extra"},    true,  Obstacle::None,                  Role::Refused,        Told::Box,     87,   UsageFor("extra"),                                       kError},
      {"another word before -u",      {"x", "-u"},        true,  Obstacle::None,                  Role::Refused,        Told::Box,     87,   UsageFor("x"),                                           kError},
      {"an unknown word with -q",     {"-q", "/install"}, false, Obstacle::None,                  Role::Refused,        Told::Event,   87,   UsageFor("/install"),                                    kError},
      {"-uq is not -u -q",            {"-uq"},            true,  Obstacle::None,                  Role::Refused,        Told::Box,     87,   UsageFor("-uq"),                                         kError},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld({.engine = EngineUnless(row.obstacle),
                .engineStartType =
                    DWORD{row.registered ? DWORD{SERVICE_DEMAND_START} : DWORD{SERVICE_AUTO_START}},
                .settings = std::nullopt,
                .monitorRegistered = row.registered});
    PutObstacle(row.obstacle);
    const int serviceCallsBefore = sim::ServiceManagerCalls();

    EXPECT_EQ(row.exitCode, RunProgram(row.words));

    const auto monitor = sim::Service("Orvel");
    const auto engine = sim::Service(kEngine);
    switch (row.role) {
      case Role::Install:
        EXPECT_EQ(row.exitCode != 1078 && row.exitCode != 5, monitor.has_value());
        if (engine) {
          EXPECT_EQ(row.exitCode == 0 ? 3u : 2u, engine->startType);
        }
        break;
      case Role::Remove:
        EXPECT_EQ(row.exitCode == 5, monitor.has_value());
        if (engine) {
          EXPECT_EQ(row.exitCode == 0 ? 2u : 3u, engine->startType);
        }
        break;
      case Role::ServiceProcess:
        EXPECT_TRUE(monitor.has_value());
        EXPECT_EQ(3u, engine->startType);
        EXPECT_TRUE(sim::MessageBoxes().empty());
        EXPECT_EQ((std::vector<std::vector<std::string>>{
                      {"Orvel error: 1063", "StartServiceCtrlDispatcher failed."}}),
                  EventStrings());
        break;
      case Role::Refused:
        EXPECT_EQ(row.registered, monitor.has_value());
        EXPECT_EQ(row.registered ? 3u : 2u, engine->startType);
        EXPECT_EQ(0, sim::ProfileCalls()) << "the settings file is neither read nor written";
        EXPECT_EQ(serviceCallsBefore, sim::ServiceManagerCalls()) << "no service call is made";
        EXPECT_FALSE(sim::ReadDriveFile(kIniPath).has_value());
        break;
    }
    if (row.told != Told::Neither) ExpectToldOnce(row.told, row.text, row.style);
    ExpectNoHandleLeftOpen();
  }
}

TEST_F(ProgramEntryTest, WhereNobodySeesAWindowTheOutcomeGoesToTheEventLog) {
  struct Row {
    const char* name;
    bool stationVisible;
    DWORD major;
    DWORD minor;
    DWORD session;
    Told told;
  } rows[] = {
      {"Windows NT 4.0 at the console", true, 4, 0, 0, Told::Box},
      {"Windows XP, the console user's session 0", true, 5, 1, 0, Told::Box},
      {"Windows 7, a user's session", true, 6, 1, 1, Told::Box},
      {"a window station nobody sees, Windows NT 4.0", false, 4, 0, 0, Told::Event},
      {"a window station nobody sees, a user's session", false, 6, 1, 1, Told::Event},
      {"Windows Vista, the services' session 0", true, 6, 0, 0, Told::Event},
      {"Windows 10, the services' session 0", true, 10, 0, 0, Told::Event},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The same three runs on each machine: an installation, an unknown word, a removal.
    BuildWorld(kInstalledEngine);
    sim::SetWindowStationVisible(row.stationVisible);
    sim::SetVersion(row.major, row.minor, 1000);
    sim::SetSessionId(row.session);

    EXPECT_EQ(0, RunProgram());
    ExpectToldOnce(row.told, kInstalledText, kInformation);
    EXPECT_TRUE(sim::Service("Orvel").has_value());

    BuildWorld(kInstalledEngine);
    sim::SetWindowStationVisible(row.stationVisible);
    sim::SetVersion(row.major, row.minor, 1000);
    sim::SetSessionId(row.session);
    EXPECT_EQ(87, RunProgram({"/q"}));
    ExpectToldOnce(row.told, UsageFor("/q"), kError);
    EXPECT_FALSE(sim::Service("Orvel").has_value());

    BuildWorld({.monitorRegistered = true});
    sim::SetWindowStationVisible(row.stationVisible);
    sim::SetVersion(row.major, row.minor, 1000);
    sim::SetSessionId(row.session);
    EXPECT_EQ(0, RunProgram({"-u"}));
    ExpectToldOnce(row.told, kRemovedText, kInformation);
    EXPECT_FALSE(sim::Service("Orvel").has_value());
    ExpectNoHandleLeftOpen();
  }
}

TEST_F(ProgramEntryTest, UnattendedRunWithoutAnEventSourceStillEndsWithItsExitCode) {
  sim::SetEventSourceFails(true);
  EXPECT_EQ(0, RunProgram({"-q"}));
  EXPECT_TRUE(sim::MessageBoxes().empty());
  EXPECT_TRUE(sim::EventLog().empty());
  EXPECT_TRUE(sim::Service("Orvel").has_value()) << "installed all the same";
  EXPECT_EQ(87, RunProgram({"-q", "-x"}));
  EXPECT_TRUE(sim::MessageBoxes().empty());
  ExpectNoHandleLeftOpen();
}

TEST_F(ProgramEntryTest, LongUnknownWordIsCutInTheUsage) {
  const std::string word(5000, 'w');
  EXPECT_EQ(87, RunProgram({word}));
  ExpectOneBox(UsageFor(word.substr(0, 64)), kError);
}

TEST_F(ProgramEntryTest, Windows9xWithQuietTellsTheRefusalInAnEvent) {
  sim::SetPlatformId(VER_PLATFORM_WIN32_WINDOWS);
  EXPECT_EQ(static_cast<int>(ERROR_OLD_WIN_VERSION), RunProgram({"-q"}));
  ExpectToldOnce(Told::Event, kPlatformText, kInformation);
  EXPECT_EQ(0, sim::ProfileCalls());
  EXPECT_EQ(0, sim::ServiceManagerCalls());
}

}  // namespace
