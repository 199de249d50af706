// Runs code on a thread of its own for the tests that play a process or a service thread on the
// simulated machine: the scenarios of the monitor and the engine stand-in's service life.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace scenario {

/// Runs a body on a thread of its own and records how it ended: its answer, or the text of what
/// it threw. The test waits for the end within a bound. The destructor ends a run that a failed
/// test left open (with the request to end given at construction) and waits for the thread
/// within a bound.
class BackgroundRun {
 public:
  /// Starts body at once; requestEnd must make it return when the test did not wait for that.
  BackgroundRun(std::function<int()> body, std::function<void()> requestEnd)
      : requestEnd_(std::move(requestEnd)) {
    thread_ = std::thread([this, body = std::move(body)] {
      std::optional<int> result;
      std::string error;
      try {
        result = body();
      } catch (const std::exception& failure) {
        error = failure.what();
      }
      std::lock_guard<std::mutex> lock(mutex_);
      result_ = result;
      error_ = error;
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~BackgroundRun() {
    if (!WaitForEnd(std::chrono::milliseconds(0))) requestEnd_();
    if (!WaitForEnd()) {
      ADD_FAILURE() << "the run's thread did not end";
      thread_.detach();
      return;
    }
    thread_.join();
  }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  /// Bounded wait until the body has returned.
  bool WaitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return ended_; });
  }
  /// What the body answered, once it has returned normally.
  std::optional<int> Result() {
    std::lock_guard<std::mutex> lock(mutex_);
    return result_;
  }
  /// The text of what the body threw, when it threw.
  std::string Error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  std::function<void()> requestEnd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  std::optional<int> result_;
  std::string error_;
  std::thread thread_;
};

}  // namespace scenario
