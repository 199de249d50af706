// Orvel's entry: the process-wide settings, installation and removal of the monitor
// service, and the engine service's start type.
#pragma once

#include "win32/win32.h"

/// Room for any module path the platform can report (MAX_PATH - 1 characters) with
/// "\\castwick.ini" after its directory, so the settings path can never overflow.
constexpr size_t kIniPathSize = MAX_PATH + 16;
/// Room for the engine's service name as the settings file gives it: 49 characters and the
/// terminator (a longer name is cut).
constexpr size_t kEngineServiceNameSize = 50;

/// Process-wide settings, filled once by MonitorMain before any other thread exists and
/// only read afterwards.
struct ProgramContextRecord {
  char IniPath[kIniPathSize];                       ///< program directory + "\\castwick.ini"
  char EngineServiceName[kEngineServiceNameSize];   ///< [Service] ServiceName, default "Castwick"
};
extern ProgramContextRecord ProgramContext;

/// The program: installs, removes (argv[1] "-u", any case) or runs the monitor service.
/// argv[0] is the program's full path as the platform reports it. Returns the exit code: 0 when
/// installation or removal did all it was asked, otherwise the Win32 error code of the step that
/// failed; on the service path, what FinishServiceProcess answers.
int MonitorMain(int argc, char** argv);

/// True when a service named Orvel can be opened.
bool IsMonitorServiceInstalled();
/// Registers the monitor service and its event-log source. Answers ERROR_SUCCESS, or the error
/// of the step that failed; then nothing stays registered (a service that was created before
/// its event source failed is deleted again).
DWORD InstallMonitorService();
/// Deletes the monitor service. Answers ERROR_SUCCESS when it was deleted,
/// ERROR_SERVICE_DOES_NOT_EXIST when there was none, or the error of the step that failed.
DWORD RemoveMonitorService();
/// Sets the start type of the engine service named in ProgramContext. Answers ERROR_SUCCESS or
/// the error of the step that failed (no manager, no such service, change refused).
DWORD SetEngineStartType(DWORD startType);
