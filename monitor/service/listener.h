// The listener of the companion pipe: it always keeps an instance of \\.\pipe\Orvel listening,
// on a thread of its own, so that the name is never free for another process to take, and hands
// each client that connects to a connection group with room.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "monitor/service/connection_group.h"
#include "monitor/service/pipe_shared.h"
#include "win32/handles.h"
#include "win32/win32.h"

/// The pipe's security descriptor, made from kCompanionPipeOwnerSddl and kCompanionPipeSddl (or
/// the access list alone, once DropOwner is called).
class PipeSecurity {
 public:
  explicit PipeSecurity(const PipeLateCalls& calls);

  explicit operator bool() const { return static_cast<bool>(Descriptor); }
  bool NamesOwner() const { return Owned; }
  /// The access list alone, for a creator that may not name LocalSystem as the owner.
  void DropOwner();
  SECURITY_ATTRIBUTES Attributes() const;

 private:
  void Make(const std::string& text);

  const PipeLateCalls& Calls;
  bool Owned = true;
  ScopedLocalDescriptor Descriptor;
};

class PipeListener {
 public:
  /// `again`: auto reset, the window's poll, try to listen again. `kept`: the listening instance
  /// an ended start left, taken over; given back holding this listener's instance when the pipe
  /// ends on an error. `groups`: where new connections go.
  PipeListener(PipeShared& shared, HANDLE again, ScopedKernelHandle& kept,
               const std::vector<std::unique_ptr<ConnectionGroup>>& groups);
  ~PipeListener() { CloseListener(); }
  PipeListener(const PipeListener&) = delete;
  PipeListener& operator=(const PipeListener&) = delete;

  /// The listener's thread: listens until the end (the window's Quit) or a failure of any of
  /// the pipe's threads; on a failure its instance goes to `kept`.
  void Run();

 private:
  void Listen();
  void Accept();
  void CloseListener();
  /// On an end on an error: the listening instance, made free of any client that connected to
  /// it, goes to the next start through Kept instead of being closed.
  void KeepListener();

  PipeShared& Shared;
  HANDLE Again;
  ScopedKernelHandle& Kept;
  const std::vector<std::unique_ptr<ConnectionGroup>>& Groups;
  PipeSecurity Security;
  ScopedKernelHandle Listener;
  PipeOperation Connect;
  DWORD OpenFlags;  ///< PIPE_REJECT_REMOTE_CLIENTS dropped on systems that do not know it
  /// A new listening instance is to be made: after a client took the last one, after it failed,
  /// and at each of the window's polls while there is none.
  bool ListenDue = true;
  bool Ended = false;
  /// The notice of the current streak of failures, or 0 while the pipe is served.
  WPARAM Streak = 0;
  DWORD StreakError = 0;
};
