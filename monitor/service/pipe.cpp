// The companion pipe's threads: the connection groups of each start, the first of which runs the
// listener, the notices they tell the window, and their end.
#include "monitor/service/pipe.h"

#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "monitor/service/account_names.h"
#include "monitor/service/connection_group.h"
#include "monitor/service/crash_report.h"
#include "monitor/service/listener.h"
#include "monitor/service/pipe_shared.h"
#include "monitor/ui/resource_ids.h"
#include "win32/threads.h"

namespace {

/// Connections of the first group, whose wait includes the listener's objects.
constexpr std::size_t kFirstGroupConnections =
    (MAXIMUM_WAIT_OBJECTS - kGroupOwnObjects - PipeListener::kOwnObjects) / 2;
static_assert(kGroupOwnObjects + PipeListener::kOwnObjects + 2 * kFirstGroupConnections <=
              MAXIMUM_WAIT_OBJECTS);
/// Connection groups, each on a thread of its own, enough for every connection the pipe holds.
constexpr std::size_t kPipeGroups =
    1 + (kMaxPipeConnections - kFirstGroupConnections + kConnectionsPerGroup - 1) /
            kConnectionsPerGroup;

}  // namespace

struct CompanionPipe::Run {
  Run(CompanionPipe& owner, bool afterEnd)
      : Shared(owner.Hub, owner.Window, owner.Quit.get(), owner.Failed.get(), *owner.Names,
               owner.EndForRemoval, afterEnd,
               [&owner](WPARAM notice, DWORD error) { owner.Tell(notice, error); }) {
    Listener = std::make_unique<PipeListener>(
        Shared, owner.Again.get(), owner.Kept, Groups,
        [&owner](ConnectionGroup& group) { return owner.StartGroup(group); });
    for (std::size_t i = 0; i < owner.Wakes.size(); ++i) {
      Groups.push_back(
          std::make_unique<ConnectionGroup>(Shared, owner.Wakes[i].get(), owner.Held[i],
                                            i == 0 ? kFirstGroupConnections : kConnectionsPerGroup,
                                            i == 0 ? Listener.get() : nullptr));
    }
  }

  PipeShared Shared;
  // The groups go after the listener, which refers to them.
  std::vector<std::unique_ptr<ConnectionGroup>> Groups;
  std::unique_ptr<PipeListener> Listener;
};

CompanionPipe::CompanionPipe(companion::Hub& hub, HWND window) : Hub(hub), Window(window) {}

CompanionPipe::~CompanionPipe() { Stop(false); }

void CompanionPipe::ThreadEnded() {
  if (--Running != 0) return;
  // The last thread's last acts. A window that sees Ended joins the threads before it starts
  // the next ones, so that this notice is queued before any of the next start's.
  const std::optional<DWORD> failure = Current->Shared.FailedWith();
  if (!failure) return;
  EndedOnError = true;
  Tell(kPipeEnded, *failure);
}

void CompanionPipe::JoinThreads() {
  // The first thread alone starts the others: once it has ended, none starts any more.
  if (FirstThread.joinable()) FirstThread.join();
  std::vector<platform::Thread> others;
  {
    const std::lock_guard<platform::Mutex> lock(ThreadsLock);
    others.swap(GroupThreads);
  }
  for (platform::Thread& thread : others) {
    if (thread.joinable()) thread.join();
  }
  Current.reset();
}

platform::Thread CompanionPipe::ServeOnThread(std::function<void()> serve,
                                              std::function<void()> closeAll) {
  Run& run = *Current;
  return platform::Thread([this, &run, serve = std::move(serve), closeAll = std::move(closeAll)] {
    const ThreadRole role("companion pipe thread");
    try {
      serve();
    } catch (const std::exception&) {
      run.Shared.Fail(ERROR_NOT_ENOUGH_MEMORY);
      closeAll();
    }
    ThreadEnded();
  });
}

bool CompanionPipe::StartGroup(ConnectionGroup& group) {
  const std::lock_guard<platform::Mutex> lock(ThreadsLock);
  if (Closing || group.Started()) return false;
  group.MarkStarted();
  ++Running;
  try {
    ConnectionGroup* serving = &group;
    platform::Thread thread =
        ServeOnThread([serving] { serving->Run(); }, [serving] { serving->CloseEverything(); });
    // Room for every group was reserved at the start: this cannot throw with a thread running.
    GroupThreads.push_back(std::move(thread));
  } catch (const std::exception&) {
    // No thread: the group takes nothing (it is closed), and the client that would have been its
    // first is closed by the listener. The pipe goes on with the groups it has.
    --Running;
    group.CloseEverything();
    return false;
  }
  return true;
}

bool CompanionPipe::Start() {
  if (FirstThread.joinable()) {
    if (!EndedOnError) return true;
    // At their last step: the notice of their end posted or about to be.
    JoinThreads();
    AfterEnd = true;
  }
  EndedOnError = false;
  const bool afterEnd = AfterEnd;
  // The events and the lookup worker serve every start until Stop: a start that ended leaves
  // no lookup behind to be made again.
  if (!Quit) {
    Quit.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    Failed.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    Again.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    Wakes.clear();
    Held = std::make_unique<std::atomic<std::size_t>[]>(kPipeGroups);
    bool made = Quit && Failed && Again;
    for (std::size_t i = 0; made && i < kPipeGroups; ++i) {
      Wakes.emplace_back(CreateEventA(nullptr, FALSE, FALSE, nullptr));
      made = static_cast<bool>(Wakes.back());
    }
    if (!made) {
      const DWORD error = GetLastError();
      Quit.reset();
      Failed.reset();
      Again.reset();
      Wakes.clear();
      SetLastError(error);
      return false;
    }
  }
  ResetEvent(Failed.get());
  std::vector<HANDLE> wakes;
  for (const ScopedKernelHandle& wake : Wakes) wakes.push_back(wake.get());
  // Only the groups that hold connections have anything to do with a change: an empty group is
  // not woken (a connection handed to it wakes it itself).
  const std::atomic<std::size_t>* held = Held.get();
  const auto wakeAll = [wakes, held] {
    for (std::size_t i = 0; i < wakes.size(); ++i) {
      if (held[i].load() != 0) SetEvent(wakes[i]);
    }
  };
  try {
    if (!Names) Names = std::make_unique<AccountNames>(wakeAll);
    Current = std::make_unique<Run>(*this, afterEnd);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  Hub.SetWaker(wakeAll);
  {
    const std::lock_guard<platform::Mutex> lock(ThreadsLock);
    Closing = false;
    try {
      GroupThreads.reserve(kPipeGroups);
    } catch (const std::bad_alloc&) {
      Current.reset();
      Hub.SetWaker(nullptr);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
  }
  // One thread to begin with: the first group's, which runs the listener. The listener starts
  // the next groups' threads when the running ones are full.
  Running = 1;
  ConnectionGroup* first = Current->Groups.front().get();
  PipeListener* listener = Current->Listener.get();
  first->MarkStarted();
  try {
    FirstThread = ServeOnThread([first] { first->Run(); },
                                [first, listener] {
                                  listener->End();
                                  first->CloseEverything();
                                });
  } catch (const std::exception&) {
    // No thread was made: the start is refused, without a notice of an end. An instance kept
    // from an ended start stays kept for the next.
    Running = 0;
    Current->Shared.Fail(ERROR_NOT_ENOUGH_MEMORY);
    listener->End();
    Current.reset();
    Hub.SetWaker(nullptr);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  AfterEnd = false;
  return true;
}

void CompanionPipe::Tell(WPARAM notice, DWORD error) {
  {
    const std::lock_guard<platform::Mutex> lock(NoticeLock);
    if (Notices.size() >= kMaxNotices) Notices.pop_front();
    Notices.push_back({notice, error});
  }
  PostMessageA(Window, WM_COMPANION_PIPE, notice, static_cast<LPARAM>(error));
}

std::vector<CompanionPipe::Notice> CompanionPipe::TakeNotices() {
  const std::lock_guard<platform::Mutex> lock(NoticeLock);
  std::vector<Notice> taken(Notices.begin(), Notices.end());
  Notices.clear();
  return taken;
}

void CompanionPipe::Retry() {
  if (Again) SetEvent(Again.get());
}

void CompanionPipe::Stop(bool forRemoval) {
  if (FirstThread.joinable()) {
    EndForRemoval = forRemoval;
    {
      const std::lock_guard<platform::Mutex> lock(ThreadsLock);
      Closing = true;
    }
    SetEvent(Quit.get());
    JoinThreads();
  }
  Kept.reset();
  // No call of its ready callback is under way or comes once it is gone; then the events may go.
  Names.reset();
  // No call of the waker is under way once this returns; then its events may go.
  Hub.SetWaker(nullptr);
  Quit.reset();
  Failed.reset();
  Again.reset();
  Wakes.clear();
}
