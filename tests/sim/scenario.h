// The scenario harness of the monitor on the simulated machine: one builder of the machine a
// scenario starts from, and the two runs built on the background runner (background_run.h): the
// monitor window as the service thread runs it, and the whole program as the service control
// manager starts it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "monitor/service/pane_wnd.h"
#include "monitor/service/process_state.h"
#include "monitor/install/entry.h"
#include "monitor/ui/resource_ids.h"
#include "monitor/service/host.h"
#include "tests/build_paths.h"
#include "tests/engine_model/engine_model.h"
#include "tests/sim/background_run.h"
#include "win32sim/sim.h"

namespace scenario {

/// The engine's service name in every scenario.
inline constexpr char kEngine[] = "Castwick";
/// Where the monitor's program is installed, and its settings file beside it.
inline constexpr char kProgramPath[] = "C:\\Castwick\\Orvel.exe";
inline constexpr char kIniPath[] = "C:\\Castwick\\castwick.ini";
/// The event the engine holds while it runs.
using engine_model::kRunningEventName;

/// The settings file saying only RunAsService=value.
inline std::string RunAsServiceSettings(const std::string& value) {
  return "[Service]\r\nRunAsService=" + value + "\r\n";
}

/// Rewrites the settings file with only RunAsService=value (also while the monitor runs).
inline void WriteRunAsService(const std::string& value) {
  sim::WriteDriveFile(kIniPath, RunAsServiceSettings(value));
}

/// What the machine holds when a scenario begins. The default: the engine's service kEngine
/// registered for manual start and stopped, the settings file saying RunAsService=Yes, the
/// monitor service not registered, the monitor's settings not read yet.
struct World {
  /// The monitor's settings (paths, engine name) filled in as MonitorMain fills them, for runs of
  /// the window and the engine operations without MonitorMain.
  bool settingsRead = false;
  /// The engine's service name; nothing: no engine service.
  std::optional<std::string> engine = std::string(kEngine);
  DWORD engineStartType = SERVICE_DEMAND_START;
  /// The engine runs already, started by someone else (at boot).
  bool engineRunning = false;
  /// The settings file's whole text; nothing: no settings file at all.
  std::optional<std::string> settings = RunAsServiceSettings("Yes");
  /// The monitor service is registered as an earlier installation left it.
  bool monitorRegistered = false;
  /// With the monitor service, the companion's start at logon that the installation wrote
  /// (false: as an installation by an earlier version left the machine).
  bool companionRegistered = true;
};

/// The world of the window's scenarios: the default with the monitor's settings read.
inline const World kWindowWorld{.settingsRead = true};
/// The same with the engine running already.
inline const World kRunningEngineWorld{.settingsRead = true, .engineRunning = true};

/// The key whose values start programs in every user's session at logon, and the value that
/// starts the monitor's companion there.
inline constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char kCompanionCommand[] = "\"C:\\Castwick\\Orvel.exe\" -tray";

/// Writes the companion's start at logon as an installation does.
inline void RegisterCompanionAtLogon() {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, kRunKey, &key));
  EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Orvel", 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(kCompanionCommand),
                                          sizeof kCompanionCommand));
  RegCloseKey(key);
}

/// Registers the monitor service as an earlier installation would have.
inline void RegisterMonitorService() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(nullptr, manager);
  SC_HANDLE service =
      CreateServiceA(manager, "Orvel", "Castwick Launcher and Service Monitor", SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
                     SERVICE_ERROR_NORMAL, "\"C:\\Castwick\\Orvel.exe\"", nullptr, nullptr, nullptr,
                     nullptr, nullptr);
  ASSERT_NE(nullptr, service);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

/// Boots the simulated machine afresh with the monitor's program on it and the Run key that
/// Windows has, as an installation of Orvel has it (kProgramPath with the resources compiled from
/// monitor/ui/orvel.rc), a person who answers every message box with OK at once, the monitor's
/// process-wide state as a freshly loaded program has it (ResetProcessState), and then what `world`
/// asks for.
inline void BuildWorld(const World& world = {}) {
  sim::Reset();
  sim::SetModuleFileName(kProgramPath);
  const std::string resourceError = sim::LoadProgramResources(build_paths::kOrvelResources);
  if (!resourceError.empty()) ADD_FAILURE() << resourceError;
  sim::AnswerMessageBoxesAtOnce(IDOK);
  ResetProcessState();

  if (world.settingsRead) {
    ProgramContextRecord& context = ProcessState.ProgramContext;
    std::snprintf(context.IniPath, sizeof context.IniPath, "%s", kIniPath);
    std::snprintf(context.EngineServiceName, sizeof context.EngineServiceName, "%s", kEngine);
  }
  {
    // Windows has the Run key from its installation on.
    HKEY run = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, kRunKey, &run));
    RegCloseKey(run);
  }
  if (world.engine) engine_model::AddEngineService(*world.engine, world.engineStartType);
  if (world.settings) sim::WriteDriveFile(kIniPath, *world.settings);
  if (world.monitorRegistered) RegisterMonitorService();
  if (world.monitorRegistered && world.companionRegistered) RegisterCompanionAtLogon();
  if (world.engine && world.engineRunning) engine_model::StartEngineNow(*world.engine);
}

/// Posts CM_EXIT as the service host's control handler does for the service manager's stop:
/// marked as the manager's first, so that the window asks nobody.
inline bool PostStopFromServiceManager(HWND window) {
  StopFromServiceManager = true;
  return PostMessageA(window, WM_COMMAND, CM_EXIT, 0) != FALSE;
}

/// One run of the monitor window as the service host runs it: a thread standing for the service
/// thread constructs PaneWnd, runs it modally and destroys it. A run left open ends with the
/// service manager's stop, which the window always obeys at once.
class PaneRun : public BackgroundRun {
 public:
  PaneRun()
      : BackgroundRun(
            [] {
              PaneWnd pane;
              return pane.Execute();
            },
            [] {
              if (const HWND window = sim::FindDialog(IDD_PANE)) PostStopFromServiceManager(window);
            }) {}

  /// Bounded wait until the window is up and its thread waits for messages; null on timeout.
  HWND Window() { return sim::WaitForDialog(IDD_PANE); }
};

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
/// own that plays the process's main thread. A process left running is asked to stop.
class ServiceProcess : public BackgroundRun {
 public:
  explicit ServiceProcess(const std::vector<std::string>& words = {})
      : BackgroundRun([arguments = StartedByScm(
                           words)] { return MonitorMain(arguments->argc(), arguments->argv()); },
                      [] { sim::SendControl(SERVICE_CONTROL_STOP); }) {}

  /// MonitorMain's result; -1 while it runs.
  int ExitCode() { return Result().value_or(-1); }

 private:
  static std::shared_ptr<ArgumentVector> StartedByScm(const std::vector<std::string>& words) {
    sim::SetStartedByScm(true);
    return std::make_shared<ArgumentVector>(words);
  }
};

/// Bounded poll until a thread of the program waits on a process (the monitor's engine watch on
/// the engine's), then until the machine has settled. A thread just started is unknown to the
/// simulated machine until its first wait, and a settled machine says nothing of it: a test that
/// ends the engine before the watch waits would see its end noticed at some later moment.
inline bool EngineWatchWaits() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sim::WaitersOnProcesses() < 1) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return sim::WaitUntilSettled();
}

/// The engine ends while the monitor's watch waits on its process, and stays down: every start
/// from now on is refused (the service is disabled). Answers whether the machine settled.
inline bool EngineEndsAndStaysDown() {
  engine_model::EngineBehaviour refusing;
  refusing.startSucceeds = false;
  refusing.startError = ERROR_SERVICE_DISABLED;
  engine_model::SetEngineBehaviour(kEngine, refusing);
  if (!EngineWatchWaits()) return false;
  engine_model::StopEngineByItself(kEngine);
  return sim::WaitUntilSettled();
}

/// Scenario tests of the monitor window. The window a test opened is ended, and its thread
/// waited for, when the test ends or opens another.
class PaneTest : public ::testing::Test {
 protected:
  /// Ends any earlier run, builds `world` and opens the monitor window on it. Answers the window,
  /// or null (run().Error() says why) when it did not come up.
  HWND Open(const World& world) {
    run_.reset();
    BuildWorld(world);
    run_ = std::make_unique<PaneRun>();
    return run_->Window();
  }
  /// Open with the engine running already, watched by the monitor's engine watch, so that an
  /// end the test brings about is seen when it happens.
  HWND OpenWithEngineRunning() {
    const HWND window = Open(kRunningEngineWorld);
    if (window != nullptr && !EngineWatchWaits()) ADD_FAILURE() << "the engine watch never waits";
    return window;
  }
  /// The run Open started.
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
  return std::vector<sim::TrayRequest>(
      all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
}

/// The strings of each event in the simulated application event log, in its order.
inline std::vector<std::vector<std::string>> EventStrings() {
  std::vector<std::vector<std::string>> strings;
  for (const sim::LoggedEvent& event : sim::EventLog()) strings.push_back(event.strings);
  return strings;
}

}  // namespace scenario
