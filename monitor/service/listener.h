// The listener of the companion pipe: it always keeps an instance of \\.\pipe\Orvel listening,
// so that the name is never free for another process to take, and hands each client that
// connects to a connection group with room, starting the next group's thread when the running
// ones are full. It runs on the thread of the first group, within that group's wait.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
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

class PipeListener final : public WaitGuest {
 public:
  /// Starts the thread of a group that has none yet (the listener's, when the running groups are
  /// full); false when it could not, or the pipe is ending.
  using GroupStarter = std::function<bool(ConnectionGroup&)>;

  /// Objects the listener adds to the wait of the group that runs it: the window's poll and the
  /// connect under way.
  static constexpr std::size_t kOwnObjects = 2;

  /// `again`: auto reset, the window's poll, try to listen again. `kept`: the listening instance
  /// an ended start left, taken over; given back holding this listener's instance when the pipe
  /// ends on an error. `groups`: where new connections go, in order; `startGroup` starts a
  /// group's thread.
  PipeListener(PipeShared& shared, HANDLE again, ScopedKernelHandle& kept,
               const std::vector<std::unique_ptr<ConnectionGroup>>& groups,
               GroupStarter startGroup);
  ~PipeListener() { CloseListener(); }
  PipeListener(const PipeListener&) = delete;
  PipeListener& operator=(const PipeListener&) = delete;

  // The listener runs within the first group's wait (WaitGuest).
  /// Listens at once: on the instance an ended start kept, or on a new first instance.
  void Begin() override { Listen(); }
  /// The window's poll, and the connect under way.
  void AddObjects(std::vector<HANDLE>& objects) override;
  /// Takes a client that connected, and makes a new instance listen where none does (after a
  /// client took the last one, or at the window's poll after a refusal).
  void Serve(DWORD waitResult) override;
  /// The pipe ends: on the window's Quit the instance is closed; on a failure of any of the
  /// pipe's threads it goes to `kept`, so that the name stays the monitor's for the next start.
  void End() override;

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
  GroupStarter StartGroup;
  PipeSecurity Security;
  ScopedKernelHandle Listener;
  PipeOperation Connect;
  DWORD OpenFlags;  ///< PIPE_REJECT_REMOTE_CLIENTS dropped on systems that do not know it
  /// A new listening instance is to be made: after a client took the last one, after it failed,
  /// and at each of the window's polls while there is none.
  bool ListenDue = true;
  bool Ended = false;
  /// Where the window's poll is in the wait's objects (AddObjects), or none.
  std::optional<DWORD> AgainAt;
  /// The notice of the current streak of failures, or 0 while the pipe is served.
  WPARAM Streak = 0;
  DWORD StreakError = 0;
};
