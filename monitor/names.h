// The names that the monitor's files and the engine stand-in share, each spelled once: the
// monitor's service, the settings file with its section and keys, the engine's service and event,
// and the tray icon's tooltips.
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
