// The companion's state: what it shows for each look and message, the mirrored log with its
// bound and its replacement by a new connection's log, the lines it adds of its own, and which
// commands a companion may ask for.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "monitor/companion/model.h"

namespace {

using namespace companion;

// Drives a CompanionModel through what it is told and compares the view, log and permitted
// commands that come out. Looked reports how the monitor was found, Received passes on one message
// of a connection, and Lost, Note and End report the rest. Order matters: messages count only
// after a look that connected and a greeting of the right version, and a connection's log replaces
// the shown one only at LogSent. Connect below goes through that whole opening, while tests of
// half-open connections make the calls one by one. The session number here is the companion's own,
// against which a visible monitor's session is compared.
constexpr std::uint32_t kOwnSession = 1;

// States of the monitor as its STATE line gives them (running, start, stop, visible, session).
const MonitorState kRunningHidden{true, false, true, false, 0};
// Not running, with Start enabled; kNotConfigured below is not running either but has both buttons
// disabled, which is what separates buttons from menu items in the tests.
const MonitorState kStoppedHidden{false, true, false, false, 0};
const MonitorState kVisibleHere{true, false, true, true, kOwnSession};
// Differs from kVisibleHere in the session alone.
const MonitorState kVisibleElsewhere{true, false, true, true, 0};
const MonitorState kNotConfigured{false, false, false, false, 0};

// Copies the log, so that it compares with a vector and keeps its content when the model moves on.
std::vector<std::string> LogOf(const CompanionModel& model) {
  return {model.Log().begin(), model.Log().end()};
}

/// A model connected to a monitor in `state` whose log held `lines` at connect.
void Connect(CompanionModel& model, const MonitorState& state, bool mayCommand,
             const std::vector<std::string>& lines = {}) {
  // The right to command comes with the look, not with a message. The steps after it keep the
  // order a monitor sends in: without the greeting the rest is ignored, and without LogSent the
  // lines would not show.
  model.Looked(Reach::Connected, mayCommand);
  model.Received(Greeting{});
  model.Received(state);
  for (const std::string& line : lines) model.Received(LogLine{line});
  model.Received(LogSent{});
}

TEST(CompanionModel, ShowsNothingBeforeTheFirstLookHasEnded) {
  const CompanionModel model(kOwnSession, 10);
  const CompanionView view = model.View();
  EXPECT_FALSE(view.Shown);
  EXPECT_FALSE(view.Ended);
  // Starting is the link before any look, distinct from all the links a look leads to.
  EXPECT_EQ(LinkState::Starting, view.Link);
  EXPECT_TRUE(model.Log().empty());
}

TEST(CompanionModel, EachStateHasItsOwnTooltipAndLine) {
  struct Row {
    const char* name;
    // Used only where state is null; the other rows go through Connect, which looks with
    // Reach::Connected itself.
    Reach reach;
    bool mayCommand;
    const MonitorState* state;  // after connecting; null: not connected
    const char* tooltip;
    // Empty for connected rows, as connecting adds no line of the companion's own; a failed look
    // adds one.
    std::vector<std::string> log;
    LinkState link;
  };
  const std::vector<Row> rows = {
      {"running",
       Reach::Connected,
       true,
       &kRunningHidden,
       "Castwick - running",
       {},
       LinkState::Connected},
      {"not running",
       Reach::Connected,
       true,
       &kStoppedHidden,
       "Castwick - not running",
       {},
       LinkState::Connected},
      {"running, read-only",
       Reach::Connected,
       false,
       &kRunningHidden,
       "Castwick - running (read-only)",
       {},
       LinkState::Connected},
      {"not running, read-only",
       Reach::Connected,
       false,
       &kStoppedHidden,
       "Castwick - not running (read-only)",
       {},
       LinkState::Connected},
      {"service stopped",
       Reach::ServiceStopped,
       false,
       nullptr,
       "Castwick - monitor service stopped",
       {"The Castwick monitor service is stopped"},
       LinkState::ServiceStopped},
      {"service disabled",
       Reach::ServiceDisabled,
       false,
       nullptr,
       "Castwick - monitor service disabled",
       {"The Castwick monitor service is disabled"},
       LinkState::ServiceDisabled},
      {"not reachable",
       Reach::NotReachable,
       false,
       nullptr,
       "Castwick - monitor service not reachable",
       {"The Castwick monitor service cannot be reached"},
       LinkState::NotReachable},
      {"impostor",
       Reach::Impostor,
       false,
       nullptr,
       "Castwick - monitor pipe held by another program",
       {"The pipe \\\\.\\pipe\\Orvel is held by another program; nothing it sends is shown"},
       LinkState::Impostor},
  };
  std::vector<std::string> tooltips;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new model for each row, since lines and the right to command carry over from one look to
    // the next.
    CompanionModel model(kOwnSession, 10);
    if (row.state != nullptr) {
      Connect(model, *row.state, row.mayCommand);
    } else {
      model.Looked(row.reach);
    }
    const CompanionView view = model.View();
    EXPECT_EQ(row.tooltip, view.Tooltip);
    // The tooltip may have 63 characters before its terminator. The longest in the table, for the
    // pipe held by another program, has 47.
    EXPECT_LT(view.Tooltip.size(), 64u) << "fits the tray record with its terminator";
    EXPECT_EQ(row.link, view.Link);
    EXPECT_TRUE(view.Shown);
    EXPECT_EQ(row.log, LogOf(model));
    tooltips.push_back(view.Tooltip);
  }
  // adjacent_find compares neighbours only, so equal tooltips must first be brought together.
  std::sort(tooltips.begin(), tooltips.end());
  EXPECT_EQ(tooltips.end(), std::adjacent_find(tooltips.begin(), tooltips.end()))
      << "every state can be told apart";
}

TEST(CompanionModel, ShowsNothingWhereTheMonitorsOwnWindowCanBeSeen) {
  struct Row {
    const char* name;
    MonitorState state;
    bool shown;
  };
  // Only visible and in the companion's own session together hide it; either one alone, as in the
  // second and third rows, leaves it shown.
  const Row rows[] = {
      {"visible station in this session", kVisibleHere, false},
      {"visible station in another session", kVisibleElsewhere, true},
      {"invisible station in this session", {true, false, true, false, kOwnSession}, true},
      {"invisible station in session 0", kRunningHidden, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CompanionModel model(kOwnSession, 10);
    Connect(model, row.state, true, {"a line"});
    EXPECT_EQ(row.shown, model.View().Shown);
    // Hidden is not ended: the companion goes on and may show again.
    EXPECT_FALSE(model.View().Ended);
  }
}

TEST(CompanionModel, VisibilityFollowsEachStateLine) {
  CompanionModel model(kOwnSession, 10);
  Connect(model, kVisibleHere, true);
  ASSERT_FALSE(model.View().Shown);
  // A state line alone is enough here, within the same connection and with no new greeting.
  model.Received(kRunningHidden);  // the service's window station is no longer seen here
  EXPECT_TRUE(model.View().Shown);
  model.Received(kVisibleHere);
  EXPECT_FALSE(model.View().Shown);
}

TEST(CompanionModel, BetweenConnectAndStateShowsAsBefore) {
  // At the start nothing shows until the state is known: no icon that goes again at once.
  CompanionModel starting(kOwnSession, 10);
  // Connected and greeted, but with no state yet, the model cannot tell whether the monitor's
  // window is visible here.
  starting.Looked(Reach::Connected, true);
  starting.Received(Greeting{});
  EXPECT_FALSE(starting.View().Shown);
  EXPECT_EQ("Castwick - connecting to the monitor", starting.View().Tooltip);

  // A companion that showed the stopped service keeps showing while it reconnects.
  CompanionModel shown(kOwnSession, 10);
  // Gives the model something it has shown, which the connection attempt below must not take away.
  shown.Looked(Reach::ServiceStopped);
  ASSERT_TRUE(shown.View().Shown);
  shown.Looked(Reach::Connected, true);
  shown.Received(Greeting{});
  EXPECT_TRUE(shown.View().Shown);
  // The first state decides: the monitor's window is visible in this session, so the companion
  // hides now and not before.
  shown.Received(kVisibleHere);
  EXPECT_FALSE(shown.View().Shown);

  // A companion hidden behind the visible window stays hidden while it reconnects.
  CompanionModel hidden(kOwnSession, 10);
  Connect(hidden, kVisibleHere, true);
  // A new look with no loss told in between. The earlier state hid the companion, and that holds
  // even before the greeting.
  hidden.Looked(Reach::Connected, true);
  EXPECT_FALSE(hidden.View().Shown);
}

TEST(CompanionModel, ButtonsAndItemsFollowTheMonitorAndTheRightToCommand) {
  struct Row {
    const char* name;
    bool mayCommand;
    MonitorState state;
    // The buttons follow the start and stop flags of the state, the items its running flag. Not
    // configured shows the difference: both flags are false, so both buttons are off, but as
    // nothing runs the Start item is on.
    bool startButton, stopButton, startItem, stopItem, stopMonitor, readOnly;
  };
  const Row rows[] = {
      {"commanding, running", true, kRunningHidden, false, true, false, true, true, false},
      {"commanding, stopped", true, kStoppedHidden, true, false, true, false, true, false},
      // The monitor's own menu greys by whether the engine runs, not by its buttons.
      {"commanding, not configured", true, kNotConfigured, false, false, true, false, true, false},
      {"read-only, running", false, kRunningHidden, false, false, false, false, false, true},
      {"read-only, stopped", false, kStoppedHidden, false, false, false, false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CompanionModel model(kOwnSession, 10);
    Connect(model, row.state, row.mayCommand);
    const CompanionView view = model.View();
    EXPECT_EQ(row.startButton, view.StartButton);
    EXPECT_EQ(row.stopButton, view.StopButton);
    EXPECT_EQ(row.startItem, view.StartItem);
    EXPECT_EQ(row.stopItem, view.StopItem);
    EXPECT_EQ(row.stopMonitor, view.StopMonitorItem);
    EXPECT_EQ(row.readOnly, view.ReadOnly);
    // Starting the monitor service is never offered while connected to it, whatever the right to
    // command.
    EXPECT_FALSE(view.StartServiceItem);
  }
}

TEST(CompanionModel, CommandsAreAskedOnlyWhereTheyApply) {
  struct Row {
    const char* name;
    bool connect;
    bool mayCommand;
    MonitorState state;
    // Start and stop follow whether the service runs, like the menu items and not the buttons: not
    // configured may ask for Start although its button is off. Exit and ping need only a
    // connection with its state and the right to command.
    bool start, stop, exit, ping;
  };
  const Row rows[] = {
      {"commanding, running", true, true, kRunningHidden, false, true, true, true},
      {"commanding, stopped", true, true, kStoppedHidden, true, false, true, true},
      {"commanding, not configured", true, true, kNotConfigured, true, false, true, true},
      {"read-only", true, false, kRunningHidden, false, false, false, false},
      {"not connected", false, true, kRunningHidden, false, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CompanionModel model(kOwnSession, 10);
    if (row.connect) {
      Connect(model, row.state, row.mayCommand);
    } else {
      // The row's mayCommand and state are not used on this path; without a connection nothing may
      // be asked.
      model.Looked(Reach::ServiceStopped);
    }
    EXPECT_EQ(row.start, model.MayAsk(Command::Start));
    EXPECT_EQ(row.stop, model.MayAsk(Command::Stop));
    EXPECT_EQ(row.exit, model.MayAsk(Command::Exit));
    EXPECT_EQ(row.ping, model.MayAsk(Command::Ping));
  }
}

TEST(CompanionModel, NothingIsCommandedOrShownAsConnectedWithoutTheState) {
  CompanionModel model(kOwnSession, 10);
  // The right to command is given here, so the missing state is the only thing that holds the
  // commands back.
  model.Looked(Reach::Connected, true);
  model.Received(Greeting{});
  const CompanionView view = model.View();
  EXPECT_FALSE(view.StartButton || view.StopButton || view.StartItem || view.StopItem);
  EXPECT_FALSE(model.MayAsk(Command::Stop));
}

TEST(CompanionModel, StartingTheMonitorServiceIsOfferedWhenItIsStoppedAndNotDisabled) {
  struct Row {
    const char* name;
    // Empty when there was no earlier connection. An unknown right does not count as read-only: an
    // empty optional is not equal to false, so the last check of the loop expects ReadOnly to be
    // false, and the start is offered.
    std::optional<bool> mayCommand;  // as an earlier connection told it
    Reach reach;
    bool offered;
  };
  const Row rows[] = {
      {"stopped, right unknown", std::nullopt, Reach::ServiceStopped, true},
      {"stopped, commanding", true, Reach::ServiceStopped, true},
      {"stopped, read-only", false, Reach::ServiceStopped, false},
      {"disabled", true, Reach::ServiceDisabled, false},
      {"not reachable", true, Reach::NotReachable, false},
      {"impostor", true, Reach::Impostor, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CompanionModel model(kOwnSession, 10);
    // An earlier connection is the way the model learns the right. It is then lost, so that the
    // look below finds a model that is disconnected but has the right on record.
    if (row.mayCommand) {
      Connect(model, kRunningHidden, *row.mayCommand);
      model.Lost("");
    }
    // Passes no right of its own, so the one known from before decides. Only a stopped service can
    // be offered for starting; for the other three findings even the right to command does not
    // help.
    model.Looked(row.reach);
    EXPECT_EQ(row.offered, model.View().StartServiceItem);
    // The right to command is kept while disconnected.
    EXPECT_EQ(row.mayCommand == false, model.View().ReadOnly);
  }
}

TEST(CompanionModel, LogMirrorsTheMonitorsLogAndItsNewLines) {
  CompanionModel model(kOwnSession, 10);
  Connect(model, kRunningHidden, true, {"first", "second"});
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), LogOf(model));
  const std::uint32_t generation = model.Generation();
  // Appended counts added lines and Generation changes when the log is replaced, so a reader can
  // tell whether to add lines or start again.
  const std::uint64_t appended = model.Appended();
  model.Received(LogLine{"third"});
  EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), LogOf(model));
  EXPECT_EQ(generation, model.Generation()) << "an added line is no new log";
  EXPECT_EQ(appended + 1, model.Appended());
}

TEST(CompanionModel, LogKeepsItsNewestLinesUpToTheCapacity) {
  CompanionModel model(kOwnSession, 3);
  // The bound holds for a log still arriving as well: of five lines the first two are gone when it
  // shows.
  Connect(model, kRunningHidden, true, {"1", "2", "3", "4", "5"});
  EXPECT_EQ((std::vector<std::string>{"3", "4", "5"}), LogOf(model));
  model.Received(LogLine{"6"});
  model.Received(LogLine{"7"});
  EXPECT_EQ((std::vector<std::string>{"5", "6", "7"}), LogOf(model));
  // The companion's own line counts towards the capacity too and pushes "5" out. With an empty
  // reason the text ends at "lost", with no colon.
  model.Lost("");
  EXPECT_EQ((std::vector<std::string>{"6", "7", "Connection to the Castwick monitor service lost"}),
            LogOf(model));
}

TEST(CompanionModel, LosingTheConnectionKeepsTheLogWithOneLineAndANewConnectionReplacesIt) {
  CompanionModel model(kOwnSession, 10);
  Connect(model, kRunningHidden, true, {"old 1", "old 2"});
  // A reason that is not empty follows the fixed text after a colon.
  model.Lost("the pipe was closed");
  const std::vector<std::string> kept = {
      "old 1", "old 2", "Connection to the Castwick monitor service lost: the pipe was closed"};
  EXPECT_EQ(kept, LogOf(model));
  EXPECT_TRUE(model.View().Shown);
  // The loss alone gives this link, before any new look has said why the monitor is gone.
  EXPECT_EQ(LinkState::NotReachable, model.View().Link);

  // Retries that find the service stopped tell it once, however often they look.
  model.Looked(Reach::ServiceStopped);
  // The same finding as the look before, so no second line is added.
  model.Looked(Reach::ServiceStopped);
  model.Looked(Reach::ServiceStopped);
  std::vector<std::string> withStopped = kept;
  withStopped.push_back("The Castwick monitor service is stopped");
  EXPECT_EQ(withStopped, LogOf(model));

  // The new connection's log shows only once it has come whole; until then the last one stays.
  const std::uint32_t generation = model.Generation();
  // From here the new log gathers out of sight, while the old lines and those of the companion's
  // own stay readable.
  model.Looked(Reach::Connected, true);
  model.Received(Greeting{});
  model.Received(kRunningHidden);
  model.Received(LogLine{"new 1"});
  EXPECT_EQ(withStopped, LogOf(model));
  // The whole log is exchanged at this point, so the lines about the loss and the stopped service
  // go with the old one.
  model.Received(LogSent{});
  EXPECT_EQ((std::vector<std::string>{"new 1"}), LogOf(model));
  // The new log is shorter than the old one, and the changed generation is what tells a reader
  // that it was replaced.
  EXPECT_NE(generation, model.Generation());
}

TEST(CompanionModel, AConnectionLostBeforeItsLogCameKeepsTheLastLog) {
  CompanionModel model(kOwnSession, 10);
  Connect(model, kRunningHidden, true, {"old"});
  model.Lost("");
  model.Looked(Reach::Connected, true);
  model.Received(Greeting{});
  // Gathered for a log that never gets its LogSent, so it is thrown away at the loss and does not
  // mix with "old".
  model.Received(LogLine{"partial"});
  // The connection in between told no line of its own, so the last one told is still the same
  // loss.
  model.Lost("");
  // The same loss told again adds nothing: one line says the connection was lost.
  EXPECT_EQ((std::vector<std::string>{"old", "Connection to the Castwick monitor service lost"}),
            LogOf(model));
}

TEST(CompanionModel, AnImpostorIsToldOnceWhileItStays) {
  CompanionModel model(kOwnSession, 10);
  // Five looks with one finding give one line.
  for (int look = 0; look < 5; ++look) model.Looked(Reach::Impostor);
  // A different finding comes between, so the next impostor is told again: what counts is the last
  // thing told, not whether it was ever told. The result is three lines from seven looks.
  model.Looked(Reach::NotReachable);
  model.Looked(Reach::Impostor);
  EXPECT_EQ(
      (std::vector<std::string>{
          "The pipe \\\\.\\pipe\\Orvel is held by another program; nothing it sends is shown",
          "The Castwick monitor service cannot be reached",
          "The pipe \\\\.\\pipe\\Orvel is held by another program; nothing it sends is shown"}),
      LogOf(model));
}

TEST(CompanionModel, RefusalsAndNotesAreLogLines) {
  CompanionModel model(kOwnSession, 10);
  Connect(model, kRunningHidden, true, {"x"});
  // An accepted command adds no line; its effect comes through the monitor's own log and state.
  model.Received(Accepted{Command::Stop});
  // The reason code chooses the wording. Disabled and Unidentified read as refused, NoEffect as
  // having done nothing and Failed as failed, each followed by the text that came with it.
  model.Received(Refused{Command::Start, Refusal::Disabled, "the Start button is disabled"});
  model.Received(
      Refused{Command::Stop, Refusal::Unidentified, "its sender could not be identified"});
  // A command that ran without its effect is told as such, not as refused.
  model.Received(Refused{Command::Stop, Refusal::NoEffect, "the Castwick service is not running"});
  model.Received(Refused{Command::Start, Refusal::Failed,
                         "the Castwick service could not be started: Access is denied. (error 5)"});
  // A note is added word for word, with nothing put before it.
  model.Note("Starting the Castwick monitor service");
  EXPECT_EQ(
      (std::vector<std::string>{
          "x", "The Castwick monitor refused Start: the Start button is disabled",
          "The Castwick monitor refused Stop: its sender could not be identified",
          "Stop through the Castwick monitor did nothing: the Castwick service is not running",
          "Start through the Castwick monitor failed: the Castwick service could not be "
          "started: Access is denied. (error 5)",
          "Starting the Castwick monitor service"}),
      LogOf(model));
}

TEST(CompanionModel, MessagesOutsideAGreetedConnectionAreIgnored) {
  struct Row {
    const char* name;
    bool connected;
    // Empty when no greeting is sent. In the last row it comes, but with a version one higher than
    // this side's, which must count as no greeting at all.
    std::optional<Greeting> greeting;
  };
  const Row rows[] = {
      {"not connected", false, std::nullopt},
      {"connected, not greeted", true, std::nullopt},
      {"greeted with another version", true, Greeting{kProtocolVersion + 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CompanionModel model(kOwnSession, 10);
    if (row.connected) model.Looked(Reach::Connected, true);
    if (row.greeting) model.Received(*row.greeting);
    // The same messages as in a full connection, plus a refusal. Had any been heeded, there would
    // be a log line, a permitted Stop or the running tooltip.
    model.Received(kRunningHidden);
    model.Received(LogLine{"junk"});
    model.Received(LogSent{});
    model.Received(Refused{Command::Stop, Refusal::Busy, "x"});
    // Would fail through "junk" if the log had been accepted, or through the refusal if that had
    // been told.
    EXPECT_TRUE(model.Log().empty());
    EXPECT_FALSE(model.MayAsk(Command::Stop));
    // Only the running tooltip is ruled out, since the rows differ in how far the connection got.
    EXPECT_NE("Castwick - running", model.View().Tooltip);
  }
}

TEST(CompanionModel, RemovalOrEndEndsTheCompanionAndShowsNothing) {
  struct Row {
    const char* name;
    // Chooses between the two ways to the same end: a look that finds the service removed, or a
    // direct call to End.
    bool byRemoval;
  };
  for (const Row& row : {Row{"service removed", true}, Row{"ended", false}}) {
    SCOPED_TRACE(row.name);
    CompanionModel model(kOwnSession, 10);
    Connect(model, kRunningHidden, true, {"x"});
    if (row.byRemoval) {
      // Removal is found by a look after the connection has gone, so the loss is told first.
      model.Lost("");
      model.Looked(Reach::ServiceRemoved);
    } else {
      model.End();
    }
    // Kept from after the end, since the loss before a removal may have added a line; from here on
    // the log must not change.
    const std::vector<std::string> log = LogOf(model);
    const CompanionView view = model.View();
    EXPECT_TRUE(view.Ended);
    EXPECT_FALSE(view.Shown);
    EXPECT_EQ(LinkState::Ended, view.Link);
    // Nothing brings it back.
    model.Looked(Reach::Connected, true);
    // With the look before it and the state after it, this would open a new connection in a model
    // that had not ended.
    model.Received(Greeting{});
    model.Received(kRunningHidden);
    model.Lost("x");
    // Even the companion's own lines are no longer taken, which the log comparison below shows.
    model.Note("y");
    EXPECT_TRUE(model.View().Ended);
    EXPECT_EQ(log, LogOf(model));
  }
}

}  // namespace

namespace {

TEST(CompanionModel, NoRoomKeepsTheLastKnownStateSaysSoOnceAndSpacesTheLooks) {
  CompanionModel model(kOwnSession, 10);
  Connect(model, kRunningHidden, false, {"Castwick monitor started"});
  ASSERT_EQ(1, model.View().TicksBetweenLooks);
  model.Lost("the monitor service closed it");

  // Each later look is greeted, told the state, and refused for lack of room.
  struct Refusal {
    const MonitorState* state;  // told before BYE
    const char* tooltip;
    int ticks;  // of 5 s until the next look
  };
  const Refusal refusals[] = {
      {&kRunningHidden, "Castwick - running (last known; no room at the monitor)", 1},
      {&kStoppedHidden, "Castwick - not running (last known; no room at the monitor)", 2},
      {&kStoppedHidden, "Castwick - not running (last known; no room at the monitor)", 4},
      {&kRunningHidden, "Castwick - running (last known; no room at the monitor)", 8},
      {&kRunningHidden, "Castwick - running (last known; no room at the monitor)", 12},
      {&kRunningHidden, "Castwick - running (last known; no room at the monitor)", 12},
  };
  for (std::size_t i = 0; i < std::size(refusals); ++i) {
    SCOPED_TRACE("refusal " + std::to_string(i + 1));
    model.Looked(Reach::Connected, false);
    model.Received(Greeting{});
    model.Received(*refusals[i].state);
    model.NoRoom("too many clients");
    const CompanionView view = model.View();
    EXPECT_EQ(LinkState::NoRoom, view.Link);
    EXPECT_TRUE(view.Shown);
    EXPECT_EQ(refusals[i].tooltip, view.Tooltip);
    EXPECT_LE(view.Tooltip.size(), 63u) << "it fits the tray record";
    EXPECT_EQ(refusals[i].ticks, view.TicksBetweenLooks);
    EXPECT_FALSE(view.StartButton || view.StopButton || view.StartItem || view.StopItem);
    EXPECT_FALSE(model.MayAsk(Command::Stop));
  }
  // The mirrored log stays, and the refusal is told once however often it came.
  EXPECT_EQ((std::vector<std::string>{
                "Castwick monitor started",
                std::string(kLineConnectionLost) + ": the monitor service closed it", kLineNoRoom}),
            LogOf(model));

  // Admitted again: the fresh log, its state, and looks at the usual pace once more.
  Connect(model, kStoppedHidden, false, {"Castwick monitor started", "Stopping Castwick service"});
  EXPECT_EQ(LinkState::Connected, model.View().Link);
  EXPECT_EQ("Castwick - not running (read-only)", model.View().Tooltip);
  EXPECT_EQ(1, model.View().TicksBetweenLooks);
  model.Lost("");
  model.Looked(Reach::Connected, false);
  model.Received(Greeting{});
  model.Received(kRunningHidden);
  model.NoRoom("too many clients");
  EXPECT_EQ(1, model.View().TicksBetweenLooks) << "a new streak starts from the beginning";
  EXPECT_EQ(kLineNoRoom, LogOf(model).back()) << "and is told again";
}

TEST(CompanionModel, NoRoomBeforeAnyStateSaysTheServiceCannotBeReached) {
  CompanionModel model(kOwnSession, 10);
  model.Looked(Reach::Connected, false);
  model.NoRoom("too many clients");
  EXPECT_EQ(LinkState::NoRoom, model.View().Link);
  EXPECT_EQ("Castwick - monitor service not reachable", model.View().Tooltip);
}

}  // namespace
