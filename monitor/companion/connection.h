// The companion's connection to the monitor service, on a thread of its own: it looks at the
// service through the service manager, opens the pipe \\.\pipe\Orvel, checks that the pipe's
// server is the monitor service before it believes a byte, reads the protocol's lines and sends
// the commands the window thread asks for. The window thread never waits on the pipe.
#pragma once

#include <optional>
#include <string>

#include "monitor/companion/link.h"
#include "monitor/companion/model.h"
#include "win32/handles.h"
#include "win32/threads.h"
#include "win32/win32.h"

namespace companion {

/// An open, checked pipe to the monitor service, or why there is none.
struct PipeLook {
  Reach Found = Reach::NotReachable;
  /// The pipe (overlapped), when Found is Connected.
  ScopedKernelHandle Pipe;
  /// Opened for reading and writing: the companion may command.
  bool MayCommand = false;
};

/// One look: asks the service manager about the monitor service (a manager handle for this look
/// only, with the least rights), and, when the service runs, opens the pipe for reading and
/// writing (for reading only after error 5), identification-only, and checks its server: from
/// Windows Vista on the pipe's server process must be the one the service manager names; before,
/// the pipe's owner must be LocalSystem. A server that is not the monitor service is Impostor.
PipeLook LookAtMonitor();

/// Starts the monitor service (a service handle with SERVICE_START only). Answers
/// ERROR_SUCCESS or the error.
DWORD StartMonitorService();

/// Whether the caller may start the monitor service: it can be opened for SERVICE_START (the
/// handle is closed at once, nothing is started).
bool MayStartMonitorService();

/// The connection thread. It looks at once, then whenever the window thread asks (the window's
/// 5-second timer while not connected); reports every look, message and loss through the link.
/// It ends on the link's end request, when the monitor service has been removed or says that it
/// is being removed (BYE removed), or when `replaceEvent` (may be null) is signalled while the
/// companion is not known to command. After BYE removed the pipe stays open until the
/// connection is destroyed, as the companion's last act: the service waits for that close.
class CompanionConnection {
 public:
  /// Starts the thread. `replaceName`: the session's event that a companion that may command
  /// signals to take this one's place; made here, and given up once this companion turns out to
  /// command (then a second companion that may command ends at once). Null: none.
  /// `replaceSecurity`: the event's security (null: the default of the process's token).
  CompanionConnection(CompanionLink& link, const char* replaceName,
                      SECURITY_ATTRIBUTES* replaceSecurity = nullptr);
  /// Asks the thread to end and waits for it.
  ~CompanionConnection();
  CompanionConnection(const CompanionConnection&) = delete;
  CompanionConnection& operator=(const CompanionConnection&) = delete;

 private:
  void Run();
  /// Reads and writes on a connected pipe until it ends; answers why, for the operator, or
  /// nothing when the end was asked for or the companion was replaced. Sets NoRoom when the
  /// server's BYE said that it had no room for this client.
  std::optional<std::string> Converse(HANDLE pipe, bool mayCommand);
  /// Sends one command line; false when it could not be written.
  bool Send(HANDLE pipe, Command command);
  /// True when the replace event is signalled and this companion does not command.
  bool Replaced() const;
  void RunRequestsWhileDisconnected(bool& look);

  CompanionLink& Link;
  ScopedKernelHandle ReplaceSignal;
  /// Set by Converse when the service said BYE removed.
  bool ServiceRemoving = false;
  /// The pipe of a service that is being removed, held until the destructor (see above).
  ScopedKernelHandle HeldPipe;
  std::optional<bool> MayCommand;
  /// The last connection ended with BYE "clients" or "session".
  bool NoRoom = false;
  platform::Thread Thread;
};

}  // namespace companion
