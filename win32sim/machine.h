// The shape both sides of the simulated machine share (internal to win32sim). Each side - the
// kernel side (kernel32 and advapi32) and the user side (user32 and shell32) - is one struct with
// its own mutex and condition variable, holding one state struct per platform area; a call takes
// its side with LockKernel() or LockUser() and works on it while the returned object lives.
// Handle values come from one counter for both sides, so no two objects ever share a value.
//
// Lock order: a call that holds the user side may take the kernel side, never the reverse.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "win32sim/control/processes.h"

namespace sim::detail {

/// A new handle value, distinct from every value handed out before, on either side, since the
/// process began (handles are never reused, so a stale handle stays invalid after a reset).
std::uintptr_t NewHandleValue();

/// One side of the machine with its lock held for the life of this object.
/// How long a wait on the program's work waits before it looks again at the count of steps.
inline constexpr std::chrono::milliseconds kLookAgain{20};

/// Counts one step of a thread of the program: a message taken from its queue, or a wait on
/// kernel objects that ended because what it waited for came (not a look, not a time-out).
void CountStep();
/// The steps counted since the process began (sim::ProgramSteps).
std::uint64_t StepsCounted();

template <typename Side>
class Locked {
 public:
  explicit Locked(Side& side) : side_(&side), lock_(side.mutex) {}

  Side* operator->() const { return side_; }
  Side& operator*() const { return *side_; }

  /// Wakes every thread waiting for a change of this side.
  void Changed() const { side_->changed.notify_all(); }
  /// Waits (the lock released meanwhile) until `done` holds.
  template <typename Predicate>
  void Wait(Predicate done) {
    side_->changed.wait(lock_, done);
  }
  /// Waits at most `timeout` until `done` holds; answers whether it does.
  template <typename Predicate>
  bool WaitFor(std::chrono::milliseconds timeout, Predicate done) {
    return side_->changed.wait_for(lock_, timeout, done);
  }
  /// Waits until `done` holds while the program's threads go on taking steps: gives up when
  /// `bound` runs out (a stretch without a step, or its cap); answers whether `done` holds.
  /// Looks again in short slices, as a step need not change this side.
  template <typename Predicate>
  bool WaitWhileProgressing(ProgressBound& bound, Predicate done) {
    for (;;) {
      const std::chrono::milliseconds left = bound.Left();
      if (side_->changed.wait_for(lock_, std::clamp(left, std::chrono::milliseconds(0), kLookAgain),
                                  done)) {
        return true;
      }
      if (bound.RanOut()) return false;
    }
  }
  /// Waits for the next change of this side.
  void WaitForChange() { side_->changed.wait(lock_); }
  /// Lets go of the lock, for a call out of the simulation (a window procedure, a service's
  /// program); Relock takes it again.
  void Unlock() { lock_.unlock(); }
  void Relock() { lock_.lock(); }

 private:
  Side* side_;
  std::unique_lock<std::mutex> lock_;
};

/// Lower-case copy (letters A-Z only), for names the platform compares without letter case.
std::string Lower(const std::string& text);

/// Copies text into a caller's buffer of `size` characters (buffer not null, size above 0), cut
/// to fit and always terminated. Returns the characters copied, without the terminator.
int CopyTextToBuffer(const std::string& text, char* buffer, std::size_t size);

}  // namespace sim::detail
