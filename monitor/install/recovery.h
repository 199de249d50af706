// The service manager's recovery for the monitor service: what it does when the monitor's process
// ends by a failure.
#pragma once

#include "win32/win32.h"

/// The delays of the recovery's restarts, in milliseconds: after the first failure, the second,
/// and every further one.
inline constexpr DWORD kRecoveryRestartDelaysMs[] = {0, 5000, 60000};
/// Seconds without a failure after which the service manager counts failures from the first
/// again: one day.
inline constexpr DWORD kRecoveryResetPeriodSeconds = 24 * 60 * 60;

/// What setting the recovery came to.
enum class RecoveryOutcome {
  Set,          ///< the restarts are set (and where the system has it, the flag below)
  Unavailable,  ///< the system has no recovery (before Windows 2000): nothing was set
  Failed,       ///< the system refused it: nothing was set (the error is answered)
};

/// Sets the recovery of `service` (opened with SERVICE_CHANGE_CONFIG and SERVICE_START): restart
/// at once, then after 5 s, then after 60 s, the count of failures reset after a day. From
/// Windows Vista on a stop reported with an error exit code counts as a failure too; an older
/// system that refuses that flag keeps the restarts. ChangeServiceConfig2A is looked up at run
/// time (Windows 2000 and later). *error is the system's error for Failed, else 0.
RecoveryOutcome SetMonitorRecovery(SC_HANDLE service, DWORD* error);
