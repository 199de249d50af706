// The companion process: one per session, its connection thread and its window thread.
#include "monitor/companion/process.h"

#include <exception>
#include <string>

#include "monitor/companion/connection.h"
#include "monitor/companion/link.h"
#include "monitor/companion/model.h"
#include "monitor/companion/window.h"
#include "monitor/common/own_session.h"
#include "monitor/protocol/names.h"
#include "win32/handles.h"
#include "win32/win32.h"

namespace companion {

namespace {

/// How long a companion that may command waits for the one it replaces to end.
constexpr DWORD kReplaceTimeoutMs = 10000;

/// What a companion that may command, of another account (a standard user's "Run as
/// administrator..." with an administrator's credentials), needs of the session's objects to take
/// the place of this one, and nothing more: to wait for and release the mutex, and to signal the
/// replace event. Every other account, standard users among them, gets nothing; Administrators
/// held only for denial (a filtered token) is no administrator here.
constexpr char kMutexAdminRights[] = "0x100001";  // SYNCHRONIZE | MUTEX_MODIFY_STATE
constexpr char kReplaceAdminRights[] = "0x2";     // EVENT_MODIFY_STATE

/// The security of one of the session's objects: full control to this process's account and to
/// LocalSystem, `adminRights` to Administrators. Holds no descriptor where it cannot be made
/// (Windows NT 4.0 cannot read the text form; there every companion runs as the one user of the
/// one session anyway): the object then takes the default of the process's token.
class SessionObjectSecurity {
 public:
  explicit SessionObjectSecurity(const char* adminRights) {
    const HMODULE advapi = GetModuleHandleA("advapi32.dll");
    if (advapi == nullptr) return;
    using ToDescriptor = BOOL(WINAPI*)(LPCSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
    using SidToText = BOOL(WINAPI*)(PSID, LPSTR*);
    const auto toDescriptor = reinterpret_cast<ToDescriptor>(reinterpret_cast<void (*)()>(
        GetProcAddress(advapi, "ConvertStringSecurityDescriptorToSecurityDescriptorA")));
    const auto toText = reinterpret_cast<SidToText>(
        reinterpret_cast<void (*)()>(GetProcAddress(advapi, "ConvertSidToStringSidA")));
    if (toDescriptor == nullptr || toText == nullptr) return;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    const ScopedToken held(token);
    // A TOKEN_USER record with its SID: far less than this.
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD needed = 0;
    if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed)) return;
    LPSTR user = nullptr;
    if (!toText(reinterpret_cast<const TOKEN_USER*>(buffer)->User.Sid, &user)) return;
    const ScopedLocalText heldUser(user);
    const std::string sddl =
        std::string("D:P(A;;GA;;;") + user + ")(A;;GA;;;SY)(A;;" + adminRights + ";;;BA)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!toDescriptor(sddl.c_str(), 1 /* SDDL_REVISION_1 */, &descriptor, nullptr)) return;
    Descriptor.reset(descriptor);
    Attributes.nLength = sizeof Attributes;
    Attributes.lpSecurityDescriptor = Descriptor.get();
    Attributes.bInheritHandle = FALSE;
  }
  SessionObjectSecurity(const SessionObjectSecurity&) = delete;
  SessionObjectSecurity& operator=(const SessionObjectSecurity&) = delete;

  /// The attributes to create the object with; null where no descriptor could be made.
  SECURITY_ATTRIBUTES* Get() { return Descriptor ? &Attributes : nullptr; }

 private:
  ScopedLocalDescriptor Descriptor;
  SECURITY_ATTRIBUTES Attributes{};
};

/// The names of the session's companion objects, in the session's own namespace.
struct SessionNames {
  const char* Instance = "Local\\Orvel.Companion";
  const char* Replace = "Local\\Orvel.Companion.Replace";
};

/// This session's one companion: holds the session's mutex for the companion's life.
class SessionClaim {
 public:
  /// Claims the session. When a companion runs already, this one takes its place only when it
  /// may command and the running one may not (it has not given up its replace event): it
  /// signals that event and waits, bounded, for the mutex. While the monitor service is stopped
  /// its pipe tells nobody whether they may command; then a companion that may start the service
  /// counts as one that may command. `replaceName` is what the claimed companion's connection
  /// should watch (null for a companion that commands).
  bool Claim(const SessionNames& names, const char*& replaceName) {
    SessionObjectSecurity security(kMutexAdminRights);
    Mutex.reset(CreateMutexA(security.Get(), TRUE, names.Instance));
    const DWORD error = GetLastError();
    if (Mutex && error != ERROR_ALREADY_EXISTS) {
      Owned = true;
      replaceName = names.Replace;
      return true;
    }
    // One runs already. Another user's ("access denied": creating asks for every right) grants
    // administrators only what taking its place needs.
    if (!Mutex && error == ERROR_ACCESS_DENIED) {
      Mutex.reset(OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, names.Instance));
    }
    if (!Mutex) return false;
    PipeLook look = LookAtMonitor();
    look.Pipe.reset();
    const bool mayCommand = look.Found == Reach::Connected
                                ? look.MayCommand
                                : look.Found == Reach::ServiceStopped && MayStartMonitorService();
    if (!mayCommand) return false;
    const ScopedKernelHandle replace(OpenEventA(EVENT_MODIFY_STATE, FALSE, names.Replace));
    if (!replace || !SetEvent(replace.get())) return false;
    const DWORD waited = WaitForSingleObject(Mutex.get(), kReplaceTimeoutMs);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return false;
    Owned = true;
    replaceName = nullptr;
    return true;
  }
  ~SessionClaim() {
    if (Owned) ReleaseMutex(Mutex.get());
  }

 private:
  ScopedKernelHandle Mutex;
  bool Owned = false;
};

}  // namespace

int RunCompanion() {
  // Windows NT 4.0 has one session, where the monitor service (interactive there) shows its own
  // window and tray icon, and the monitor serves no pipe there: a companion has nothing to add.
  if (NtMajorVersion() < 5) return 0;
  SessionClaim claim;
  const char* replaceName = nullptr;
  if (!claim.Claim(SessionNames(), replaceName)) return 0;
  try {
    CompanionLink link;
    CompanionModel model(OwnSessionId().value_or(0), kLogLineLimit);
    SessionObjectSecurity replaceSecurity(kReplaceAdminRights);
    CompanionConnection connection(link, replaceName, replaceSecurity.Get());
    RunCompanionWindows(model, link);
  } catch (const std::exception&) {
    // Without its window or its events the companion cannot show anything; it ends, and the
    // monitor service goes on as before.
    return 1;
  }
  return 0;
}

}  // namespace companion
