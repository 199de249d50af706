// The connections of the companion pipe, served in groups: each group's thread waits on its own
// connections' reads and writes (at most MAXIMUM_WAIT_OBJECTS objects in one wait), and the
// listener, which runs within the first group's wait, hands each new connection to a group with
// room.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitor/protocol/protocol.h"
#include "monitor/service/connection_state.h"
#include "monitor/service/hub.h"
#include "monitor/service/identification.h"
#include "monitor/service/pipe_shared.h"
#include "win32/handles.h"
#include "win32/threads.h"
#include "win32/win32.h"

/// One overlapped operation with its own event. The OVERLAPPED record stays where it is (the
/// owner is never moved) for as long as the operation may be under way.
struct PipeOperation {
  OVERLAPPED Record{};
  ScopedKernelHandle Event;
  bool Pending = false;

  bool Make() {
    Event.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    return static_cast<bool>(Event);
  }
  /// Fresh for the next operation, its event reset.
  OVERLAPPED* Begin() {
    ResetEvent(Event.get());
    Record = OVERLAPPED{};
    Record.hEvent = Event.get();
    return &Record;
  }
};

/// Bytes of one read: a few commands.
inline constexpr DWORD kPipeReadBytes = 256;

/// One client's connection.
struct PipeConnection {
  ScopedKernelHandle Pipe;
  /// Its ticket, once the hub has admitted it; 0 before.
  companion::Ticket Id = 0;
  std::optional<std::uint32_t> Session;
  companion::ConnectionStatus Status;
  PipeOperation Read;
  PipeOperation Write;
  char ReadBuffer[kPipeReadBytes];
  std::string Writing;   ///< the bytes of the write under way
  std::string Unparsed;  ///< bytes read and not yet cut into lines (held while a command waits)
  companion::LineReader Reader{companion::kMaxClientLineBytes};
  /// A read found nothing more to read (the client closed its end) or failed.
  bool ReadEnded = false;
  /// Identified, once, after the first read of its bytes: the platform tells who a client is only
  /// from what was read from it, so a client that writes nothing stays unidentified.
  std::optional<ClientIdentity> Identity;
  /// While Waiting: when it is admitted as one that may only read, identified or not.
  std::chrono::steady_clock::time_point AdmitBy;
  /// A command read and waiting for its sender's account name, until ParkedUntil.
  std::optional<companion::Command> Parked;
  std::chrono::steady_clock::time_point ParkedUntil;

  bool Admitted() const { return Id != 0; }
  bool MayCommand() const { return Identity && Identity->MayCommand; }
};

/// Closes `c` (its operations cancelled and done first) and forgets it in the hub and in the
/// count of the monitor's instances.
void ClosePipeConnection(PipeShared& shared, PipeConnection& c);

/// What a group's thread serves besides its connections, within the same wait (the listener, on
/// the first group's thread). Called on that thread only: Begin once, then AddObjects before each
/// wait and Serve after it, and End when the group begins to end.
class WaitGuest {
 public:
  virtual void Begin() = 0;
  /// Adds the objects the next wait is to include.
  virtual void AddObjects(std::vector<HANDLE>& objects) = 0;
  /// After a wait that ended with `waitResult` (the wait's own result, its objects as they were
  /// added).
  virtual void Serve(DWORD waitResult) = 0;
  virtual void End() = 0;

 protected:
  ~WaitGuest() = default;
};

/// Objects of one group's wait besides its connections': Quit, Failed and its wake-up.
inline constexpr std::size_t kGroupOwnObjects = 3;
/// Most connections one group serves: each may wait on its read and its write.
inline constexpr std::size_t kConnectionsPerGroup = (MAXIMUM_WAIT_OBJECTS - kGroupOwnObjects) / 2;

/// One group of connections and its thread's state.
class ConnectionGroup {
 public:
  /// `wake`: auto reset, set when the hub or the name lookups have something for a client of a
  /// group that holds any (`held`, kept up to date here). `capacity`: most connections it holds.
  /// `guest`: what this group's thread serves within its wait besides its connections, or none.
  ConnectionGroup(PipeShared& shared, HANDLE wake, std::atomic<std::size_t>& held,
                  std::size_t capacity, WaitGuest* guest = nullptr);
  /// Closes what is left (after an exception in Run): no operation stays under way and no client
  /// stays in the hub.
  ~ConnectionGroup();
  ConnectionGroup(const ConnectionGroup&) = delete;
  ConnectionGroup& operator=(const ConnectionGroup&) = delete;

  /// The listener's: hands `c` to this group. False, and `c` kept by the caller, when the group
  /// is full, has ended, or has no thread yet.
  bool Take(std::unique_ptr<PipeConnection>& c);
  /// Whether its thread has been started (or tried to be: a group whose thread could not start
  /// takes nothing).
  bool Started() const { return HasThread.load(); }
  /// Called just before its thread is started.
  void MarkStarted() { HasThread = true; }

  /// The group's thread: serves its connections until the end.
  void Run();
  /// Closes every connection at once (the thread's state is lost).
  void CloseEverything();

 private:
  void Service(PipeConnection& c);
  void Admit(PipeConnection& c);
  /// Steps `c` to `to` (an allowed step only); a connection that stops waiting to be identified
  /// leaves its session's count of those.
  void Step(PipeConnection& c, companion::ConnectionState to);
  /// Its input is refused: nothing more is read or taken from it.
  void Refuse(PipeConnection& c);
  /// Identifies `c` after the first read of its bytes; an admitted client found to be one that
  /// may command is promoted. False when the thread must serve no more (the pipe failed).
  bool Identify(PipeConnection& c);
  /// Starts the next read of `c`; false (and `c` lost) when the read cannot start.
  bool StartRead(PipeConnection& c);
  void Complete(PipeConnection& c);
  void TakeLines(PipeConnection& c);
  /// The client is gone: what was read from it and not yet taken is taken, as far as its
  /// commands would have been taken had it stayed (up to the next command that waits).
  void TakeLast(PipeConnection& c);
  /// Decides what a lost connection becomes: Leaving while what its client wrote is still to be
  /// taken, otherwise Gone.
  void Settle(PipeConnection& c);
  /// Hands `command` of `c` to the window with its sender's account: its name once known,
  /// otherwise (after the wait for it, or `now`) its SID; parks it while the name is being looked
  /// up. False when the client takes no more commands.
  bool HandOver(PipeConnection& c, companion::Command command, bool now = false);
  /// The end: every client is told, and the group ends once its connections are closed.
  void EndAll();
  void TakeHanded();
  /// Takes up the connections the listener handed, after the connections that ended have been
  /// closed (so that a client's earlier connection, closed just before, no longer counts in its
  /// session's limit); true when there were any.
  bool TakeUp();
  void Close(PipeConnection& c);

  PipeShared& Shared;
  HANDLE Wake;
  const std::size_t Capacity;
  WaitGuest* const Guest;
  std::atomic<bool> HasThread{false};
  std::vector<std::unique_ptr<PipeConnection>> Connections;
  mutable platform::Mutex InboxLock;
  std::vector<std::unique_ptr<PipeConnection>> Inbox;  ///< guarded by InboxLock
  bool InboxClosed = false;                            ///< guarded by InboxLock
  std::atomic<std::size_t>& Count;
  bool Ending = false;
  /// This end is one for removal: each connection stays until its client has closed its end.
  bool AwaitClose = false;
  /// Once ending: when the connections are closed whether their last lines are written or not.
  std::chrono::steady_clock::time_point Deadline;
};
