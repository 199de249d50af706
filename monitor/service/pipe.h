// The companion pipe \\.\pipe\Orvel, served on threads of the monitor's own: a listener that
// always keeps one instance listening, and groups of connections, each on its thread (the first
// group's thread runs the listener too; the others start when the running groups are full), each
// client's reads and writes overlapped, so that a client that sends nothing or reads nothing never
// holds up a thread, the other clients or the window.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "monitor/service/hub.h"
#include "monitor/service/pipe_terms.h"
#include "win32/handles.h"
#include "win32/threads.h"
#include "win32/win32.h"

class AccountNames;
class ConnectionGroup;

/// Serves the companion pipe for one monitor window. The window creates it in its set-up, calls
/// Retry from its 5-second poll (and, once Ended, Start again), and Stop before it goes;
/// the pipe's threads post WM_COMPANION_COMMAND (the client's ticket in its two halves) for each
/// command it hands over through the hub, and WM_COMPANION_PIPE for the notices (pipe_terms.h). All
/// calls are the window thread's; none of them waits for a client.
class CompanionPipe {
 public:
  CompanionPipe(companion::Hub& hub, HWND window);
  ~CompanionPipe();
  CompanionPipe(const CompanionPipe&) = delete;
  CompanionPipe& operator=(const CompanionPipe&) = delete;

  /// Starts the first group's thread, which runs the listener; the listener listens at once:
  /// on the instance an ended start kept, or on a new first instance. After a start that ended on
  /// an error, kPipeServed is posted once a client has been identified. True at once while the
  /// threads serve; after an end, the ended threads (at their last step) are joined first. False,
  /// with the platform's error as the last error, when a thread or the events could not be made.
  bool Start();
  /// True once the threads have ended on an error (the kPipeEnded notice follows at once): they
  /// serve no more, and Start and Stop wait for nothing.
  bool Ended() const { return EndedOnError.load(); }
  /// True while the threads serve the pipe: started, and not ended on an error.
  bool Serving() const { return FirstThread.joinable() && !EndedOnError.load(); }
  /// Wakes the listener to try again to create the pipe when it has none listening (a refused
  /// first instance, or a failed creation). Returns at once.
  void Retry();
  /// Tells every client BYE ending after what was ready for it, closes every connection (within a
  /// bound, for clients that do not read) and ends the threads. Idempotent. `forRemoval`: the
  /// monitor stops for its removal; the clients are told BYE removed and each connection stays
  /// until its client has closed its end (within a longer bound), so that the companions have
  /// ended when this returns.
  void Stop(bool forRemoval = false);

  /// A notice of the pipe's threads and its error code.
  struct Notice {
    WPARAM Of = 0;  ///< a CompanionPipeNotice
    DWORD Error = 0;
  };
  /// The notices told since the last call, oldest first (at most kMaxNotices; beyond, the oldest
  /// go). Any thread may tell; the window takes them when WM_COMPANION_PIPE wakes it.
  std::vector<Notice> TakeNotices();
  /// Queues a notice and wakes the window.
  void Tell(WPARAM notice, DWORD error);
  static constexpr std::size_t kMaxNotices = 16;

 private:
  /// The pipe's threads of one start and what they share.
  struct Run;
  /// Called by each thread as its last act: the last one to end tells an end on an error.
  void ThreadEnded();
  /// A thread of the current start that runs `serve`; what it leaves behind when memory runs out
  /// is closed by `closeAll`, and the pipe ends. Throws std::system_error as platform::Thread.
  platform::Thread ServeOnThread(std::function<void()> serve, std::function<void()> closeAll);
  /// The listener's, on the first group's thread: starts the thread of `group`. False when the
  /// pipe is ending or the thread could not be made (then the group takes nothing).
  bool StartGroup(ConnectionGroup& group);
  void JoinThreads();

  companion::Hub& Hub;
  HWND Window;
  ScopedKernelHandle Quit;    ///< manual reset: set once, ends the threads
  ScopedKernelHandle Failed;  ///< manual reset: a thread failed, every thread ends
  ScopedKernelHandle Again;   ///< auto reset: the window's poll, try to listen again
  /// Auto reset, one for each connection group: the hub or the name lookups have something for
  /// a client.
  std::vector<ScopedKernelHandle> Wakes;
  /// The connections each group holds, read by the wake-up (which wakes only the groups that
  /// hold any); made with the events, kept until Stop.
  std::unique_ptr<std::atomic<std::size_t>[]> Held;
  std::atomic<bool> EndedOnError{false};
  /// What Stop asks the threads' end to be; read by the threads when they end.
  std::atomic<bool> EndForRemoval{false};
  /// An earlier start ended on an error and no start has been made since.
  bool AfterEnd = false;
  /// The listening instance of a start that ended on an error, for the next start: written by
  /// the listener before it ends, read by the window after joining the threads.
  ScopedKernelHandle Kept;
  /// The one lookup worker of account names, for every start until Stop.
  std::unique_ptr<AccountNames> Names;
  platform::Mutex NoticeLock;
  std::deque<Notice> Notices;  ///< guarded by NoticeLock
  std::unique_ptr<Run> Current;
  /// Threads of the current start still running.
  std::atomic<int> Running{0};
  /// The first group's thread, which runs the listener: it alone starts the other threads.
  platform::Thread FirstThread;
  /// Held while a group's thread is started and while the window takes the started threads.
  platform::Mutex ThreadsLock;
  std::vector<platform::Thread> GroupThreads;  ///< guarded by ThreadsLock
  bool Closing = false;                        ///< guarded by ThreadsLock: no more threads start
};
