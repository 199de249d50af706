// Test controls of the simulated processes, and their state at a fresh boot.
#include <algorithm>
#include <cstdio>
#include <string>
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

void SetExportMissing(const std::string& name, bool missing) {
  Locked<KernelSide> kernel = LockKernel();
  if (missing) {
    kernel->processes.missingExports.insert(name);
  } else {
    kernel->processes.missingExports.erase(name);
  }
}

void SetSessionId(DWORD sessionId) { LockKernel()->processes.sessionId = sessionId; }

void SetStartedByScm(bool startedByScm) { LockKernel()->processes.startedByScm = startedByScm; }

HINSTANCE ProgramInstance() { return ProgramInstanceHandle(); }

UINT ErrorMode() { return LockKernel()->processes.errorMode; }

LPTOP_LEVEL_EXCEPTION_FILTER UnhandledExceptionFilter() {
  return LockKernel()->processes.exceptionFilter;
}

std::optional<UINT> ProgramTerminated() { return LockKernel()->processes.terminatedWith; }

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

std::uint64_t ProgramSteps() { return StepsCounted(); }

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

namespace {

// The threads that wait in GetMessageA with nothing to do (a thread that waited on kernel objects
// once and now waits for messages has settled too), and the calling thread, which cannot wait
// for itself. Read on the user side alone.
std::set<std::thread::id> SettledOutsideKernelWaits() {
  std::set<std::thread::id> threads{std::this_thread::get_id()};
  const Locked<UserSide> user = LockUser();
  for (const auto& [thread, queue] : user->messages.queues) {
    if (queue.waiting && queue.posted.empty() && queue.sent.empty()) threads.insert(thread);
  }
  return threads;
}

// What keeps the machine from settling now, for the message of a wait that ran out.
std::string WhatIsNotSettled() {
  std::string what;
  const std::set<std::thread::id> outside = SettledOutsideKernelWaits();
  {
    const Locked<KernelSide> kernel = LockKernel();
    int running = 0;
    int woken = 0;
    for (const auto& [thread, waiter] : kernel->waiters) {
      if (outside.count(thread) != 0 && !waiter.blocked) continue;
      if (!waiter.blocked) {
        ++running;
        continue;
      }
      bool ready = waiter.ready && waiter.ready(*kernel);
      for (const std::uintptr_t handle : waiter.handles)
        ready = ready || HandleSignalled(*kernel, handle);
      if (ready) ++woken;
    }
    if (running != 0) {
      what += std::to_string(running) +
              " thread(s) that waited on kernel objects before run and wait neither on one nor "
              "in GetMessageA; ";
    }
    if (woken != 0) what += std::to_string(woken) + " thread(s) woken and not yet running; ";
  }
  what += WhatIsNotIdleLocked(*LockUser(), std::this_thread::get_id());
  if (what.empty()) return "nothing now (it settled just after the bound)";
  what.resize(what.size() - 2);
  return what;
}

}  // namespace

bool WaitUntilSettled(std::chrono::milliseconds timeout) {
  ProgressBound bound(timeout);
  return WaitUntilSettledWithin(bound);
}

namespace detail {

bool WaitUntilSettledWithin(ProgressBound& bound) {
  // The waiting threads settle first (what they post is queued before they block again), then
  // the GUI; handling a message may wake a waiter again, so both are looked at once more. The
  // loop looks again whenever a side changed in between, and in short steps meanwhile: a thread
  // may reach GetMessageA without any kernel change, and the bound needs a look at the steps.
  const std::thread::id caller = std::this_thread::get_id();
  for (;;) {
    const std::set<std::thread::id> outside = SettledOutsideKernelWaits();
    bool settled = false;
    {
      Locked<KernelSide> kernel = LockKernel();
      settled = kernel.WaitFor(std::clamp(bound.Left(), std::chrono::milliseconds(0), kLookAgain),
                               [&] { return WaitersSettledLocked(*kernel, outside); });
    }
    if (settled) {
      Locked<UserSide> user = LockUser();
      settled = user.WaitFor(std::clamp(bound.Left(), std::chrono::milliseconds(0), kLookAgain),
                             [&] { return IsIdleLocked(*user, caller); });
    }
    if (settled) {
      const bool kernelSettled = WaitersSettledLocked(*LockKernel(), SettledOutsideKernelWaits());
      if (kernelSettled && IsIdleLocked(*LockUser(), caller)) return true;
    }
    if (bound.RanOut()) return false;
  }
}

std::string WhyTheBoundRanOut(const ProgressBound& bound) {
  const auto ms = [](std::chrono::milliseconds span) {
    return std::to_string(static_cast<long long>(span.count())) + " ms";
  };
  return bound.Stalled() ? "its threads took no step for " + ms(bound.stall())
                         : "its threads kept taking steps for the whole bound of " +
                               ms(bound.cap()) + " without getting there";
}

bool WaitUntilSettledOrTell(const char* control, std::chrono::milliseconds timeout) {
  ProgressBound bound(timeout);
  if (WaitUntilSettledWithin(bound)) return true;
  std::fprintf(stderr, "win32sim: %s: the program did not settle: %s; what is not settled: %s\n",
               control, WhyTheBoundRanOut(bound).c_str(), WhatIsNotSettled().c_str());
  return false;
}

}  // namespace detail

}  // namespace sim
