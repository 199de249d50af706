// Test controls of the simulated security - who calls - and its state at a fresh boot.
#include "win32sim/kernel_side.h"

namespace sim::detail {

void ResetSecurity(KernelSide& kernel) {
  const DWORD nextRid = kernel.security.nextRid;
  const auto rids = kernel.security.userRids;
  const auto accounts = kernel.security.accounts;
  const int lookupsWaiting = kernel.security.lookupsWaiting;
  kernel.security = SecurityState{};
  // Calls still waiting for a held lookup go on now and count themselves out.
  kernel.security.lookupsWaiting = lookupsWaiting;
  // Accounts outlive a reboot, as on a real machine: a name keeps its SID.
  kernel.security.nextRid = nextRid;
  kernel.security.userRids = rids;
  kernel.security.accounts = accounts;
}

}  // namespace sim::detail

namespace sim {

using namespace detail;

Identity LocalSystem(DWORD processId) {
  Identity identity;
  identity.processId = processId;
  identity.sessionId = 0;
  identity.domain = "NT AUTHORITY";
  identity.user = "SYSTEM";
  identity.sid = kLocalSystemSidText;
  identity.administrator = true;
  return identity;
}

Identity InteractiveUser(const std::string& name, DWORD processId, DWORD sessionId,
                         bool administrator) {
  Identity identity = MachineAccount(*LockKernel(), name, administrator);
  identity.processId = processId;
  identity.sessionId = sessionId;
  return identity;
}

Identity FilteredAdministrator(const std::string& name, DWORD processId, DWORD sessionId) {
  Identity identity = InteractiveUser(name, processId, sessionId, false);
  identity.filteredAdministrator = true;
  return identity;
}

Identity ProgramIdentity() { return ProgramIdentityLocked(*LockKernel()); }

void SetProgramIdentity(const Identity& identity) {
  Locked<KernelSide> kernel = LockKernel();
  kernel->security.programAccountSet = true;
  kernel->security.programAccount = identity;
  kernel->security.accounts[identity.sid] = {identity.domain, identity.user};
  kernel->processes.sessionId = identity.sessionId;
}

ActAs::ActAs(const Identity& identity)
    : previous_(nullptr), previousImpersonation_(ImpersonatedToken()), identity_(identity) {
  {
    Locked<KernelSide> kernel = LockKernel();
    kernel->security.accounts[identity.sid] = {identity.domain, identity.user};
    kernel->security.sessionsOfProcesses[identity.processId] = identity.sessionId;
  }
  previous_ = SwapActingIdentity(&identity_);
  ImpersonateToken(nullptr);
}

ActAs::~ActAs() {
  SwapActingIdentity(previous_);
  ImpersonateToken(std::static_pointer_cast<const TokenData>(previousImpersonation_));
}

bool SetPathSecurity(const std::string& windowsPath, const std::string& sddl) {
  SecurityDescriptor descriptor;
  if (!ParseSddl(sddl, &descriptor)) return false;
  std::string path = windowsPath;
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  LockKernel()->security.fileSecurity[Lower(path)] = descriptor;
  return true;
}

void SetRevertToSelfFails(DWORD error) { LockKernel()->security.revertToSelfError = error; }

void HoldAccountLookups(bool hold) {
  Locked<KernelSide> kernel = LockKernel();
  kernel->security.lookupsHeld = hold;
  kernel.Changed();
}

int HeldAccountLookups() { return LockKernel()->security.lookupsWaiting; }

int LocalBlocks() { return static_cast<int>(LockKernel()->processes.localBlocks.size()); }

}  // namespace sim
