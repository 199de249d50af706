// GoogleTest's start signal for threads, for the Windows build of the contract tests: GoogleTest
// writes its own over std::mutex and std::condition_variable, which the Windows toolchain's C++
// library lacks (its thread model is the Windows one), and takes this one instead when
// GTEST_HAS_NOTIFICATION_ is set. Included before GoogleTest's headers (tests/contract's
// CMakeLists.txt).
#pragma once

#include <mutex>

#include "win32/threads.h"

namespace testing::internal {

/// Lets threads that GoogleTest starts wait until the thread that started them says go.
class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() {
    const std::lock_guard<platform::Mutex> lock(Lock);
    Notified = true;
    Changed.notify_all();
  }

  void WaitForNotification() {
    std::unique_lock<platform::Mutex> lock(Lock);
    Changed.wait(lock, [this] { return Notified; });
  }

 private:
  platform::Mutex Lock;
  platform::ConditionVariable Changed;
  bool Notified = false;
};

}  // namespace testing::internal
