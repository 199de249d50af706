// Supervision of the Castwick engine apart from any window: the start sequence, the poll's
// restart rule and its throttle, what the Start, Stop and Exit commands do, which commands apply
// now, and the state that the buttons, the tray menu, the tooltip and the companions show. Plain
// C++ over two small interfaces (the engine's operations and a clock); what it does is told, in
// the order it happens, to a third (the surface that shows and records it), which the monitor
// window renders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "monitor/protocol/protocol.h"

namespace supervision {

/// How the engine's service manager answered a start request.
enum class StartAnswer {
  Accepted,        ///< the start request was accepted
  AlreadyRunning,  ///< refused because the engine runs (or is still starting): counts as a start
  Refused,         ///< refused for another reason
};

/// A start request's answer and, unless it was accepted, the system's error.
struct Started {
  StartAnswer Answer = StartAnswer::Accepted;
  std::uint32_t Error = 0;
};

/// The engine's operations as supervision uses them. Every question is asked afresh.
class Engine {
 public:
  virtual ~Engine() = default;
  /// Whether the engine runs now.
  virtual bool Running() = 0;
  /// Whether the settings let the monitor start and restart the engine.
  virtual bool Configured() = 0;
  /// Requests the engine's start; never waits for the engine.
  virtual Started Start() = 0;
  /// Requests the engine's stop: nothing when accepted, otherwise the system's error.
  virtual std::optional<std::uint32_t> Stop() = 0;
  /// The engine's process to wait on, as a value only the surface understands (0: none).
  virtual std::uint64_t Process() = 0;
  /// The system's words for an error that Start or Stop answered.
  virtual std::string Describe(std::uint32_t error) = 0;
};

/// A millisecond counter that wraps at 2^32 (the platform's tick count).
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint32_t Now() = 0;
};

/// What supervision shows and records, told as it happens.
class Surface {
 public:
  virtual ~Surface() = default;
  /// A line for the log (the window's list and the companions).
  virtual void Log(const std::string& line) = 0;
  /// The buttons' enabled states changed: Start's is set first, then Stop's.
  virtual void ShowButtons(bool startEnabled, bool stopEnabled) = 0;
  /// A start request was made: the poll's period begins again from now.
  virtual void StartRequested() = 0;
  /// A start request was refused with `error` (a record of the restart journal, written now).
  virtual void StartRefused(std::uint32_t error) = 0;
  /// The poll restarted a stopped engine and its start request was accepted.
  virtual void Restarted() = 0;
  /// Whether there is a watch that can wait on the engine's process.
  virtual bool CanWatch() = 0;
  /// The engine's process (Engine::Process) is to be waited on from now.
  virtual void WatchProcess(std::uint64_t process) = 0;
};

/// Supervises the engine. All of it runs on one thread (the monitor window's).
///
/// Restart is armed by every start sequence that the settings allow, and disarmed by an accepted
/// Stop, by Exit, by a close query and at the system's end. The buttons record what supervision
/// last did, not the live state of the engine: both start enabled; a start sequence the settings
/// allow disables Start and enables Stop, one they forbid disables both, an accepted Stop enables
/// Start and disables Stop.
class Supervisor {
 public:
  /// The least time between two start requests, and the poll's period.
  static constexpr std::uint32_t kPollPeriodMs = 5000;

  Supervisor(Engine& engine, Clock& clock, Surface& surface)
      : TheEngine(engine), TheClock(clock), Shown(surface) {}
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  /// The start sequence's first line: attaching to an engine that runs, or starting one (even
  /// when the settings then forbid the start: the sequence's next line says so).
  void AnnounceStart();
  /// The start sequence: without the settings' leave, logs that and disables both buttons;
  /// otherwise requests the engine's start when it does not run (a refused request is logged and
  /// recorded), arms restart, disables Start, enables Stop and watches the engine's process.
  void StartSequence() { RunStartSequence(); }
  /// The poll's check: at the system's end (`systemEnding`) restart is disarmed first; while
  /// restart is armed, an engine that does not run is logged as restarted and the start sequence
  /// runs again (its accepted request recorded as a restart).
  void Poll(bool systemEnding);
  /// The throttle: whether a start request may be made now, that is, none was made less than a
  /// poll period ago. Right across the clock's wrap.
  bool StartAllowed();

  /// The Start command: logs it and runs the start sequence. Answers nothing when the start was
  /// requested or the engine runs already, otherwise the refusal a companion's command gets.
  std::optional<companion::Refused> Start();
  /// The Stop command: with the engine not running, does nothing and answers "no-effect";
  /// otherwise logs it and requests the stop, which, accepted, disarms restart, enables Start and
  /// disables Stop, and refused, is logged and answered as "failed".
  std::optional<companion::Refused> Stop();
  /// The Exit command, after the close query: the monitor is ending. For the monitor's removal
  /// the engine is left as it is (and that is logged); otherwise its stop is requested once, then
  /// the Stop command runs, whose answer this is (nothing for the removal).
  std::optional<companion::Refused> Exit(bool forRemoval);

  /// The close query (or the system's end): restart is disarmed.
  void Disarm() { AutoRestart = false; }
  /// Windows asks whether the session may end: restart as it is now is kept until the answer.
  void SessionEndQueried() { AutoRestartBeforeQuery = AutoRestart; }
  /// The session ends (`ending`) or not after all: then restart is armed or disarmed again as it
  /// was before the query.
  void SessionEndAnswered(bool ending);

  /// Why a companion's command is not run now (its sender `identified` or not), or nothing when
  /// its button or menu item applies: an unidentified sender first, then the monitor's end, then
  /// a disabled button; Ping is no command of the window.
  std::optional<companion::Refused> Refusal(companion::Command command, bool identified) const;

  /// The state the companions are shown: whether the engine runs (asked now) and the buttons'
  /// enabled states. The window station and the session are the window's to fill in.
  companion::MonitorState State();
  /// The tray icon's tooltip for the engine's state now.
  const char* TrayTip();
  /// The command the tray menu greys: Start while the engine runs, Stop otherwise.
  companion::Command MenuGreys();

  bool StartEnabled() const { return StartOn; }
  bool StopEnabled() const { return StopOn; }
  /// Whether the poll restarts an engine it finds not running.
  bool RestartArmed() const { return AutoRestart; }
  /// Whether the Exit command ran: the monitor is ending and takes no command any more.
  bool Ending() const { return Ends; }

 private:
  /// What a start sequence came to: whether the settings allowed it, and the start request's
  /// answer when one was made.
  struct Sequence {
    bool Configured = false;
    std::optional<Started> Request;
  };
  Sequence RunStartSequence();
  void SetButtons(bool startEnabled, bool stopEnabled);
  companion::Refused FailedWith(companion::Command command, const char* what, std::uint32_t error);

  Engine& TheEngine;
  Clock& TheClock;
  Surface& Shown;
  /// Restart is armed: the engine is meant to run, and the poll starts it again.
  bool AutoRestart = false;
  /// AutoRestart as it was when the session's end was queried, until the answer.
  std::optional<bool> AutoRestartBeforeQuery;
  bool StartOn = true;
  bool StopOn = true;
  bool Ends = false;
  /// The clock's value at the last start request, once one was made.
  std::optional<std::uint32_t> LastStartRequest;
};

}  // namespace supervision
