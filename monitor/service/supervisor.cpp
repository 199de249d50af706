// Supervision of the Castwick engine: the decisions, the lines they log and the buttons they set.
#include "monitor/service/supervisor.h"

#include <string>

#include "monitor/protocol/names.h"

namespace supervision {

void Supervisor::AnnounceStart() {
  Shown.Log(TheEngine.Running() ? "Attaching to existing Castwick process"
                                : "Starting Castwick service");
}

Supervisor::Sequence Supervisor::RunStartSequence() {
  Sequence sequence;
  sequence.Configured = TheEngine.Configured();
  if (!sequence.Configured) {
    Shown.Log("Castwick is not configured to run as a service.");
    SetButtons(false, false);
    return sequence;
  }
  if (!TheEngine.Running()) {
    LastStartRequest = TheClock.Now();
    sequence.Request = TheEngine.Start();
    // The poll's period starts again with every start request, so a tick always comes a whole
    // period after the last one: an engine that dies at once is tried again on the poll's beat.
    Shown.StartRequested();
    // An engine that is still starting has no event yet: the manager answers that it runs.
    if (sequence.Request->Answer == StartAnswer::Refused) {
      const std::uint32_t error = sequence.Request->Error;
      Shown.Log("Castwick service could not be started: " + TheEngine.Describe(error) + " (error " +
                std::to_string(error) + ")");
      Shown.StartRefused(error);
    }
  }
  AutoRestart = true;
  SetButtons(false, true);
  if (Shown.CanWatch()) Shown.WatchProcess(TheEngine.Process());
  return sequence;
}

void Supervisor::SetButtons(bool startEnabled, bool stopEnabled) {
  StartOn = startEnabled;
  StopOn = stopEnabled;
  Shown.ShowButtons(startEnabled, stopEnabled);
}

void Supervisor::Poll(bool systemEnding) {
  // At the system's end the engine is stopped with everything else: no restart, so no refused
  // start either.
  if (systemEnding) AutoRestart = false;
  if (!AutoRestart || TheEngine.Running()) return;
  // Deliberately logged before the attempt: a refused start adds its own line after this one.
  Shown.Log("Castwick service was restarted");
  const Sequence sequence = RunStartSequence();
  if (sequence.Request && sequence.Request->Answer == StartAnswer::Accepted) Shown.Restarted();
}

bool Supervisor::StartAllowed() {
  // Differences of the counter stay right across its wrap.
  return !LastStartRequest ||
         static_cast<std::uint32_t>(TheClock.Now() - *LastStartRequest) >= kPollPeriodMs;
}

companion::Refused Supervisor::FailedWith(companion::Command command, const char* what,
                                          std::uint32_t error) {
  return companion::Refused{command, companion::Refusal::Failed,
                            std::string(what) + ": " + TheEngine.Describe(error) + " (error " +
                                std::to_string(error) + ")"};
}

std::optional<companion::Refused> Supervisor::Start() {
  Shown.Log("Castwick service starting");
  const Sequence sequence = RunStartSequence();
  if (!sequence.Configured) {
    return companion::Refused{companion::Command::Start, companion::Refusal::NoEffect,
                              "Castwick is not configured to run as a service"};
  }
  if (sequence.Request && sequence.Request->Answer == StartAnswer::Refused) {
    return FailedWith(companion::Command::Start, "the Castwick service could not be started",
                      sequence.Request->Error);
  }
  return std::nullopt;
}

std::optional<companion::Refused> Supervisor::Stop() {
  if (!TheEngine.Running()) {
    return companion::Refused{companion::Command::Stop, companion::Refusal::NoEffect,
                              "the Castwick service is not running"};
  }
  Shown.Log("Stopping Castwick service");
  const std::optional<std::uint32_t> error = TheEngine.Stop();
  if (!error) {
    AutoRestart = false;
    SetButtons(true, false);
    return std::nullopt;
  }
  Shown.Log("Error stopping Castwick service");
  return FailedWith(companion::Command::Stop, "the Castwick service could not be stopped", *error);
}

std::optional<companion::Refused> Supervisor::Exit(bool forRemoval) {
  AutoRestart = false;
  Ends = true;
  if (forRemoval) {
    // The monitor is being removed (or replaced by a newer one): the engine goes on serving as
    // it is, unsupervised until a monitor runs again.
    Shown.Log("Monitor service stopping for its removal; the Castwick service is left as it is");
    return std::nullopt;
  }
  // Deliberately two stop requests, as the program has always sent (here, then the Stop
  // command's while the engine still runs); the second may be refused and logged as "Error
  // stopping Castwick service".
  if (TheEngine.Running()) TheEngine.Stop();
  return Stop();
}

void Supervisor::SessionEndAnswered(bool ending) {
  if (!ending && AutoRestartBeforeQuery) AutoRestart = *AutoRestartBeforeQuery;
  AutoRestartBeforeQuery.reset();
}

std::optional<companion::Refused> Supervisor::Refusal(companion::Command command,
                                                      bool identified) const {
  using companion::Refusal;
  using companion::Refused;
  if (!identified)
    return Refused{command, Refusal::Unidentified, "its sender could not be identified"};
  if (Ends) return Refused{command, Refusal::Ending, "the monitor is ending"};
  switch (command) {
    case companion::Command::Start:
      if (!StartOn) return Refused{command, Refusal::Disabled, "the Start button is disabled"};
      return std::nullopt;
    case companion::Command::Stop:
      if (!StopOn) return Refused{command, Refusal::Disabled, "the Stop button is disabled"};
      return std::nullopt;
    case companion::Command::Exit: return std::nullopt;
    case companion::Command::Ping: break;
  }
  // The pipe's threads answer PING themselves; one that arrives here is no command of the window.
  return Refused{command, Refusal::Disabled, "not a command of the monitor window"};
}

companion::MonitorState Supervisor::State() {
  companion::MonitorState state;
  state.EngineRunning = TheEngine.Running();
  state.StartEnabled = StartOn;
  state.StopEnabled = StopOn;
  return state;
}

const char* Supervisor::TrayTip() {
  return TheEngine.Running() ? kTrayTipRunning : kTrayTipNotRunning;
}

companion::Command Supervisor::MenuGreys() {
  return TheEngine.Running() ? companion::Command::Start : companion::Command::Stop;
}

}  // namespace supervision
