// The companion pipe's threads: the listener and the connection groups of each start, the
// notices they tell the window, and their end.
#include "monitor/service/pipe.h"

#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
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

/// Connection groups, each on a thread of its own, enough for every connection the pipe holds.
constexpr std::size_t kPipeGroups =
    (kMaxPipeConnections + kConnectionsPerGroup - 1) / kConnectionsPerGroup;

}  // namespace

struct CompanionPipe::Run {
  Run(CompanionPipe& owner, bool afterEnd)
      : Shared(owner.Hub, owner.Window, owner.Quit.get(), owner.Failed.get(), *owner.Names,
               owner.EndForRemoval, afterEnd,
               [&owner](WPARAM notice, DWORD error) { owner.Tell(notice, error); }) {
    for (std::size_t i = 0; i < owner.Wakes.size(); ++i) {
      Groups.push_back(
          std::make_unique<ConnectionGroup>(Shared, owner.Wakes[i].get(), owner.Held[i]));
    }
    Listener = std::make_unique<PipeListener>(Shared, owner.Again.get(), owner.Kept, Groups);
  }

  PipeShared Shared;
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
  if (!failure || QuietEnd.load()) return;
  EndedOnError = true;
  Tell(kPipeEnded, *failure);
}

void CompanionPipe::JoinThreads() {
  if (ListenerThread.joinable()) ListenerThread.join();
  for (platform::Thread& thread : GroupThreads) {
    if (thread.joinable()) thread.join();
  }
  GroupThreads.clear();
  Current.reset();
}

bool CompanionPipe::Start() {
  if (ListenerThread.joinable()) {
    if (!EndedOnError) return true;
    // At their last step: the notice of their end posted or about to be.
    JoinThreads();
    AfterEnd = true;
  }
  EndedOnError = false;
  QuietEnd = false;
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
  Running = static_cast<int>(Current->Groups.size()) + 1;
  Run& run = *Current;
  // A thread's body: what it leaves behind when memory runs out is closed, and the pipe ends.
  const auto body = [this, &run](auto serve, auto closeAll) {
    return [this, &run, serve, closeAll] {
      const ThreadRole role("companion pipe thread");
      try {
        serve();
      } catch (const std::exception&) {
        run.Shared.Fail(ERROR_NOT_ENOUGH_MEMORY);
        closeAll();
      }
      ThreadEnded();
    };
  };
  std::size_t started = 0;
  try {
    for (const auto& group : run.Groups) {
      ConnectionGroup* serving = group.get();
      GroupThreads.emplace_back(
          body([serving] { serving->Run(); }, [serving] { serving->CloseEverything(); }));
      ++started;
    }
    PipeListener* listener = run.Listener.get();
    ListenerThread = platform::Thread(body([listener] { listener->Run(); }, [] {}));
  } catch (const std::system_error&) {
    // The threads made end at once, without a word, and the start is refused.
    QuietEnd = true;
    Running -= static_cast<int>(run.Groups.size()) + 1 - static_cast<int>(started);
    run.Shared.Fail(ERROR_NOT_ENOUGH_MEMORY);
    for (platform::Thread& thread : GroupThreads) thread.join();
    GroupThreads.clear();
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
  if (ListenerThread.joinable() || !GroupThreads.empty()) {
    EndForRemoval = forRemoval;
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
