// The engine model: one program object serves every engine service; each service has its
// behaviour and, while it runs, its process and the event handle the process holds.
#include "tests/engine_model/engine_model.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace engine_model {

namespace {

// The longest an engine held by the test keeps a stop request waiting.
constexpr auto kHeldStopBound = std::chrono::seconds(10);

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

class EngineProgram : public sim::ServiceProgram {
 public:
  DWORD Start(const sim::ServiceProcess& process) override {
    const EngineBehaviour behaviour = BehaviourOf(process.ServiceName());
    if (!behaviour.startSucceeds) return behaviour.startError;
    process.ReportStatus(SERVICE_START_PENDING, 0);
    const HANDLE event = process.HoldEvent(kRunningEventName);
    process.ReportStatus(SERVICE_RUNNING, behaviour.stopSucceeds ? SERVICE_ACCEPT_STOP : 0);
    std::lock_guard<std::mutex> lock(mutex_);
    Run& run = runs_[Lower(process.ServiceName())];
    run.process = process;
    run.event = event;
    return 0;
  }

  void Control(const sim::ServiceProcess& process, DWORD control) override {
    if (control != SERVICE_CONTROL_STOP) return;  // interrogation: the status stands
    std::unique_lock<std::mutex> lock(mutex_);
    if (holdStops_) {
      ++heldStops_;
      changed_.notify_all();
      changed_.wait_for(lock, kHeldStopBound, [&] { return !holdStops_; });
      --heldStops_;
    }
    Run& run = runs_[Lower(process.ServiceName())];
    const bool lingers = run.behaviour.keepsEventAfterStop;
    lock.unlock();
    process.ReportStatus(SERVICE_STOP_PENDING, SERVICE_ACCEPT_STOP);
    if (lingers) {
      process.ReportStatus(SERVICE_STOPPED, SERVICE_ACCEPT_STOP);
      return;  // the process lingers with its event until it ends by itself
    }
    // The event goes before the stopped report, so that "stopped" always means "event gone".
    process.DropHandle(run.event);
    process.ReportStatus(SERVICE_STOPPED, SERVICE_ACCEPT_STOP);
    process.Exit(0);
  }

  void Reset(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    runs_[Lower(name)] = Run{};
  }

  void SetBehaviour(const std::string& name, const EngineBehaviour& behaviour) {
    std::optional<sim::ServiceProcess> process;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Run& run = runs_[Lower(name)];
      run.behaviour = behaviour;
      process = run.process;
    }
    // A running engine tells the service manager at once which controls it accepts now.
    const std::optional<sim::ServiceRecord> service = sim::Service(name);
    if (process && process->Running() && service && service->currentState == SERVICE_RUNNING) {
      process->ReportStatus(SERVICE_RUNNING, behaviour.stopSucceeds ? SERVICE_ACCEPT_STOP : 0);
    }
  }

  /// The process of the engine that runs (or lingers) as service `name`, if any.
  std::optional<sim::ServiceProcess> ProcessOf(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = runs_.find(Lower(name));
    if (it == runs_.end()) return std::nullopt;
    return it->second.process;
  }

  void Hold(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdStops_ = hold;
    changed_.notify_all();
  }

  bool WaitForHeld(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return heldStops_ > 0; });
  }

 private:
  struct Run {
    EngineBehaviour behaviour;
    std::optional<sim::ServiceProcess> process;
    HANDLE event = nullptr;
  };

  EngineBehaviour BehaviourOf(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_[Lower(name)].behaviour;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Run> runs_;  // by lower-case service name
  bool holdStops_ = false;
  int heldStops_ = 0;
};

/// The one engine program; a machine's reset drops its installation, not the program.
const std::shared_ptr<EngineProgram>& TheEngine() {
  static const std::shared_ptr<EngineProgram> engine = std::make_shared<EngineProgram>();
  return engine;
}

}  // namespace

void InstallEngineProgram(const std::string& imagePath) {
  sim::InstallServiceProgram(imagePath, TheEngine());
}

void AddEngineService(const std::string& name, DWORD startType, const std::string& imagePath) {
  InstallEngineProgram(imagePath);
  sim::RegisterService(name, startType, imagePath);
  TheEngine()->Reset(name);
}

void SetEngineBehaviour(const std::string& name, const EngineBehaviour& behaviour) {
  TheEngine()->SetBehaviour(name, behaviour);
}

void StartEngineNow(const std::string& name) { sim::StartServiceFromOutside(name); }

void StopEngineByItself(const std::string& name) {
  if (const std::optional<sim::ServiceProcess> process = TheEngine()->ProcessOf(name))
    process->Exit(9);
}

void HoldEngineStopRequests(bool hold) { TheEngine()->Hold(hold); }

bool WaitForHeldStopRequest(std::chrono::milliseconds timeout) {
  return TheEngine()->WaitForHeld(timeout);
}

}  // namespace engine_model
