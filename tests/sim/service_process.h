// Running Orvel on the simulated machine as a freshly loaded program: its argument vector as the
// start-up builds it, and a process whose main thread runs MonitorMain.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitor/pane_wnd.h"
#include "monitor/program_entry.h"
#include "monitor/service_host.h"
#include "tests/sim/fresh_process.h"
#include "win32sim/sim.h"

namespace orvel_test {

/// Registers the monitor service as an earlier installation would have.
inline void RegisterMonitorService() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(nullptr, manager);
  SC_HANDLE service = CreateServiceA(
      manager, "Orvel", "Castwick Launcher and Service Monitor", SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
      SERVICE_ERROR_NORMAL, "\"C:\\Castwick\\Orvel.exe\"", nullptr, nullptr, nullptr, nullptr,
      nullptr);
  ASSERT_NE(nullptr, service);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

/// The strings of each event in the simulated application event log, in its order.
inline std::vector<std::vector<std::string>> EventStrings() {
  std::vector<std::vector<std::string>> strings;
  for (const sim::LoggedEvent& event : sim::EventLog()) strings.push_back(event.strings);
  return strings;
}

/// The argument vector the start-up hands to MonitorMain: element 0 is the program's module
/// file name, then the command-line words, then a null element.
class ArgumentVector {
 public:
  explicit ArgumentVector(const std::vector<std::string>& words) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    words_.push_back(path);
    words_.insert(words_.end(), words.begin(), words.end());
    for (std::string& word : words_) pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
  }
  ArgumentVector(const ArgumentVector&) = delete;
  ArgumentVector& operator=(const ArgumentVector&) = delete;

  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

/// Runs MonitorMain on the calling thread and answers the exit code (for the paths that end
/// by themselves: platform refusal, install, remove, started by hand).
inline int RunProgram(const std::vector<std::string>& words = {}) {
  ArgumentVector arguments(words);
  return MonitorMain(arguments.argc(), arguments.argv());
}

/// The program as the service control manager starts it: MonitorMain runs on a thread of its
/// own that plays the process's main thread. The destructor makes sure that thread has ended
/// (asking the service to stop if a failed test left it running) within a bound.
class ServiceProcess {
 public:
  explicit ServiceProcess(const std::vector<std::string>& words = {}) : arguments_(words) {
    sim::SetStartedByScm(true);
    thread_ = std::thread([this] {
      const int exitCode = MonitorMain(arguments_.argc(), arguments_.argv());
      std::lock_guard<std::mutex> lock(mutex_);
      exitCode_ = exitCode;
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~ServiceProcess() {
    if (!WaitForEnd()) {
      sim::SendControl(SERVICE_CONTROL_STOP);
      if (!WaitForEnd()) {
        ADD_FAILURE() << "the monitor process did not end";
        thread_.detach();
        return;
      }
    }
    thread_.join();
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  /// Bounded wait until MonitorMain has returned.
  bool WaitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return ended_; });
  }
  /// MonitorMain's result; -1 while it runs.
  int ExitCode() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_ ? exitCode_ : -1;
  }

 private:
  ArgumentVector arguments_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  int exitCode_ = -1;
  std::thread thread_;
};

}  // namespace orvel_test
