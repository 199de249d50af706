// The hub between the monitor window and the companion pipe's thread: each client's lines, the
// limits on clients, commands handed to the window and their replies, malformed input, a client
// that stops reading, the monitor's end, and both threads at work at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "monitor/service/hub.h"
#include "monitor/companion/model.h"

namespace {

using namespace companion;

// The tests play both sides of a Hub: the window's, which publishes state and log lines and
// replies to commands, and the pipe's, which admits clients, hands commands over and takes the
// lines to write. A client is known by the ticket Admit returns, and its output waits in the hub
// until it is taken. TakeAll empties that output, so a later call returns only what came in
// between; several tests drain a client right after admission for this reason. Only the last test
// runs the two sides on separate threads.
const MonitorState kRunning{true, false, true, false, 0};
const MonitorState kStopped{false, true, false, false, 0};

/// Every line the hub has for `ticket` now, each parsed (without its LF).
std::vector<ServerMessage> TakeAll(Hub& hub, Ticket ticket) {
  std::vector<ServerMessage> messages;
  for (std::string chunk = hub.Take(ticket, 512); !chunk.empty(); chunk = hub.Take(ticket, 512)) {
    for (std::size_t start = 0; start < chunk.size();) {
      const std::size_t end = chunk.find('\n', start);
      EXPECT_NE(end, std::string::npos) << "a chunk ends inside a line";
      // Going on would loop for ever: npos + 1 wraps round to 0, the start of the same chunk.
      if (end == std::string::npos) return messages;
      const Parsed<ServerMessage> parsed = ParseServerLine(chunk.substr(start, end - start));
      EXPECT_TRUE(parsed) << chunk.substr(start, end - start);
      // A line that does not parse has been reported just above; it is left out and the rest of
      // the chunk is still read.
      if (parsed) messages.push_back(*parsed.Value);
      start = end + 1;
    }
  }
  return messages;
}

// What an accepted client is sent before any change: greeting, the state at its admission, the
// held log, then the mark that the log is complete. The log is taken by value so that its lines
// can be moved into the messages.
std::vector<ServerMessage> Connected(const MonitorState& state, std::vector<std::string> log) {
  std::vector<ServerMessage> messages = {Greeting{}, state};
  for (std::string& line : log) messages.push_back(LogLine{std::move(line)});
  messages.push_back(LogSent{});
  return messages;
}

TEST(Hub, MirrorsTheStateAndTheLogToEveryClient) {
  Hub hub(3);
  int wakes = 0;
  hub.SetWaker([&] { ++wakes; });
  hub.PublishState(kRunning);
  for (const char* line : {"one", "two", "three", "four"}) hub.PublishLog(line);
  // One state and four log lines make five wakes, although no client is there yet.
  EXPECT_EQ(wakes, 5);

  // Four lines went into a log of three, so "one" is gone before this client comes.
  const Ticket first = hub.Admit(0);
  EXPECT_EQ(TakeAll(hub, first), Connected(kRunning, {"two", "three", "four"}))
      << "the held log is the newest lines within the capacity";

  hub.PublishState(kRunning);
  EXPECT_EQ(wakes, 5) << "an unchanged state is not sent again";
  // The second client is admitted while the state is still kRunning and the held log is two,
  // three, four. It reads nothing until both changes below have been published.
  const Ticket second = hub.Admit(1);
  hub.PublishLog("five");
  hub.PublishState(kStopped);
  // The unchanged state and the two admissions woke nobody; the new line and the new state add two
  // to the five.
  EXPECT_EQ(wakes, 7);
  EXPECT_EQ(TakeAll(hub, first), (std::vector<ServerMessage>{LogLine{"five"}, kStopped}));
  // "five" pushed "two" out of the held log before the second client read it: the held log it
  // is sent skips that line, and "five" comes once, as a change.
  std::vector<ServerMessage> expected = Connected(kRunning, {"three", "four"});
  // Changes follow the LogSent mark. The state in the opening lines stays the one at admission, so
  // kStopped comes as a change and does not replace kRunning there.
  expected.push_back(LogLine{"five"});
  expected.push_back(kStopped);
  EXPECT_EQ(TakeAll(hub, second), expected);
  EXPECT_EQ(hub.Standing(first), ClientStanding::Open);
  EXPECT_EQ(hub.Standing(99), ClientStanding::Unknown);
}

TEST(Hub, ClientsOverALimitAreGreetedAndToldWhyAndDoNotCount) {
  struct Row {
    // Tells the rows apart in a failure message, through SCOPED_TRACE.
    const char* name;
    std::vector<std::optional<std::uint32_t>> present;  // sessions of the clients admitted first
    std::optional<std::uint32_t> newcomer;
    // Empty when the newcomer is to be accepted. Where the total and the session are both full,
    // the total is the reason given: with sessions 1, 1, 1, 2, 2 a further client of session 1
    // gets TooManyClients.
    std::optional<CloseReason> refusal;
    std::size_t readOnly = 0;      // how many of the first admitted may only read
    bool newcomerCommands = true;  // whether the newcomer may command
  };
  const std::optional<std::uint32_t> none;
  // clang-format off
  const std::vector<Row> rows = {
      {"room in both", {1, 1, 2}, 1, std::nullopt},
      {"session full", {1, 1, 1, 2}, 1, CloseReason::TooManyInSession},
      {"another session has room", {1, 1, 1}, 2, std::nullopt},
      {"all full", {1, 2, 3, 4, 5}, 6, CloseReason::TooManyClients},
      {"all full, session full too", {1, 1, 1, 2, 2}, 1, CloseReason::TooManyClients},
      {"session unknown: only the total counts", {none, none, none}, none, std::nullopt},
      {"unknown session, all full", {none, none, none, none, none}, none, CloseReason::TooManyClients},
      {"read-only places taken, one who may command comes", {1, 2, 3}, 4, std::nullopt, 3, true},
      {"read-only places taken, another who may only read", {1, 2, 3}, 4, CloseReason::TooManyClients, 3, false},
      {"who may command takes any place", {1, 2, 3, 4}, 5, std::nullopt, 0, true},
      {"a read-only place left beside the reserve", {1, 2, 3, 4}, 5, std::nullopt, 2, false},
      {"reserve taken, all full for who may command", {1, 2, 3, 4, 5}, 6, CloseReason::TooManyClients, 3, true},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Three places for clients that may only read, two kept for those that may command.
    Hub hub(10, HubLimits{.MaxClients = 5, .MaxClientsPerSession = 3, .ReservedForCommanders = 2});
    hub.PublishState(kRunning);
    hub.PublishLog("held");
    for (std::size_t i = 0; i < row.present.size(); ++i) {
      // The first readOnly clients are admitted without the right to command, the rest with it.
      // With readOnly = 2 and four present, i = 0 and 1 only read, while 2 and 3 take the two
      // reserved places; a third reader then still fits. The ASSERT stops a row whose starting
      // position could not be set up.
      ASSERT_TRUE(hub.Counted(hub.Admit(row.present[i], i >= row.readOnly))) << i;
    }
    const Ticket ticket = hub.Admit(row.newcomer, row.newcomerCommands);
    EXPECT_EQ(hub.Counted(ticket), !row.refusal.has_value());
    const std::vector<ServerMessage> lines = TakeAll(hub, ticket);
    if (row.refusal) {
      // A refused client gets neither the held line nor LogSent, only greeting, state and goodbye.
      // The size is asserted first because the lines are indexed next.
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines[0], ServerMessage(Greeting{}));
      EXPECT_EQ(lines[1], ServerMessage(kRunning));
      ASSERT_TRUE(std::holds_alternative<Goodbye>(lines[2]));
      EXPECT_EQ(std::get<Goodbye>(lines[2]).Reason, *row.refusal);
      // Finished holds here because TakeAll has already taken the goodbye, the client's last line.
      EXPECT_EQ(hub.Standing(ticket), ClientStanding::Finished);
      EXPECT_EQ(hub.CountedClients(), row.present.size()) << "a refused client does not count";
      // It still has an entry, so Clients() includes it until Remove, while CountedClients() does
      // not.
      EXPECT_EQ(hub.Clients(), row.present.size() + 1);
      // Once it and one client before it have gone, the next one finds room.
      hub.Remove(ticket);
      // Ticket 1 belongs to a client admitted early in the row. In the rows with a full session
      // the first three clients are all of session 1, so its going frees a place in that session
      // as well as in the total.
      hub.Remove(1);
      EXPECT_TRUE(hub.Counted(hub.Admit(row.newcomer, row.newcomerCommands)));
    } else {
      EXPECT_EQ(lines, Connected(kRunning, {"held"}));
      EXPECT_EQ(hub.CountedClients(), row.present.size() + 1);
    }
  }
}

TEST(Hub, ACommandWaitsForItsReplyWhichGoesToItsSenderOnly) {
  Hub hub(10);
  hub.PublishState(kRunning);
  const Ticket sender = hub.Admit(1);
  const Ticket other = hub.Admit(1);
  // Both are emptied of their opening lines, so that the comparisons below see only what the
  // command caused.
  TakeAll(hub, sender);
  TakeAll(hub, other);

  EXPECT_FALSE(hub.Waiting(sender));
  ASSERT_TRUE(hub.Hand(sender, {Command::Stop, "CORP\\alice", 1}));
  EXPECT_TRUE(hub.Waiting(sender));
  // The second command is turned away and does not replace the first: Handed still gives Stop
  // below.
  EXPECT_FALSE(hub.Hand(sender, {Command::Start, "CORP\\alice", 1})) << "one at a time";
  EXPECT_FALSE(hub.Hand(77, {Command::Start, "nobody", 1})) << "an unknown ticket";
  // Handed only looks: the command stays with the hub until Reply ends it.
  const std::optional<HandedCommand> handed = hub.Handed(sender);
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->Of, Command::Stop);
  EXPECT_EQ(handed->Account, "CORP\\alice");
  EXPECT_EQ(handed->Session, std::optional<std::uint32_t>(1));
  EXPECT_FALSE(hub.Handed(other));

  // What the command did comes first, then its reply.
  hub.PublishLog("Stopping Castwick service");
  hub.PublishState(kStopped);
  // Reply ends the wait and queues its line behind the log line and state already published, which
  // keeps effect before answer.
  hub.Reply(sender, Accepted{Command::Stop});
  EXPECT_FALSE(hub.Waiting(sender));
  EXPECT_EQ(TakeAll(hub, sender), (std::vector<ServerMessage>{LogLine{"Stopping Castwick service"},
                                                              kStopped, Accepted{Command::Stop}}));
  EXPECT_EQ(TakeAll(hub, other),
            (std::vector<ServerMessage>{LogLine{"Stopping Castwick service"}, kStopped}));

  hub.Reply(sender, Accepted{Command::Stop});
  EXPECT_TRUE(TakeAll(hub, sender).empty()) << "no reply without a waiting command";

  // A sender that has gone: its command is still known to the window, the reply goes nowhere.
  ASSERT_TRUE(hub.Hand(other, {Command::Exit, "CORP\\bob", std::nullopt}));
  // Removed while its command still waits for a reply.
  hub.Remove(other);
  ASSERT_TRUE(hub.Handed(other));
  // No client is left to read this, but the call is still needed: it is what clears the waiting
  // command.
  hub.Reply(other, Refused{Command::Exit, Refusal::Ending, "ending"});
  EXPECT_FALSE(hub.Handed(other));

  // Answer needs no command handed over first, unlike Reply, which was ignored above when nothing
  // waited.
  hub.Answer(sender, Accepted{Command::Ping});
  EXPECT_EQ(TakeAll(hub, sender), (std::vector<ServerMessage>{Accepted{Command::Ping}}));
}

TEST(Hub, NoCommandIsTakenFromAClientThatIsRefusedFailedOrEnding) {
  enum class Case { OverTheLimit, Malformed, Ending, Dropped };
  struct Row {
    const char* name;
    Case what;
  };
  const Row rows[] = {{"over the limit", Case::OverTheLimit},
                      {"after malformed input", Case::Malformed},
                      {"the monitor ending", Case::Ending},
                      {"dropped", Case::Dropped}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both limits are small so that one setup serves all four cases: a second client is one too
    // many, and a few unread log lines pass 200 bytes.
    Hub hub(10, HubLimits{.MaxClients = 1, .MaxPendingBytes = 200});
    const Ticket first = hub.Admit(1);
    EXPECT_TRUE(hub.TakesCommands(first));
    // The first client is the one examined, except over the limit, where it is the refused second
    // one.
    Ticket ticket = first;
    switch (row.what) {
      case Case::OverTheLimit: ticket = hub.Admit(2); break;
      case Case::Malformed: hub.Fail(first, ProtocolError::ControlByte); break;
      case Case::Ending: hub.EndAll(kMaxPendingBytes); break;
      case Case::Dropped:
        // Four lines hold 200 bytes of text, and their line ends alone take them past the bound,
        // so ten are more than enough.
        for (int i = 0; i < 10; ++i) hub.PublishLog(std::string(50, 'x'));
        ASSERT_EQ(hub.Standing(first), ClientStanding::Dropped);
        break;
    }
    EXPECT_FALSE(hub.TakesCommands(ticket));
    EXPECT_FALSE(hub.Hand(ticket, {Command::Stop, "CORP\\mallory", 2}));
    // A command that was not taken must leave no trace, either as a wait or as something for the
    // window to carry out.
    EXPECT_FALSE(hub.Waiting(ticket));
    EXPECT_FALSE(hub.Handed(ticket));
  }
}

TEST(Hub, MalformedInputEndsWithAnErrorLineAfterWhatWasQueued) {
  const ServerMessage error = InputError{ProtocolError::UnknownKeyword,
                                         DescribeProtocolError(ProtocolError::UnknownKeyword)};
  {
    // A command carried out, then junk: its log line and reply go before the error.
    Hub hub(10);
    hub.PublishLog("held");
    const Ticket ticket = hub.Admit(0);
    // No state was published in this hub, so the client is sent a default MonitorState.
    ASSERT_EQ(TakeAll(hub, ticket), Connected(MonitorState{}, {"held"}));
    ASSERT_TRUE(hub.Hand(ticket, {Command::Stop, "CORP\\alice", 1}));
    hub.PublishLog("Stopping");
    hub.Reply(ticket, Accepted{Command::Stop});
    hub.Fail(ticket, ProtocolError::UnknownKeyword);
    hub.PublishLog("after");  // nothing more goes to a closing client
    EXPECT_EQ(TakeAll(hub, ticket),
              (std::vector<ServerMessage>{LogLine{"Stopping"}, Accepted{Command::Stop}, error}));
    EXPECT_EQ(hub.Standing(ticket), ClientStanding::Finished);
  }
  {
    // What goes before the error is bounded: of a held log far larger than what may wait for a
    // client, only the first lines.
    Hub hub(1000, HubLimits{.MaxPendingBytes = 200});
    // Logged before the client is admitted, so these 40,000 bytes of text are held log and do not
    // get it dropped as unread changes would.
    for (int i = 0; i < 1000; ++i) hub.PublishLog(std::string(40, 'x'));
    const Ticket ticket = hub.Admit(0);
    hub.Fail(ticket, ProtocolError::UnknownKeyword);
    std::string all;
    // Gathers raw bytes instead of using TakeAll, since the total size is what is checked.
    for (std::string chunk = hub.Take(ticket, 512); !chunk.empty(); chunk = hub.Take(ticket, 512)) {
      all += chunk;
    }
    const std::string last = EncodeServerMessage(std::get<InputError>(error));
    // Shows that something goes before the error, and keeps the subtraction below from wrapping.
    ASSERT_GT(all.size(), last.size());
    EXPECT_EQ(all.substr(all.size() - last.size()), last);
    // Allows two lines of the greatest length beyond the 200 bytes, the error line being one of
    // them.
    EXPECT_LE(all.size(), 200u + 2 * kMaxServerLineBytes);
    EXPECT_EQ(hub.Standing(ticket), ClientStanding::Finished);
  }
}

TEST(Hub, AClientThatDoesNotReadIsDroppedAndTheOthersGoOn) {
  Hub hub(100, HubLimits{.MaxPendingBytes = 1000});
  const Ticket idle = hub.Admit(0);
  const Ticket reader = hub.Admit(0);
  const std::string line(100, 'x');
  for (int i = 0; i < 50; ++i) {
    hub.PublishLog(line);
    // Emptied after each line, this client never has more than one waiting. The idle one passes
    // 1000 bytes by its tenth line at the latest.
    TakeAll(hub, reader);
  }
  EXPECT_EQ(hub.Standing(idle), ClientStanding::Dropped);
  EXPECT_TRUE(hub.Take(idle, 4096).empty()) << "nothing more is written to a dropped client";
  EXPECT_EQ(hub.Standing(reader), ClientStanding::Open);
  // Being dropped does not remove a client; its entry stays until this call.
  hub.Remove(idle);
  EXPECT_EQ(hub.Clients(), 1u);
}

TEST(Hub, TheMonitorsEndSendsWhatWasReadyThenByeToEveryClient) {
  struct Row {
    const char* name;
    bool forRemoval;
    Goodbye bye;
  };
  const Row rows[] = {
      {"an end", false, {CloseReason::MonitorEnding, "the monitor service is ending"}},
      // The companions end instead of waiting for the service's return.
      {"a stop for removal",
       true,
       {CloseReason::MonitorRemoved,
        "the monitor service is being removed or replaced: the companion ends until the next "
        "logon"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Hub hub(10);
    hub.PublishState(kRunning);
    const Ticket sender = hub.Admit(0);
    const Ticket watcher = hub.Admit(0);
    TakeAll(hub, sender);
    TakeAll(hub, watcher);
    ASSERT_TRUE(hub.Hand(sender, {Command::Exit, "CORP\\alice", 0}));
    hub.PublishLog("Stopping Castwick service");
    hub.Reply(sender, Accepted{Command::Exit});

    hub.EndAll(kMaxPendingBytes, row.forRemoval);
    EXPECT_EQ(TakeAll(hub, sender),
              (std::vector<ServerMessage>{LogLine{"Stopping Castwick service"},
                                          Accepted{Command::Exit}, row.bye}));
    EXPECT_EQ(TakeAll(hub, watcher),
              (std::vector<ServerMessage>{LogLine{"Stopping Castwick service"}, row.bye}));
    EXPECT_EQ(hub.Standing(sender), ClientStanding::Finished);
    EXPECT_EQ(hub.Standing(watcher), ClientStanding::Finished);

    const Ticket late = hub.Admit(0);
    EXPECT_EQ(TakeAll(hub, late), (std::vector<ServerMessage>{Greeting{}, kRunning, row.bye}));
  }
}

TEST(Hub, TheWindowPublishesWhileThePipeThreadTakes) {
  constexpr int kLines = 5000;
  // Bound far above what piles up, so that a slow taker is not dropped: dropping is tested above.
  Hub hub(kLines, HubLimits{.MaxPendingBytes = std::size_t{1} << 30});
  // Atomic, so that the count does not depend on which thread calls the waker.
  std::atomic<int> wakes{0};
  hub.SetWaker([&] { wakes.fetch_add(1); });
  // Admitted before anything is published, so all the lines reach it as changes and none as held
  // log.
  const Ticket ticket = hub.Admit(0);
  std::atomic<bool> done{false};
  std::vector<ServerMessage> received;
  std::thread pipe([&] {
    for (;;) {
      // Read before taking, not after. If it is true, all publishing is over and the take below
      // gets the remainder; read afterwards, it could end the loop with lines published in between
      // still in the hub.
      const bool last = done.load();
      std::vector<ServerMessage> lines = TakeAll(hub, ticket);
      received.insert(received.end(), lines.begin(), lines.end());
      if (last) return;
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < kLines; ++i) {
    hub.PublishLog("line " + std::to_string(i));
    // Alternates so that no state equals the one before and each call is a change. The last i is
    // 4999, which is odd, so the final state is kStopped.
    hub.PublishState(i % 2 == 0 ? kRunning : kStopped);
  }
  done.store(true);
  // Only the pipe thread touches received until this join; reading it earlier would be a data
  // race.
  pipe.join();

  // 5000 lines and 5000 changed states give 10,000 wakes, whether or not the taker kept up.
  EXPECT_EQ(wakes.load(), 2 * kLines);
  std::vector<std::string> log;
  for (const ServerMessage& message : received) {
    if (const auto* line = std::get_if<LogLine>(&message)) log.push_back(line->Text);
  }
  // Asserted because the loop below indexes log up to kLines - 1.
  ASSERT_EQ(log.size(), static_cast<std::size_t>(kLines)) << "every line once, none twice";
  for (int i = 0; i < kLines; ++i)
    EXPECT_EQ(log[static_cast<std::size_t>(i)], "line " + std::to_string(i));
  EXPECT_EQ(received.back(), ServerMessage(kStopped));
}

}  // namespace

namespace {

// One companion per session of a terminal server, each of an ordinary user (read-only), and
// one administrator's, against the monitor's limits: the 50 users' companions are all admitted;
// on a server with more sessions than the limits hold, who is admitted, what the others show,
// and how often they come back.
TEST(Hub, FiftySessionsOfATerminalServerAgainstTheLimits) {
  constexpr std::uint32_t kUsers = 50;
  // More sessions than there are places for readers: the last ones find none.
  constexpr std::uint32_t kSessions = 80;
  static_assert(kMaxClients - kReservedForCommanders >= kUsers);
  static_assert(kSessions > kMaxClients - kReservedForCommanders);
  Hub hub(100);
  hub.PublishState(kRunning);
  hub.PublishLog("Castwick monitor started");
  struct Companion {
    std::uint32_t session;
    Ticket ticket;
    CompanionModel model;
  };
  std::vector<Companion> companions;
  // Each companion's look: the monitor's lines to it go into its model as the connection
  // thread passes them on, and a BYE for lack of room becomes its NoRoom.
  const auto look = [&hub](Companion& companion, bool mayCommand) {
    companion.ticket = hub.Admit(companion.session, mayCommand);
    companion.model.Looked(Reach::Connected, mayCommand);
    for (const ServerMessage& message : TakeAll(hub, companion.ticket)) {
      if (const auto* bye = std::get_if<Goodbye>(&message)) {
        EXPECT_EQ(CloseReason::TooManyClients, bye->Reason);
        companion.model.NoRoom(bye->Text);
      } else {
        companion.model.Received(message);
      }
    }
    if (!hub.Counted(companion.ticket)) hub.Remove(companion.ticket);
  };
  companions.reserve(kSessions + 1);
  for (std::uint32_t session = 1; session <= kSessions; ++session) {
    companions.push_back({session, 0, CompanionModel(session, 100)});
    look(companions.back(), false);
  }
  std::size_t admitted = 0;
  for (const Companion& companion : companions) {
    SCOPED_TRACE("session " + std::to_string(companion.session));
    const CompanionView view = companion.model.View();
    if (companion.session <= kUsers) {
      EXPECT_TRUE(hub.Counted(companion.ticket)) << "a terminal server's user turned away";
    }
    if (hub.Counted(companion.ticket)) {
      ++admitted;
      EXPECT_EQ("Castwick - running (read-only)", view.Tooltip);
    } else {
      EXPECT_EQ(LinkState::NoRoom, view.Link);
      EXPECT_EQ("Castwick - running (last known; no room at the monitor)", view.Tooltip);
      EXPECT_EQ(std::string(kLineNoRoom), companion.model.Log().back());
    }
  }
  // Read-only clients take at most the places not kept for those that may command.
  EXPECT_EQ(kMaxClients - kReservedForCommanders, admitted);
  EXPECT_EQ(admitted, hub.CountedClients());

  // An administrator's companion in its own session still finds a place.
  companions.push_back({kSessions + 1, 0, CompanionModel(kSessions + 1, 100)});
  look(companions.back(), true);
  EXPECT_TRUE(hub.Counted(companions.back().ticket));
  EXPECT_EQ("Castwick - running", companions.back().model.View().Tooltip);

  // The refused ones come back less and less often: over ten minutes of 5-second ticks, each
  // looks as its model spaces the looks, and is refused every time while nobody leaves.
  std::vector<int> waited(companions.size(), 0);
  int looks = 0;
  for (int tick = 1; tick <= 120; ++tick) {
    for (std::size_t i = 0; i < companions.size(); ++i) {
      Companion& companion = companions[i];
      const CompanionView view = companion.model.View();
      if (view.Link != LinkState::NoRoom || ++waited[i] < view.TicksBetweenLooks) continue;
      waited[i] = 0;
      ++looks;
      look(companion, false);
    }
  }
  const std::size_t refused = kSessions - admitted;
  // Each refused companion looks at ticks 1, 3, 7 and 15 (pauses of 1, 2, 4 and 8 ticks), then
  // every 12 ticks (27, 39, ... 111): 12 looks in ten minutes, where one every 5 seconds would
  // have been 120.
  EXPECT_EQ(refused * 12, static_cast<std::size_t>(looks));
  for (const Companion& companion : companions) {
    if (hub.Counted(companion.ticket)) continue;
    SCOPED_TRACE("session " + std::to_string(companion.session));
    EXPECT_EQ(12, companion.model.View().TicksBetweenLooks);
    // The refusal was told once in all those looks.
    EXPECT_EQ(1, std::count(companion.model.Log().begin(), companion.model.Log().end(),
                            std::string(kLineNoRoom)));
  }
}

}  // namespace
