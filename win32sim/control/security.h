// Test controls of the simulated security: who calls. Each thread acts as an identity - a
// process of a session, running as a user account - which the token calls, the pipe calls and
// the named objects see; by default the program's own, or the one a test sets for a scope.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "win32sim/win32sim.h"

namespace sim {

/// Who calls: the process and its session, and the account its token holds.
struct Identity {
  DWORD processId = 0;  ///< what GetCurrentProcessId answers
  DWORD sessionId = 0;  ///< what ProcessIdToSessionId answers for that process
  std::string domain;   ///< the account's domain ("NT AUTHORITY" for LocalSystem)
  std::string user;     ///< the account's name
  std::string sid;      ///< the account's SID in string form ("S-1-5-18")
  /// The token holds BUILTIN\Administrators, enabled (an elevated administrator, or
  /// LocalSystem); false for a user who is not an administrator (or a filtered token).
  bool administrator = false;
  /// A network logon: the token holds NETWORK (S-1-5-2) instead of INTERACTIVE (S-1-5-4).
  bool network = false;
  /// The process runs on another computer: it reaches named pipes over the network (and is a
  /// network logon there).
  bool remote = false;
  /// Further groups of the token, enabled, by SID in string form (an account in many domain
  /// groups).
  std::vector<std::string> groups;
  /// An administrator's filtered token (an administrator who is not elevated): Administrators
  /// (S-1-5-32-544) is held only for denial (SE_GROUP_USE_FOR_DENY_ONLY, not enabled), so deny
  /// entries for it apply and allow entries do not; CheckTokenMembership answers false and
  /// TokenElevation 0. Meant with `administrator` false.
  bool filteredAdministrator = false;
};

/// NT AUTHORITY\SYSTEM in session 0, as the service manager runs a service: in Administrators,
/// neither interactive nor a network logon.
Identity LocalSystem(DWORD processId);
/// A user of this computer, logged on interactively in `sessionId` (MACHINE\name, a SID of the
/// machine's own domain that stays the same for the name while the machine runs), in
/// Administrators or not.
Identity InteractiveUser(const std::string& name, DWORD processId, DWORD sessionId,
                         bool administrator);
/// An administrator of this computer logged on interactively in `sessionId` whose process runs
/// with the filtered token (not elevated): InteractiveUser(name, ..., false) with
/// filteredAdministrator set.
Identity FilteredAdministrator(const std::string& name, DWORD processId, DWORD sessionId);

/// The program's own identity (process 0x100): LocalSystem in session 0 when the service
/// manager started it (sim::SetStartedByScm), otherwise MACHINE\Administrator logged on
/// interactively, an administrator; in either case in the session of sim::SetSessionId.
Identity ProgramIdentity();
/// Gives the program the account of `identity` (its process id is kept; its session becomes
/// the program's session, as sim::SetSessionId sets it). Reset goes back to the default.
void SetProgramIdentity(const Identity& identity);

/// For the life of this object the calling thread acts as `identity`: another process of the
/// machine (GetCurrentProcessId, ProcessIdToSessionId, OpenProcessToken, the checks of what it
/// opens, the client or server a pipe sees). Nests; the thread's impersonation is set aside
/// meanwhile. Threads keep their own: a thread started by code under test acts as the program
/// unless it makes an ActAs of its own.
class ActAs {
 public:
  explicit ActAs(const Identity& identity);
  ~ActAs();
  ActAs(const ActAs&) = delete;
  ActAs& operator=(const ActAs&) = delete;

 private:
  const Identity* previous_;
  std::shared_ptr<const void> previousImpersonation_;
  Identity identity_;
};

/// The security of a file or directory on drive C: (path in any letter case), given in string
/// form as ConvertStringSecurityDescriptorToSecurityDescriptorA reads it; GetNamedSecurityInfoA
/// answers it. Without it a file has "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)". false (nothing
/// changed) for a string that is not read.
bool SetPathSecurity(const std::string& windowsPath, const std::string& sddl);

// --- Faults and delays of the security calls, for the code that must survive them ----------

/// While not 0, RevertToSelf fails with this error and the thread keeps the identity it
/// impersonates. 0 (the default, and after a reset): it succeeds.
void SetRevertToSelfFails(DWORD error);
/// While held, LookupAccountSidA waits before it answers, as it does on a machine whose domain
/// controller does not answer; releasing (false, or a reset) lets every waiting call go on.
void HoldAccountLookups(bool hold);
/// How many calls of LookupAccountSidA wait because lookups are held.
int HeldAccountLookups();

/// Blocks of the local heap (LocalAlloc, and what the security calls hand out for LocalFree)
/// that are not released yet.
int LocalBlocks();

}  // namespace sim
