// Runs the monitor window on the simulated machine as the service host does: a thread standing
// for the service thread constructs PaneWnd, runs it modally and destroys it, while the test
// drives and observes it from its own thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "monitor/pane_wnd.h"
#include "monitor/program_entry.h"
#include "monitor/resource_ids.h"
#include "monitor/service_host.h"
#include "tests/sim/fresh_process.h"
#include "win32sim/sim.h"
#include "tests/engine_model/engine_model.h"

namespace pane_test {

inline constexpr char kIniPath[] = "C:\\Castwick\\castwick.ini";
inline constexpr char kEngine[] = "Castwick";

/// A freshly booted machine with the engine service registered, the settings file saying
/// RunAsService=<runAsService> (no file at all for nothing), and the monitor's process-wide
/// data as in a freshly loaded program.
inline void FreshMachine(const std::optional<std::string>& runAsService = std::string("Yes")) {
  orvel_test::FreshMachineAndProcess();
  std::snprintf(ProgramContext.IniPath, sizeof ProgramContext.IniPath, "%s", kIniPath);
  std::snprintf(ProgramContext.EngineServiceName, sizeof ProgramContext.EngineServiceName, "%s", kEngine);
  engine_model::AddEngineService(kEngine, SERVICE_DEMAND_START);
  if (runAsService) sim::WriteDriveFile(kIniPath, "[Service]\r\nRunAsService=" + *runAsService + "\r\n");
}

/// Changes the RunAsService setting while the monitor runs.
inline void SetRunAsService(const std::string& value) {
  sim::WriteDriveFile(kIniPath, "[Service]\r\nRunAsService=" + value + "\r\n");
}

/// How a modal run on a thread of its own ended: the thread records it once, the test waits for
/// it within a bound and reads it.
class RunOutcome {
 public:
  /// Records the end of the run (Execute's answer, or the text of what it threw) and wakes
  /// the waiters.
  void Finish(const std::optional<int>& result, const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = result;
    error_ = error;
    ended_ = true;
    changed_.notify_all();
  }
  /// Bounded wait until Execute has returned (and the window object is destroyed).
  bool WaitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return ended_; });
  }
  /// What Execute answered, once it has returned normally.
  std::optional<int> Result() {
    std::lock_guard<std::mutex> lock(mutex_);
    return result_;
  }
  /// The text of what Execute threw, when it threw.
  std::string Error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  std::optional<int> result_;
  std::string error_;
};

/// One run of the monitor window on a thread of its own. The destructor ends a run that a
/// failed test left open (with the Exit command, which the window always obeys) and waits for
/// the thread within a bound.
class PaneRun : public RunOutcome {
 public:
  PaneRun() {
    thread_ = std::thread([this] {
      std::optional<int> result;
      std::string error;
      {
        PaneWnd pane;
        try {
          result = pane.Execute();
        } catch (const TXWindow& failure) {
          error = failure.what();
        }
      }
      Finish(result, error);
    });
  }
  ~PaneRun() {
    if (!WaitForEnd(std::chrono::milliseconds(0))) {
      if (const HWND window = sim::FindDialog(IDD_PANE)) PostMessageA(window, WM_COMMAND, CM_EXIT, 0);
    }
    if (!WaitForEnd()) {
      ADD_FAILURE() << "the monitor window's thread did not end";
      thread_.detach();
      return;
    }
    thread_.join();
  }
  PaneRun(const PaneRun&) = delete;
  PaneRun& operator=(const PaneRun&) = delete;

  /// Bounded wait until the window is up and its thread waits for messages; null on timeout.
  HWND Window() { return sim::WaitForDialog(IDD_PANE); }

 private:
  std::thread thread_;
};

/// Scenario tests of the monitor window. The window a test opened is ended, and its thread
/// waited for, when the test ends.
class PaneTest : public ::testing::Test {
 protected:
  /// Ends any earlier run, boots a fresh machine (RunAsService=Yes), starts the engine and opens
  /// the monitor window on it. Answers the window, or null (run().Error() says why) when it did
  /// not come up.
  HWND OpenWithEngineRunning() {
    run_.reset();
    FreshMachine();
    engine_model::StartEngineNow(kEngine);
    run_ = std::make_unique<PaneRun>();
    return run_->Window();
  }
  /// The run OpenWithEngineRunning started.
  PaneRun& run() { return *run_; }
  void TearDown() override { run_.reset(); }

 private:
  std::unique_ptr<PaneRun> run_;
};

/// The monitor's log lines as they are now.
inline std::vector<std::string> Log(HWND window) { return sim::ListBoxLines(window, IDC_LOG); }

/// Posts a command to the window as a menu item or the service host would.
inline bool PostCommand(HWND window, UINT id) {
  return PostMessageA(window, WM_COMMAND, id, 0) != FALSE && sim::WaitUntilIdle();
}

/// The tray requests made since `from` (an earlier size of sim::TrayRequests()).
inline std::vector<sim::TrayRequest> TrayRequestsSince(std::size_t from) {
  std::vector<sim::TrayRequest> all = sim::TrayRequests();
  return std::vector<sim::TrayRequest>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())),
                                       all.end());
}

}  // namespace pane_test
