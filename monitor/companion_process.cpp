// The companion process: one per session, its connection thread and its window thread.
#include "monitor/companion_process.h"

#include <exception>

#include "monitor/companion_connection.h"
#include "monitor/companion_link.h"
#include "monitor/companion_model.h"
#include "monitor/companion_wnd.h"
#include "monitor/own_session.h"
#include "monitor/pane_wnd.h"
#include "win32/handles.h"
#include "win32/win32.h"

namespace companion {

namespace {

/// How long a companion that may command waits for the one it replaces to end.
constexpr DWORD kReplaceTimeoutMs = 10000;

/// The names of the session's companion objects, in the session's own namespace (Windows 2000
/// and later; a companion ends on Windows NT 4.0 before it names anything).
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
    Mutex.reset(CreateMutexA(nullptr, TRUE, names.Instance));
    const DWORD error = GetLastError();
    if (Mutex && error != ERROR_ALREADY_EXISTS) {
      Owned = true;
      replaceName = names.Replace;
      return true;
    }
    // One runs already ("access denied": it runs as another user of this session).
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
    CompanionConnection connection(link, replaceName);
    RunCompanionWindows(model, link);
  } catch (const std::exception&) {
    // Without its window or its events the companion cannot show anything; it ends, and the
    // monitor service goes on as before.
    return 1;
  }
  return 0;
}

}  // namespace companion
