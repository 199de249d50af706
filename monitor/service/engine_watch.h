// Learning of the engine's end when it happens: a thread of its own waits on the engine
// service's process and posts a message to the monitor window when that process ends, so that
// the window can check the engine at once instead of at its next poll.
#pragma once

#include <mutex>

#include "win32/handles.h"
#include "win32/threads.h"
#include "win32/win32.h"

/// The process id of the engine service as the service manager reports it, or 0 when there is
/// none to be had: the manager or the service cannot be opened or queried, the service is
/// stopped, or the platform gives no id. Opens and closes its handles within the call.
DWORD EngineProcessId();

/// Watches one engine process at a time from a thread of its own. When the watched process
/// ends, the thread posts `message` to `window` with the process id in wParam (lParam 0) and
/// then waits for the next process to watch. Everything but the thread's own loop runs on the
/// window's thread.
///
/// The process is opened with SYNCHRONIZE only: waiting is all the monitor does with it. The
/// thread waits on its process and on two events of its own, one that hands it a new process
/// and one that ends it, so it never needs a time-out and ends at once when asked.
class EngineWatch {
 public:
  EngineWatch(HWND window, UINT message);
  /// Ends the thread and closes every handle (Stop).
  ~EngineWatch();
  EngineWatch(const EngineWatch&) = delete;
  EngineWatch& operator=(const EngineWatch&) = delete;

  /// Creates the events and starts the thread; false (and the watch stays off) when any of it
  /// fails. Then only the 5-second poll notices the engine's end.
  bool Start();
  /// Watches process `processId` from now on instead of the one watched so far. Does nothing
  /// for 0, for the process watched now and for the one whose end was last reported (the
  /// service manager may still report a process that has ended). Answers whether the process is
  /// watched afterwards; false also when it cannot be opened or the watch is off.
  bool Watch(DWORD processId);
  /// Whether a process is being watched: one was handed over and its end not yet reported.
  bool Watching() const { return WatchedId != 0; }
  /// The window learnt that process `processId` ended (the message arrived): answers whether
  /// the thread did see that process end, and then no longer counts it as watched. Any other
  /// message (one posted by someone else, or a repeat) answers false and changes nothing.
  bool Ended(DWORD processId);
  /// Ends the thread and waits for it; closes the process handles. Idempotent.
  void Stop();

 private:
  void Run();

  HWND Window;
  UINT Message;
  ScopedKernelHandle Quit;  ///< manual-reset: set once, ends the thread
  ScopedKernelHandle Wake;  ///< auto-reset: a new process waits in Pending
  platform::Mutex Mutex;    ///< guards Pending, PendingId and ReportedId
  ScopedKernelHandle Pending;
  DWORD PendingId = 0;
  DWORD ReportedId = 0;  ///< the process whose end the thread posted last
  platform::Thread Thread;
  DWORD WatchedId = 0;    ///< window thread only
  DWORD LastEndedId = 0;  ///< window thread only
};
