// The supervisor over a scripted engine, a clock set by hand and a surface that writes down what
// it is told: the start sequence, the poll's restart rule and its throttle, the Start, Stop and
// Exit commands, the companions' commands it refuses, the session's end and what it shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "monitor/service/supervisor.h"

namespace {

using companion::Command;
using companion::Refusal;
using companion::Refused;
using supervision::StartAnswer;
using supervision::Started;
using Trace = std::vector<std::string>;

constexpr std::uint64_t kProcess = 4242;
/// ERROR_SERVICE_ALREADY_RUNNING, ERROR_SERVICE_DISABLED and ERROR_SERVICE_CANNOT_ACCEPT_CTRL.
constexpr std::uint32_t kAlreadyRunning = 1056;
constexpr std::uint32_t kDisabled = 1058;
constexpr std::uint32_t kCannotAccept = 1061;

/// An engine whose answers the test sets; each start and stop request is written in the trace.
class ScriptedEngine final : public supervision::Engine {
 public:
  explicit ScriptedEngine(Trace& trace) : Written(trace) {}
  bool Running() override { return Runs; }
  bool Configured() override { return Settings; }
  Started Start() override {
    Written.push_back("start");
    if (StartAnswers.Answer == StartAnswer::Accepted && StartRuns) Runs = true;
    return StartAnswers;
  }
  std::optional<std::uint32_t> Stop() override {
    Written.push_back("stop");
    if (!StopError && StopEnds) Runs = false;
    return StopError;
  }
  std::uint64_t Process() override { return Runs ? kProcess : 0; }
  std::string Describe(std::uint32_t error) override { return "reason " + std::to_string(error); }

  bool Runs = false;
  bool Settings = true;
  Started StartAnswers{StartAnswer::Accepted, 0};
  /// An accepted start makes the engine run at once.
  bool StartRuns = true;
  std::optional<std::uint32_t> StopError;
  /// An accepted stop makes the engine stop at once (otherwise it still runs, as it stops).
  bool StopEnds = false;

 private:
  Trace& Written;
};

class HandClock final : public supervision::Clock {
 public:
  std::uint32_t Now() override { return At; }
  std::uint32_t At = 1000;
};

/// Writes down what it is told, in order, in the same trace as the engine's requests.
class WrittenSurface final : public supervision::Surface {
 public:
  explicit WrittenSurface(Trace& trace) : Written(trace) {}
  void Log(const std::string& line) override { Written.push_back("log: " + line); }
  void ShowButtons(bool start, bool stop) override {
    Written.push_back(std::string("buttons: start ") + (start ? "on" : "off") + ", stop " +
                      (stop ? "on" : "off"));
  }
  void StartRequested() override { Written.push_back("period again"); }
  void StartRefused(std::uint32_t error) override {
    Written.push_back("journal: refused " + std::to_string(error));
  }
  void Restarted() override { Written.push_back("journal: restarted"); }
  bool CanWatch() override { return Watches; }
  void WatchProcess(std::uint64_t process) override {
    Written.push_back("watch " + std::to_string(process));
  }

  bool Watches = true;

 private:
  Trace& Written;
};

struct Fixture {
  Trace Written;
  ScriptedEngine Engine{Written};
  HandClock Clock;
  WrittenSurface Surface{Written};
  supervision::Supervisor Supervisor{Engine, Clock, Surface};

  /// What was written since the last call.
  Trace Take() {
    Trace taken;
    taken.swap(Written);
    return taken;
  }
  /// A start sequence with the engine running: restart armed, Start off and Stop on.
  void Arm() {
    const bool runs = Engine.Runs;
    Engine.Runs = true;
    Supervisor.StartSequence();
    Engine.Runs = runs;
    Take();
  }
};

const std::string kOn = "buttons: start off, stop on";
const std::string kBothOff = "buttons: start off, stop off";
const std::string kStopped = "buttons: start on, stop off";
const std::string kNotConfigured = "log: Castwick is not configured to run as a service.";
const std::string kWatch = "watch " + std::to_string(kProcess);

TEST(Supervisor, BeforeAnythingBothButtonsAreOnAndRestartIsDisarmed) {
  Fixture f;
  EXPECT_TRUE(f.Supervisor.StartEnabled());
  EXPECT_TRUE(f.Supervisor.StopEnabled());
  EXPECT_FALSE(f.Supervisor.RestartArmed());
  EXPECT_FALSE(f.Supervisor.Ending());
}

TEST(Supervisor, AnnouncesAttachingOrStarting) {
  for (const bool runs : {true, false}) {
    Fixture f;
    f.Engine.Runs = runs;
    f.Engine.Settings = false;  // the line does not depend on the settings
    f.Supervisor.AnnounceStart();
    EXPECT_EQ(f.Take(), Trace{runs ? "log: Attaching to existing Castwick process"
                                   : "log: Starting Castwick service"});
  }
}

TEST(Supervisor, StartSequence) {
  struct Case {
    const char* Name;
    bool Runs;
    bool Settings;
    Started Answer;
    bool Watches;
    Trace Expected;
    bool Armed;
    bool StartOn;
    bool StopOn;
  };
  const Started accepted{StartAnswer::Accepted, 0};
  const Case cases[] = {
      {"the engine runs: no request", true, true, accepted, true, {kOn, kWatch}, true, false, true},
      {"the engine starts",
       false,
       true,
       accepted,
       true,
       {"start", "period again", kOn, kWatch},
       true,
       false,
       true},
      {"without a watch nothing is watched",
       false,
       true,
       accepted,
       false,
       {"start", "period again", kOn},
       true,
       false,
       true},
      {"the manager answers that it runs already: no line, no record",
       false,
       true,
       {StartAnswer::AlreadyRunning, kAlreadyRunning},
       true,
       {"start", "period again", kOn, "watch 0"},
       true,
       false,
       true},
      {"a refused start is logged and recorded, and restart is armed all the same",
       false,
       true,
       {StartAnswer::Refused, kDisabled},
       true,
       {"start", "period again",
        "log: Castwick service could not be started: reason 1058 (error 1058)",
        "journal: refused 1058", kOn, "watch 0"},
       true,
       false,
       true},
      {"not configured: no request, both buttons off, restart stays as it was",
       false,
       false,
       accepted,
       true,
       {kNotConfigured, kBothOff},
       false,
       false,
       false},
      {"not configured while the engine runs",
       true,
       false,
       accepted,
       true,
       {kNotConfigured, kBothOff},
       false,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Fixture f;
    f.Engine.Runs = c.Runs;
    f.Engine.Settings = c.Settings;
    f.Engine.StartAnswers = c.Answer;
    f.Surface.Watches = c.Watches;
    f.Supervisor.StartSequence();
    EXPECT_EQ(f.Take(), c.Expected);
    EXPECT_EQ(f.Supervisor.RestartArmed(), c.Armed);
    EXPECT_EQ(f.Supervisor.StartEnabled(), c.StartOn);
    EXPECT_EQ(f.Supervisor.StopEnabled(), c.StopOn);
  }
}

TEST(Supervisor, PollRestartsAStoppedEngineOnlyWhileArmed) {
  struct Case {
    const char* Name;
    bool Armed;
    bool SystemEnding;
    bool Runs;
    bool Settings;
    Started Answer;
    Trace Expected;
    bool ArmedAfter;
  };
  const Started accepted{StartAnswer::Accepted, 0};
  const std::string restarted = "log: Castwick service was restarted";
  const Case cases[] = {
      {"armed, stopped: restarted and recorded",
       true,
       false,
       false,
       true,
       accepted,
       {restarted, "start", "period again", kOn, "watch 0", "journal: restarted"},
       true},
      {"armed, running: nothing", true, false, true, true, accepted, {}, true},
      {"disarmed, stopped: nothing", false, false, false, true, accepted, {}, false},
      {"at the system's end: disarmed and nothing", true, true, false, true, accepted, {}, false},
      {"a refused restart is logged after the restart's line, and not recorded as a restart",
       true,
       false,
       false,
       true,
       {StartAnswer::Refused, kDisabled},
       {restarted, "start", "period again",
        "log: Castwick service could not be started: reason 1058 (error 1058)",
        "journal: refused 1058", kOn, "watch 0"},
       true},
      {"already running is no restart of the journal",
       true,
       false,
       false,
       true,
       {StartAnswer::AlreadyRunning, kAlreadyRunning},
       {restarted, "start", "period again", kOn, "watch 0"},
       true},
      {"the settings turned to no: both lines at every poll, no request, still armed",
       true,
       false,
       false,
       false,
       accepted,
       {restarted, kNotConfigured, kBothOff},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Fixture f;
    if (c.Armed) f.Arm();
    f.Engine.Runs = c.Runs;
    f.Engine.Settings = c.Settings;
    f.Engine.StartAnswers = c.Answer;
    f.Engine.StartRuns = false;
    f.Supervisor.Poll(c.SystemEnding);
    EXPECT_EQ(f.Take(), c.Expected);
    EXPECT_EQ(f.Supervisor.RestartArmed(), c.ArmedAfter);
    // A restart that keeps failing is tried again at every poll.
    f.Supervisor.Poll(c.SystemEnding);
    EXPECT_EQ(f.Take(), c.ArmedAfter ? c.Expected : Trace{});
  }
}

TEST(Supervisor, PollChangesNoButtonWhenItRestartsNothing) {
  Fixture f;
  f.Arm();
  f.Engine.Runs = true;
  ASSERT_FALSE(f.Supervisor.Stop());
  f.Take();
  f.Engine.Runs = false;
  f.Supervisor.Poll(false);
  EXPECT_EQ(f.Take(), Trace{}) << "a stopped engine after Stop is not restarted";
  EXPECT_TRUE(f.Supervisor.StartEnabled());
  EXPECT_FALSE(f.Supervisor.StopEnabled());
}

TEST(Supervisor, AStartRequestIsAllowedAgainOnlyAWholePollPeriodLater) {
  struct Case {
    const char* Name;
    std::uint32_t RequestAt;
    std::uint32_t AskedAt;
    bool Allowed;
  };
  const Case cases[] = {
      {"at once", 1000, 1000, false},
      {"a millisecond short", 1000, 5999, false},
      {"a whole period", 1000, 6000, true},
      {"long after", 1000, 900000, true},
      {"across the clock's wrap, short", 0xFFFFF000u, 0x00000387u, false},
      {"across the clock's wrap, whole", 0xFFFFF000u, 0x00000388u, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Fixture f;
    f.Clock.At = c.RequestAt;
    EXPECT_TRUE(f.Supervisor.StartAllowed()) << "before any request";
    f.Supervisor.StartSequence();
    f.Clock.At = c.AskedAt;
    EXPECT_EQ(f.Supervisor.StartAllowed(), c.Allowed);
  }
}

TEST(Supervisor, OnlyARequestMadeCountsForTheThrottle) {
  for (const bool settings : {true, false}) {
    SCOPED_TRACE(settings ? "the engine runs" : "not configured");
    Fixture f;
    f.Engine.Runs = settings;
    f.Engine.Settings = settings;
    f.Supervisor.StartSequence();
    EXPECT_TRUE(f.Supervisor.StartAllowed());
  }
}

TEST(Supervisor, StartCommand) {
  struct Case {
    const char* Name;
    bool Runs;
    bool Settings;
    Started Answer;
    Trace Expected;
    std::optional<Refused> Outcome;
  };
  const std::string starting = "log: Castwick service starting";
  const Case cases[] = {
      {"the engine starts",
       false,
       true,
       {StartAnswer::Accepted, 0},
       {starting, "start", "period again", kOn, "watch 0"},
       std::nullopt},
      {"the engine runs already: done, no request",
       true,
       true,
       {StartAnswer::Accepted, 0},
       {starting, kOn, kWatch},
       std::nullopt},
      {"the manager says it runs already: done",
       false,
       true,
       {StartAnswer::AlreadyRunning, kAlreadyRunning},
       {starting, "start", "period again", kOn, "watch 0"},
       std::nullopt},
      {"refused: failed, with the reason",
       false,
       true,
       {StartAnswer::Refused, kDisabled},
       {starting, "start", "period again",
        "log: Castwick service could not be started: reason 1058 (error 1058)",
        "journal: refused 1058", kOn, "watch 0"},
       Refused{Command::Start, Refusal::Failed,
               "the Castwick service could not be started: reason 1058 (error 1058)"}},
      {"not configured: no effect",
       false,
       false,
       {StartAnswer::Accepted, 0},
       {starting, kNotConfigured, kBothOff},
       Refused{Command::Start, Refusal::NoEffect,
               "Castwick is not configured to run as a service"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Fixture f;
    f.Engine.Runs = c.Runs;
    f.Engine.Settings = c.Settings;
    f.Engine.StartAnswers = c.Answer;
    f.Engine.StartRuns = false;
    EXPECT_EQ(f.Supervisor.Start(), c.Outcome);
    EXPECT_EQ(f.Take(), c.Expected);
    EXPECT_EQ(f.Supervisor.RestartArmed(), c.Settings);
  }
}

TEST(Supervisor, StopCommand) {
  struct Case {
    const char* Name;
    bool Runs;
    std::optional<std::uint32_t> StopError;
    Trace Expected;
    std::optional<Refused> Outcome;
    bool ArmedAfter;
    bool StartOn;
    bool StopOn;
  };
  const std::string stopping = "log: Stopping Castwick service";
  const Case cases[] = {
      {"accepted: disarmed, Start on, Stop off",
       true,
       std::nullopt,
       {stopping, "stop", kStopped},
       std::nullopt,
       false,
       true,
       false},
      {"the engine does not run: nothing at all",
       false,
       std::nullopt,
       {},
       Refused{Command::Stop, Refusal::NoEffect, "the Castwick service is not running"},
       true,
       false,
       true},
      {"refused: logged, nothing else changes",
       true,
       kCannotAccept,
       {stopping, "stop", "log: Error stopping Castwick service"},
       Refused{Command::Stop, Refusal::Failed,
               "the Castwick service could not be stopped: reason 1061 (error 1061)"},
       true,
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Fixture f;
    f.Arm();
    f.Engine.Runs = c.Runs;
    f.Engine.StopError = c.StopError;
    EXPECT_EQ(f.Supervisor.Stop(), c.Outcome);
    EXPECT_EQ(f.Take(), c.Expected);
    EXPECT_EQ(f.Supervisor.RestartArmed(), c.ArmedAfter);
    EXPECT_EQ(f.Supervisor.StartEnabled(), c.StartOn);
    EXPECT_EQ(f.Supervisor.StopEnabled(), c.StopOn);
  }
}

TEST(Supervisor, Exit) {
  struct Case {
    const char* Name;
    bool ForRemoval;
    bool Runs;
    bool StopEnds;
    Trace Expected;
    std::optional<Refused> Outcome;
  };
  const Refused notRunning{Command::Stop, Refusal::NoEffect, "the Castwick service is not running"};
  const Case cases[] = {
      {"two stop requests while the engine still runs as it stops",
       false,
       true,
       false,
       {"stop", "log: Stopping Castwick service", "stop", kStopped},
       std::nullopt},
      {"an engine that stopped at the first request: the Stop command has nothing to do",
       false,
       true,
       true,
       {"stop"},
       notRunning},
      {"the engine does not run: no request", false, false, false, {}, notRunning},
      {"for the removal the engine is left as it is",
       true,
       true,
       false,
       {"log: Monitor service stopping for its removal; the Castwick service is left as it is"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Fixture f;
    f.Arm();
    f.Engine.Runs = c.Runs;
    f.Engine.StopEnds = c.StopEnds;
    EXPECT_EQ(f.Supervisor.Exit(c.ForRemoval), c.Outcome);
    EXPECT_EQ(f.Take(), c.Expected);
    EXPECT_TRUE(f.Supervisor.Ending());
    EXPECT_FALSE(f.Supervisor.RestartArmed());
    f.Engine.Runs = false;
    f.Supervisor.Poll(false);
    EXPECT_EQ(f.Take(), Trace{}) << "nothing is restarted after Exit";
  }
}

TEST(Supervisor, CompanionCommandsAreRefusedUnlessTheirControlApplies) {
  enum class Before { Nothing, Armed, NotConfigured, Stopped, Exited };
  struct Case {
    const char* Name;
    Before State;
    bool Identified;
    Command Of;
    std::optional<Refused> Expected;
  };
  const auto disabled = [](Command of, const char* text) {
    return Refused{of, Refusal::Disabled, text};
  };
  const char* startOff = "the Start button is disabled";
  const char* stopOff = "the Stop button is disabled";
  const char* noCommand = "not a command of the monitor window";
  const Case cases[] = {
      {"at first every command applies", Before::Nothing, true, Command::Start, std::nullopt},
      {"at first Stop", Before::Nothing, true, Command::Stop, std::nullopt},
      {"armed: Start is off", Before::Armed, true, Command::Start,
       disabled(Command::Start, startOff)},
      {"armed: Stop applies", Before::Armed, true, Command::Stop, std::nullopt},
      {"armed: Exit applies", Before::Armed, true, Command::Exit, std::nullopt},
      {"not configured: Start is off", Before::NotConfigured, true, Command::Start,
       disabled(Command::Start, startOff)},
      {"not configured: Stop is off", Before::NotConfigured, true, Command::Stop,
       disabled(Command::Stop, stopOff)},
      {"not configured: Exit applies", Before::NotConfigured, true, Command::Exit, std::nullopt},
      {"stopped: Start applies", Before::Stopped, true, Command::Start, std::nullopt},
      {"stopped: Stop is off", Before::Stopped, true, Command::Stop,
       disabled(Command::Stop, stopOff)},
      {"Ping is no command of the window", Before::Nothing, true, Command::Ping,
       disabled(Command::Ping, noCommand)},
      {"an unidentified sender comes first", Before::Exited, false, Command::Stop,
       Refused{Command::Stop, Refusal::Unidentified, "its sender could not be identified"}},
      {"an unidentified sender of a command that applies", Before::Nothing, false, Command::Exit,
       Refused{Command::Exit, Refusal::Unidentified, "its sender could not be identified"}},
      {"ending comes before a disabled button", Before::Exited, true, Command::Start,
       Refused{Command::Start, Refusal::Ending, "the monitor is ending"}},
      {"ending refuses Exit", Before::Exited, true, Command::Exit,
       Refused{Command::Exit, Refusal::Ending, "the monitor is ending"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Fixture f;
    switch (c.State) {
      case Before::Nothing: break;
      case Before::Armed: f.Arm(); break;
      case Before::NotConfigured:
        f.Engine.Settings = false;
        f.Supervisor.StartSequence();
        break;
      case Before::Stopped:
        f.Arm();
        f.Engine.Runs = true;
        f.Supervisor.Stop();
        break;
      case Before::Exited:
        f.Engine.Runs = true;
        f.Supervisor.Exit(false);
        break;
    }
    EXPECT_EQ(f.Supervisor.Refusal(c.Of, c.Identified), c.Expected);
  }
}

TEST(Supervisor, TheSessionsEndQueryDisarmsUntilItIsCalledOff) {
  struct Case {
    const char* Name;
    bool ArmedAtQuery;
    bool Ending;
    bool ArmedAfter;
  };
  const Case cases[] = {
      {"armed, the session does not end after all: armed again", true, false, true},
      {"armed, the session ends: stays disarmed", true, true, false},
      {"disarmed, the session does not end after all: disarmed again", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Fixture f;
    if (c.ArmedAtQuery) f.Arm();
    f.Supervisor.SessionEndQueried();
    f.Supervisor.Disarm();         // the close query of a shutdown
    if (!c.ArmedAtQuery) f.Arm();  // armed meanwhile: the answer puts back what was queried
    f.Supervisor.SessionEndAnswered(c.Ending);
    EXPECT_EQ(f.Supervisor.RestartArmed(), c.ArmedAfter);
    // The query's value is used once: a second answer changes nothing.
    f.Supervisor.Disarm();
    f.Supervisor.SessionEndAnswered(false);
    EXPECT_FALSE(f.Supervisor.RestartArmed());
  }
}

TEST(Supervisor, ShowsTheEngineAsItIsAndTheButtonsAsTheyWereSet) {
  struct Case {
    const char* Name;
    bool Runs;
    bool Settings;
    const char* Tip;
    Command Greyed;
  };
  const Case cases[] = {
      {"running", true, true, "Castwick - running", Command::Start},
      {"not running", false, true, "Castwick - not running", Command::Stop},
      {"running, not configured", true, false, "Castwick - running", Command::Start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Fixture f;
    f.Engine.Runs = true;
    f.Engine.Settings = c.Settings;
    f.Supervisor.StartSequence();
    // The engine then changes by itself: what is shown of it follows, the buttons do not.
    f.Engine.Runs = c.Runs;
    const companion::MonitorState state = f.Supervisor.State();
    EXPECT_EQ(state.EngineRunning, c.Runs);
    EXPECT_FALSE(state.StartEnabled);
    EXPECT_EQ(state.StopEnabled, c.Settings);
    EXPECT_STREQ(f.Supervisor.TrayTip(), c.Tip);
    EXPECT_EQ(f.Supervisor.MenuGreys(), c.Greyed);
  }
}

}  // namespace
