// Test controls of the simulated processes: the program's module and platform, how the process
// was started, and the handles it holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "win32sim/win32sim.h"

namespace sim {

/// The Windows path that GetModuleFileNameA reports for the program itself; the program's
/// directory is created on drive C:. A freshly booted machine runs "C:\\Program\\Program.exe".
void SetModuleFileName(const std::string& windowsPath);
/// The path that GetModuleFileNameW reports for the program itself; GetModuleFileNameA then
/// reports it in the ANSI code page, with '?' for each character the page lacks.
void SetModuleFileNameWide(const std::u16string& windowsPath);
/// dwPlatformId that GetVersionExA reports: 1 = Windows 95/98 family, 2 = Windows NT (the
/// default).
void SetPlatformId(DWORD platformId);
/// The version GetVersionExA reports for the Windows NT family (4.0.1381, Windows NT 4.0, at a
/// fresh boot; 6.0 and later are Windows Vista and later).
void SetVersion(DWORD major, DWORD minor, DWORD build);
/// true: GetProcAddress finds no export named name (one of the calls that programs look up because
/// older systems lack them, e.g. QueryServiceStatusEx before Windows 2000). None is missing at a
/// fresh boot, whatever the version.
void SetExportMissing(const std::string& name, bool missing);
/// The session ProcessIdToSessionId reports for the program's own process (0 at a fresh boot;
/// on Windows Vista and later, services run in session 0 and users in sessions 1 and up).
void SetSessionId(DWORD sessionId);
/// Whether the process was started by the service manager: only then does
/// StartServiceCtrlDispatcherA connect (otherwise it fails at once with error 1063).
void SetStartedByScm(bool startedByScm);
/// The instance handle that GetModuleHandleA(nullptr) gives the program.
HINSTANCE ProgramInstance();

/// Handles that the program's own process holds now, per kind (predefined registry keys are
/// not counted).
struct OpenHandleCounts {
  int service;  // manager and service handles
  int registryKey;
  int eventSource;
  int kernel;  // event and process handles
};
OpenHandleCounts OpenHandles();

/// The error mode the program set (SetErrorMode; 0 at a fresh boot).
UINT ErrorMode();
/// The filter the program set with SetUnhandledExceptionFilter, or null.
LPTOP_LEVEL_EXCEPTION_FILTER UnhandledExceptionFilter();
/// The exit code of the program's first TerminateProcess(GetCurrentProcess(), code), or
/// nothing when it has not ended itself that way since the reset.
std::optional<UINT> ProgramTerminated();

/// Threads of the program that have waited on kernel objects (WaitForSingleObject,
/// WaitForMultipleObjects) and have not ended.
int KernelWaiters();
/// Threads blocked now in a wait that includes a process handle. A thread that a program has
/// just started is unknown to the machine until its first wait, so a test that needs a thread
/// watching a process waits for this instead of for any waiter.
int WaitersOnProcesses();
/// Steps the program's threads have taken since the process began: each message a thread took
/// from its queue (GetMessageA) and each wait on kernel objects that ended because what it
/// waited for came (a look with a time-out of 0 and a wait that timed out are no steps).
std::uint64_t ProgramSteps();

/// The bound of a wait for work of the program, which a loaded machine lengthens: it runs out
/// after a stretch of `stall` in which the program took no step (ProgramSteps did not move), or
/// in any case after `cap`, so that a program that keeps taking steps without ever getting there
/// is given up too. The cap is 60 stretches unless told: the simulation test of the log's 10,000
/// lines under ThreadSanitizer, on one core shared with 14 busy loops, needed more than 30. A
/// stall of 0 is one look.
class ProgressBound {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kCapStretches = 60;

  explicit ProgressBound(std::chrono::milliseconds stall)
      : ProgressBound(stall, stall * kCapStretches, Clock::now(), ProgramSteps()) {}
  /// The rule alone, from a given start: `steps` is the count of steps then.
  ProgressBound(std::chrono::milliseconds stall, std::chrono::milliseconds cap,
                Clock::time_point start, std::uint64_t steps)
      : stall_(stall), cap_(cap), start_(start), lastStep_(start), steps_(steps) {}

  /// Time left now (0 or less: run out); a step since the last look starts the stretch again.
  std::chrono::milliseconds Left() { return LeftAt(Clock::now(), ProgramSteps()); }
  bool RanOut() { return Left().count() <= 0; }
  /// Left as of `now`, when the count of steps is `steps`.
  std::chrono::milliseconds LeftAt(Clock::time_point now, std::uint64_t steps) {
    if (steps != steps_) {
      steps_ = steps;
      lastStep_ = now;
    }
    const Clock::time_point end = std::min(lastStep_ + stall_, start_ + cap_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
  }
  /// Why it ran out: true for a stretch without a step, false for the cap.
  bool Stalled() const { return lastStep_ + stall_ <= start_ + cap_; }
  std::chrono::milliseconds stall() const { return stall_; }
  std::chrono::milliseconds cap() const { return cap_; }

 private:
  std::chrono::milliseconds stall_;
  std::chrono::milliseconds cap_;
  Clock::time_point start_;
  Clock::time_point lastStep_;
  std::uint64_t steps_;
};

/// Bounded wait until the program is settled: every thread that has waited on kernel objects
/// is blocked again in a wait that nothing satisfies (or waits in GetMessageA instead), no
/// message waits in any queue, and every thread that owns a window waits in GetMessageA (the
/// calling thread, which cannot wait for itself, and its own queue aside). Use it
/// after a change that wakes a waiting thread (a process that ends) to let what that thread
/// posts be handled. false when the program took no step for `timeout` (a ProgressBound).
bool WaitUntilSettled(std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace sim
