// Orvel's entry: reads the command line, picks the role (install, remove, or run as the
// service), fills the process-wide settings, registers or removes the monitor service, and tells
// the outcome in a message box or, when nobody can answer one, in the event log.
#include "monitor/service/crash_report.h"
#include "monitor/install/entry.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "monitor/companion/process.h"
#include "monitor/common/error_text.h"
#include "monitor/protocol/names.h"
#include "monitor/service/orvel_messages.h"
#include "monitor/common/own_session.h"
#include "monitor/service/process_state.h"
#include "monitor/install/directory.h"
#include "monitor/service/host.h"
#include "monitor/install/recovery.h"
#include "textutil/textutil.h"
#include "win32/handles.h"

namespace {

constexpr char kDisplayName[] = "Castwick Launcher and Service Monitor";
constexpr char kEventLogKeyPrefix[] =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
// Where Windows finds the programs that start in every user's session at logon. A 32-bit Orvel
// on 64-bit Windows writes the 32-bit view of it (the default of a 32-bit process), which the
// system runs at logon too.
constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The argument that starts the companion in a user's session.
constexpr char kCompanionArgument[] = "-tray";

constexpr char kMessageCaption[] = "Program Information";
constexpr char kPlatformMessage[] = "This program only runs on Windows NT";

// The message boxes of installation and removal: one sentence on the monitor service, one on
// the engine; a step that failed is named with the system's reason and error code.
constexpr char kInstalled[] =
    "The \"Castwick Launcher and Service Monitor\" service has been installed.  ";
constexpr char kNotInstalled[] =
    "The \"Castwick Launcher and Service Monitor\" service could not be installed: %s (error %lu)";
constexpr char kEngineManual[] =
    "The \"Castwick Service Engine\" service has been set to \"Manual\" mode.";
constexpr char kEngineNotManual[] =
    "The \"Castwick Service Engine\" service could not be set to \"Manual\" mode: %s (error %lu)";
constexpr char kInstalledAdvice[] =
    "\r\n\r\nTo start Castwick with the monitoring service please go to the \"Services\" applet "
    "via "
    "the Control Panel and start the \"Castwick Launcher and Service Monitor\" service.";
constexpr char kRemoved[] =
    "The \"Castwick Launcher and Service Monitor\" service has been removed.  ";
constexpr char kWasNotInstalled[] =
    "The \"Castwick Launcher and Service Monitor\" service was not installed.  ";
constexpr char kNotRemoved[] =
    "The \"Castwick Launcher and Service Monitor\" service could not be removed: %s (error %lu)";
constexpr char kEngineAutomatic[] = "The \"Castwick Server Engine\" has been set to \"Automatic\".";
constexpr char kEngineNotAutomatic[] =
    "The \"Castwick Server Engine\" could not be set to \"Automatic\": %s (error %lu)";
// The companion's start at logon: a failed registration fails the installation; a failed
// removal is told after the removal's sentences.
constexpr char kCompanionNotRegistered[] =
    "The \"Castwick Launcher and Service Monitor\" service could not be installed: its companion "
    "could not be registered to start at logon: %s (error %lu)";
constexpr char kCompanionNotUnregistered[] =
    "  The companion's start at logon could not be removed: %s (error %lu)";
// Added to an installation whose program directory users who are not administrators may change:
// the group, then the directory.
constexpr char kDirectoryExposed[] =
    "\r\n\r\nWarning: %s may change the directory \"%s\" although they are not "
    "administrators, so they could replace Orvel, which the service runs as the local system "
    "account and every user's logon starts. Let only administrators and SYSTEM change that "
    "directory.";
// Added to an installation when the service manager was not told to start the monitor again after
// a failure: the system has no such recovery (Windows NT 4.0), or it refused it.
constexpr char kNoRecoveryOnThisSystem[] =
    "\r\n\r\nThis version of Windows cannot restart a service after a failure (Windows 2000 "
    "and later can), so nothing starts the monitor again should it end on an error.";
constexpr char kRecoveryRefused[] =
    "\r\n\r\nWarning: the service manager could not be told to restart the service after a "
    "failure: %s (error %lu). Nothing starts the monitor again should it end on an error.";
// Added to an installation or a removal that the system refused for want of rights.
constexpr char kRunAsAdministrator[] =
    "  Run Orvel from an administrator's command prompt (from Windows Vista on, a command prompt "
    "opened with \"Run as administrator\").";

// Installing again: the service is there already, for this program or another one (its image
// path as the service manager holds it).
constexpr char kAlreadyInstalled[] =
    "The \"Castwick Launcher and Service Monitor\" service is already installed for this "
    "program.  Nothing was changed.";
constexpr char kInstalledForAnother[] =
    "The \"Castwick Launcher and Service Monitor\" service is already installed for another "
    "program: %s.  Nothing was changed.  To install this one, first remove that one with its "
    "\"Orvel -u\".";
// A service that DeleteService has marked: it is gone only once it has stopped and the last
// handle to it (the Services applet holds one while it is open) has been closed.
constexpr char kMarkedForDeletion[] =
    "The \"Castwick Launcher and Service Monitor\" service is marked for deletion: it goes when "
    "it has stopped and the last program that holds it open (for example the \"Services\" "
    "applet) has let it go.  Close such programs, then run Orvel again.";
constexpr char kRemovedWhenClosed[] =
    "The \"Castwick Launcher and Service Monitor\" service has been marked for deletion: it goes "
    "when the last program that holds it open (for example the \"Services\" applet) lets it "
    "go.  ";
constexpr char kRemovedWhenStopped[] =
    "The \"Castwick Launcher and Service Monitor\" service did not stop within %lu seconds: it "
    "has been marked for deletion and goes when it stops.  ";
// A program path that the service, the Run value, the event source and the settings path could
// not hold as it is.
constexpr char kPathTooLong[] =
    "The \"Castwick Launcher and Service Monitor\" service could not be installed: the path of "
    "this program is longer than %d characters, so the service, its event source and its "
    "settings would name a file that does not exist.  Move Orvel to a shorter path. (error %lu)";
constexpr char kPathNotAnsi[] =
    "The \"Castwick Launcher and Service Monitor\" service could not be installed: the path of "
    "this program (\"%s\" in the system's code page) holds characters that the system's code "
    "page cannot write, so the service, its event source and its settings would name a file "
    "that does not exist.  Move Orvel to a path of such characters alone. (error %lu)";

// Room for the longest message: its fixed sentences, one system reason and a directory.
constexpr std::size_t kMessageSize = 2048;

// Event types an event-log source declares: error, warning and information.
constexpr DWORD kTypesSupported =
    EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

// ---- The command line -----------------------------------------------------------------------

// What the words of the command line ask for.
constexpr unsigned kRemoveSwitch = 1;  // remove the monitor service
constexpr unsigned kQuietSwitch = 2;   // no message box: the outcome goes to the event log
constexpr unsigned kTraySwitch = 4;    // run the companion in this session
constexpr unsigned kHelpSwitch = 8;    // show the usage, do nothing else

// Every word Orvel knows (in any letter case), what it asks for and how the usage text names it.
// A word that is not here is refused: it is never taken for an installation. This table is the
// one list of Orvel's arguments; the usage box and the documentation follow it. A word without
// a usage text is another spelling of the word before it that asks for the same.
struct KnownWord {
  const char* word;
  unsigned switches;
  const char* usage;
};
constexpr KnownWord kKnownWords[] = {
    {"-u", kRemoveSwitch, "removes the service."},
    {"-q", kQuietSwitch,
     "shows no message box: what happened goes to the Application event log (source Orvel)."},
    {"-tray", kTraySwitch,
     "shows the monitor in this session's notification area where the service's own window "
     "cannot be seen (other arguments are then ignored)."},
    {"/?", kHelpSwitch, "shows this text and does nothing else."},
    {"-?", kHelpSwitch, nullptr},
    {"/h", kHelpSwitch, nullptr},
    {"-h", kHelpSwitch, nullptr},
    {"/help", kHelpSwitch, nullptr},
    {"-help", kHelpSwitch, nullptr},
    {"--help", kHelpSwitch, nullptr},
};

// Said when an installed Orvel is started by hand: the service manager did not start it, so it
// cannot run the monitor, and it installs nothing over a registered service.
constexpr char kStartedByHand[] =
    "The \"Castwick Launcher and Service Monitor\" service is installed: Orvel runs as that "
    "service and does nothing when it is started by hand.\r\n\r\nStart the service from the "
    "\"Services\" applet of the Control Panel or with \"net start Orvel\"; \"Orvel -u\" removes "
    "it.";

struct CommandLine {
  unsigned switches = 0;
  const char* unknown = nullptr;  // the first word Orvel does not know, or null
};

// Reads the words after the program's path; a null word ends them.
CommandLine ReadCommandLine(int argc, char** argv) {
  CommandLine command;
  for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
    const KnownWord* known = nullptr;
    for (const KnownWord& candidate : kKnownWords) {
      if (lstrcmpiA(argv[i], candidate.word) == 0) known = &candidate;
    }
    if (known == nullptr) {
      command.unknown = argv[i];
      return command;
    }
    command.switches |= known->switches;
  }
  return command;
}

// ---- Telling the outcome ----------------------------------------------------------------------

// Session 0 holds only services since Windows Vista: nobody sees a window there.
bool RunsInServicesSession() { return ServicesHaveTheirOwnSession() && OwnSessionId() == DWORD{0}; }

// Whether no person can see a window of this process, so that a message box would wait for
// ever: its window station is not visible (a service that is not interactive), or it runs in
// the services' session. When the platform cannot tell, a person is assumed to be there.
bool NobodySeesWindows() {
  if (!OwnWindowStationVisible()) return true;
  return RunsInServicesSession();
}

// Writes the text of a message box to the Application event log from the source Orvel, with the
// event type of the box's icon. Nothing is written when the source cannot be registered.
void WriteOutcomeEvent(const char* text, UINT icon) {
  WORD type = EVENTLOG_INFORMATION_TYPE;
  DWORD id = MSG_INSTALLER_INFORMATION;
  if (icon == MB_ICONERROR) {
    type = EVENTLOG_ERROR_TYPE;
    id = MSG_INSTALLER_ERROR;
  } else if (icon == MB_ICONWARNING) {
    type = EVENTLOG_WARNING_TYPE;
    id = MSG_INSTALLER_WARNING;
  }
  const ScopedEventSource source(RegisterEventSourceA(nullptr, kMonitorServiceName));
  if (!source) return;
  LPCSTR strings[1] = {text};
  ReportEventA(source.get(), type, 0, id, nullptr, 1, 0, strings, nullptr);
}

// Tells what happened: in a message box for the person at the screen, or, unattended, in an
// event of the same text whose type matches the box's icon.
void ShowMessage(bool unattended, const char* text, UINT icon) {
  if (unattended) {
    WriteOutcomeEvent(text, icon);
    return;
  }
  MessageBoxExA(nullptr, text, kMessageCaption, MB_OK | icon, 0);
}

/// The text of a message box, built in a fixed buffer: what would not fit is cut, never written
/// beyond it.
class MessageText {
 public:
  void Append(const char* text) { Format("%s", text); }
  /// Appends `done` when `error` is ERROR_SUCCESS; otherwise `failed` (a format with %s and %lu)
  /// with the system's reason for `error` and its code.
  void AppendOutcome(DWORD error, const char* done, const char* failed) {
    if (error == ERROR_SUCCESS) {
      Append(done);
      return;
    }
    char reason[kErrorReasonSize];
    DescribeError(error, reason, sizeof reason);
    Format(failed, reason, static_cast<unsigned long>(error));
  }
  /// Appends `format` (a printf format) with its arguments.
  template <typename... Args>
  void Format(const char* format, Args... args) {
    const std::size_t used = std::strlen(Buffer);
    std::snprintf(Buffer + used, sizeof Buffer - used, format, args...);
  }
  const char* Text() const { return Buffer; }

 private:
  char Buffer[kMessageSize] = {};
};

/// Tells of a step that failed and left everything as it was; answers the exit code (the error).
/// A refusal for want of rights says how to run Orvel with them.
int ShowFailure(bool unattended, const char* failed, DWORD error) {
  MessageText message;
  message.AppendOutcome(error, "", failed);
  if (error == ERROR_ACCESS_DENIED) message.Append(kRunAsAdministrator);
  ShowMessage(unattended, message.Text(), MB_ICONERROR);
  return static_cast<int>(error);
}

/// Appends the usage, from the table of known words: the usage line, what no argument does, and
/// one line for each word with its other spellings.
void AppendUsage(MessageText& message) {
  message.Append("Usage: Orvel");
  for (const KnownWord& known : kKnownWords) {
    if (known.usage != nullptr) message.Format(" [%s]", known.word);
  }
  message.Append(
      "\r\n\r\nWithout an argument Orvel installs the \"Castwick Launcher and Service "
      "Monitor\" service.");
  for (std::size_t i = 0; i < std::size(kKnownWords); ++i) {
    if (kKnownWords[i].usage == nullptr) continue;
    message.Format("\r\n%s", kKnownWords[i].word);
    const char* between = " (or ";
    for (std::size_t alias = i + 1;
         alias < std::size(kKnownWords) && kKnownWords[alias].usage == nullptr; ++alias) {
      message.Format("%s%s", between, kKnownWords[alias].word);
      between = ", ";
    }
    if (between[0] == ',') message.Append(")");
    message.Format(" %s", kKnownWords[i].usage);
  }
}

/// Refuses a command line with a word Orvel does not know: tells the usage and answers
/// ERROR_INVALID_PARAMETER. Nothing is installed, removed or read.
int RefuseArgument(bool unattended, const char* word) {
  MessageText message;
  message.Format("Orvel does not know the argument \"%.64s\".\r\n\r\n", word);
  AppendUsage(message);
  ShowMessage(unattended, message.Text(), MB_ICONERROR);
  return ERROR_INVALID_PARAMETER;
}

/// Shows the usage that a help word asks for; unattended nothing is shown. Answers 0: nothing
/// else was asked, and nothing is installed, removed or read.
int ShowHelp(bool unattended) {
  if (unattended) return 0;
  MessageText message;
  AppendUsage(message);
  ShowMessage(false, message.Text(), MB_ICONINFORMATION);
  return 0;
}

bool IsWindows9x() {
  OSVERSIONINFOA version;
  std::memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);
  return version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
}

// ---- The program's own path --------------------------------------------------------------------

// Reads the program's own full path into path (MAX_PATH bytes) for what an installation writes
// down. Answers ERROR_SUCCESS; ERROR_FILENAME_EXCED_RANGE when the platform cut it (it answers
// the buffer's whole size then); ERROR_NO_UNICODE_TRANSLATION when the ANSI form does not name
// this very program: the platform wrote '?' or a look-alike for a character that the code page
// lacks, so its UTF-16 form, read back, differs. Where the UTF-16 form cannot be read, the ANSI
// form stands.
DWORD ReadProgramPath(char* path) {
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  path[MAX_PATH - 1] = '\0';
  if (length == 0) return GetLastError();
  if (length >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  WCHAR wide[MAX_PATH + 1];
  const DWORD wideLength = GetModuleFileNameW(nullptr, wide, MAX_PATH + 1);
  if (wideLength == 0) return ERROR_SUCCESS;
  if (wideLength > MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  WCHAR fromAnsi[MAX_PATH];
  const int converted = MultiByteToWideChar(CP_ACP, 0, path, -1, fromAnsi, MAX_PATH);
  if (converted <= 0 || static_cast<DWORD>(converted - 1) != wideLength) {
    return ERROR_NO_UNICODE_TRANSLATION;
  }
  for (DWORD i = 0; i < wideLength; ++i) {
    if (fromAnsi[i] != wide[i]) return ERROR_NO_UNICODE_TRANSLATION;
  }
  return ERROR_SUCCESS;
}

// ---- The monitor service as the service manager holds it -------------------------------------

enum class Registration {
  None,               // no monitor service (or no service manager to ask)
  Registered,         // registered; which program it runs could not be read
  ThisProgram,        // registered for this very program
  AnotherProgram,     // registered for another program (RegisteredMonitor::ImagePath)
  MarkedForDeletion,  // DeleteService marked it: it goes once stopped and no longer held open
};
struct RegisteredMonitor {
  Registration State = Registration::None;
  std::string ImagePath;  // the program it runs, without quotes, when it could be read
};

// The program a service's image path names: the text within its leading quotes, or all of it.
std::string ProgramOfImagePath(const char* imagePath) {
  std::string path = imagePath != nullptr ? imagePath : "";
  if (!path.empty() && path.front() == '"') {
    const std::size_t close = path.find('"', 1);
    path = path.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return path;
}

// Whether DeleteService has marked the service: a change that changes nothing is refused with
// ERROR_SERVICE_MARKED_FOR_DELETE then. Without the right to change it, it counts as unmarked.
bool IsMarkedForDeletion(SC_HANDLE manager) {
  ScopedServiceHandle service(OpenServiceA(manager, kMonitorServiceName, SERVICE_CHANGE_CONFIG));
  if (!service) return false;
  return ChangeServiceConfigA(service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                              SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr) == 0 &&
         GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE;
}

// Looks at the monitor service; with `programPath`, also whether it runs that program (the
// paths compared ignoring letter case).
RegisteredMonitor LookAtMonitorService(const char* programPath) {
  RegisteredMonitor found;
  ScopedServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return found;
  ScopedServiceHandle service(
      OpenServiceA(manager.get(), kMonitorServiceName, SERVICE_QUERY_CONFIG));
  // A refused open counts as registered: only an existing service can refuse it.
  if (!service) {
    if (GetLastError() == ERROR_ACCESS_DENIED) found.State = Registration::Registered;
    return found;
  }
  found.State = Registration::Registered;
  if (IsMarkedForDeletion(manager.get())) {
    found.State = Registration::MarkedForDeletion;
    return found;
  }
  if (programPath == nullptr) return found;
  DWORD needed = 0;
  QueryServiceConfigA(service.get(), nullptr, 0, &needed);
  if (needed < sizeof(QUERY_SERVICE_CONFIGA) || needed > 64 * 1024) return found;
  std::vector<DWORD> buffer((needed + sizeof(DWORD) - 1) / sizeof(DWORD));
  auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGA>(buffer.data());
  if (!QueryServiceConfigA(service.get(), config, needed, &needed)) return found;
  found.ImagePath = ProgramOfImagePath(config->lpBinaryPathName);
  found.State = lstrcmpiA(found.ImagePath.c_str(), programPath) == 0 ? Registration::ThisProgram
                                                                     : Registration::AnotherProgram;
  return found;
}

// IniPath: the program's directory (its full path cut at the last backslash), a backslash and
// the settings file name. A directory too long for the record leaves IniPath empty, so that no
// settings file is read or written under a cut name; the platform never reports such a path.
void FillIniPath(const char* programPath) {
  std::string directory = programPath != nullptr ? programPath : "";
  CutAtLastOccurrence(directory.data(), "\\", false);
  directory.resize(std::strlen(directory.c_str()));
  ProgramContextRecord& context = ProcessState.ProgramContext;
  const int written = std::snprintf(context.IniPath, sizeof context.IniPath, "%s\\%s",
                                    directory.c_str(), kSettingsFileName);
  if (written < 0 || static_cast<size_t>(written) >= sizeof context.IniPath) {
    context.IniPath[0] = '\0';
  }
}

void WriteRunAsService() {
  WritePrivateProfileStringA(kSettingsSection, kRunAsServiceKey, "Yes",
                             ProcessState.ProgramContext.IniPath);
}

// The event-log source's key name, below HKEY_LOCAL_MACHINE.
struct EventLogKeyName {
  EventLogKeyName() {
    std::snprintf(Text, sizeof Text, "%s%s", kEventLogKeyPrefix, kMonitorServiceName);
  }
  char Text[256];
};

// Writes the two values of the event-log source's key.
LONG WriteEventLogValues(HKEY key, const char* programPath) {
  const LONG file = RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ,
                                   reinterpret_cast<const BYTE*>(programPath),
                                   static_cast<DWORD>(std::strlen(programPath) + 1));
  if (file != ERROR_SUCCESS) return file;
  const DWORD typesSupported = kTypesSupported;
  return RegSetValueExA(key, "TypesSupported", 0, REG_DWORD,
                        reinterpret_cast<const BYTE*>(&typesSupported), sizeof typesSupported);
}

// Registers the event-log source Orvel for the program at programPath: its key with the message
// file and the event types. Answers ERROR_SUCCESS or the registry's error; *createdKey says
// whether this call created the key (then UnregisterEventLogSource takes it away again). A key
// that this call created and could not fill is deleted at once.
LONG RegisterEventLogSource(const char* programPath, bool* createdKey) {
  *createdKey = false;
  const EventLogKeyName name;
  HKEY opened = nullptr;
  DWORD disposition = 0;
  const LONG created =
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, name.Text, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE, nullptr, &opened, &disposition);
  if (created != ERROR_SUCCESS) return created;
  LONG written = ERROR_SUCCESS;
  {
    const ScopedRegKey key(opened);
    written = WriteEventLogValues(key.get(), programPath);
  }
  *createdKey = disposition == REG_CREATED_NEW_KEY;
  if (written != ERROR_SUCCESS && *createdKey) {
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, name.Text);
    *createdKey = false;
  }
  return written;
}

// Takes away the event-log source's key that an installation that failed later had created.
void UnregisterEventLogSource() {
  const EventLogKeyName name;
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, name.Text);
}

// Registers the companion to start in every user's session at logon: value Orvel of the Run key,
// the quoted program path and the companion's argument. Answers ERROR_SUCCESS or the registry's
// error.
LONG RegisterCompanionAtLogon(const char* programPath) {
  // Room for a path of up to MAX_PATH - 1 characters (what GetModuleFileNameA's buffer holds),
  // its two quotes, a blank and the argument with its NUL: the command is never cut.
  char command[MAX_PATH + 2 + sizeof kCompanionArgument];
  std::snprintf(command, sizeof command, "\"%.*s\" %s", MAX_PATH - 1, programPath,
                kCompanionArgument);
  HKEY opened = nullptr;
  const LONG created =
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE, nullptr, &opened, nullptr);
  if (created != ERROR_SUCCESS) return created;
  const ScopedRegKey key(opened);
  return RegSetValueExA(key.get(), kMonitorServiceName, 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(command),
                        static_cast<DWORD>(std::strlen(command) + 1));
}

// Deletes the companion's start at logon. A Run key or value that is not there is the end state
// asked for: ERROR_SUCCESS, as when it was deleted; otherwise the registry's error.
LONG UnregisterCompanionAtLogon() {
  HKEY opened = nullptr;
  const LONG open = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_SET_VALUE, &opened);
  if (open == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (open != ERROR_SUCCESS) return open;
  const ScopedRegKey key(opened);
  const LONG deleted = RegDeleteValueA(key.get(), kMonitorServiceName);
  return deleted == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : deleted;
}

// Whether users who are not administrators may change the program's directory: then answers
// true with the directory and the group that may. A directory whose access list cannot be read
// is not judged (nothing is told).
bool ProgramDirectoryIsExposed(char* directory, std::size_t directorySize, char* group,
                               std::size_t groupSize) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  path[sizeof path - 1] = '\0';
  char* lastBackslash = std::strrchr(path, '\\');
  if (lastBackslash == nullptr) return false;
  // A program in a drive's root: the root itself ("C:\").
  lastBackslash[lastBackslash == path + 2 && path[1] == ':' ? 1 : 0] = '\0';
  std::snprintf(directory, directorySize, "%s", path);
  return FindDirectoryWritersWhoAreNotAdministrators(path, group, groupSize) == ERROR_SUCCESS &&
         group[0] != '\0';
}

// How often a removal looks whether the monitor service has stopped.
constexpr DWORD kStopPollMs = 100;

// Asks a running monitor service to stop for its removal, which leaves the engine as it is, and
// waits for its stop, bounded by ProcessState.RemovalStopWaitMs. A monitor of an earlier
// version, which does not know that control (it stays running), is sent a plain stop: it stops
// the engine too, as it always did. Answers whether the service has stopped; one whose state
// cannot be read counts as stopped (the check after the deletion tells whether it went).
bool StopForRemoval(SC_HANDLE service) {
  const ScopedKernelHandle pause(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  bool asked = false;
  for (DWORD waited = 0;;) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status)) return true;
    if (status.dwCurrentState == SERVICE_STOPPED) return true;
    if (!asked &&
        (status.dwCurrentState == SERVICE_RUNNING || status.dwCurrentState == SERVICE_PAUSED)) {
      asked = true;
      if (ControlService(service, kStopForRemovalControl, &status) &&
          status.dwCurrentState == SERVICE_RUNNING) {
        ControlService(service, SERVICE_CONTROL_STOP, &status);
      }
      continue;
    }
    if (waited >= ProcessState.RemovalStopWaitMs || !pause) return false;
    WaitForSingleObject(pause.get(), kStopPollMs);
    waited += kStopPollMs;
  }
}

// Registers the monitor service, its event-log source and the companion's start at logon, as
// InstallMonitorService does, except that an event-log key this run created stays when a later
// step fails (*eventKeyToUndo is then true): the caller writes its outcome's event while the
// source is still registered, and then takes the key away. Once all is registered, sets the
// service manager's recovery (SetMonitorRecovery): *recovery and *recoveryError tell how that
// went; the installation succeeds without it.
DWORD RegisterMonitor(InstallStep& step, bool* eventKeyToUndo, RecoveryOutcome* recovery,
                      DWORD* recoveryError) {
  step = InstallStep::ProgramPath;
  *eventKeyToUndo = false;
  *recovery = RecoveryOutcome::Unavailable;
  *recoveryError = 0;
  char programPath[MAX_PATH] = {};
  const DWORD path = ReadProgramPath(programPath);
  if (path != ERROR_SUCCESS) return path;
  step = InstallStep::Service;
  ScopedServiceHandle manager(
      OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  if (!manager) return GetLastError();

  char imagePath[MAX_PATH + 2];
  std::snprintf(imagePath, sizeof imagePath, "\"%s\"", programPath);

  // Interactive only where a user can see the service's window: before Windows Vista. From Vista
  // on the flag shows nothing (services have a session of their own), costs a prompt on the
  // user's desktop (Vista, 7) or an error event at every start (8 and later, where interactive
  // services are switched off), and the companion shows the monitor instead.
  const DWORD serviceType = ServicesHaveTheirOwnSession()
                                ? DWORD{SERVICE_WIN32_OWN_PROCESS}
                                : DWORD{SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS};
  // The handle sets the recovery (its restarts need SERVICE_START) and takes the service away
  // again when a later step fails.
  ScopedServiceHandle service(CreateServiceA(
      manager.get(), kMonitorServiceName, kDisplayName,
      DELETE | SERVICE_CHANGE_CONFIG | SERVICE_START, serviceType, SERVICE_AUTO_START,
      SERVICE_ERROR_NORMAL, imagePath, nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) return GetLastError();

  // When a later step fails the installation is reported as failed, so the service must not
  // stay registered: the next start of the program would take it for installed and run as the
  // service. The deletion takes effect when the handle closes.
  bool createdEventKey = false;
  const LONG registered = RegisterEventLogSource(programPath, &createdEventKey);
  if (registered != ERROR_SUCCESS) {
    DeleteService(service.get());
    return static_cast<DWORD>(registered);
  }
  const LONG companion = RegisterCompanionAtLogon(programPath);
  if (companion != ERROR_SUCCESS) {
    step = InstallStep::Companion;
    *eventKeyToUndo = createdEventKey;
    DeleteService(service.get());
    return static_cast<DWORD>(companion);
  }
  *recovery = SetMonitorRecovery(service.get(), recoveryError);
  return ERROR_SUCCESS;
}

// Refuses an installation from a path that cannot be written down as it is.
int RefuseProgramPath(bool unattended, DWORD error) {
  MessageText message;
  if (error == ERROR_FILENAME_EXCED_RANGE) {
    message.Format(kPathTooLong, MAX_PATH - 1, static_cast<unsigned long>(error));
  } else {
    char shown[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, shown, sizeof shown);
    shown[sizeof shown - 1] = '\0';
    message.Format(kPathNotAnsi, shown, static_cast<unsigned long>(error));
  }
  ShowMessage(unattended, message.Text(), MB_ICONERROR);
  return static_cast<int>(error);
}

// Installation: the monitor service and its event source, then the engine to manual start and
// the setting. When the monitor service cannot be installed, the engine and the settings stay
// as they were: an engine switched to manual start with no monitor to start it would not run
// after the next reboot.
int InstallAndReport(bool unattended) {
  InstallStep failedStep = InstallStep::Service;
  RecoveryOutcome recovery = RecoveryOutcome::Unavailable;
  DWORD recoveryError = 0;
  bool eventKeyToUndo = false;
  const DWORD installed = RegisterMonitor(failedStep, &eventKeyToUndo, &recovery, &recoveryError);
  if (installed != ERROR_SUCCESS) {
    if (failedStep == InstallStep::ProgramPath &&
        (installed == ERROR_FILENAME_EXCED_RANGE || installed == ERROR_NO_UNICODE_TRANSLATION)) {
      return RefuseProgramPath(unattended, installed);
    }
    // The outcome's event is written while the event source is still registered, so that the
    // event viewer finds its message file.
    const int exitCode = ShowFailure(
        unattended, failedStep == InstallStep::Companion ? kCompanionNotRegistered : kNotInstalled,
        installed);
    if (eventKeyToUndo) UnregisterEventLogSource();
    return exitCode;
  }
  const DWORD engine = SetEngineStartType(SERVICE_DEMAND_START);
  WriteRunAsService();
  MessageText message;
  message.Append(kInstalled);
  message.AppendOutcome(engine, kEngineManual, kEngineNotManual);
  message.Append(kInstalledAdvice);
  // The service runs without the recovery all the same; a refusal is worth a warning, a system
  // without recovery only the sentence.
  if (recovery == RecoveryOutcome::Unavailable) message.Append(kNoRecoveryOnThisSystem);
  if (recovery == RecoveryOutcome::Failed)
    message.AppendOutcome(recoveryError, "", kRecoveryRefused);
  const bool warned = engine != ERROR_SUCCESS || recovery == RecoveryOutcome::Failed;
  // The installation is done all the same: the warning asks the administrator to tighten the
  // directory, and the exit code stays that of the steps.
  char directory[MAX_PATH] = {};
  char group[32] = {};
  const bool exposed = ProgramDirectoryIsExposed(directory, sizeof directory, group, sizeof group);
  if (exposed) message.Format(kDirectoryExposed, group, directory);
  ShowMessage(unattended, message.Text(),
              !warned && !exposed ? MB_ICONINFORMATION : MB_ICONWARNING);
  return static_cast<int>(engine);
}

// Removal: the monitor service, then the companion's start at logon, the engine back to
// automatic start and the setting. A monitor service that does not exist is the end state asked
// for, so the rest still follows; any other failure leaves everything as it was. A start at
// logon that cannot be deleted is told with a warning: a companion started at logon without the
// service ends at once.
int RemoveAndReport(bool unattended) {
  RemovalPending pending = RemovalPending::None;
  const DWORD removed = RemoveMonitorService(&pending);
  if (removed != ERROR_SUCCESS && removed != ERROR_SERVICE_DOES_NOT_EXIST &&
      pending == RemovalPending::None) {
    return ShowFailure(unattended, kNotRemoved, removed);
  }
  const DWORD companion = static_cast<DWORD>(UnregisterCompanionAtLogon());
  const DWORD engine = SetEngineStartType(SERVICE_AUTO_START);
  WriteRunAsService();
  MessageText message;
  if (pending == RemovalPending::Stop) {
    message.Format(kRemovedWhenStopped,
                   static_cast<unsigned long>(ProcessState.RemovalStopWaitMs / 1000));
  } else if (pending == RemovalPending::LastHandle) {
    message.Append(kRemovedWhenClosed);
  } else {
    message.Append(removed == ERROR_SUCCESS ? kRemoved : kWasNotInstalled);
  }
  message.AppendOutcome(engine, kEngineAutomatic, kEngineNotAutomatic);
  message.AppendOutcome(companion, "", kCompanionNotUnregistered);
  // A service that is only marked goes first: a deployment tool must not take it for removed.
  const DWORD firstFailure = pending != RemovalPending::None ? removed
                             : engine != ERROR_SUCCESS       ? engine
                                                             : companion;
  ShowMessage(unattended, message.Text(),
              firstFailure == ERROR_SUCCESS ? MB_ICONINFORMATION : MB_ICONWARNING);
  return static_cast<int>(firstFailure);
}

// An installation asked for while the monitor service is registered: nothing is changed. For
// this very program that is the end state asked for; for another program it is a refusal
// naming that program; a registration that could not be read is told as refused.
int ReportInstalledAgain(bool unattended, const RegisteredMonitor& registered) {
  if (registered.State == Registration::ThisProgram) {
    ShowMessage(unattended, kAlreadyInstalled, MB_ICONINFORMATION);
    return ERROR_SUCCESS;
  }
  if (registered.State == Registration::AnotherProgram) {
    MessageText message;
    message.Format(kInstalledForAnother, registered.ImagePath.c_str());
    ShowMessage(unattended, message.Text(), MB_ICONERROR);
    return ERROR_SERVICE_EXISTS;
  }
  // Registered, but which program it runs could not be read: without the rights to, or from a
  // path of this program that cannot be written down.
  char programPath[MAX_PATH] = {};
  const DWORD path = ReadProgramPath(programPath);
  if (path == ERROR_FILENAME_EXCED_RANGE || path == ERROR_NO_UNICODE_TRANSLATION) {
    return RefuseProgramPath(unattended, path);
  }
  return ShowFailure(unattended, kNotInstalled, ERROR_ACCESS_DENIED);
}

}  // namespace

int MonitorMain(int argc, char** argv) {
  const CommandLine command = ReadCommandLine(argc, argv);
  if (IsWindows9x()) {
    // Nothing was done: the exit code says so, for a script or a deployment tool that reads it.
    ShowMessage((command.switches & kQuietSwitch) != 0, kPlatformMessage, MB_ICONINFORMATION);
    return ERROR_OLD_WIN_VERSION;
  }
  // A box that nobody can answer would hold the process (and whatever waits for it) for ever.
  const bool unattended = (command.switches & kQuietSwitch) != 0 || NobodySeesWindows();
  if (command.unknown != nullptr) return RefuseArgument(unattended, command.unknown);
  if ((command.switches & kTraySwitch) != 0) return companion::RunCompanion();
  if ((command.switches & kHelpSwitch) != 0) return ShowHelp(unattended);

  FillIniPath(argc > 0 && argv != nullptr ? argv[0] : nullptr);
  ProgramContextRecord& context = ProcessState.ProgramContext;
  GetPrivateProfileStringA(kSettingsSection, kServiceNameKey, kDefaultEngineServiceName,
                           context.EngineServiceName, sizeof context.EngineServiceName,
                           context.IniPath);

  if ((command.switches & kRemoveSwitch) != 0) return RemoveAndReport(unattended);

  const bool quiet = (command.switches & kQuietSwitch) != 0;
  char programPath[MAX_PATH] = {};
  // Only an installation asked for in a script compares paths; the service manager starts the
  // service without arguments.
  const bool comparePaths = quiet && ReadProgramPath(programPath) == ERROR_SUCCESS;
  const RegisteredMonitor registered = LookAtMonitorService(comparePaths ? programPath : nullptr);
  switch (registered.State) {
    case Registration::None: return InstallAndReport(unattended);
    case Registration::MarkedForDeletion:
      // The service manager never starts a service marked for deletion: this run was started by
      // hand, and acting as the service would only fail.
      ShowMessage(unattended, kMarkedForDeletion, MB_ICONERROR);
      return ERROR_SERVICE_MARKED_FOR_DELETE;
    default: break;
  }
  if (!quiet) {
    InstallCrashReporting();
    const ThreadRole role("service dispatcher thread");
    const DWORD dispatched = RunServiceDispatcher();
    if (dispatched == ERROR_SUCCESS) return FinishServiceProcess();
    // Started by hand: the dispatcher's error event is written; the person who started Orvel
    // is told what it is, and a script reads that nothing ran.
    if (dispatched == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT && !unattended) {
      ShowMessage(false, kStartedByHand, MB_ICONINFORMATION);
    }
    return static_cast<int>(dispatched);
  }
  return ReportInstalledAgain(unattended, registered);
}

bool IsMonitorServiceInstalled() {
  ScopedServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return false;
  ScopedServiceHandle service(
      OpenServiceA(manager.get(), kMonitorServiceName, SERVICE_QUERY_CONFIG));
  // Deliberately a refused open counts as installed: only an existing service can refuse it,
  // and a user it refuses must not be led into an installation.
  return static_cast<bool>(service) || GetLastError() == ERROR_ACCESS_DENIED;
}

DWORD InstallMonitorService(InstallStep* failedStep, RecoveryOutcome* recovery,
                            DWORD* recoveryError) {
  InstallStep ignored = InstallStep::Service;
  RecoveryOutcome ignoredOutcome = RecoveryOutcome::Unavailable;
  DWORD ignoredError = 0;
  bool eventKeyToUndo = false;
  const DWORD registered =
      RegisterMonitor(failedStep != nullptr ? *failedStep : ignored, &eventKeyToUndo,
                      recovery != nullptr ? recovery : &ignoredOutcome,
                      recoveryError != nullptr ? recoveryError : &ignoredError);
  if (eventKeyToUndo) UnregisterEventLogSource();
  return registered;
}

DWORD RemoveMonitorService(RemovalPending* pending) {
  RemovalPending ignored = RemovalPending::None;
  RemovalPending& left = pending != nullptr ? *pending : ignored;
  left = RemovalPending::None;
  ScopedServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return GetLastError();
  {
    ScopedServiceHandle service(
        OpenServiceA(manager.get(), kMonitorServiceName,
                     DELETE | SERVICE_QUERY_STATUS | SERVICE_STOP | SERVICE_USER_DEFINED_CONTROL));
    if (!service) return GetLastError();
    const bool stopped = StopForRemoval(service.get());
    if (DeleteService(service.get()) == 0) {
      const DWORD error = GetLastError();
      LogErrorEventAndSetExitCode("Delete Service Failed");
      return error;
    }
    if (!stopped) left = RemovalPending::Stop;
  }
  // Our own handle is closed: the service is gone unless it still runs or another program
  // holds it open.
  ScopedServiceHandle again(OpenServiceA(manager.get(), kMonitorServiceName, SERVICE_QUERY_STATUS));
  if (!again && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
    left = RemovalPending::None;
    return ERROR_SUCCESS;
  }
  if (left == RemovalPending::None) left = RemovalPending::LastHandle;
  return ERROR_SERVICE_MARKED_FOR_DELETE;
}

DWORD SetEngineStartType(DWORD startType) {
  ScopedServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return GetLastError();
  ScopedServiceHandle service(OpenServiceA(
      manager.get(), ProcessState.ProgramContext.EngineServiceName, SERVICE_CHANGE_CONFIG));
  if (!service) return GetLastError();
  if (ChangeServiceConfigA(service.get(), SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 0) {
    return GetLastError();
  }
  return ERROR_SUCCESS;
}
