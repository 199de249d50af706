// The companion pipe \\.\pipe\Orvel, served on a thread of the monitor's own: one instance
// always listening, each client's reads and writes overlapped, so that a client that sends
// nothing or reads nothing never holds up the thread, the other clients or the window.
#pragma once

#include <cstddef>
#include <thread>

#include "monitor/companion_hub.h"
#include "win32/handles.h"
#include "win32/win32.h"

/// The access list of the pipe: network logons denied (an administrator's network logon is in
/// Administrators too), LocalSystem and Administrators read and write, interactive users read
/// only (no write right at all: any of them would include adding pipe instances).
inline constexpr char kCompanionPipeSddl[] = "D:P(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)(A;;FR;;;IU)";

/// Most connections the pipe thread holds at once: the clients the hub admits and a few more that
/// are being told that they are over a limit. A connection beyond these is closed at once,
/// without a word.
inline constexpr std::size_t kMaxPipeConnections = companion::kMaxClients + 8;

/// What the pipe thread tells the monitor window, posted as WM_COMPANION_PIPE with one of these
/// in wParam and the platform's error code in lParam. Each is posted once per streak: not again
/// until the pipe has been served in between (or, for PipeFailed, the error has changed).
enum CompanionPipeNotice : WPARAM {
  /// The first instance was refused: another process holds a pipe of that name.
  kPipeImpostor = 1,
  /// The pipe could not be created for another reason (the error in lParam).
  kPipeFailed = 2,
  /// After an impostor or a failure, the pipe is served again.
  kPipeServed = 3,
};

/// Serves the companion pipe for one monitor window. The window creates it in its set-up, calls
/// Retry from its 5-second poll, and Stop before it goes; the thread posts WM_COMPANION_COMMAND
/// (the command in wParam, the client's ticket in lParam) for each command it hands over through
/// the hub, and WM_COMPANION_PIPE for the notices above. All calls are the window thread's; none
/// of them waits for a client.
class CompanionPipe {
 public:
  CompanionPipe(companion::Hub& hub, HWND window);
  ~CompanionPipe();
  CompanionPipe(const CompanionPipe&) = delete;
  CompanionPipe& operator=(const CompanionPipe&) = delete;

  /// Starts the thread, which creates the first instance at once. False, with the platform's
  /// error as the last error, when the thread or its events could not be made.
  bool Start();
  /// Wakes the thread to try again to create the pipe when it has none listening (a refused
  /// first instance, or a failed creation). Returns at once.
  void Retry();
  /// Tells every client BYE ending after what was ready for it, closes every connection (within a
  /// bound, for clients that do not read) and ends the thread. Idempotent.
  void Stop();

 private:
  void Run();

  companion::Hub& Hub;
  HWND Window;
  ScopedKernelHandle Quit;   ///< manual reset: set once, ends the thread
  ScopedKernelHandle Wake;   ///< auto reset: the hub has something for a client
  ScopedKernelHandle Again;  ///< auto reset: the window's poll, try to listen again
  std::thread Thread;
};
