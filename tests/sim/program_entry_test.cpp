// Orvel's entry on the simulated machine: which role a start plays, the settings file, the
// registration of the monitor service, its event source and its companion's start at logon, the
// engine's start type, the rights each open asks for, the message boxes and the exit codes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "monitor/service/engine.h"
#include "tests/sim/scenario.h"

namespace {

using namespace scenario;

// This path is relative to HKEY_LOCAL_MACHINE: the removal test creates it there by hand. Tests
// look at the key and at its values separately, because a key can exist while the writing of its
// values was refused.
constexpr char kEventLogKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Orvel";
/// The Run key as a 32-bit process on 64-bit Windows finds it.
constexpr char kRunKey32[] = "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";

/// The companion's start at logon as it stands in the Run key (kRunKey), or nothing.
std::optional<sim::RegistryValue> CompanionAtLogon(const char* key = kRunKey) {
  // The value is named "Orvel" inside the key that is passed in, so an empty result speaks of that
  // one value and not of the key, which can still exist. Tests that expect a removal check both.
  return sim::GetRegistryValue(key, "Orvel");
}
/// What an installation writes there: the quoted program path and -tray, with the NUL.
const sim::RegistryValue kCompanionValue{
    REG_SZ, std::vector<BYTE>(kCompanionCommand, kCompanionCommand + sizeof kCompanionCommand)};

// ExpectOneBox compares this caption for each box it checks, whatever the style, so information,
// warnings and errors share one title.
constexpr char kCaption[] = "Program Information";
constexpr char kPlatformText[] = "This program only runs on Windows NT";
// Texts are compared byte for byte, so the two spaces between the sentences count. A removal that
// could not delete the companion's value is expected to show this same text with a further
// sentence appended.
constexpr char kRemovedText[] =
    "The \"Castwick Launcher and Service Monitor\" service has been removed.  The \"Castwick "
    "Server Engine\" has been set to \"Automatic\".";
// What an installation adds on Windows NT 4.0, which cannot restart a service after a failure
// (the machine's version unless a test sets another).
const std::string kNoRecovery =
    "\r\n\r\nThis version of Windows cannot restart a service after a failure (Windows 2000 and "
    "later can), so nothing starts the monitor again should it end on an error.";
// This is the part of the success text that holds on any version. It is the whole text where the
// system can restart services, and the beginning of kInstalledText where it cannot.
const std::string kInstalledWithRecovery =
    "The \"Castwick Launcher and Service Monitor\" service has been installed.  The \"Castwick "
    "Service Engine\" service has been set to \"Manual\" mode.\r\n\r\nTo start Castwick with the "
    "monitoring service please go to the \"Services\" applet via the Control Panel and start the "
    "\"Castwick Launcher and Service Monitor\" service.";
// Strings built at run time are initialized in the order of their definitions within a file, so
// both parts must stand above this line. Moving either one below would join a string that is not
// constructed yet.
const std::string kInstalledText = kInstalledWithRecovery + kNoRecovery;
// A removal that finds no monitor service counts as a success: it ends with 0, shows this text as
// information and still puts the engine on automatic start.
constexpr char kWasNotInstalledText[] =
    "The \"Castwick Launcher and Service Monitor\" service was not installed.  The \"Castwick "
    "Server Engine\" has been set to \"Automatic\".";
// These are the exact bytes of a settings file that the program creates where none was. The
// removal test expects the same content as the installation test, so this key does not tell
// whether the service is installed.
constexpr char kOnlyRunAsService[] = "[Service]\r\nRunAsService=Yes\r\n";
// Shown with exit code 1063 when the service is registered and the program is started without
// arguments by a person. It is an information box although the exit code is an error.
constexpr char kStartedByHandText[] =
    "The \"Castwick Launcher and Service Monitor\" service is installed: Orvel runs as that "
    "service and does nothing when it is started by hand.\r\n\r\nStart the service from the "
    "\"Services\" applet of the Control Panel or with \"net start Orvel\"; \"Orvel -u\" removes "
    "it.";
/// The error event that every start by hand while registered writes.
const std::vector<std::vector<std::string>> kDispatcherError = {
    {"Orvel error: 1063", "StartServiceCtrlDispatcher failed."}};
// "For this program" is a comparison of paths that ignores letter case and surrounding quotes. A
// service registered for another path gets a different text and exit code 1073 instead of 0.
constexpr char kAlreadyInstalledText[] =
    "The \"Castwick Launcher and Service Monitor\" service is already installed for this "
    "program.  Nothing was changed.";

// Message box styles: MB_OK with an icon.
constexpr UINT kInformation = 0x40;
// Used for a step that succeeded with something left over, such as a service that was installed
// while its engine could not be switched. EventFor maps the same constant to a warning event, so
// box and event agree on the severity.
constexpr UINT kWarning = 0x30;
// Used where the request was refused as a whole, such as an installation that was undone or an
// unknown argument. Unlike a warning, it tells that the requested state was not reached.
constexpr UINT kError = 0x10;

// Checks that the run showed exactly one box and that each of its properties fits. The ASSERT
// leaves only this helper when it fails, so the calling test goes on with its remaining checks.
void ExpectOneBox(const std::string& text, UINT style) {
  const auto boxes = sim::MessageBoxes();
  // The count is asserted first because the lines below index boxes[0], which does not exist when
  // no box was shown.
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(text, boxes[0].text);
  EXPECT_EQ(kCaption, boxes[0].caption);
  EXPECT_EQ(style, boxes[0].style);
  // Language 0 and no owner window are part of the expectation: the program has no window of its
  // own to put the box over when it reports an outcome.
  EXPECT_EQ(0, boxes[0].language);
  EXPECT_EQ(nullptr, boxes[0].owner);
}

void ExpectOneInformationBox(const std::string& text) { ExpectOneBox(text, kInformation); }

// Checks the simulation's counts of handles that are still open. Handles that the test itself
// opened count as well, so a test must release its own, for example by resetting its keeper,
// before it calls this.
void ExpectNoHandleLeftOpen() {
  const sim::OpenHandleCounts open = sim::OpenHandles();
  EXPECT_EQ(0, open.service);
  EXPECT_EQ(0, open.registryKey);
  EXPECT_EQ(0, open.eventSource);
  EXPECT_EQ(0, open.kernel);
}

/// Before an installation: the engine's service on automatic start, no settings file.
const World kInstalledEngine{.engineStartType = SERVICE_AUTO_START, .settings = std::nullopt};

// Google Test constructs a fresh fixture for each test, so no test depends on another's machine.
// Tests that loop over a table call BuildWorld again for each row, because the boxes, events and
// registrations of one row would otherwise be counted in the next.
class ProgramEntryTest : public ::testing::Test {
 protected:
  // This default world suits tests of a first installation. Tests of a removal or of an installed
  // program replace it by calling BuildWorld themselves before they run the program.
  void SetUp() override { BuildWorld(kInstalledEngine); }
};

// The platform check has to come before any reading of settings or any service call. That is why
// the test asserts zero calls, and not just an unchanged state: a harmless read would already
// break the rule.
TEST_F(ProgramEntryTest, Windows9xIsRefusedWithoutTouchingAnything) {
  sim::SetPlatformId(VER_PLATFORM_WIN32_WINDOWS);
  // The exit code is the Win32 error number, which the shell or an installer can test, while the
  // box itself is shown with the information style.
  EXPECT_EQ(static_cast<int>(ERROR_OLD_WIN_VERSION), RunProgram()) << "a refusal, not a success";
  ExpectOneInformationBox(kPlatformText);
  EXPECT_EQ(0, sim::ProfileCalls()) << "the settings file is neither read nor written";
  EXPECT_EQ(0, sim::ServiceManagerCalls()) << "no service call is made";
  EXPECT_FALSE(sim::ReadDriveFile(kIniPath).has_value());
  EXPECT_TRUE(sim::EventLog().empty());
  EXPECT_FALSE(sim::Service("Orvel").has_value());
}

// Follows one complete installation on the default machine, Windows NT 4.0: the service, its event
// source, the companion's value in the Run key, the engine's start type, the settings file and the
// one box. The table tests below check fewer details but vary what goes wrong.
TEST_F(ProgramEntryTest, InstallationRegistersServiceEventSourceAndManualEngine) {
  EXPECT_EQ(0, RunProgram());

  const auto service = sim::Service("Orvel");
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ("Orvel", service->name);
  EXPECT_EQ("Castwick Launcher and Service Monitor", service->displayName);
  // 0x110 is SERVICE_WIN32_OWN_PROCESS (0x10) with SERVICE_INTERACTIVE_PROCESS (0x100). The
  // interactive bit is expected because the default machine is older than Windows Vista; from
  // there on the value is 0x10.
  EXPECT_EQ(0x110u, service->serviceType);
  // 2 is SERVICE_AUTO_START. The engine goes the other way to 3, SERVICE_DEMAND_START, because the
  // monitor is now the one that starts with the system.
  EXPECT_EQ(2u, service->startType);
  EXPECT_EQ(1u, service->errorControl);
  // The service manager needs the quotes to find the end of the program's path when a directory
  // name contains a space. The event source's message file further down is a plain file name and
  // must not have them.
  EXPECT_EQ(std::string("\"") + kProgramPath + "\"", service->imagePath);

  const auto messageFile = sim::GetRegistryValue(kEventLogKey, "EventMessageFile");
  ASSERT_TRUE(messageFile.has_value());
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), messageFile->type);
  // sizeof counts the terminating NUL of the array, so the expected data is one byte longer than
  // the visible path. This works because kProgramPath is an array; with a pointer sizeof would
  // give the pointer's size.
  EXPECT_EQ(std::vector<BYTE>(kProgramPath, kProgramPath + sizeof kProgramPath), messageFile->data)
      << "the unquoted path with its terminating NUL";
  const auto types = sim::GetRegistryValue(kEventLogKey, "TypesSupported");
  ASSERT_TRUE(types.has_value());
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), types->type);
  // The bytes are the DWORD 7 in little-endian order: error (1), warning (2) and information (4)
  // events. All three are needed, since outcomes are logged with each of these types.
  EXPECT_EQ((std::vector<BYTE>{7, 0, 0, 0}), types->data);

  const auto companion = CompanionAtLogon();
  ASSERT_TRUE(companion.has_value()) << "the companion starts in every session at logon";
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), companion->type);
  // The NUL is added as a separate character because the conversion from a literal to std::string
  // stops before the literal's own NUL. Without it the strings would differ in length by one.
  EXPECT_EQ(std::string("\"C:\\Castwick\\Orvel.exe\" -tray") + '\0',
            std::string(companion->data.begin(), companion->data.end()))
      << "the quoted program path, the companion's argument and the NUL";

  EXPECT_EQ(3u, sim::Service(kEngine)->startType);
  EXPECT_EQ(kOnlyRunAsService, sim::ReadDriveFile(kIniPath).value_or("<no file>"));
  ExpectOneInformationBox(kInstalledText);
  EXPECT_TRUE(sim::EventLog().empty());
  EXPECT_TRUE(sim::TrayRequests().empty()) << "no companion is started";
  ExpectNoHandleLeftOpen();
}

// Checks a removal that succeeds in each step, and also what it must leave alone: the Run key that
// other programs share, and the registration of the event source.
TEST_F(ProgramEntryTest, RemovalDeletesServiceAndMakesEngineAutomatic) {
  BuildWorld({.settings = std::nullopt, .monitorRegistered = true});
  // The event source's key is put there explicitly, so that the later check for it proves that the
  // removal left it in place.
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, kEventLogKey, &key));
  RegCloseKey(key);

  EXPECT_EQ(0, RunProgram({"-u"}));

  EXPECT_FALSE(sim::Service("Orvel").has_value());
  EXPECT_FALSE(CompanionAtLogon().has_value()) << "the companion no longer starts at logon";
  EXPECT_TRUE(sim::RegistryKeyExists(kRunKey)) << "only the value goes";
  EXPECT_EQ(2u, sim::Service(kEngine)->startType);
  EXPECT_TRUE(sim::RegistryKeyExists(kEventLogKey)) << "the event source stays registered";
  // A removal writes RunAsService=Yes just as an installation does. The file did not exist before
  // this run, so its content is exactly the one key.
  EXPECT_EQ(kOnlyRunAsService, sim::ReadDriveFile(kIniPath).value_or("<no file>"));
  ExpectOneInformationBox(kRemovedText);
  EXPECT_TRUE(sim::EventLog().empty());
  ExpectNoHandleLeftOpen();
}

// Texts of a step that failed, as the message boxes show them.
const std::string kCouldNotInstall =
    "The \"Castwick Launcher and Service Monitor\" service could not be installed: ";
// A prefix only: the system's message with its error number follows, and after a refusal for want
// of rights the advice about the administrator's prompt. The number in the text is the exit code
// as well.
const std::string kCouldNotRemove =
    "The \"Castwick Launcher and Service Monitor\" service could not be removed: ";
// Here the monitor stays installed although the engine could not be switched. The full text is
// this prefix, the system's message and kInstalledAdvice, for example with "(error 1060)" in the
// middle.
const std::string kInstalledButEngine =
    "The \"Castwick Launcher and Service Monitor\" service has been installed.  The \"Castwick "
    "Service Engine\" service could not be set to \"Manual\" mode: ";
// It ends with kNoRecovery, so texts built from it fit only a machine that cannot restart
// services. A test on a later Windows version would need a text without that paragraph.
const std::string kInstalledAdvice =
    "\r\n\r\nTo start Castwick with the monitoring service please go to the \"Services\" applet "
    "via the Control Panel and start the \"Castwick Launcher and Service Monitor\" service." +
    kNoRecovery;
// The counterpart for a removal: the service is already gone when the engine is switched, so the
// outcome is a warning and the removal is not taken back.
const std::string kRemovedButEngine =
    "The \"Castwick Launcher and Service Monitor\" service has been removed.  The \"Castwick "
    "Server Engine\" could not be set to \"Automatic\": ";
// Kept apart from the advice because one case shows it alone: when the service was removed but the
// companion's value could not be, the text ends right after the error number.
const std::string kAccessDenied = "Access is denied. (error 5)";
const std::string kRunAsAdministrator =
    "  Run Orvel from an administrator's command prompt (from Windows Vista on, a command prompt "
    "opened with \"Run as administrator\").";
/// A step refused for want of rights, with the advice that follows it.
const std::string kRefused = kAccessDenied + kRunAsAdministrator;
// Names the step that failed, because the service itself could be created at first. By the time
// this text is shown the installation counts as refused, and its service and event source are
// taken away again.
const std::string kCompanionNotRegistered =
    "The \"Castwick Launcher and Service Monitor\" service could not be installed: its companion "
    "could not be registered to start at logon: ";
// It starts with two spaces because it is appended to kRemovedText as a further sentence, followed
// by the system's message.
const std::string kCompanionNotUnregistered =
    "  The companion's start at logon could not be removed: ";
// The service manager keeps display names unique across all services, so it refuses the creation
// even though the name "Orvel" itself is free.
const std::string kDisplayNameTaken =
    "The name is already in use as either a service name or a service display name. (error 1078)";
const std::string kNoSuchService =
    "The specified service does not exist as an installed service. (error 1060)";

// What stands in the way of an installation or a removal.
enum class Obstacle {
  None,
  NoAdministratorRights,     // the service manager and the registry grant only reading
  CompanionRefused,          // the Run key grants only reading
  DisplayNameTaken,          // another service has the monitor's display name
  EventSourceKeyRefused,     // the event source's key cannot be created
  EventSourceValuesRefused,  // the key can be created, its values cannot be written
  NoEngine,                  // the engine's service does not exist
};

// Puts the chosen obstacle into the world that BuildWorld has just set up, so it must be called
// after it and before the program runs. It must also come after a test's own registrations, since
// those need the rights that some obstacles take away.
void PutObstacle(Obstacle obstacle) {
  switch (obstacle) {
    case Obstacle::None: break;
    // Both the service manager and the registry are restricted, as they are for an ordinary user.
    // The first creating open already fails, so here nothing has to be undone.
    case Obstacle::NoAdministratorRights:
      sim::SetScmAccessGranted(false);
      sim::SetRegistryDenied(true);
      break;
    // Only the Run key is restricted. The service and the event source can still be registered, so
    // an installation fails at a late step and has to take both away again.
    case Obstacle::CompanionRefused: sim::SetRegistryKeyReadOnly(kRunKey, true); break;
    // Creates a real second service under another name but with the monitor's display name, so the
    // refusal with 1078 comes from the simulated service manager's own rule and not from an
    // injected error.
    case Obstacle::DisplayNameTaken: {
      SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
      SC_HANDLE other = CreateServiceA(
          manager, "Decoy", "Castwick Launcher and Service Monitor", SERVICE_ALL_ACCESS,
          SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
          "C:\\Decoy\\decoy.exe", nullptr, nullptr, nullptr, nullptr, nullptr);
      // ASSERT returns from this function only, not from the test. If the creation fails, the
      // failure is recorded here and the calling row still runs without its obstacle.
      ASSERT_NE(nullptr, other);
      // Both handles are closed at once, because the row's final check would otherwise count them
      // as left open by the program.
      CloseServiceHandle(other);
      CloseServiceHandle(manager);
      break;
    }
    // The service manager still grants everything, which is the difference from the case without
    // administrator rights. The service is therefore created first and must be deleted again when
    // its event source is refused.
    case Obstacle::EventSourceKeyRefused: sim::SetRegistryDenied(true); break;
    // The key comes into being before the first value is refused, so a correct undo has to delete
    // an event source that was registered by half.
    case Obstacle::EventSourceValuesRefused: sim::SetRegistryValueWritesDenied(true); break;
    case Obstacle::NoEngine: break;  // the row registers no engine
  }
}

/// The engine's service, unless the obstacle is its absence.
std::optional<std::string> EngineUnless(Obstacle obstacle) {
  // An empty name makes BuildWorld register no engine at all. The obstacle is therefore in place
  // before PutObstacle runs, which has nothing left to do for it.
  if (obstacle == Obstacle::NoEngine) return std::nullopt;
  return std::string(kEngine);
}

// The file has a ServiceName but no RunAsService key. Each successful run adds the key, so finding
// this text unchanged afterwards proves that the run did not write its setting.
constexpr char kEarlierSettings[] = "[Service]\r\nServiceName=Castwick\r\n";
// The earlier settings after a run that went through: the new key is appended to its section and
// the existing one keeps its place.
constexpr char kSettingsWithYes[] = "[Service]\r\nServiceName=Castwick\r\nRunAsService=Yes\r\n";

/// What an installation or a removal left, as a row of either table expects it: the one message
/// box, whether the monitor service is registered (and not marked for deletion), the engine's
/// start type (unless the row has no engine) and the settings file.
template <typename Row>
void ExpectInstallationState(const Row& row) {
  // This is a template because each table test declares its own local Row type. Any row works that
  // has the members text, style, monitorRegistered, obstacle, engineStartType and settings.
  ExpectOneBox(row.text, row.style);
  const auto monitor = sim::Service("Orvel");
  EXPECT_EQ(row.monitorRegistered, monitor.has_value());
  // A service that is marked for deletion can still be found by name, so its presence alone would
  // not show that a refused removal left it intact.
  if (monitor) {
    EXPECT_FALSE(monitor->deleted);
  }
  // Without an engine the lookup is empty and must not be dereferenced. Rows for that case carry a
  // start type of 0, which is never compared.
  if (row.obstacle != Obstacle::NoEngine) {
    EXPECT_EQ(row.engineStartType, sim::Service(kEngine)->startType);
  }
  EXPECT_EQ(row.settings, sim::ReadDriveFile(kIniPath).value_or("<no file>"));
}

// An installation either completes up to the engine or leaves nothing behind. The rows fail at
// successive steps, which are the service, its event source, the companion's value and the engine.
// The first three are undone and reported as errors; a failure at the engine leaves the monitor
// installed and is a warning.
TEST_F(ProgramEntryTest, InstallationSaysWhatHappenedAndFailsWithoutChangingAnything) {
  struct Row {
    const char* name;
    Obstacle obstacle;
    // The Win32 error number of the step that failed, or 0. It can be other than 0 although the
    // service was installed: without an engine the run ends with 1060 and the monitor stays.
    int exitCode;
    std::string text;
    UINT style;
    // Stands for more than the service: the event source and the companion's value are expected to
    // exist exactly when the monitor does, so this one flag is compared with all of them.
    bool monitorRegistered;
    DWORD engineStartType;  // the engine starts out automatic (2)
    std::string settings;
  };
  // clang-format off
  const Row rows[] = {
      {.name = "installed",                                 .obstacle = Obstacle::None,                     .exitCode = 0,    .text = kInstalledText,                                          .style = kInformation, .monitorRegistered = true,  .engineStartType = 3, .settings = kSettingsWithYes},
      {.name = "no administrator rights",                   .obstacle = Obstacle::NoAdministratorRights,    .exitCode = 5,    .text = kCouldNotInstall + kRefused,                             .style = kError,       .monitorRegistered = false, .engineStartType = 2, .settings = kEarlierSettings},
      {.name = "another service has the display name",      .obstacle = Obstacle::DisplayNameTaken,         .exitCode = 1078, .text = kCouldNotInstall + kDisplayNameTaken,                    .style = kError,       .monitorRegistered = false, .engineStartType = 2, .settings = kEarlierSettings},
      // The service was created before the event source failed; it does not stay registered,
      // or the next start would run the program as the service.
      {.name = "the event source's key is refused",         .obstacle = Obstacle::EventSourceKeyRefused,    .exitCode = 5,    .text = kCouldNotInstall + kRefused,                             .style = kError,       .monitorRegistered = false, .engineStartType = 2, .settings = kEarlierSettings},
      {.name = "the event source's values are refused",     .obstacle = Obstacle::EventSourceValuesRefused, .exitCode = 5,    .text = kCouldNotInstall + kRefused,                             .style = kError,       .monitorRegistered = false, .engineStartType = 2, .settings = kEarlierSettings},
      // The service and its event source were registered before the Run key refused the
      // companion: both are taken away again.
      {.name = "the companion's start at logon is refused", .obstacle = Obstacle::CompanionRefused,         .exitCode = 5,    .text = kCompanionNotRegistered + kRefused,                      .style = kError,       .monitorRegistered = false, .engineStartType = 2, .settings = kEarlierSettings},
      {.name = "the engine does not exist",                 .obstacle = Obstacle::NoEngine,                 .exitCode = 1060, .text = kInstalledButEngine + kNoSuchService + kInstalledAdvice, .style = kWarning,     .monitorRegistered = true,  .engineStartType = 0, .settings = kSettingsWithYes},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld({.engine = EngineUnless(row.obstacle),
                .engineStartType = SERVICE_AUTO_START,
                .settings = kEarlierSettings});
    // The obstacle comes after the world, because building the world itself registers services and
    // would run into it.
    PutObstacle(row.obstacle);

    EXPECT_EQ(row.exitCode, RunProgram());

    ExpectInstallationState(row);
    EXPECT_EQ(row.monitorRegistered, sim::RegistryKeyExists(kEventLogKey))
        << "no event source is left without its service";
    // Checks a value as well as the key. After an installation a key without its values would
    // leave the event source incomplete, and after a refusal neither may remain.
    EXPECT_EQ(row.monitorRegistered,
              sim::GetRegistryValue(kEventLogKey, "TypesSupported").has_value());
    EXPECT_EQ(row.monitorRegistered, CompanionAtLogon().has_value());
    // At a console that somebody sees, the box alone tells the outcome. An additional event here
    // would mean that the run reported twice.
    EXPECT_TRUE(sim::EventLog().empty());
    ExpectNoHandleLeftOpen();
  }
}

// A removal gives up only where the service itself cannot be deleted; then nothing else changes.
// Once the service is gone, a failure of the companion's value or of the engine becomes a warning,
// the remaining steps are still done, and the exit code is the error of the step that failed.
TEST_F(ProgramEntryTest, RemovalSaysWhatHappenedAndFailsWithoutChangingAnything) {
  struct Row {
    const char* name;
    bool registered;
    // Has a default so that most rows can leave it out; designated initializers give an omitted
    // member its default. Only the row for an older installation sets it to false.
    bool companionBefore = true;  // with the service, its companion's start at logon
    Obstacle obstacle;
    int exitCode;
    std::string text;
    UINT style;
    bool monitorRegistered;
    // Separate from monitorRegistered because the two can differ: when the Run key refuses the
    // deletion, the service is gone while the companion's value remains.
    bool companionAfter = false;  // the companion's start at logon is still there
    DWORD engineStartType;        // the engine starts out on manual start (3)
    std::string settings;
  };
  // clang-format off
  const Row rows[] = {
      {.name = "removed",                                 .registered = true,                            .obstacle = Obstacle::None,                  .exitCode = 0,    .text = kRemovedText,                                             .style = kInformation, .monitorRegistered = false,                         .engineStartType = 2, .settings = kSettingsWithYes},
      // The end state asked for holds already: the engine and the setting follow.
      {.name = "not installed",                           .registered = false,                           .obstacle = Obstacle::None,                  .exitCode = 0,    .text = kWasNotInstalledText,                                     .style = kInformation, .monitorRegistered = false,                         .engineStartType = 2, .settings = kSettingsWithYes},
      // A service installed by an earlier version, without its companion's start at logon.
      {.name = "removed, no companion's start to delete", .registered = true,  .companionBefore = false, .obstacle = Obstacle::None,                  .exitCode = 0,    .text = kRemovedText,                                             .style = kInformation, .monitorRegistered = false,                         .engineStartType = 2, .settings = kSettingsWithYes},
      {.name = "no administrator rights",                 .registered = true,                            .obstacle = Obstacle::NoAdministratorRights, .exitCode = 5,    .text = kCouldNotRemove + kRefused,                               .style = kError,       .monitorRegistered = true,  .companionAfter = true, .engineStartType = 3, .settings = kEarlierSettings},
      // The service is gone; a companion still started at logon finds none and ends, so the
      // rest follows and the warning tells what is left.
      {.name = "the companion's start cannot be deleted", .registered = true,                            .obstacle = Obstacle::CompanionRefused,      .exitCode = 5,    .text = kRemovedText + kCompanionNotUnregistered + kAccessDenied, .style = kWarning,     .monitorRegistered = false, .companionAfter = true, .engineStartType = 2, .settings = kSettingsWithYes},
      {.name = "the engine does not exist",               .registered = true,                            .obstacle = Obstacle::NoEngine,              .exitCode = 1060, .text = kRemovedButEngine + kNoSuchService,                       .style = kWarning,     .monitorRegistered = false,                         .engineStartType = 0, .settings = kSettingsWithYes},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // No engine start type is given here, so the engine begins on manual start, as an installation
    // leaves it. A row that expects 2 therefore proves a change, and one that expects 3 proves
    // that the refused run left it alone.
    BuildWorld({.engine = EngineUnless(row.obstacle),
                .settings = kEarlierSettings,
                .monitorRegistered = row.registered,
                .companionRegistered = row.companionBefore});
    PutObstacle(row.obstacle);

    EXPECT_EQ(row.exitCode, RunProgram({"-u"}));

    ExpectInstallationState(row);
    EXPECT_EQ(row.companionAfter, CompanionAtLogon().has_value());
    EXPECT_TRUE(sim::EventLog().empty());
    ExpectNoHandleLeftOpen();
  }
}

// The service is already marked for deletion when the removal begins, so DeleteService fails with
// 1072. This differs from a removal that sets the mark itself: that one goes on with the engine
// and the settings, while this one stops and leaves both alone.
TEST_F(ProgramEntryTest, FailedDeletionWritesOneErrorEventAndChangesNothingElse) {
  BuildWorld({.settings = kEarlierSettings, .monitorRegistered = true});
  // An earlier removal marked the service for deletion; a handle still open keeps it.
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  // DELETE is the one right that DeleteService needs. The handle is kept open on purpose, because
  // the service would vanish with its last handle and the program would then find nothing to
  // remove.
  SC_HANDLE keeper = OpenServiceA(manager, "Orvel", DELETE);
  ASSERT_TRUE(DeleteService(keeper));

  // 1072 is ERROR_SERVICE_MARKED_FOR_DELETE, the error of the second DeleteService call, passed on
  // unchanged as the exit code.
  EXPECT_EQ(1072, RunProgram({"-u"}));

  const auto log = sim::EventLog();
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("Orvel", log[0].source);
  EXPECT_EQ(EVENTLOG_ERROR_TYPE, log[0].type);
  EXPECT_EQ(0, log[0].category);
  // This diagnostic event has the identifier 0 and two strings, unlike the events that report an
  // outcome in place of a box, which have identifiers of their own and one string with the whole
  // text.
  EXPECT_EQ(0u, log[0].eventId);
  EXPECT_FALSE(log[0].hasUserSid);
  EXPECT_EQ(0u, log[0].rawDataSize);
  // The first string holds the source and the error number, the second the step that failed.
  // Whoever searches the log for the number depends on this order.
  EXPECT_EQ((std::vector<std::string>{"Orvel error: 1072", "Delete Service Failed"}),
            log[0].strings);
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE), ProcessState.LastServiceError);
  EXPECT_EQ(3u, sim::Service(kEngine)->startType) << "the engine stays on manual start";
  EXPECT_EQ(kEarlierSettings, sim::ReadDriveFile(kIniPath).value_or("<no file>"));
  // Here the run reports in two ways, with the diagnostic event above and with this box.
  // ExpectToldOnce would therefore not fit, since it demands an empty log next to a box.
  ExpectOneBox(kCouldNotRemove + "The specified service has been marked for deletion. (error 1072)",
               kError);
  // The test's handles are what kept the marked service alive. Once they are closed it must be
  // gone, which also shows that the program left no handle of its own open.
  CloseServiceHandle(keeper);
  CloseServiceHandle(manager);
  EXPECT_FALSE(sim::Service("Orvel").has_value());
}

TEST_F(ProgramEntryTest, StartedByHandWhileRegisteredSaysHowTheServiceRunsAndExits1063) {
  // Where nobody could answer a box (a window station nobody sees) only the exit code and the
  // dispatcher's error event tell; -q is no start by hand but an installation asked for again.
  for (const bool seen : {true, false}) {
    SCOPED_TRACE(seen ? "at the console" : "on a window station nobody sees");
    // The order matters: BuildWorld sets up a new machine, so the registration and the window
    // station's visibility must follow it in both rounds.
    BuildWorld(kInstalledEngine);
    RegisterMonitorService();
    sim::SetWindowStationVisible(seen);

    // 1063 is ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, the dispatcher's error when the service
    // manager did not start the process. The program learns from this failure that a person
    // started it.
    EXPECT_EQ(1063, RunProgram());

    EXPECT_EQ(kDispatcherError, EventStrings());
    // EventStrings gives only the texts, so the source and the type are checked separately for
    // each event.
    for (const sim::LoggedEvent& event : sim::EventLog()) {
      EXPECT_EQ("Orvel", event.source);
      EXPECT_EQ(EVENTLOG_ERROR_TYPE, event.type);
    }
    EXPECT_TRUE(sim::StatusReports().empty()) << "no service ran, so nothing is reported";
    if (seen) {
      ExpectOneInformationBox(kStartedByHandText);
    } else {
      EXPECT_TRUE(sim::MessageBoxes().empty());
    }
    // An installation or a removal would also write RunAsService. A single call shows that the
    // start as a service did not go down either of those paths.
    EXPECT_EQ(1, sim::ProfileCalls()) << "only ServiceName is read";
    ExpectNoHandleLeftOpen();
  }
}

// With neither a box nor an event possible, the exit code and the recorded error are all that is
// left. The failed attempt to report must not replace the dispatcher's error, which is the one
// that explains the exit code.
TEST_F(ProgramEntryTest, EventSourceThatCannotBeRegisteredWritesNothingButKeepsTheError) {
  RegisterMonitorService();
  sim::SetEventSourceFails(true);

  sim::SetWindowStationVisible(false);  // nobody sees a box: only the event would tell

  EXPECT_EQ(1063, RunProgram());

  EXPECT_TRUE(sim::EventLog().empty());
  EXPECT_TRUE(sim::MessageBoxes().empty());
  EXPECT_EQ(static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT),
            ProcessState.LastServiceError)
      << "the dispatcher's error";
}

// The engine is registered under the name that the program should arrive at. Switching it to
// manual start then succeeds only if the name was read, defaulted or cut as expected.
TEST_F(ProgramEntryTest, EngineServiceNameComesFromTheSettingsFile) {
  // "Engine" has 6 characters and 54 more follow, which makes 60.
  const std::string sixty = "Engine" + std::string(54, 'x');
  // The first 49 characters are "Engine" and 43 times x. The world registers the engine under this
  // shortened name, since that is the one the program will ask for.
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
    // The lookup can be dereferenced because each row registers an engine with exactly this name.
    // The start type moves from the 2 set above to 3.
    EXPECT_EQ(3u, sim::Service(row.engineName)->startType) << "the named engine is switched";
  }
}

// The new key has to go to the end of its own section, ahead of the blank line and the next
// section. Appending it to the end of the file would put it under [Fax], where a later read would
// not find it.
TEST_F(ProgramEntryTest, FirstWriteKeepsOtherSectionsAndKeys) {
  sim::WriteDriveFile(kIniPath, "[Service]\r\nServiceName=Castwick\r\n\r\n[Fax]\r\nModem=COM2\r\n");
  EXPECT_EQ(0, RunProgram());
  EXPECT_EQ("[Service]\r\nServiceName=Castwick\r\nRunAsService=Yes\r\n\r\n[Fax]\r\nModem=COM2\r\n",
            sim::ReadDriveFile(kIniPath).value_or("<no file>"));
}

// The settings file lies next to the program, whatever the working directory is. The rows go from
// a drive's root, whose backslash must be kept, up to the longest path that the system reports for
// a module.
TEST_F(ProgramEntryTest, SettingsPathIsTheProgramsDirectoryAndTheFileName) {
  // The lengths are chosen to meet the limits exactly: 3 for the drive, 119, a backslash, 118 and
  // a backslash give 242. With 126 in place of 118 and the 9 characters of the program's name, the
  // path has 259.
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
  // 259 characters and the terminating NUL fill a buffer of MAX_PATH (260). The assertion guards
  // the row's name, because a changed directory length would silently turn it into an ordinary
  // path.
  EXPECT_EQ(259u, rows[3].programPath.size());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld(kInstalledEngine);
    // Replaces the module path that the world set, so it must come after BuildWorld. The settings
    // file then has to appear in the new directory.
    sim::SetModuleFileName(row.programPath);

    EXPECT_EQ(0, RunProgram());

    // In the last row the settings path is longer than the program's: 250 characters of directory
    // and 12 of file name make 262. The record therefore needs room for more than MAX_PATH
    // characters.
    EXPECT_EQ(row.iniPath, ProcessState.ProgramContext.IniPath);
    EXPECT_EQ(kOnlyRunAsService, sim::ReadDriveFile(row.iniPath).value_or("<no file>"));
  }
  // The sum for the third row: a directory of 242 characters and the 12 of the file name give 254,
  // still short of MAX_PATH.
  EXPECT_EQ(254u, std::strlen("C:\\") + 119 + 1 + 118 + 1 + std::strlen("castwick.ini"));
}

TEST_F(ProgramEntryTest, ProgramPathTooLongForTheRecordWritesNoSettingsFile) {
  // Longer than any path the platform reports for a module: the entry must neither overflow
  // nor write a settings file under a cut name.
  std::string path = "C:\\" + std::string(150, 'a') + "\\" + std::string(150, 'b') + "\\Orvel.exe";
  // The entry function is called directly so that the long path stands in argv[0]. argv needs
  // writable characters and a null pointer at its end, hence path.data() and the second element.
  char* argv[] = {path.data(), nullptr};
  EXPECT_EQ(0, MonitorMain(1, argv));
  // An empty path means that there is no settings file: nothing is read or written, and the
  // engine's name falls back to its default. The installation itself still goes through.
  EXPECT_STREQ("", ProcessState.ProgramContext.IniPath);
  EXPECT_STREQ("Castwick", ProcessState.ProgramContext.EngineServiceName);
  ExpectOneInformationBox(kInstalledText);
  // Searches the whole simulated drive, because a file under a cut name could lie in any
  // directory, not just where the settings are expected.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sim::DriveRoot())) {
    EXPECT_FALSE(entry.is_regular_file()) << "stray file " << entry.path();
  }
}

// ---- The command line, and where the outcome is told ------------------------------------------

enum class Role { Install, Remove, ServiceProcess, InstalledAgain, Refused, Help };
// Where a run tells what happened: a message box, one event of the source Orvel, or neither (the
// service process started by hand with -q writes only the dispatcher's error event; the help
// with -q shows nothing). For the service process started by hand, a box comes with that event.
enum class Told { Box, Event, Neither };

// UsageFor places its own sentence in front of this text, so a change here changes the expected
// box of a help request and of each refused argument alike.
const std::string kHelpText =
    "Usage: Orvel [-u] [-q] [-tray] [/?]\r\n\r\nWithout an argument Orvel installs the "
    "\"Castwick Launcher and Service Monitor\" service.\r\n-u removes the service.\r\n-q shows no "
    "message box: what happened goes to the Application event log (source Orvel).\r\n-tray shows "
    "the monitor in this session's notification area where the service's own window cannot be "
    "seen (other arguments are then ignored).\r\n/? (or -?, /h, -h, /help, -help, --help) shows "
    "this text and does nothing else.";
// The word is shown between quotes so that an empty argument is visible too: it reads as two
// quotes with nothing between them. A long word must be shortened by the caller first, since this
// function copies it as it stands.
std::string UsageFor(const std::string& word) {
  return "Orvel does not know the argument \"" + word + "\".\r\n\r\n" + kHelpText;
}

/// The event an unattended run writes for a box of this style: its type and identifier (the
/// message table's informational, warning and error messages, each the box's text alone).
struct ExpectedEvent {
  WORD type;
  // In a message identifier the two highest bits are the severity, so the type and the identifier
  // must agree. The log viewer looks the text up by this number in the registered message file.
  DWORD id;
};
// Turns the style of the box that was not shown into the event expected in its place. 0x40000007,
// 0x80000008 and 0xC0000009 carry the severities informational, warning and error in their top
// bits and the messages 7, 8 and 9 below.
ExpectedEvent EventFor(UINT style) {
  switch (style) {
    case kWarning: return {EVENTLOG_WARNING_TYPE, 0x80000008};
    case kError: return {EVENTLOG_ERROR_TYPE, 0xC0000009};
    default: return {EVENTLOG_INFORMATION_TYPE, 0x40000007};
  }
}

/// The one way the run told `text`: a box with `style`, or an event of the matching type.
void ExpectToldOnce(Told told, const std::string& text, UINT style) {
  // Each branch also checks that the other way stayed silent, so an outcome told twice fails. For
  // the same reason this does not suit a service process started by hand, which writes the
  // dispatcher's event next to its box.
  if (told == Told::Box) {
    ExpectOneBox(text, style);
    EXPECT_TRUE(sim::EventLog().empty());
    return;
  }
  EXPECT_TRUE(sim::MessageBoxes().empty()) << "no box waits for a person who is not there";
  const auto log = sim::EventLog();
  // Leaves the helper when the number of events is wrong, because the checks below read log[0].
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("Orvel", log[0].source);
  EXPECT_EQ(EventFor(style).type, log[0].type);
  EXPECT_EQ(EventFor(style).id, log[0].eventId);
  EXPECT_EQ(0, log[0].category);
  EXPECT_FALSE(log[0].hasUserSid);
  EXPECT_EQ(0u, log[0].rawDataSize);
  // The event carries the complete text as its single string, so nothing is lost compared with the
  // box.
  EXPECT_EQ(std::vector<std::string>{text}, log[0].strings);
}

// Runs one command line per row on a fresh world. The role selects which state the run must leave
// behind, and the two conditions after the switch check how it was told. A new argument needs a
// row here and, if it does something new, a role with its own checks.
TEST_F(ProgramEntryTest, CommandLinesAndTheirOutcomes) {
  struct Row {
    const char* name;
    std::vector<std::string> words;
    // The start without arguments depends on this: it installs while the service is absent and
    // acts as the service's process once it is registered.
    bool registered;  // the monitor service is registered before the run
    Obstacle obstacle;
    // Says what the run was understood as, not whether it succeeded. A refused installation is
    // still Install; Refused means that the command line itself was rejected.
    Role role;
    Told told;
    int exitCode;
    std::string text;  // of the box or the event
    UINT style;        // the box's icon, or the event's type by it
  };
  // clang-format off
  const Row rows[] = {
      // Installation.
      {"no argument installs",                {},                 false, Obstacle::None,                  Role::Install,        Told::Box,     0,    kInstalledText,                                          kInformation},
      {"-q installs without a box",           {"-q"},             false, Obstacle::None,                  Role::Install,        Told::Event,   0,    kInstalledText,                                          kInformation},
      {"-Q: any letter case",                 {"-Q"},             false, Obstacle::None,                  Role::Install,        Told::Event,   0,    kInstalledText,                                          kInformation},
      {"-q twice",                            {"-q", "-q"},       false, Obstacle::None,                  Role::Install,        Told::Event,   0,    kInstalledText,                                          kInformation},
      {"refused installation",                {},                 false, Obstacle::DisplayNameTaken,      Role::Install,        Told::Box,     1078, kCouldNotInstall + kDisplayNameTaken,                    kError},
      {"refused installation, -q",            {"-q"},             false, Obstacle::DisplayNameTaken,      Role::Install,        Told::Event,   1078, kCouldNotInstall + kDisplayNameTaken,                    kError},
      {"no administrator rights",             {},                 false, Obstacle::NoAdministratorRights, Role::Install,        Told::Box,     5,    kCouldNotInstall + kRefused,                             kError},
      {"no administrator rights, -q",         {"-q"},             false, Obstacle::NoAdministratorRights, Role::Install,        Told::Event,   5,    kCouldNotInstall + kRefused,                             kError},
      {"the companion's start refused, -q",   {"-q"},             false, Obstacle::CompanionRefused,      Role::Install,        Told::Event,   5,    kCompanionNotRegistered + kRefused,                      kError},
      {"no engine, -q: a warning",            {"-q"},             false, Obstacle::NoEngine,              Role::Install,        Told::Event,   1060, kInstalledButEngine + kNoSuchService + kInstalledAdvice, kWarning},
      // Removal.
      {"-u removes",                          {"-u"},             true,  Obstacle::None,                  Role::Remove,         Told::Box,     0,    kRemovedText,                                            kInformation},
      {"-U removes",                          {"-U"},             true,  Obstacle::None,                  Role::Remove,         Told::Box,     0,    kRemovedText,                                            kInformation},
      {"-u -q removes without a box",         {"-u", "-q"},       true,  Obstacle::None,                  Role::Remove,         Told::Event,   0,    kRemovedText,                                            kInformation},
      {"-q -u: any order",                    {"-q", "-u"},       true,  Obstacle::None,                  Role::Remove,         Told::Event,   0,    kRemovedText,                                            kInformation},
      {"-U -Q",                               {"-U", "-Q"},       true,  Obstacle::None,                  Role::Remove,         Told::Event,   0,    kRemovedText,                                            kInformation},
      {"-u -q when not installed",            {"-u", "-q"},       false, Obstacle::None,                  Role::Remove,         Told::Event,   0,    kWasNotInstalledText,                                    kInformation},
      {"-u when not installed",               {"-u"},             false, Obstacle::None,                  Role::Remove,         Told::Box,     0,    kWasNotInstalledText,                                    kInformation},
      {"refused removal, -u",                 {"-u"},             true,  Obstacle::NoAdministratorRights, Role::Remove,         Told::Box,     5,    kCouldNotRemove + kRefused,                              kError},
      {"refused removal, -u -q",              {"-u", "-q"},       true,  Obstacle::NoAdministratorRights, Role::Remove,         Told::Event,   5,    kCouldNotRemove + kRefused,                              kError},
      {"no engine, -q -u: a warning",         {"-q", "-u"},       true,  Obstacle::NoEngine,              Role::Remove,         Told::Event,   1060, kRemovedButEngine + kNoSuchService,                      kWarning},
      // The service process, started by hand: the dispatcher cannot connect.
      {"no argument, registered",             {},                 true,  Obstacle::None,                  Role::ServiceProcess, Told::Box,     1063, kStartedByHandText,                                      kInformation},
      // A user who is not an administrator finds the service too, and is told the same.
      {"no administrator rights, registered", {},                 true,  Obstacle::NoAdministratorRights, Role::ServiceProcess, Told::Box,     1063, kStartedByHandText,                                      kInformation},
      // The help words: the usage, nothing done, installed or not.
      {"/?",                                  {"/?"},             false, Obstacle::None,                  Role::Help,           Told::Box,     0,    kHelpText,                                               kInformation},
      {"-?, registered",                      {"-?"},             true,  Obstacle::None,                  Role::Help,           Told::Box,     0,    kHelpText,                                               kInformation},
      {"/h",                                  {"/h"},             false, Obstacle::None,                  Role::Help,           Told::Box,     0,    kHelpText,                                               kInformation},
      {"-H: any letter case",                 {"-H"},             false, Obstacle::None,                  Role::Help,           Told::Box,     0,    kHelpText,                                               kInformation},
      {"/help",                               {"/help"},          true,  Obstacle::None,                  Role::Help,           Told::Box,     0,    kHelpText,                                               kInformation},
      {"-help",                               {"-help"},          false, Obstacle::None,                  Role::Help,           Told::Box,     0,    kHelpText,                                               kInformation},
      {"--help",                              {"--help"},         false, Obstacle::None,                  Role::Help,           Told::Box,     0,    kHelpText,                                               kInformation},
      {"--HELP with -u: nothing is removed",  {"-u", "--HELP"},   true,  Obstacle::None,                  Role::Help,           Told::Box,     0,    kHelpText,                                               kInformation},
      {"/? -q: nothing is shown",             {"/?", "-q"},       false, Obstacle::None,                  Role::Help,           Told::Neither, 0,    "",                                                      0},
      {"-q --help, registered",               {"-q", "--help"},   true,  Obstacle::None,                  Role::Help,           Told::Neither, 0,    "",                                                      0},
      // -q is never given by the service manager: it asks for an installation, which is there.
      {"-q, registered",                      {"-q"},             true,  Obstacle::None,                  Role::InstalledAgain, Told::Event,   0,    kAlreadyInstalledText,                                   kInformation},
      // Words Orvel does not know.
      {"/u",                                  {"/u"},             false, Obstacle::None,                  Role::Refused,        Told::Box,     87,   UsageFor("/u"),                                          kError},
      {"/u, registered",                      {"/u"},             true,  Obstacle::None,                  Role::Refused,        Told::Box,     87,   UsageFor("/u"),                                          kError},
      {"u",                                   {"u"},              true,  Obstacle::None,                  Role::Refused,        Told::Box,     87,   UsageFor("u"),                                           kError},
      {"-uninstall",                          {"-uninstall"},     false, Obstacle::None,                  Role::Refused,        Told::Box,     87,   UsageFor("-uninstall"),                                  kError},
      {"an empty word",                       {""},               false, Obstacle::None,                  Role::Refused,        Told::Box,     87,   UsageFor(""),                                            kError},
      {"-u followed by another word",         {"-u", "extra"},    true,  Obstacle::None,                  Role::Refused,        Told::Box,     87,   UsageFor("extra"),                                       kError},
      {"another word before -u",              {"x", "-u"},        true,  Obstacle::None,                  Role::Refused,        Told::Box,     87,   UsageFor("x"),                                           kError},
      {"an unknown word with -q",             {"-q", "/install"}, false, Obstacle::None,                  Role::Refused,        Told::Event,   87,   UsageFor("/install"),                                    kError},
      {"-uq is not -u -q",                    {"-uq"},            true,  Obstacle::None,                  Role::Refused,        Told::Box,     87,   UsageFor("-uq"),                                         kError},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The engine starts on manual where the monitor is registered and on automatic where it is
    // not, as a real machine would have it. An installation must then move it from 2 to 3 and a
    // removal of a registered monitor from 3 to 2, so an omitted step shows.
    BuildWorld({.engine = EngineUnless(row.obstacle),
                .engineStartType =
                    DWORD{row.registered ? DWORD{SERVICE_DEMAND_START} : DWORD{SERVICE_AUTO_START}},
                .settings = std::nullopt,
                .monitorRegistered = row.registered});
    PutObstacle(row.obstacle);
    // The count is a running total that building the world and placing the obstacle may already
    // have raised. Only the difference from here on belongs to the program.
    const int serviceCallsBefore = sim::ServiceManagerCalls();

    EXPECT_EQ(row.exitCode, RunProgram(row.words));

    const auto monitor = sim::Service("Orvel");
    const auto engine = sim::Service(kEngine);
    switch (row.role) {
      case Role::Install:
        // In this table 1078 and 5 are the refusals that leave no service. 1060 is not among them:
        // the engine could not be found, but the monitor stays installed.
        EXPECT_EQ(row.exitCode != 1078 && row.exitCode != 5, monitor.has_value());
        EXPECT_EQ(monitor.has_value(), CompanionAtLogon().has_value());
        // The rows without an engine have nothing to look at here. In the others the start type
        // follows the exit code: 3 after a success, and still 2 after a refusal.
        if (engine) {
          EXPECT_EQ(row.exitCode == 0 ? 3u : 2u, engine->startType);
        }
        break;
      case Role::Remove:
        // Only a refusal with 5 keeps the monitor. After 1060 it is gone, and in the rows where it
        // was not installed there was none to begin with.
        EXPECT_EQ(row.exitCode == 5, monitor.has_value());
        EXPECT_EQ(monitor.has_value(), CompanionAtLogon().has_value());
        if (engine) {
          EXPECT_EQ(row.exitCode == 0 ? 2u : 3u, engine->startType);
        }
        break;
      case Role::ServiceProcess:
        EXPECT_TRUE(monitor.has_value());
        EXPECT_TRUE(CompanionAtLogon().has_value());
        EXPECT_EQ(3u, engine->startType);
        // The event is checked here and the box separately below, because this role is the one
        // that may leave both.
        EXPECT_EQ(kDispatcherError, EventStrings());
        if (row.told == Told::Box) {
          ExpectOneBox(row.text, row.style);
        } else {
          EXPECT_TRUE(sim::MessageBoxes().empty());
        }
        break;
      case Role::InstalledAgain:
        EXPECT_TRUE(monitor.has_value());
        EXPECT_TRUE(CompanionAtLogon().has_value());
        EXPECT_EQ(3u, engine->startType);
        // The world was built without a settings file, so even the single key that an installation
        // writes would show.
        EXPECT_FALSE(sim::ReadDriveFile(kIniPath).has_value()) << "nothing was changed";
        break;
      case Role::Help:
        // A help request has one check more than a refused word and then shares the rest: neither
        // may touch services or settings.
        EXPECT_TRUE(sim::EventLog().empty()) << "the help is no outcome to log";
        [[fallthrough]];
      case Role::Refused:
        EXPECT_EQ(row.registered, monitor.has_value());
        // The start type is still the one the row began with, 3 or 2. The engine can be
        // dereferenced because none of the help and refusal rows takes it away.
        EXPECT_EQ(row.registered ? 3u : 2u, engine->startType);
        EXPECT_EQ(0, sim::ProfileCalls()) << "the settings file is neither read nor written";
        // Refused words and help requests must be recognized before the program asks whether its
        // service is registered. Even a read-only look at the service manager would raise this
        // count.
        EXPECT_EQ(serviceCallsBefore, sim::ServiceManagerCalls()) << "no service call is made";
        EXPECT_FALSE(sim::ReadDriveFile(kIniPath).has_value());
        break;
    }
    // Excludes the two cases that ExpectToldOnce cannot describe: rows that tell nothing at all,
    // and the service process, whose box comes together with an event.
    if (row.told != Told::Neither && row.role != Role::ServiceProcess) {
      ExpectToldOnce(row.told, row.text, row.style);
    }
    // With -q the help has nowhere to go, since a box is not allowed and the text is no outcome
    // worth an event. The empty log was already checked under its role.
    if (row.told == Told::Neither && row.role == Role::Help) {
      EXPECT_TRUE(sim::MessageBoxes().empty());
    }
    ExpectNoHandleLeftOpen();
  }
}

// Tests the decision to use a box or an event without -q. A box needs a visible window station
// and, from Windows Vista on, a session other than 0. Session 0 on Windows XP is the console
// user's own, so the version and the session have to be judged together.
TEST_F(ProgramEntryTest, WhereNobodySeesAWindowTheOutcomeGoesToTheEventLog) {
  struct Row {
    const char* name;
    bool stationVisible;
    DWORD major;
    DWORD minor;
    // Only from version 6 on does session 0 mean that nobody is looking. The same 0 gives a box in
    // the rows for 4.0 and 5.1 and an event in those for 6.0 and 10.0.
    DWORD session;
    Told told;
    // A reference is enough because the strings at namespace scope outlive the table.
    const std::string& installed;  // Windows 2000 and later restart the service after a failure
  } rows[] = {
      {"Windows NT 4.0 at the console", true, 4, 0, 0, Told::Box, kInstalledText},
      {"Windows XP, the console user's session 0", true, 5, 1, 0, Told::Box,
       kInstalledWithRecovery},
      {"Windows 7, a user's session", true, 6, 1, 1, Told::Box, kInstalledWithRecovery},
      {"a window station nobody sees, Windows NT 4.0", false, 4, 0, 0, Told::Event, kInstalledText},
      {"a window station nobody sees, a user's session", false, 6, 1, 1, Told::Event,
       kInstalledWithRecovery},
      {"Windows Vista, the services' session 0", true, 6, 0, 0, Told::Event,
       kInstalledWithRecovery},
      {"Windows 10, the services' session 0", true, 10, 0, 0, Told::Event, kInstalledWithRecovery},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The same three runs on each machine: an installation, an unknown word, a removal.
    BuildWorld(kInstalledEngine);
    // These three settings are repeated after each BuildWorld, because a new world would otherwise
    // run on the default machine and the row's conditions would be lost.
    sim::SetWindowStationVisible(row.stationVisible);
    sim::SetVersion(row.major, row.minor, 1000);
    sim::SetSessionId(row.session);

    EXPECT_EQ(0, RunProgram());
    ExpectToldOnce(row.told, row.installed, kInformation);
    EXPECT_TRUE(sim::Service("Orvel").has_value());

    BuildWorld(kInstalledEngine);
    sim::SetWindowStationVisible(row.stationVisible);
    sim::SetVersion(row.major, row.minor, 1000);
    sim::SetSessionId(row.session);
    // "/q" is not the quiet switch, which needs a dash, so it is refused as an unknown word. The
    // row's machine alone therefore decides between box and event.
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

// The interactive flag only where a user can see the service's window: before Windows Vista.
// From Vista on services have a session of their own, and the companion shows the monitor.
TEST_F(ProgramEntryTest, ServiceIsInteractiveOnlyBeforeWindowsVista) {
  struct Row {
    const char* name;
    DWORD major;
    DWORD minor;
    DWORD build;
    DWORD serviceType;
  } rows[] = {
      {"Windows NT 4.0", 4, 0, 1381, 0x110}, {"Windows 2000", 5, 0, 2195, 0x110},
      {"Windows XP", 5, 1, 2600, 0x110},     {"Windows Server 2003", 5, 2, 3790, 0x110},
      {"Windows Vista", 6, 0, 6002, 0x10},   {"Windows 7", 6, 1, 7601, 0x10},
      {"Windows 8", 6, 2, 9200, 0x10},       {"Windows 10", 10, 0, 19045, 0x10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The service type must not depend on how the outcome is told, so each version is installed
    // both with a box and quietly.
    for (const bool quiet : {false, true}) {
      SCOPED_TRACE(quiet ? "Orvel -q" : "Orvel");
      BuildWorld(kInstalledEngine);
      sim::SetVersion(row.major, row.minor, row.build);
      // The administrator's prompt: the console's session before Vista, a user's session after.
      sim::SetSessionId(row.major >= 6 ? 1 : 0);
      EXPECT_EQ(0, quiet ? RunProgram({"-q"}) : RunProgram());
      const auto service = sim::Service("Orvel");
      ASSERT_TRUE(service.has_value());
      EXPECT_EQ(row.serviceType, service->serviceType);
      EXPECT_EQ(2u, service->startType);
      EXPECT_TRUE(CompanionAtLogon().has_value()) << "the companion starts at logon everywhere";
      // The text changes at version 5, where the service manager learned to restart services,
      // while the service type changes at version 6. The two limits are independent of each other.
      ExpectToldOnce(quiet ? Told::Event : Told::Box,
                     row.major >= 5 ? kInstalledWithRecovery : kInstalledText, kInformation);
    }
  }
}

// If the event cannot be written, a quiet run must neither fall back to a box, which nobody would
// close, nor change its result. The exit code is then the only report.
TEST_F(ProgramEntryTest, UnattendedRunWithoutAnEventSourceStillEndsWithItsExitCode) {
  sim::SetEventSourceFails(true);
  EXPECT_EQ(0, RunProgram({"-q"}));
  EXPECT_TRUE(sim::MessageBoxes().empty());
  EXPECT_TRUE(sim::EventLog().empty());
  EXPECT_TRUE(sim::Service("Orvel").has_value()) << "installed all the same";
  // The second run uses the same machine, where the service is now registered. An unknown word is
  // refused with 87 (ERROR_INVALID_PARAMETER) regardless of that.
  EXPECT_EQ(87, RunProgram({"-q", "-x"}));
  EXPECT_TRUE(sim::MessageBoxes().empty());
  ExpectNoHandleLeftOpen();
}

// A word of any length reaches the program from the command line. The message shows its first 64
// characters, here 64 of 5000, and the usage after it must still be complete.
TEST_F(ProgramEntryTest, LongUnknownWordIsCutInTheUsage) {
  const std::string word(5000, 'w');
  EXPECT_EQ(87, RunProgram({word}));
  ExpectOneBox(UsageFor(word.substr(0, 64)), kError);
}

// The quiet switch has to be recognized even when the platform is refused, so the command line is
// read before the refusal is told. No settings or service call may happen on the way.
TEST_F(ProgramEntryTest, Windows9xWithQuietTellsTheRefusalInAnEvent) {
  sim::SetPlatformId(VER_PLATFORM_WIN32_WINDOWS);
  EXPECT_EQ(static_cast<int>(ERROR_OLD_WIN_VERSION), RunProgram({"-q"}));
  ExpectToldOnce(Told::Event, kPlatformText, kInformation);
  EXPECT_EQ(0, sim::ProfileCalls());
  EXPECT_EQ(0, sim::ServiceManagerCalls());
}

// ---- Rights ------------------------------------------------------------------------------------

/// What a start by hand of a user who is not an administrator leaves: the box of any start by
/// hand, nothing changed.
void ExpectHandStartToldAndNothingChanged() {
  // This helper is shared by the two ways of taking rights away from the user. Each of them has to
  // end exactly like a start by hand with full rights, without a message about refused access.
  ExpectOneInformationBox(kStartedByHandText);
  EXPECT_EQ(nullptr, sim::FindDialog(IDD_PANE)) << "no monitor window";
  EXPECT_TRUE(sim::TrayRequests().empty());
  const auto monitor = sim::Service("Orvel");
  ASSERT_TRUE(monitor.has_value());
  EXPECT_FALSE(monitor->deleted);
  // If the value is absent, value_or supplies an empty one. The comparison then fails with a
  // readable message instead of reading from an empty optional.
  EXPECT_EQ(kCompanionValue, CompanionAtLogon().value_or(sim::RegistryValue{}));
  EXPECT_EQ(3u, sim::Service(kEngine)->startType);
  EXPECT_EQ(kEarlierSettings, sim::ReadDriveFile(kIniPath).value_or("<no file>"));
  // What any start by hand leaves: the dispatcher's error, for an administrator to read.
  EXPECT_EQ((std::vector<std::vector<std::string>>{
                {"Orvel error: 1063", "StartServiceCtrlDispatcher failed."}}),
            EventStrings());
  ExpectNoHandleLeftOpen();
}

TEST_F(ProgramEntryTest, UserWhoIsNotAnAdministratorStartingOrvelByHandIsToldWhatItIs) {
  // The two rounds reach the same situation differently: one gives the program a limited account
  // and leaves the access checks to the simulation, the other sets the service manager and the
  // registry to refuse. The program must behave the same in both.
  for (const bool asAccount : {false, true}) {
    SCOPED_TRACE(asAccount ? "the program runs as a user's account without administrator rights"
                           : "the service manager and the registry grant only reading");
    BuildWorld({.settings = kEarlierSettings, .monitorRegistered = true});
    if (asAccount) {
      sim::SetProgramIdentity(sim::InteractiveUser("alice", 0x100, 1, false));
    } else {
      sim::SetScmAccessGranted(false);
      sim::SetRegistryDenied(true);
    }

    EXPECT_EQ(1063, RunProgram());
    ExpectHandStartToldAndNothingChanged();
  }
}

/// An open as "what access", for messages that say which open asked for what.
std::vector<std::string> Describe(const std::vector<sim::ServiceOpen>& opens, std::size_t from) {
  std::vector<std::string> described;
  // Counting starts at an index that the test took before the run, since the recorded list also
  // holds opens made while the world was built.
  for (std::size_t i = from; i < opens.size(); ++i) {
    char access[16];
    std::snprintf(access, sizeof access, "0x%lX", static_cast<unsigned long>(opens[i].access));
    // An open without a service name is an open of the service manager itself, so it is shown as
    // "manager". Order and repetition are kept, which lets a test compare the whole sequence.
    described.push_back((opens[i].service.empty() ? std::string("manager") : opens[i].service) +
                        " " + access);
  }
  return described;
}
// The same for registry keys, with the key's path in front and the rights as the program asked for
// them, not as they were granted.
std::vector<std::string> Describe(const std::vector<sim::KeyOpen>& opens, std::size_t from) {
  std::vector<std::string> described;
  for (std::size_t i = from; i < opens.size(); ++i) {
    char access[16];
    std::snprintf(access, sizeof access, "0x%lX", static_cast<unsigned long>(opens[i].desired));
    described.push_back(opens[i].path + " " + access);
  }
  return described;
}

// Must format a number exactly as Describe does, because expected and recorded opens are compared
// as text.
std::string Hex(DWORD access) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(access));
  return text;
}

// Compares the full sequence of opens with the rights requested, so both an extra open and an
// extra right fail. Asking for more than a call needs would make it fail for users who hold just
// the needed rights. A new service or registry call in the program usually needs a change here
// too.
TEST_F(ProgramEntryTest, EveryOpenAsksOnlyForTheRightsItsCallsUse) {
  const std::string manager = "manager " + Hex(SC_MANAGER_CONNECT);
  const std::string monitorQuery = "Orvel " + Hex(SERVICE_QUERY_CONFIG);
  const std::string monitorCreate = "Orvel " + Hex(DELETE | SERVICE_CHANGE_CONFIG | SERVICE_START);
  // The two control rights belong to the two controls a removal may send: the one that stops the
  // monitor for its removal and, if that has no effect, the ordinary stop. SERVICE_QUERY_STATUS is
  // for watching whether it has stopped.
  const std::string monitorRemove =
      "Orvel " + Hex(DELETE | SERVICE_QUERY_STATUS | SERVICE_STOP | SERVICE_USER_DEFINED_CONTROL);
  // Requested by a start by hand although nothing is changed: a service marked for deletion
  // refuses such an open or change, and that is how the mark can be noticed.
  const std::string monitorChange = "Orvel " + Hex(SERVICE_CHANGE_CONFIG);
  const std::string engineChange = "Castwick " + Hex(SERVICE_CHANGE_CONFIG);
  const std::string eventKey = std::string(kEventLogKey) + " " + Hex(KEY_SET_VALUE);
  const std::string runKey = std::string(kRunKey) + " " + Hex(KEY_SET_VALUE);
  // clang-format off
  struct Row {
    const char* name;
    bool registered;
    std::vector<std::string> words;
    std::vector<std::string> serviceOpens;
    std::vector<std::string> keyOpens;
  } rows[] = {
      // The installed test finds no service to open; the creation's handle sets the recovery
      // (whose restarts need SERVICE_START) or takes the service away again.
      {"installation",    false, {},     {manager, "manager " + Hex(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE), monitorCreate, manager, engineChange}, {eventKey, runKey}},
      // The removal reads the service's state, and would ask a running one to stop.
      {"removal",         true,  {"-u"}, {manager, monitorRemove, manager, engineChange},                                                                   {runKey}},
      // The look whether the service is marked for deletion changes nothing.
      {"started by hand", true,  {},     {manager, monitorQuery, monitorChange},                                                                            {}},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld({.monitorRegistered = row.registered});
    // Both positions are taken after the world is built and before the run, so the lists compared
    // below hold the program's own opens.
    const std::size_t serviceFrom = sim::ServiceManagerOpens().size();
    const std::size_t keyFrom = sim::RegistryOpens().size();

    // The exit code is left to other tests; the started-by-hand row ends with 1063, which has no
    // bearing on the rights it asked for.
    RunProgram(row.words);

    EXPECT_EQ(row.serviceOpens, Describe(sim::ServiceManagerOpens(), serviceFrom));
    EXPECT_EQ(row.keyOpens, Describe(sim::RegistryOpens(), keyFrom));
  }
}

// The requests for the engine each open the service manager and the engine anew, with nothing
// beyond the one right that their control needs. Their handles are closed again, so starting and
// stopping share none.
TEST_F(ProgramEntryTest, EngineRequestsOpenTheEngineOnlyForTheirControl) {
  BuildWorld(kWindowWorld);
  const std::size_t from = sim::ServiceManagerOpens().size();
  EXPECT_EQ(ERROR_SUCCESS, StartEngineService());
  EXPECT_TRUE(StopEngineService());
  EXPECT_EQ((std::vector<std::string>{
                "manager " + Hex(SC_MANAGER_CONNECT), "Castwick " + Hex(SERVICE_START),
                "manager " + Hex(SC_MANAGER_CONNECT), "Castwick " + Hex(SERVICE_STOP)}),
            Describe(sim::ServiceManagerOpens(), from));
  ExpectNoHandleLeftOpen();
}

TEST_F(ProgramEntryTest, A32BitOrvelOn64BitWindowsRegistersTheCompanionInThe32BitView) {
  BuildWorld(kInstalledEngine);
  // Set before the Run key is created below, so that the creation is made by a 32-bit process just
  // like the program's own access.
  sim::SetWow64Process(true);
  {
    HKEY run = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, kRunKey, &run));
    RegCloseKey(run);
  }

  EXPECT_EQ(0, RunProgram());
  EXPECT_EQ(kCompanionValue, CompanionAtLogon(kRunKey32).value_or(sim::RegistryValue{}))
      << "the view a 32-bit process writes by default, which Windows runs at logon too";
  // The value must not appear in the 64-bit view as well, or the companion would be started twice
  // at each logon.
  EXPECT_FALSE(CompanionAtLogon(kRunKey).has_value());

  // The removal runs on the same machine without a new world, so it has to look in the same view
  // that the installation wrote to.
  EXPECT_EQ(0, RunProgram({"-u"}));
  EXPECT_FALSE(CompanionAtLogon(kRunKey32).has_value());
  ExpectNoHandleLeftOpen();
}

// ---- The program's directory ------------------------------------------------------------------

std::string DirectoryWarning(const std::string& group, const std::string& directory) {
  // The text begins with a blank line because it is appended to the outcome of an otherwise
  // finished installation. The directory appears without a closing backslash, except for a drive's
  // root.
  return "\r\n\r\nWarning: " + group + " may change the directory \"" + directory +
         "\" although they are not administrators, so they could replace Orvel, which the "
         "service runs as the local system account and every user's logon starts. Let only "
         "administrators and SYSTEM change that directory.";
}

TEST_F(ProgramEntryTest, InstallationWarnsWhenUsersWhoAreNotAdministratorsMayChangeItsDirectory) {
  // Modify (0x1301BF) and read-and-execute (0x1200A9), as icacls shows them; DELETE (0x10000),
  // WRITE_DAC (0x40000), WRITE_OWNER (0x80000); Guests S-1-5-32-546.
  constexpr char kAdministratorsOnly[] = "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  // clang-format off
  struct Row {
    const char* name;
    // The security is written in SDDL. Adding files is 0x2, adding subdirectories 0x4 and deleting
    // contents 0x40. Modify, 0x1301BF, contains 0x2, 0x4 and DELETE and so leads to a warning;
    // read-and-execute, 0x1200A9, contains none of them, and neither does 0x190, which covers just
    // attributes.
    std::string sddl;   // the directory's security; empty: the machine's default
    // One group is named even if several could change the directory. With Users first and Everyone
    // second in the list, the warning speaks of Users.
    std::string group;  // the group the warning names; empty: no warning
  } rows[] = {
      {"administrators and SYSTEM only (the default)",                     "",                                                                                                                 ""},
      {"explicitly administrators and SYSTEM only",                        kAdministratorsOnly,                                                                                                ""},
      {"made below C:\\: Authenticated Users may modify",                  "D:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)(A;ID;0x1301bf;;;AU)(A;OICIIOID;0xe0010000;;;AU)", "Authenticated Users"},
      {"Users may read and run only",                                      "D:P(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)",                                                                        ""},
      {"what Authenticated Users may modify is below only (inherit-only)", "D:P(A;OICI;FA;;;BA)(A;OICIIO;0x1301bf;;;AU)",                                                                      ""},
      {"Everyone has full control",                                        "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;WD)",                                                                              "Everyone"},
      {"Users may add files",                                              "D:P(A;;0x2;;;BU)",                                                                                                 "Users"},
      {"Users may add subdirectories",                                     "D:P(A;;0x4;;;BU)",                                                                                                 "Users"},
      {"Users may delete what it holds",                                   "D:P(A;;0x40;;;BU)",                                                                                                "Users"},
      {"Users may delete it",                                              "D:P(A;;0x10000;;;BU)",                                                                                             "Users"},
      {"Interactive may change its permissions",                           "D:P(A;;0x40000;;;IU)",                                                                                             "Interactive"},
      {"Interactive may take it over",                                     "D:P(A;;0x80000;;;IU)",                                                                                             "Interactive"},
      {"Guests have generic write",                                        "D:P(A;;GW;;;S-1-5-32-546)",                                                                                        "Guests"},
      {"Anonymous Logon has generic all",                                  "D:P(A;;GA;;;AN)",                                                                                                  "Anonymous Logon"},
      {"Users may change attributes only",                                 "D:P(A;;0x190;;;BU)",                                                                                               ""},
      {"a deny entry is no grant",                                         "D:P(D;;FA;;;BU)(A;;FA;;;BA)",                                                                                      ""},
      {"a user account may be an administrator: not judged",               "D:P(A;;FA;;;S-1-5-21-1000-2000-3000-1001)",                                                                        ""},
      {"the first group in the list is named",                             "D:P(A;;0x2;;;BU)(A;;FA;;;WD)",                                                                                     "Users"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld(kInstalledEngine);
    // Rows without a description keep the directory as the world made it, which tests the default
    // machine and not an empty access list.
    if (!row.sddl.empty()) {
      ASSERT_TRUE(sim::SetPathSecurity("C:\\Castwick", row.sddl));
    }

    EXPECT_EQ(0, RunProgram()) << "installed all the same";

    EXPECT_TRUE(sim::Service("Orvel").has_value());
    EXPECT_TRUE(CompanionAtLogon().has_value());
    // A warning changes the style and lengthens the text but not the exit code, which stays 0: the
    // installation is complete, and the directory is for the administrator to correct.
    if (row.group.empty()) {
      ExpectOneBox(kInstalledText, kInformation);
    } else {
      ExpectOneBox(kInstalledText + DirectoryWarning(row.group, "C:\\Castwick"), kWarning);
    }
    // The system hands out a security descriptor as a local memory block that the caller must
    // free. This count shows that it was released in the rows with a warning as well as in those
    // without.
    EXPECT_EQ(0, sim::LocalBlocks()) << "the security descriptor is released";
    ExpectNoHandleLeftOpen();
  }
}

// The directory's warning must combine with other outcomes. It goes to the event log in a quiet
// run, and it stands after the advice when the engine is absent too. In that case the exit code
// stays 1060, since the directory has no error number to offer.
TEST_F(ProgramEntryTest, DirectoryWarningGoesToTheEventLogUnattendedAndWithOtherWarnings) {
  const std::string warning = DirectoryWarning("Everyone", "C:\\Castwick");
  // clang-format off
  struct Row {
    const char* name;
    std::vector<std::string> words;
    bool engine;
    int exitCode;
    Told told;
    std::string text;
  } rows[] = {
      {"-q: a warning event",                                {"-q"}, true,  0,    Told::Event, kInstalledText + warning},
      {"the engine missing too: its error is the exit code", {},     false, 1060, Told::Box,   kInstalledButEngine + kNoSuchService + kInstalledAdvice + warning},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld({.engine = row.engine ? std::optional<std::string>(kEngine) : std::nullopt,
                .engineStartType = SERVICE_AUTO_START,
                .settings = std::nullopt});
    ASSERT_TRUE(sim::SetPathSecurity("C:\\Castwick", "D:(A;OICI;FA;;;WD)"));

    EXPECT_EQ(row.exitCode, RunProgram(row.words));

    // Both rows expect the warning style, although one begins from a complete success and the
    // other is a warning already. The directory can raise the severity from information to
    // warning.
    ExpectToldOnce(row.told, row.text, kWarning);
    EXPECT_TRUE(sim::Service("Orvel").has_value());
  }
}

// For C:\Orvel.exe the directory is "C:\" with its backslash; "C:" alone would mean the current
// directory of that drive. The right 0x4, adding subdirectories, is enough for the warning.
TEST_F(ProgramEntryTest, ProgramInADrivesRootHasTheRootJudged) {
  BuildWorld(kInstalledEngine);
  sim::SetModuleFileName("C:\\Orvel.exe");
  ASSERT_TRUE(sim::SetPathSecurity("C:\\", "D:(A;OICI;FA;;;BA)(A;;0x4;;;AU)"));

  EXPECT_EQ(0, RunProgram());

  ExpectOneBox(kInstalledText + DirectoryWarning("Authenticated Users", "C:\\"), kWarning);
}

}  // namespace

namespace {

// Whether the service manager can restart a service depends on the version: not at all on 4.0,
// after a crash from 5.0 on, and from 6.0 on also after a stop with an error exit code. The box
// must match what was really set up.
TEST_F(ProgramEntryTest, InstallationSetsTheServiceManagersRecoveryWhereTheSystemHasIt) {
  struct Row {
    const char* name;
    DWORD major;
    DWORD minor;
    // Where this is false the service is still installed, but with an empty list of actions and
    // with the paragraph saying that nothing starts it again.
    bool restarts;
    bool nonCrashFailures;  // a stop with an error exit code counts too (Windows Vista and later)
    const std::string& text;
  } rows[] = {
      {"Windows NT 4.0: none, and the box says so", 4, 0, false, false, kInstalledText},
      {"Windows 2000: restarts", 5, 0, true, false, kInstalledWithRecovery},
      {"Windows Server 2003: restarts", 5, 2, true, false, kInstalledWithRecovery},
      {"Windows Vista: restarts, a stop with an error is a failure", 6, 0, true, true,
       kInstalledWithRecovery},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld(kInstalledEngine);
    sim::SetVersion(row.major, row.minor, 1000);
    sim::SetSessionId(1);  // an administrator's session, where the box shows

    EXPECT_EQ(0, RunProgram());

    ExpectOneInformationBox(row.text);
    const auto recovery = sim::Recovery("Orvel");
    // The simulation returns a record for a registered service even if no recovery was set, so its
    // absence is a failure; an empty action list is what "no recovery" looks like.
    ASSERT_TRUE(recovery.has_value());
    EXPECT_EQ(row.nonCrashFailures, recovery->actionsOnNonCrashFailures);
    if (!row.restarts) {
      EXPECT_TRUE(recovery->actions.empty());
      continue;
    }
    EXPECT_EQ(86400u, recovery->resetPeriod) << "the count of failures is reset after a day";
    const std::vector<std::pair<DWORD, DWORD>> expected = {
        {SC_ACTION_RESTART, 0}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 60000}};
    // The actions are copied into pairs because SC_ACTION is a plain structure without a
    // comparison. The delays are in milliseconds.
    std::vector<std::pair<DWORD, DWORD>> actions;
    for (const SC_ACTION& action : recovery->actions)
      actions.emplace_back(action.Type, action.Delay);
    EXPECT_EQ(expected, actions) << "restart at once, after 5 s, then after 60 s";
    ExpectNoHandleLeftOpen();
  }
}

}  // namespace

namespace {

/// Plays the monitor service's process as the service manager starts it: it reports running and
/// records its process, so that a test can end it as a crash would.
class CrashingMonitor : public sim::ServiceProgram {
 public:
  DWORD Start(const sim::ServiceProcess& process) override {
    // One entry is added for each start, so the size of the list tells how often the service
    // manager has started the program and back() is the process that runs now.
    processes.push_back(process);
    // The start has to be reported as running, because the test looks at the service's current
    // state. A stop is never reported, so a later Exit is an end without notice, which is what the
    // service manager treats as a crash.
    process.ReportStatus(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
    return 0;
  }
  void Control(const sim::ServiceProcess&, DWORD) override {}
  std::vector<sim::ServiceProcess> processes;
};

// Installs with the program and then lets the simulated service manager act on the result, so the
// recovery is tested by its effect and not by its stored settings. The three restart actions are
// used in turn, one for each crash.
TEST_F(ProgramEntryTest, TheInstalledRecoveryStartsTheMonitorAgainAfterEachCrash) {
  BuildWorld(kInstalledEngine);
  // The default machine has no recovery at all, so the test needs a version from 5.0 on.
  sim::SetVersion(5, 1, 2600);
  ASSERT_EQ(0, RunProgram());
  const auto monitor = std::make_shared<CrashingMonitor>();
  // The program is attached under the path that the installation registered. If the registered
  // image path named another file, the start below would not reach this object.
  sim::InstallServiceProgram(kProgramPath, monitor);
  ASSERT_EQ(0u, sim::StartServiceFromOutside("Orvel"));
  const auto running = [] { return sim::Service("Orvel")->currentState == SERVICE_RUNNING; };

  // The first action has no delay, so the restart happens within this call and no simulated time
  // has to pass.
  monitor->processes.back().Exit(EXCEPTION_ACCESS_VIOLATION);
  EXPECT_TRUE(running()) << "started again at once after the first crash";
  ASSERT_EQ(2u, monitor->processes.size());

  monitor->processes.back().Exit(EXCEPTION_ACCESS_VIOLATION);
  EXPECT_FALSE(running());
  sim::AdvanceServiceManagerTime(5000);
  EXPECT_TRUE(running()) << "after 5 s after the second";

  monitor->processes.back().Exit(EXCEPTION_ACCESS_VIOLATION);
  // One millisecond before the delay is over the service must still be down, and the next one
  // brings it up. This fixes the delay at 60000 ms exactly.
  sim::AdvanceServiceManagerTime(59999);
  EXPECT_FALSE(running());
  sim::AdvanceServiceManagerTime(1);
  EXPECT_TRUE(running()) << "after 60 s after the third";
  // Four starts are the first one and three restarts; the service manager's own count holds only
  // the three.
  EXPECT_EQ(4u, monitor->processes.size());
  EXPECT_EQ(3, sim::Recovery("Orvel")->restarts);
}

}  // namespace

namespace {

// A refused recovery is the mildest failure of an installation. The exit code stays 0, nothing is
// undone and the engine is switched as usual. The box turns into a warning, because the monitor
// will not come back by itself after a failure.
TEST_F(ProgramEntryTest, RecoveryThatTheServiceManagerRefusesIsAWarningAndTheInstallationStands) {
  BuildWorld(kInstalledEngine);
  sim::SetVersion(5, 1, 2600);
  // The refusal is limited to setting the recovery, so the creation of the service and the other
  // steps still work, unlike with the obstacles that take rights away.
  sim::SetRecoveryRefused(ERROR_ACCESS_DENIED);

  EXPECT_EQ(0, RunProgram()) << "the service is installed and runs without the recovery";

  ExpectOneBox(kInstalledWithRecovery +
                   "\r\n\r\nWarning: the service manager could not be told to restart the service "
                   "after a failure: Access is denied. (error 5). Nothing starts the monitor again "
                   "should it end on an error.",
               kWarning);
  ASSERT_TRUE(sim::Service("Orvel").has_value());
  EXPECT_TRUE(sim::Recovery("Orvel")->actions.empty());
  EXPECT_EQ(3u, sim::Service(kEngine)->startType);
  ExpectNoHandleLeftOpen();
}

}  // namespace

// ---- Installing again, and a program path that cannot be written down --------------------------

/// Registers the monitor service for the program at imagePath (as given, quotes included).
void RegisterMonitorFor(const std::string& imagePath) {
  // Goes through the service manager's functions directly so that a test can choose any image
  // path, including one without quotes or of another program. It registers the service alone; the
  // companion's value has to be added separately.
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(nullptr, manager);
  SC_HANDLE service = CreateServiceA(
      manager, "Orvel", "Castwick Launcher and Service Monitor", SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
      SERVICE_ERROR_NORMAL, imagePath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, service);
  // A handle left open here would later keep a deleted service alive and spoil the tests that
  // count handles or wait for the service to go.
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

/// A handle to the monitor service that a program such as the Services applet holds open.
class HeldService {
 public:
  HeldService()
      : Manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)),
        Handle(OpenServiceA(Manager, "Orvel", SERVICE_ALL_ACCESS)) {}
  // Releases the handles even when a failed ASSERT leaves the test early, so the service is not
  // kept alive beyond the object.
  ~HeldService() { Close(); }
  // Copying is forbidden because two objects would close the same handles.
  HeldService(const HeldService&) = delete;
  HeldService& operator=(const HeldService&) = delete;
  SC_HANDLE Get() const { return Handle; }
  // The pointers are cleared after closing, so a second call, for example by the destructor, does
  // nothing. A null handle from a failed open is skipped in the same way.
  void Close() {
    if (Handle != nullptr) CloseServiceHandle(Handle);
    if (Manager != nullptr) CloseServiceHandle(Manager);
    Handle = nullptr;
    Manager = nullptr;
  }

 private:
  // Declared before Handle because members are initialized in this order and the opening of the
  // service uses Manager. Swapping the two would pass an uninitialized handle.
  SC_HANDLE Manager;
  SC_HANDLE Handle;
};

// Shown when an installation meets a service that is on its way out. Neither installing nor
// running it is possible until the name is free, so the text tells the user how to get there.
const std::string kMarkedText =
    "The \"Castwick Launcher and Service Monitor\" service is marked for deletion: it goes when it "
    "has stopped and the last program that holds it open (for example the \"Services\" applet) "
    "has let it go.  Close such programs, then run Orvel again.";

// An installation never replaces an existing registration. It compares the registered program with
// its own path and reports one of three things: already installed (0), installed for another
// program (1073) or marked for deletion (1072). In each case the service, the companion, the
// engine and the settings stay as they were.
TEST_F(ProgramEntryTest, InstallingAgainChangesNothingAndSaysWhatIsRegistered) {
  const std::string ours = "\"C:\\Castwick\\Orvel.exe\"";
  // The space in the directory makes the quotes necessary here. The expected message shows the
  // path without them.
  const std::string another = "\"D:\\Old Castwick\\Orvel.exe\"";
  struct Row {
    const char* name;
    std::string imagePath;  // of the registered monitor service
    // A marked service is still listed, so the program has to find out about the mark by itself.
    // Otherwise it would claim that the service is installed although it is about to disappear.
    bool marked;            // DeleteService marked it, and a handle keeps it
    Obstacle obstacle;
    std::vector<std::string> words;
    int exitCode;
    Told told;
    std::string text;
    UINT style;
  };
  // clang-format off
  const Row rows[] = {
      {"this program",                  ours,                         false, Obstacle::None,                  {"-q"}, 0,    Told::Event, kAlreadyInstalledText,                                                                                                                                                                                   kInformation},
      {"this program, other case",      "\"c:\\castwick\\ORVEL.EXE\"", false, Obstacle::None,                  {"-q"}, 0,    Told::Event, kAlreadyInstalledText,                                                                                                                                                                                   kInformation},
      {"this program, unquoted",        "C:\\Castwick\\Orvel.exe",    false, Obstacle::None,                  {"-q"}, 0,    Told::Event, kAlreadyInstalledText,                                                                                                                                                                                   kInformation},
      {"another program",               another,                      false, Obstacle::None,                  {"-q"}, 1073, Told::Event, "The \"Castwick Launcher and Service Monitor\" service is already installed for another program: D:\\Old Castwick\\Orvel.exe.  Nothing was changed.  To install this one, first remove that one with its \"Orvel -u\".", kError},
      {"marked for deletion, -q",       ours,                         true,  Obstacle::None,                  {"-q"}, 1072, Told::Event, kMarkedText,                                                                                                                                                                                             kError},
      // Started by hand: the service manager never starts a marked service.
      {"marked for deletion, by hand",  ours,                         true,  Obstacle::None,                  {},     1072, Told::Box,   kMarkedText,                                                                                                                                                                                             kError},
      // Any user may read which program a service runs.
      {"no administrator rights",       ours,                         false, Obstacle::NoAdministratorRights, {"-q"}, 0,    Told::Event, kAlreadyInstalledText,                                                                                                                                                                                   kInformation},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld({.settings = kEarlierSettings});
    RegisterMonitorFor(row.imagePath);
    // RegisterMonitorFor creates just the service. Without this call the later check of the
    // companion's value would have nothing to compare.
    RegisterCompanionAtLogon();
    // Optional because the service can only be opened after it was registered, and because reset()
    // allows the test to let it go at a chosen moment.
    std::optional<HeldService> keeper;
    if (row.marked) {
      keeper.emplace();
      // Deletes through the keeper's own handle. Since that handle stays open, the service remains
      // in the list with its mark, which is the state the row needs.
      ASSERT_TRUE(DeleteService(keeper->Get()));
    }
    PutObstacle(row.obstacle);

    EXPECT_EQ(row.exitCode, RunProgram(row.words));

    ExpectToldOnce(row.told, row.text, row.style);
    EXPECT_EQ(row.told == Told::Event ? 1u : 0u, sim::EventLog().size())
        << "no dispatcher's error: the run did not act as the service";
    sim::SetScmAccessGranted(true);
    sim::SetRegistryDenied(false);
    const auto monitor = sim::Service("Orvel");
    ASSERT_TRUE(monitor.has_value());
    EXPECT_EQ(row.imagePath, monitor->imagePath) << "the registered program stays";
    EXPECT_EQ(row.marked, monitor->deleted);
    EXPECT_EQ(kCompanionValue, CompanionAtLogon());
    EXPECT_EQ(3u, sim::Service(kEngine)->startType);
    EXPECT_EQ(kEarlierSettings, sim::ReadDriveFile(kIniPath).value_or("<no file>"));
    // The keeper's two handles must be gone before the check below, which cannot tell the test's
    // handles from the program's.
    keeper.reset();
    ExpectNoHandleLeftOpen();
  }
}

// A path that cannot be recorded exactly is refused before anything is registered, because each
// registration would name a file that does not exist. Too long a path gives 206, characters
// outside the code page give 1113. Characters that the code page does have, even beyond ASCII, are
// accepted.
TEST_F(ProgramEntryTest, ProgramPathThatCannotBeWrittenDownIsRefused) {
  // 3 characters for the drive, 150, a backslash and 150 make 304. With the backslash and the
  // program's name the path has 314, well over the limit of 259.
  const std::string longDirectory = "C:\\" + std::string(150, 'a') + "\\" + std::string(150, 'b');
  struct Row {
    const char* name;
    std::u16string programPath;
    int exitCode;
    std::string text;  // of the refusal; empty: installed
    std::string imagePath;
  };
  std::u16string longPath;
  // The path consists of ASCII characters only, so each one can be widened by a cast without a
  // conversion table.
  for (const char c : longDirectory + "\\Orvel.exe") longPath += static_cast<char16_t>(c);
  // clang-format off
  const Row rows[] = {
      {"longer than the platform's buffer", longPath,                       206,  "The \"Castwick Launcher and Service Monitor\" service could not be installed: the path of this program is longer than 259 characters, so the service, its event source and its settings would name a file that does not exist.  Move Orvel to a shorter path. (error 206)", ""},
      {"a character outside the code page", u"C:\\Fax \u03a9\\Orvel.exe", 1113, "The \"Castwick Launcher and Service Monitor\" service could not be installed: the path of this program (\"C:\\Fax ?\\Orvel.exe\" in the system's code page) holds characters that the system's code page cannot write, so the service, its event source and its settings would name a file that does not exist.  Move Orvel to a path of such characters alone. (error 1113)", ""},
      // Characters of the code page beyond ASCII are written as they are.
      {"characters of the code page",       u"C:\\Caf\u00e9 \u20ac\\Orvel.exe",  0, "", "\"C:\\Caf\xe9 \x80\\Orvel.exe\""},
  };
  // clang-format on
  for (const Row& row : rows) {
    for (const bool quiet : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (quiet ? ", -q" : ""));
      BuildWorld(kInstalledEngine);
      // The path is given in UTF-16 because a narrow one could not express the second row: the
      // Greek letter has no place in the code page and appears as "?" in the message. In the last
      // row é and € become the single bytes E9 and 80.
      sim::SetModuleFileNameWide(row.programPath);

      EXPECT_EQ(row.exitCode,
                RunProgram(quiet ? std::vector<std::string>{"-q"} : std::vector<std::string>{}));

      const auto monitor = sim::Service("Orvel");
      // An empty text marks the row that installs. It needs only the check of the recorded path,
      // so the checks for a refusal are skipped.
      if (row.text.empty()) {
        ASSERT_TRUE(monitor.has_value());
        EXPECT_EQ(row.imagePath, monitor->imagePath);
        continue;
      }
      ExpectToldOnce(quiet ? Told::Event : Told::Box, row.text, kError);
      EXPECT_FALSE(monitor.has_value());
      // A refusal at this early point has nothing to undo, but the result must be the same as
      // after an undone installation: no service, no event source and no companion.
      EXPECT_FALSE(sim::RegistryKeyExists(kEventLogKey));
      EXPECT_FALSE(CompanionAtLogon().has_value());
      EXPECT_EQ(2u, sim::Service(kEngine)->startType) << "the engine stays as it was";
      // The world was built without a settings file, so any regular file on the drive would have
      // been written by the refused run.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(sim::DriveRoot())) {
        EXPECT_FALSE(entry.is_regular_file()) << "stray file " << entry.path();
      }
    }
  }
}

// An event is easiest to read while its source is registered, so a run that undoes its
// installation has to write the event first and remove the source afterwards. The simulation notes
// with each event whether the source existed at that moment.
TEST_F(ProgramEntryTest, OutcomeEventsAreWrittenWhileTheEventSourceIsRegistered) {
  struct Row {
    const char* name;
    Obstacle obstacle;
    int exitCode;
    // Differs from sourceAfter in the companion's row alone: true when the event was written,
    // false at the end. Undoing the source before writing the event would turn it into false.
    bool sourceRegistered;  // when the outcome's event was written
    bool sourceAfter;       // after the run
  };
  // clang-format off
  const Row rows[] = {
      {"installed",                                 Obstacle::None,              0,    true,  true},
      // The event source that the run registered is taken away only after its event.
      {"the companion's start at logon is refused", Obstacle::CompanionRefused,  5,    true,  false},
      // The service could not be created, so no source was ever registered: the event's one
      // string is the whole text, which the event viewer shows all the same.
      {"another service has the display name",      Obstacle::DisplayNameTaken,  1078, false, false},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld(kInstalledEngine);
    PutObstacle(row.obstacle);

    EXPECT_EQ(row.exitCode, RunProgram({"-q"}));

    const auto log = sim::EventLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(row.sourceRegistered, log[0].sourceRegistered);
    // The single string holds the whole text. The viewer can show it even where no message file is
    // registered to look the identifier up.
    ASSERT_EQ(1u, log[0].strings.size());
    EXPECT_EQ(row.sourceAfter, sim::RegistryKeyExists(kEventLogKey));
  }
}

// ---- Removal of a monitor service that runs --------------------------------------------------

/// How the monitor service that runs in another process answers the controls of a removal.
enum class Answer {
  StopsForRemoval,  // this version: the stop for removal ends it
  KnowsOnlyStop,    // an earlier version: it ignores the stop for removal, a plain stop ends it
  NeverStops,       // it stays stop-pending whatever it is sent
};

/// The monitor service as another process runs it; records the controls it is sent.
class MonitorStandIn : public sim::ServiceProgram {
 public:
  // The answer is fixed for the object's lifetime, so one program plays one kind of monitor and
  // the test reads afterwards which controls it was sent.
  explicit MonitorStandIn(Answer answer) : answer_(answer) {}
  DWORD Start(const sim::ServiceProcess& process) override {
    process.ReportStatus(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
    return 0;
  }
  void Control(const sim::ServiceProcess& process, DWORD control) override {
    {
      // The lock covers the list alone and is released before the status is reported. Calling back
      // into the simulation while holding it could block a thread that asks for the controls.
      std::lock_guard<std::mutex> lock(mutex_);
      controls_.push_back(control);
    }
    // Ending depends on both the control and the kind of monitor: the current one ends on the
    // control for removal or on a plain stop, the earlier one on a plain stop only, and the last
    // kind on neither.
    const bool stops = (control == kStopForRemovalControl && answer_ == Answer::StopsForRemoval) ||
                       (control == SERVICE_CONTROL_STOP && answer_ != Answer::NeverStops);
    // It announces that it is stopping and never gets there, so the removal has to run into its
    // time limit. An interrogation merely asks for the status and must not change it.
    if (answer_ == Answer::NeverStops && control != SERVICE_CONTROL_INTERROGATE) {
      process.ReportStatus(SERVICE_STOP_PENDING, SERVICE_ACCEPT_STOP);
    }
    if (!stops) return;
    // The reports follow the order that a real service keeps: stop pending, stopped, and then the
    // end of the process. Leaving before the stopped report would look like a crash to the service
    // manager.
    process.ReportStatus(SERVICE_STOP_PENDING, SERVICE_ACCEPT_STOP);
    process.ReportStatus(SERVICE_STOPPED, SERVICE_ACCEPT_STOP);
    process.Exit(0);
  }
  // Returns a copy made under the lock, so the caller can compare it while further controls may
  // arrive.
  std::vector<DWORD> Controls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return controls_;
  }

 private:
  const Answer answer_;
  std::mutex mutex_;
  std::vector<DWORD> controls_;
};

// A running monitor is asked to stop before its service is deleted. If it does not stop in time,
// or another program holds the service open, the service is only marked: the run then ends with
// 1072 and a warning, but the companion, the engine and the settings are still dealt with.
TEST_F(ProgramEntryTest, RemovalStopsARunningMonitorFirstAndSaysWhenItIsOnlyMarked) {
  const std::string markedWhenClosed =
      "The \"Castwick Launcher and Service Monitor\" service has been marked for deletion: it goes "
      "when the last program that holds it open (for example the \"Services\" applet) lets it "
      "go.  The \"Castwick Server Engine\" has been set to \"Automatic\".";
  // The "2 seconds" in this text come from the waiting time that the test sets to 2000 ms below.
  // The two have to be changed together.
  const std::string markedWhenStopped =
      "The \"Castwick Launcher and Service Monitor\" service did not stop within 2 seconds: it "
      "has been marked for deletion and goes when it stops.  The \"Castwick Server Engine\" has "
      "been set to \"Automatic\".";
  struct Row {
    const char* name;
    std::optional<Answer> running;  // nothing: the monitor service is stopped
    bool held;                      // another program holds the service open
    // The plain stop is sent second, and only to a monitor that ignored the first control and kept
    // running. One that answered with stop pending is waited for instead, so the row that never
    // stops lists a single control.
    std::vector<DWORD> controls;    // what the running monitor was sent
    int exitCode;
    std::string text;
    UINT style;
    bool gone;  // the service is gone once the run has ended (and before `held` lets go)
  };
  // clang-format off
  const Row rows[] = {
      {"stopped",                            std::nullopt,             false, {},                                           0,    kRemovedText,      kInformation, true},
      {"running: stopped for its removal",   Answer::StopsForRemoval,  false, {kStopForRemovalControl},                     0,    kRemovedText,      kInformation, true},
      // An earlier monitor stops its engine too, as it always did on a stop.
      {"running an earlier version",         Answer::KnowsOnlyStop,    false, {kStopForRemovalControl, SERVICE_CONTROL_STOP}, 0,    kRemovedText,      kInformation, true},
      {"does not stop in time",              Answer::NeverStops,       false, {kStopForRemovalControl},                     1072, markedWhenStopped, kWarning,     false},
      {"held open by another program",       std::nullopt,             true,  {},                                           1072, markedWhenClosed,  kWarning,     false},
      {"running, and held open",             Answer::StopsForRemoval,  true,  {kStopForRemovalControl},                     1072, markedWhenClosed,  kWarning,     false},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld({.settings = kEarlierSettings, .monitorRegistered = true});
    // Shortens the wait to a known limit, which the expected text names. It is set for each row
    // because BuildWorld comes before it.
    ProcessState.RemovalStopWaitMs = 2000;
    // For a stopped monitor the kind does not matter: the program is then neither attached nor
    // started, and its list of controls stays empty, as those rows expect.
    const auto standIn = std::make_shared<MonitorStandIn>(row.running.value_or(Answer::NeverStops));
    if (row.running) {
      sim::InstallServiceProgram(kProgramPath, standIn);
      ASSERT_EQ(0u, sim::StartServiceFromOutside("Orvel"));
    }
    std::optional<HeldService> keeper;
    // Opened before the run, so that the deletion can only mark the service. The handle does not
    // prevent the monitor from stopping, which is why the row that is running and held expects the
    // stop as well.
    if (row.held) keeper.emplace();

    EXPECT_EQ(row.exitCode, RunProgram({"-u"}));

    EXPECT_EQ(row.controls, standIn->Controls());
    ExpectOneBox(row.text, row.style);
    const auto monitor = sim::Service("Orvel");
    // Checked while the keeper still holds its handle. A service that was stopped and marked is
    // therefore still listed in the held rows.
    EXPECT_EQ(!row.gone, monitor.has_value());
    if (monitor) {
      EXPECT_TRUE(monitor->deleted) << "marked: it goes when it stops or is let go";
    }
    // These three hold for each row, also for those that end with 1072. Marking the service is
    // enough for the removal to carry on, in contrast to a service that was marked before the run
    // began.
    EXPECT_FALSE(CompanionAtLogon().has_value());
    EXPECT_EQ(2u, sim::Service(kEngine)->startType);
    EXPECT_EQ(kSettingsWithYes, sim::ReadDriveFile(kIniPath).value_or("<no file>"));
    EXPECT_TRUE(sim::EventLog().empty());
    if (row.held) {
      keeper.reset();
      // Letting go of the handle completes the deletion only if the monitor has stopped. A process
      // that still ran would keep its marked service in the list, so that kind is left out.
      if (!row.running || *row.running != Answer::NeverStops) {
        EXPECT_FALSE(sim::Service("Orvel").has_value()) << "gone with the last handle";
      }
    }
    ExpectNoHandleLeftOpen();
  }
}
