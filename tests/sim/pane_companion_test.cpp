// The monitor window's side of the companion pipe, driven through its hub as the pipe's thread
// drives it: the state and the log mirrored to a client, commands posted to the window and run
// only while their control is enabled, each logged with its sender, the reply to the sender only
// after what the command did, and the pipe's notices.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitor/service/hub.h"
#include "monitor/service/pipe.h"
#include "monitor/service/orvel_messages.h"
#include "tests/sim/scenario.h"

namespace {

using namespace scenario;
using companion::Accepted;
using companion::Command;
using companion::Refusal;
using companion::Refused;
using companion::ServerMessage;

// Runs the monitor window while the test plays the pipe thread's part. A client is admitted to the
// window's hub and gets a ticket, a command is handed to the hub under that ticket, and a message
// carrying the ticket is posted to the window, which takes the command and answers through the
// hub. The order admit, hand, post matters, since a message whose ticket has no waiting command
// does nothing. What the hub holds for a client is then compared with the window's log, the event
// log and the engine's requests. The hub belongs to the window, so it may be used only while the
// window runs.
constexpr char kStarted[] = "Castwick monitor started";
constexpr char kAttaching[] = "Attaching to existing Castwick process";
constexpr char kStopping[] = "Stopping Castwick service";
constexpr char kAlice[] = "CORP\\alice";

/// The monitor window run as PaneRun runs it, with its hub reachable while it runs.
class HubPaneRun {
 public:
  HubPaneRun()
      : run_(
            [holder = holder_] {
              PaneWnd pane;
              holder->pane.store(&pane);
              const int result = pane.Execute();
              holder->pane.store(nullptr);
              return result;
            },
            [] {
              if (const HWND window = sim::FindDialog(IDD_PANE)) PostStopFromServiceManager(window);
            }) {}

  HWND Window() { return sim::WaitForDialog(IDD_PANE); }
  /// The window's hub; only while the window runs (after Window() answered it).
  companion::Hub& Hub() { return holder_->pane.load()->CompanionHub(); }
  /// The window's companion pipe; only while the window runs.
  CompanionPipe& Pipe() { return *holder_->pane.load()->CompanionPipeServed(); }
  BackgroundRun& Run() { return run_; }

 private:
  struct Holder {
    // Atomic because the window's run writes it while the test reads it.
    std::atomic<PaneWnd*> pane{nullptr};
  };
  // Must stay declared before `run_`: members are initialised in the order of declaration, and the
  // initialiser of `run_` copies this pointer.
  std::shared_ptr<Holder> holder_ = std::make_shared<Holder>();
  BackgroundRun run_;
};

/// Every line the hub has for `ticket` now, parsed.
std::vector<ServerMessage> Take(companion::Hub& hub, companion::Ticket ticket) {
  std::vector<ServerMessage> messages;
  // Goes on until the hub has nothing left, so the next call gives only what came later. Tests
  // also call it just to throw away the greeting and the log sent on admission.
  for (std::string chunk = hub.Take(ticket, 4096); !chunk.empty(); chunk = hub.Take(ticket, 4096)) {
    // Relies on each chunk ending with a newline. For "a\nb\n" the line ends are found at 1 and 3,
    // `start` moves from 0 to 2 to 4, and 4 is the chunk's size, which ends the loop.
    for (std::size_t start = 0; start < chunk.size();) {
      const std::size_t end = chunk.find('\n', start);
      const auto parsed = companion::ParseServerLine(chunk.substr(start, end - start));
      // A line that does not parse fails the test but is skipped, so the lines after it are still
      // read.
      EXPECT_TRUE(parsed);
      if (parsed) messages.push_back(*parsed.Value);
      start = end + 1;
    }
  }
  return messages;
}

// Keeps the order of arrival, which lets the result be compared directly with the window's log.
std::vector<std::string> LogLines(const std::vector<ServerMessage>& messages) {
  std::vector<std::string> lines;
  for (const ServerMessage& m : messages) {
    if (const auto* line = std::get_if<companion::LogLine>(&m)) lines.push_back(line->Text);
  }
  return lines;
}

// Later states replace earlier ones. Empty means that no state was sent, which is different from a
// state that did not change.
std::optional<companion::MonitorState> LastState(const std::vector<ServerMessage>& messages) {
  std::optional<companion::MonitorState> state;
  for (const ServerMessage& m : messages) {
    if (const auto* s = std::get_if<companion::MonitorState>(&m)) state = *s;
  }
  return state;
}

/// Hands `command` of `ticket` through the hub and posts it to the window, as the pipe's thread
/// does, then lets the window handle it.
bool SendCommand(HWND window, companion::Hub& hub, companion::Ticket ticket, Command command,
                 std::optional<std::uint32_t> session = 2) {
  // When the hub does not take the command, nothing is posted, so the window never sees a message
  // for it.
  if (!hub.Hand(ticket, {command, kAlice, session})) return false;
  // The 64-bit ticket travels as two halves, one in each message parameter. The && makes sure that
  // waiting starts only after the post succeeded, and on true the window has handled the command.
  return PostMessageA(window, WM_COMPANION_COMMAND, TicketHighHalf(ticket),
                      TicketLowHalf(ticket)) != FALSE &&
         sim::WaitUntilIdle();
}

// Has no set-up of its own. Each test builds its world and its own HubPaneRun, because it needs to
// reach the hub.
class PaneCompanion : public ::testing::Test {};

TEST_F(PaneCompanion, AClientIsGreetedWithTheStateAndTheLogAndSeesEachChange) {
  struct Row {
    const char* name;
    bool visible;
    DWORD session;
  };
  const Row rows[] = {{"visible station, session 0", true, 0},
                      {"hidden station, session 3", false, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld(kRunningEngineWorld);
    sim::SetWindowStationVisible(row.visible);
    sim::SetSessionId(row.session);
    // A service outside session 0 is one of Windows with sessions, where the engine's event is
    // found in the global namespace.
    if (row.session != 0) sim::SetVersion(6, 1, 7601);
    HubPaneRun run;
    const HWND window = run.Window();
    ASSERT_NE(nullptr, window) << run.Run().Error();
    companion::Hub& hub = run.Hub();

    const companion::Ticket ticket = hub.Admit(1);
    const companion::MonitorState running{true, false, true, row.visible, row.session};
    std::vector<ServerMessage> expected = {companion::Greeting{}, running,
                                           companion::LogLine{kStarted},
                                           companion::LogLine{kAttaching}, companion::LogSent{}};
    EXPECT_EQ(Take(hub, ticket), expected);

    ASSERT_TRUE(sim::ClickButton(window, CM_ENGINE_STOP));
    ASSERT_TRUE(sim::WaitUntilIdle());
    const companion::MonitorState stopped{false, true, false, row.visible, row.session};
    EXPECT_EQ(Take(hub, ticket),
              (std::vector<ServerMessage>{companion::LogLine{kStopping}, stopped}));

    // Started again, the engine stops by itself and refuses the poll's restart: the poll's lines
    // and the state it leaves come too.
    ASSERT_TRUE(sim::ClickButton(window, CM_ENGINE_START));
    ASSERT_TRUE(sim::WaitUntilIdle());
    EXPECT_EQ(LastState(Take(hub, ticket)), running);
    // The engine watch sees the end at once; the start just made holds its restart back until
    // the poll.
    ASSERT_TRUE(EngineEndsAndStaysDown());
    ASSERT_TRUE(sim::AdvanceTime(5000));
    const std::vector<ServerMessage> afterPoll = Take(hub, ticket);
    const std::vector<std::string> log = Log(window);
    EXPECT_EQ(LogLines(afterPoll), std::vector<std::string>(log.end() - 2, log.end()));
    EXPECT_EQ(LogLines(afterPoll).front(), "Castwick service was restarted");
    EXPECT_EQ(LastState(afterPoll),
              (companion::MonitorState{false, false, true, row.visible, row.session}));
  }
}

// The window judges a command by the state of its button, as it would a click. A refused command
// leaves the engine alone, and an accepted one does what the button does.
TEST_F(PaneCompanion, CommandsRunOnlyWhileTheirControlIsEnabled) {
  enum class Before { Nothing, OperatorStopped, NotConfigured };
  struct Row {
    const char* name;
    Before before;
    Command command;
    // Empty means that the command is carried out.
    std::optional<Refusal> refusal;
    // Both counts include what was done to set the row up. In "Stop after the operator's Stop" the
    // one stop request is the operator's click, and the refused command adds none.
    int startRequests;  // of the engine, during the whole run
    int stopRequests;
    bool runningAfter;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {"Stop while Stop is enabled", Before::Nothing, Command::Stop, std::nullopt, 0, 1, false},
      {"Start while Start is disabled", Before::Nothing, Command::Start, Refusal::Disabled, 0, 0, true},
      {"Stop after the operator's Stop", Before::OperatorStopped, Command::Stop, Refusal::Disabled, 0, 1, false},
      {"Start after the operator's Stop", Before::OperatorStopped, Command::Start, std::nullopt, 1, 1, true},
      {"Start without the run-as-service setting", Before::NotConfigured, Command::Start, Refusal::Disabled, 0, 0, true},
      {"Stop without the run-as-service setting", Before::NotConfigured, Command::Stop, Refusal::Disabled, 0, 0, true},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    World world = kRunningEngineWorld;
    // Changed before the world is built, so the window opens with the setting off and keeps both
    // buttons disabled although the engine runs.
    if (row.before == Before::NotConfigured) world.settings = RunAsServiceSettings("No");
    BuildWorld(world);
    HubPaneRun run;
    const HWND window = run.Window();
    ASSERT_NE(nullptr, window) << run.Run().Error();
    companion::Hub& hub = run.Hub();
    if (row.before == Before::OperatorStopped) {
      ASSERT_TRUE(sim::ClickButton(window, CM_ENGINE_STOP));
      ASSERT_TRUE(sim::WaitUntilIdle());
    }
    const companion::Ticket sender = hub.Admit(2);
    // A second client shows what goes to everyone and what goes to the sender alone.
    const companion::Ticket watcher = hub.Admit(5);
    // Drops what each client was sent on admission, so that later only the command's own messages
    // are left.
    Take(hub, sender);
    Take(hub, watcher);
    const std::vector<std::string> logBefore = Log(window);
    const std::size_t eventsBefore = sim::EventLog().size();

    ASSERT_TRUE(SendCommand(window, hub, sender, row.command));
    EXPECT_FALSE(hub.Waiting(sender));
    const std::vector<ServerMessage> received = Take(hub, sender);
    ASSERT_FALSE(received.empty());
    const std::string name = row.command == Command::Start ? "Start" : "Stop";
    // Session 2 is both the number the sender was admitted with and SendCommand's default.
    const std::string commandLine = "Companion command " + name + " from CORP\\alice in session 2";
    const std::vector<std::string> logAfter = Log(window);
    // Cutting at the old size works only while no line is dropped from the front, and these logs
    // stay far below the line limit.
    const std::vector<std::string> newLines(
        logAfter.begin() + static_cast<std::ptrdiff_t>(logBefore.size()), logAfter.end());
    const std::vector<sim::LoggedEvent> events = sim::EventLog();
    // Each command leaves exactly one event, whether it is refused or carried out.
    ASSERT_EQ(events.size(), eventsBefore + 1);
    const sim::LoggedEvent& event = events.back();
    if (row.refusal) {
      const std::string why = "the " + name + " button is disabled";
      // A refusal sends the sender two messages, the log line and then the reply. No state comes
      // with it, because nothing changed.
      EXPECT_EQ(received,
                (std::vector<ServerMessage>{companion::LogLine{commandLine + " refused: " + why},
                                            Refused{row.command, *row.refusal, why}}));
      EXPECT_EQ(newLines, (std::vector<std::string>{commandLine + " refused: " + why}));
      EXPECT_EQ(event.eventId, static_cast<DWORD>(MSG_COMPANION_COMMAND_REFUSED));
      EXPECT_EQ(event.type, EVENTLOG_WARNING_TYPE);
      EXPECT_EQ(event.strings, (std::vector<std::string>{name, kAlice, "2", why}));
    } else {
      // What the command did (its log lines, the new state) comes before the reply.
      ASSERT_GE(received.size(), 3u);
      EXPECT_EQ(received.back(), ServerMessage(Accepted{row.command}));
      // The state stands directly before the reply, so a client that reads the reply already knows
      // the new state.
      EXPECT_TRUE(std::holds_alternative<companion::MonitorState>(received[received.size() - 2]));
      EXPECT_EQ(newLines.front(), commandLine);
      // The client must have the same new lines as the window, in the same order.
      EXPECT_EQ(LogLines(received), newLines);
      EXPECT_EQ(event.eventId, static_cast<DWORD>(MSG_COMPANION_COMMAND));
      EXPECT_EQ(event.type, EVENTLOG_INFORMATION_TYPE);
      EXPECT_EQ(event.strings, (std::vector<std::string>{name, kAlice, "2"}));
    }
    EXPECT_EQ(row.startRequests, sim::StartRequests(kEngine));
    EXPECT_EQ(row.stopRequests, sim::StopRequests(kEngine));
    EXPECT_EQ(row.runningAfter, sim::EventExists(kRunningEventName));

    // The other client sees the same lines and state, never the reply.
    const std::vector<ServerMessage> seen = Take(hub, watcher);
    // The watcher gets the log lines even for a refused command, and only the reply is kept from
    // it.
    EXPECT_EQ(LogLines(seen), newLines);
    for (const ServerMessage& m : seen) {
      EXPECT_FALSE(std::holds_alternative<Accepted>(m) || std::holds_alternative<Refused>(m));
    }
    // The buttons stay as the window's own use left them.
    EXPECT_EQ(sim::ControlEnabled(window, CM_ENGINE_START),
              LastState(Take(hub, hub.Admit(9)))->StartEnabled);
  }
}

// Here the button is enabled, so the command gets past the check and its handler runs, but the
// engine does not do what was asked. NoEffect stands for nothing to do, Failed for an attempt that
// an error ended.
TEST_F(PaneCompanion, ACommandWhoseActionDidNotHappenIsAnsweredWithWhyNotAccepted) {
  enum class Before {
    EngineStoppedByItself,
    StopRefused,
    OperatorStoppedStartRefused,
    OperatorStoppedNotConfigured
  };
  struct Row {
    const char* name;
    Before before;
    Command command;
    Refusal reason;
    std::string why;
    // Empty for a Stop with no engine running, since the handler then returns without logging.
    std::vector<std::string> handlerLines;  // what the handler logged between the two lines
    int startRequests;                      // of the engine, during the whole run
    int stopRequests;
  };
  const std::vector<Row> rows = {
      {"Stop while the engine has stopped by itself",
       Before::EngineStoppedByItself,
       Command::Stop,
       Refusal::NoEffect,
       "the Castwick service is not running",
       {},
       1,
       0},
      {"Stop that the engine refuses",
       Before::StopRefused,
       Command::Stop,
       Refusal::Failed,
       "the Castwick service could not be stopped: The requested control is not valid for this "
       "service. (error 1052)",
       {kStopping, "Error stopping Castwick service"},
       0,
       1},
      {"Start that the service manager refuses",
       Before::OperatorStoppedStartRefused,
       Command::Start,
       Refusal::Failed,
       "the Castwick service could not be started: The service cannot be started, either because "
       "it is disabled or because it has no enabled devices associated with it. (error 1058)",
       {"Castwick service starting",
        "Castwick service could not be started: The service cannot be started, either because it "
        "is disabled or because it has no enabled devices associated with it. (error 1058)"},
       1,
       1},
      {"Start after the run-as-service setting was turned off",
       Before::OperatorStoppedNotConfigured,
       Command::Start,
       Refusal::NoEffect,
       "Castwick is not configured to run as a service",
       {"Castwick service starting", "Castwick is not configured to run as a service."},
       0,
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld(kRunningEngineWorld);
    HubPaneRun run;
    const HWND window = run.Window();
    ASSERT_NE(nullptr, window) << run.Run().Error();
    companion::Hub& hub = run.Hub();
    engine_model::EngineBehaviour behaviour;
    switch (row.before) {
      case Before::EngineStoppedByItself:
        // The restart that the engine watch makes at once is refused (one start request), and
        // has been made before the command comes.
        ASSERT_TRUE(EngineEndsAndStaysDown());
        break;
      case Before::StopRefused:
        behaviour.stopSucceeds = false;
        engine_model::SetEngineBehaviour(kEngine, behaviour);
        break;
      case Before::OperatorStoppedStartRefused:
      case Before::OperatorStoppedNotConfigured:
        // Both Start rows need the operator's Stop first. It enables the Start button, and without
        // it the command would be refused as disabled and never reach its handler.
        ASSERT_TRUE(sim::ClickButton(window, CM_ENGINE_STOP));
        ASSERT_TRUE(sim::WaitUntilIdle());
        if (row.before == Before::OperatorStoppedNotConfigured) {
          // Turned off only after the Stop, when the button is already enabled, so the start
          // sequence is what finds the setting. Turned off from the beginning, it would disable
          // the button instead.
          WriteRunAsService("No");
        } else {
          // Set after the window has opened on a running engine, so the single start request in
          // this row is the companion's.
          behaviour.startSucceeds = false;
          behaviour.startError = ERROR_SERVICE_DISABLED;
          engine_model::SetEngineBehaviour(kEngine, behaviour);
        }
        break;
    }
    const companion::Ticket sender = hub.Admit(2);
    Take(hub, sender);
    const std::vector<std::string> logBefore = Log(window);
    const std::size_t eventsBefore = sim::EventLog().size();

    ASSERT_TRUE(SendCommand(window, hub, sender, row.command));
    const std::vector<ServerMessage> received = Take(hub, sender);
    ASSERT_FALSE(received.empty());
    // The reply carries the same explanation as the log and the event, and nothing may follow it.
    EXPECT_EQ(received.back(), ServerMessage(Refused{row.command, row.reason, row.why}));
    const std::string name = row.command == Command::Start ? "Start" : "Stop";
    const std::string commandLine = "Companion command " + name + " from CORP\\alice in session 2";
    std::vector<std::string> expected = {commandLine};
    expected.insert(expected.end(), row.handlerLines.begin(), row.handlerLines.end());
    // The closing line repeats the command line and adds the outcome, for example "Companion
    // command Stop from CORP\alice in session 2 did nothing: the Castwick service is not running".
    expected.push_back(commandLine +
                       (row.reason == Refusal::Failed ? " failed: " : " did nothing: ") + row.why);
    const std::vector<std::string> logAfter = Log(window);
    EXPECT_EQ(std::vector<std::string>(
                  logAfter.begin() + static_cast<std::ptrdiff_t>(logBefore.size()), logAfter.end()),
              expected);
    EXPECT_EQ(LogLines(received), expected) << "the lines come before the reply";
    // One event, saying that the command ran without effect (and not that it was carried out).
    std::vector<sim::LoggedEvent> events = sim::EventLog();
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(eventsBefore));
    std::vector<DWORD> commandEvents;
    // Counts only the two events that report a command as run. Other events, such as those about
    // the failed action itself, do not matter here.
    for (const sim::LoggedEvent& event : events) {
      if (event.eventId == static_cast<DWORD>(MSG_COMPANION_COMMAND) ||
          event.eventId == static_cast<DWORD>(MSG_COMPANION_COMMAND_NO_EFFECT)) {
        commandEvents.push_back(event.eventId);
        // The reason is the fourth string, after the command, the sender and the session.
        EXPECT_EQ(event.strings, (std::vector<std::string>{name, kAlice, "2", row.why}));
      }
    }
    EXPECT_EQ(commandEvents, (std::vector<DWORD>{MSG_COMPANION_COMMAND_NO_EFFECT}));
    EXPECT_EQ(row.startRequests, sim::StartRequests(kEngine));
    EXPECT_EQ(row.stopRequests, sim::StopRequests(kEngine));
  }
}

// The monitor can end at two different moments relative to the second message, so the test accepts
// both outcomes and then checks the log and the events for the one that happened.
TEST_F(PaneCompanion, ExitEndsTheMonitorAndACommandAfterItIsRefusedAsEnding) {
  BuildWorld(kRunningEngineWorld);
  HubPaneRun run;
  const HWND window = run.Window();
  ASSERT_NE(nullptr, window) << run.Run().Error();
  companion::Hub& hub = run.Hub();
  const std::size_t eventsBefore = sim::EventLog().size();
  // Neither client has a session number. The log line then leaves out the "in session" part, and
  // the event says "unknown".
  const companion::Ticket first = hub.Admit(std::nullopt);
  const companion::Ticket second = hub.Admit(std::nullopt);
  ASSERT_TRUE(hub.Hand(first, {Command::Exit, kAlice, std::nullopt}));
  // Handed before either message is posted, so the Start is already waiting when the Exit is
  // handled.
  ASSERT_TRUE(hub.Hand(second, {Command::Start, "CORP\\bob", std::nullopt}));
  ASSERT_TRUE(
      PostMessageA(window, WM_COMPANION_COMMAND, TicketHighHalf(first), TicketLowHalf(first)));
  ASSERT_TRUE(
      PostMessageA(window, WM_COMPANION_COMMAND, TicketHighHalf(second), TicketLowHalf(second)));

  // The hub went with the window, so from here on only what the simulation recorded is read.
  ASSERT_TRUE(run.Run().WaitForEnd());
  EXPECT_EQ(std::optional<int>(0), run.Run().Result());
  // The engine stops at the first request, so the exit needs no second one.
  EXPECT_EQ(1, sim::StopRequests(kEngine));
  // The Start reaches the window only when it was queued before the window took its quit
  // message (the window may handle the Exit before the second post): then it is refused as
  // ending. Either way it is never carried out.
  const std::vector<std::string> lines = sim::ListBoxLinesAtDestruction(IDD_PANE, IDC_LOG);
  const std::vector<std::string> exitLines = {kStarted, kAttaching,
                                              "Companion command Exit from CORP\\alice"};
  // Checked before the first three lines are copied, which would otherwise read past the end of a
  // shorter list.
  ASSERT_GE(lines.size(), exitLines.size()) << ::testing::PrintToString(lines);
  EXPECT_EQ(exitLines, std::vector<std::string>(lines.begin(), lines.begin() + 3));
  // A line beyond the three expected ones can only come from the Start, so the number of lines
  // tells which outcome happened.
  const bool reached = lines.size() > exitLines.size();
  if (reached) {
    EXPECT_EQ((std::vector<std::string>{
                  "Companion command Start from CORP\\bob refused: the monitor is ending"}),
              std::vector<std::string>(lines.begin() + 3, lines.end()));
  }
  // The events after the set-up's (its status report has no service to go to here).
  std::vector<std::vector<std::string>> events = EventStrings();
  // One event for the Exit, and one more when the Start was refused.
  ASSERT_EQ(events.size(), eventsBefore + (reached ? 2 : 1)) << ::testing::PrintToString(events);
  EXPECT_EQ(events[eventsBefore], (std::vector<std::string>{"Exit", kAlice, "unknown"}));
  if (reached) {
    EXPECT_EQ(events[eventsBefore + 1],
              (std::vector<std::string>{"Start", "CORP\\bob", "unknown", "the monitor is ending"}));
  }
}

// The window trusts only the full ticket in the message. A ticket that names no waiting command
// must change nothing, neither in the log nor for the command that does wait.
TEST_F(PaneCompanion, MessagesThatCarryNoHandedCommandDoNothing) {
  BuildWorld(kRunningEngineWorld);
  HubPaneRun run;
  const HWND window = run.Window();
  ASSERT_NE(nullptr, window) << run.Run().Error();
  companion::Hub& hub = run.Hub();
  const companion::Ticket ticket = hub.Admit(1);
  Take(hub, ticket);
  // Handing alone runs nothing: the command waits in the hub until a message with its ticket
  // arrives.
  ASSERT_TRUE(hub.Hand(ticket, {Command::Start, kAlice, 1}));

  // Tickets are 64 bits wide and never come round again: one that differs from the handed one
  // only above its low 32 bits names another client.
  struct Row {
    const char* name;
    companion::Ticket ticket;
  };
  // The second and third rows keep the low half of the real ticket and change only the high half.
  // Were the high half lost on the way, they would take the waiting command.
  const Row rows[] = {
      {"no such ticket", 4711},
      {"the ticket 2^32 further on", ticket + (companion::Ticket{1} << 32)},
      {"the ticket with every high bit set", ticket | 0xFFFFFFFF00000000u},
      {"ticket 0", 0},
  };
  // The rows share one window and one waiting command, so a row that took it by mistake would make
  // the later rows fail as well.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(PostMessageA(window, WM_COMPANION_COMMAND, TicketHighHalf(row.ticket),
                             TicketLowHalf(row.ticket)));
    ASSERT_TRUE(sim::WaitUntilIdle());
    EXPECT_EQ((std::vector<std::string>{kStarted, kAttaching}), Log(window));
    EXPECT_EQ(0, sim::StopRequests(kEngine));
    EXPECT_TRUE(hub.Waiting(ticket)) << "the handed command still waits";
    EXPECT_TRUE(Take(hub, ticket).empty());
  }
  // The message with the handed ticket takes it (the Start button is disabled: refused).
  ASSERT_TRUE(
      PostMessageA(window, WM_COMPANION_COMMAND, TicketHighHalf(ticket), TicketLowHalf(ticket)));
  ASSERT_TRUE(sim::WaitUntilIdle());
  EXPECT_FALSE(hub.Waiting(ticket));
  // The session comes from the handed command. The refusal also shows that the command came
  // through the earlier messages unchanged.
  EXPECT_EQ(Log(window).back(),
            "Companion command Start from CORP\\alice in session 1 refused: the Start button is "
            "disabled");
}

// What the pipe tells is logged in the window and the event log; the window message alone, which
// any program of the desktop can post, tells nothing.
TEST_F(PaneCompanion, PipeNoticesAreLoggedInTheWindowAndTheEventLog) {
  struct Row {
    const char* name;
    WPARAM notice;
    LPARAM error;
    std::optional<std::string> line;
    DWORD eventId;
    std::vector<std::string> strings;
  };
  const std::vector<Row> rows = {
      {"impostor",
       kPipeImpostor,
       5,
       "Companion pipe \\\\.\\pipe\\Orvel is held by another process; trying again every 5 seconds",
       MSG_PIPE_IMPOSTOR,
       {"\\\\.\\pipe\\Orvel"}},
      {"failure",
       kPipeFailed,
       5,
       "Companion pipe \\\\.\\pipe\\Orvel could not be created: Access is denied. (error 5); "
       "trying "
       "again every 5 seconds",
       MSG_PIPE_FAILED,
       {"\\\\.\\pipe\\Orvel", "Access is denied.", "5"}},
      {"served again",
       kPipeServed,
       0,
       "Companion pipe \\\\.\\pipe\\Orvel is served again",
       MSG_PIPE_SERVED,
       {"\\\\.\\pipe\\Orvel"}},
      {"the thread ended",
       kPipeEnded,
       8,
       "Companion pipe \\\\.\\pipe\\Orvel stopped being served: Not enough memory resources are "
       "available to process this command. (error 8); starting it again every 5 seconds",
       MSG_PIPE_ENDED,
       {"\\\\.\\pipe\\Orvel", "Not enough memory resources are available to process this command.",
        "8"}},
      {"unknown notice", 77, 0, std::nullopt, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld(kRunningEngineWorld);
    HubPaneRun run;
    const HWND window = run.Window();
    ASSERT_NE(nullptr, window) << run.Run().Error();
    const std::size_t eventsBefore = sim::EventLog().size();
    // Any program of the desktop may post the message: by itself it tells nothing.
    ASSERT_TRUE(PostMessageA(window, WM_COMPANION_PIPE, row.notice, row.error));
    ASSERT_TRUE(sim::WaitUntilIdle());
    EXPECT_EQ((std::vector<std::string>{kStarted, kAttaching}), Log(window)) << "a forged notice";
    EXPECT_EQ(eventsBefore, sim::EventLog().size()) << "a forged notice";
    run.Pipe().Tell(row.notice, static_cast<DWORD>(row.error));
    ASSERT_TRUE(sim::WaitUntilIdle());
    std::vector<std::string> expected = {kStarted, kAttaching};
    if (row.line) expected.push_back(*row.line);
    EXPECT_EQ(expected, Log(window));
    const std::vector<sim::LoggedEvent> events = sim::EventLog();
    ASSERT_EQ(events.size(), eventsBefore + (row.line ? 1u : 0u));
    if (row.line) {
      EXPECT_EQ(events.back().eventId, row.eventId);
      EXPECT_EQ(events.back().strings, row.strings);
    }
  }
}

}  // namespace
