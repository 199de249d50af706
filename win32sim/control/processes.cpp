// Test controls of the simulated processes, and their state at a fresh boot.
#include <algorithm>
#include <set>
#include <thread>

#include "win32sim/code_page.h"
#include "win32sim/kernel_side.h"
#include "win32sim/user_side.h"
#include "win32sim/control/messages.h"

namespace sim::detail {

void ResetProcesses(KernelSide& kernel) {
  // Process ids are never reused, so that a program model's stale process stays ended.
  const DWORD nextProcessId = kernel.processes.nextProcessId;
  kernel.processes = ProcessesState{};
  kernel.processes.nextProcessId = nextProcessId;
  kernel.processes.moduleFileName = "C:\\Program\\Program.exe";
  kernel.processes.moduleFileNameWide = FromAnsi(kernel.processes.moduleFileName);
  CreateProgramDirectory(kernel);
  // Nothing runs at a reset: a thread that waited on kernel objects before and lives on (a
  // test's own thread that once waited for a pipe) is no waiter of the machine booted now, and
  // must not keep it from settling.
  kernel.waiters.clear();
}

}  // namespace sim::detail

namespace sim {

using namespace detail;

void SetModuleFileName(const std::string& windowsPath) {
  Locked<KernelSide> kernel = LockKernel();
  kernel->processes.moduleFileName = windowsPath;
  kernel->processes.moduleFileNameWide = FromAnsi(windowsPath);
  CreateProgramDirectory(*kernel);
}

void SetModuleFileNameWide(const std::u16string& windowsPath) {
  Locked<KernelSide> kernel = LockKernel();
  kernel->processes.moduleFileNameWide = windowsPath;
  kernel->processes.moduleFileName = ToAnsi(windowsPath);
  CreateProgramDirectory(*kernel);
}

void SetPlatformId(DWORD platformId) { LockKernel()->processes.platformId = platformId; }

void SetVersion(DWORD major, DWORD minor, DWORD build) {
  Locked<KernelSide> kernel = LockKernel();
  kernel->processes.majorVersion = major;
  kernel->processes.minorVersion = minor;
  kernel->processes.buildNumber = build;
}

void SetSessionId(DWORD sessionId) { LockKernel()->processes.sessionId = sessionId; }

void SetStartedByScm(bool startedByScm) { LockKernel()->processes.startedByScm = startedByScm; }

HINSTANCE ProgramInstance() { return ProgramInstanceHandle(); }

OpenHandleCounts OpenHandles() {
  const Locked<KernelSide> kernel = LockKernel();
  int kernelHandles = 0;
  for (const auto& [handle, entry] : kernel->objects.handles) {
    if (entry.owner == kProgramProcessId) ++kernelHandles;
  }
  return OpenHandleCounts{static_cast<int>(kernel->services.handles.size()),
                          static_cast<int>(kernel->registry.handles.size()),
                          static_cast<int>(kernel->eventLog.sources.size()), kernelHandles};
}

int KernelWaiters() { return static_cast<int>(LockKernel()->waiters.size()); }

int WaitersOnProcesses() {
  const Locked<KernelSide> kernel = LockKernel();
  int count = 0;
  for (const auto& [thread, waiter] : kernel->waiters) {
    if (!waiter.blocked) continue;
    const bool onProcess =
        std::any_of(waiter.handles.begin(), waiter.handles.end(), [&](const std::uintptr_t handle) {
          const auto entry = kernel->objects.handles.find(handle);
          if (entry == kernel->objects.handles.end()) return false;
          const KernelObject& target = kernel->objects.objects.at(entry->second.object);
          return target.kind == KernelObject::Kind::Process;
        });
    if (onProcess) ++count;
  }
  return count;
}

bool WaitUntilSettled(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
  };
  // The threads that wait in GetMessageA with nothing to do: a thread that waited on kernel
  // objects once and now waits for messages has settled too. Read on the user side alone; the
  // loop looks again whenever a side changed in between.
  const auto waitingForMessages = [] {
    std::set<std::thread::id> threads;
    const Locked<UserSide> user = LockUser();
    for (const auto& [thread, queue] : user->messages.queues) {
      if (queue.waiting && queue.posted.empty() && queue.sent.empty()) threads.insert(thread);
    }
    return threads;
  };
  // The waiting threads settle first (what they post is queued before they block again), then
  // the GUI; handling a message may wake a waiter again, so both are looked at once more.
  for (;;) {
    const std::set<std::thread::id> inGetMessage = waitingForMessages();
    bool settled = false;
    {
      Locked<KernelSide> kernel = LockKernel();
      // Bounded in short steps: a thread may reach GetMessageA without any kernel change.
      settled = kernel.WaitFor(
          std::clamp(left(), std::chrono::milliseconds(0), std::chrono::milliseconds(10)),
          [&] { return WaitersSettledLocked(*kernel, inGetMessage); });
    }
    if (!settled) {
      if (left().count() <= 0) return false;
      continue;
    }
    if (!WaitUntilIdle(std::max(left(), std::chrono::milliseconds(0)))) return false;
    const bool kernelSettled = WaitersSettledLocked(*LockKernel(), waitingForMessages());
    if (kernelSettled && IsIdleLocked(*LockUser())) return true;
    if (left().count() <= 0) return false;
  }
}

}  // namespace sim
