// The names that the monitor's files and the engine stand-in share, each spelled once: the
// monitor's service, the settings file with its section and keys, the engine's service and event,
// the tray icon's tooltips, the Exit question and the length of the log that both windows keep.
#pragma once

/// The monitor's service name; also the source of its events in the Application log.
inline constexpr char kMonitorServiceName[] = "Orvel";

/// The settings file, in the program's directory.
inline constexpr char kSettingsFileName[] = "castwick.ini";
/// The settings file's one section.
inline constexpr char kSettingsSection[] = "Service";
/// Key of the section: the engine's service name.
inline constexpr char kServiceNameKey[] = "ServiceName";
/// Key of the section: whether the monitor starts and restarts the engine ("Yes").
inline constexpr char kRunAsServiceKey[] = "RunAsService";

/// Key of the section: what the monitor's last crash was ("pipe thread: exception 0xC0000005 at
/// 0x0040123A"), written as the crashed process ends and taken away by the next start.
inline constexpr char kLastFailureKey[] = "LastFailure";

/// The engine's service name when the settings file names none; the engine stand-in registers
/// under it unless told another.
inline constexpr char kDefaultEngineServiceName[] = "Castwick";
/// The event that the engine holds exactly while it runs.
inline constexpr char kEngineRunningEventName[] = "CASTWICK RUNNING";
/// The same event named in the global namespace, where the names of a service are, whatever the
/// session of the one who looks (Windows 2000 and later; Windows NT 4.0 refuses the backslash
/// and has one namespace).
inline constexpr char kEngineRunningEventGlobalName[] = "Global\\CASTWICK RUNNING";

/// The tray icon's tooltip: the engine's state when the icon was added.
inline constexpr char kTrayTipRunning[] = "Castwick - running";
inline constexpr char kTrayTipNotRunning[] = "Castwick - not running";

/// The question that the monitor's Exit and the companion's Exit ask before they stop the
/// engine and the monitor service, and the caption of its box.
inline constexpr char kExitQuestionCaption[] = "Castwick Launcher and Service Monitor";
inline constexpr char kExitQuestion[] =
    "Stop the Castwick engine and the monitor service?\r\n\r\nThis stops Castwick for every user "
    "of this computer until the monitor service is started again.";

/// The monitor's log list, and the companion's copy of it, keep at most this many lines: adding
/// one more removes the oldest.
inline constexpr int kLogLineLimit = 10000;
