// Setting the monitor service's recovery through ChangeServiceConfig2A, which Windows NT 4.0
// lacks: it is looked up in advapi32.dll at run time.
#include "monitor/install/recovery.h"

#include <iterator>

namespace {

using ChangeServiceConfig2Function = BOOL(WINAPI*)(SC_HANDLE, DWORD, LPVOID);

// The level that makes a stop with an error exit code a failure (Windows Vista and later), and
// its record: one BOOL.
constexpr DWORD kFailureActionsFlagLevel = 4;
struct FailureActionsFlag {
  BOOL onNonCrashFailures;
};

/// ChangeServiceConfig2A (Windows 2000 and later), or null where the system lacks it.
ChangeServiceConfig2Function FindChangeServiceConfig2() {
  const HMODULE advapi = GetModuleHandleA("advapi32.dll");
  if (advapi == nullptr) return nullptr;
  return reinterpret_cast<ChangeServiceConfig2Function>(
      reinterpret_cast<void (*)()>(GetProcAddress(advapi, "ChangeServiceConfig2A")));
}

}  // namespace

RecoveryOutcome SetMonitorRecovery(SC_HANDLE service, DWORD* error) {
  *error = 0;
  const ChangeServiceConfig2Function change = FindChangeServiceConfig2();
  if (change == nullptr) return RecoveryOutcome::Unavailable;

  SC_ACTION actions[std::size(kRecoveryRestartDelaysMs)] = {};
  for (std::size_t i = 0; i < std::size(actions); ++i) {
    actions[i].Type = SC_ACTION_RESTART;
    actions[i].Delay = kRecoveryRestartDelaysMs[i];
  }
  SERVICE_FAILURE_ACTIONSA failureActions = {};
  failureActions.dwResetPeriod = kRecoveryResetPeriodSeconds;
  failureActions.cActions = static_cast<DWORD>(std::size(actions));
  failureActions.lpsaActions = actions;
  if (change(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failureActions) == 0) {
    *error = GetLastError();
    return RecoveryOutcome::Failed;
  }
  // Before Windows Vista the level is unknown (ERROR_INVALID_LEVEL): there only a process that
  // ends without reporting its stop is a failure, which is what a crash of the monitor does.
  FailureActionsFlag flag = {TRUE};
  change(service, kFailureActionsFlagLevel, &flag);
  return RecoveryOutcome::Set;
}
