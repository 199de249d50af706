// Orvel's entry: the role the program plays, installation and removal of the monitor service,
// and the engine service's start type.
#pragma once

#include "monitor/install/recovery.h"
#include "win32/win32.h"

/// The program: installs (no argument), removes ("-u"), runs the companion in a user's session
/// ("-tray", whatever else is given), shows its usage ("/?", "-?", "/h", "-h", "/help", "-help"
/// or "--help"; exit code 0, nothing else done) or runs the monitor service; "-q" tells
/// the outcome in an event of the Application log instead of a message box, as happens too when
/// nobody can see the process's windows (the usage is then not shown). Arguments match in any
/// letter case and any order; an unknown one is refused with the usage and
/// ERROR_INVALID_PARAMETER (87), nothing done. A start by hand while the service is registered
/// tells, in a box, how the service is started and removed, and ends with the dispatcher's
/// error ERROR_FAILED_SERVICE_CONTROLLER_CONNECT (1063). argv[0] is the program's full path as
/// the platform reports it. Returns the exit code: 0 when installation or removal did all it
/// was asked, otherwise the Win32 error code of the step that failed; on the service path, what
/// FinishServiceProcess answers.
int MonitorMain(int argc, char** argv);

/// True when a service named Orvel exists: it can be opened for SERVICE_QUERY_CONFIG through a
/// manager opened for SC_MANAGER_CONNECT alone, or opening it is refused (which only an existing
/// service can answer). A user without administrator rights finds it too.
bool IsMonitorServiceInstalled();

/// The steps of an installation, in their order.
enum class InstallStep {
  ProgramPath,  ///< the program's own path: cut by the platform, or not in the ANSI code page
  Service,      ///< the service itself and its event-log source
  Companion,    ///< the companion's start at logon (value Orvel of the Run key)
};
/// Registers the monitor service, its event-log source and the companion's start at logon for
/// the program's own path. A path that the platform cut (ERROR_FILENAME_EXCED_RANGE) or that the
/// ANSI code page cannot write (ERROR_NO_UNICODE_TRANSLATION) registers nothing.
/// Answers ERROR_SUCCESS, or the error of the step that failed (named in *failedStep when it
/// is not null); then nothing stays registered: what earlier steps registered is taken away
/// again (the service deleted, an event-log key this run created deleted). Once all is
/// registered, sets the service manager's recovery (SetMonitorRecovery), whose outcome and error
/// go to *recovery and *recoveryError when they are not null: the installation succeeds without
/// it.
DWORD InstallMonitorService(InstallStep* failedStep = nullptr, RecoveryOutcome* recovery = nullptr,
                            DWORD* recoveryError = nullptr);
/// What keeps a monitor service that DeleteService has marked.
enum class RemovalPending {
  None,        ///< nothing: it is gone (or was never there, or the deletion failed)
  Stop,        ///< it did not stop in time: it goes when it stops
  LastHandle,  ///< another program holds it open: it goes when the last handle closes
};
/// Deletes the monitor service. A running one is first asked to stop for its removal (the
/// engine is left as it is) and waited for, bounded by ProcessState.RemovalStopWaitMs. Answers
/// ERROR_SUCCESS when it is gone, ERROR_SERVICE_DOES_NOT_EXIST when there was none,
/// ERROR_SERVICE_MARKED_FOR_DELETE when it is only marked (*pending says why), or the error of
/// the step that failed.
DWORD RemoveMonitorService(RemovalPending* pending = nullptr);
/// Sets the start type of the engine service named in ProgramContext. Answers ERROR_SUCCESS or
/// the error of the step that failed (no manager, no such service, change refused).
DWORD SetEngineStartType(DWORD startType);
