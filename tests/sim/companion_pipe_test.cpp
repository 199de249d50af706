// The companion pipe served by the monitor window's thread on the simulated machine: clients of
// several users and sessions connect, are greeted with the state and the log and see each change,
// command the monitor as its buttons would (only while enabled), and cannot harm it: junk, lines
// too long, too many clients, a client that does not read, a read-only client, a network or a
// remote client, an impostor holding the name, and the monitor's end with clients connected.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "monitor/service/hub.h"
#include "monitor/service/pipe.h"
#include "monitor/protocol/protocol.h"
#include "monitor/service/orvel_messages.h"
#include "tests/sim/scenario.h"

namespace {

using namespace scenario;
using companion::Accepted;
using companion::CloseReason;
using companion::Command;
using companion::Goodbye;
using companion::LogLine;
using companion::MonitorState;
using companion::ProtocolError;
using companion::Refusal;
using companion::Refused;
using companion::ServerMessage;

constexpr char kStarted[] = "Castwick monitor started";
constexpr char kAttaching[] = "Attaching to existing Castwick process";
constexpr char kStopping[] = "Stopping Castwick service";

constexpr auto kBound = std::chrono::seconds(10);

/// Polls `done` until it holds, or until the program has taken no step for `stall`.
template <typename Condition>
bool WaitFor(Condition done, std::chrono::milliseconds stall = kBound) {
  sim::ProgressBound bound(stall);
  while (!done()) {
    if (bound.RanOut()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

/// How a client that may write begins.
enum class Opening {
  Introduced,  ///< as a companion that may command: PING at once, so that the server knows it
  Silent,      ///< nothing until the test writes (a peer of an older version, or a prober)
};

/// A client of the pipe as a companion opens it: as `who`, asking for `access`, allowing the
/// server to identify it only; one opened for writing introduces itself with PING unless it is
/// `Silent`, and the reply to that PING is taken apart from the other lines (Introduced()). Reads
/// without blocking (what PeekNamedPipe says is there).
class PipeClient {
 public:
  PipeClient(const sim::Identity& who, DWORD access = GENERIC_READ | GENERIC_WRITE,
             DWORD quality = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
             Opening opening = Opening::Introduced) {
    sim::ActAs as(who);
    // As a client does: while every instance is taken (the server makes the next one right
    // after each connect), wait for one, within the bound.
    WaitFor([&] {
      Pipe = CreateFileA(companion::kPipeName, access, 0, nullptr, OPEN_EXISTING, quality, nullptr);
      if (Pipe != INVALID_HANDLE_VALUE) return true;
      OpenError = GetLastError();
      if (OpenError != ERROR_PIPE_BUSY) return true;
      WaitNamedPipeA(companion::kPipeName, 100);
      return false;
    });
    if (Opened() && (access & GENERIC_WRITE) != 0 && opening == Opening::Introduced) {
      Introducing = Send(companion::EncodeCommand(Command::Ping));
    }
  }
  ~PipeClient() { Close(); }
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;

  bool Opened() const { return Pipe != INVALID_HANDLE_VALUE; }
  HANDLE Handle() const { return Pipe; }
  DWORD Error() const { return OpenError; }
  void Close() {
    if (Pipe != INVALID_HANDLE_VALUE) CloseHandle(Pipe);
    Pipe = INVALID_HANDLE_VALUE;
  }

  /// Writes `bytes`; false with the platform's error in WriteError.
  bool Send(const std::string& bytes) {
    DWORD written = 0;
    if (!WriteFile(Pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      WriteError = GetLastError();
      return false;
    }
    return written == bytes.size();
  }
  DWORD WriteError = 0;

  /// Takes what waits; false once the server has closed its end and everything is read.
  bool Pump() {
    DWORD available = 0;
    if (!PeekNamedPipe(Pipe, nullptr, 0, nullptr, &available, nullptr)) {
      Broken = true;
      return false;
    }
    while (available > 0) {
      char chunk[4096];
      DWORD read = 0;
      const DWORD wanted = std::min<DWORD>(available, sizeof chunk);
      if (!ReadFile(Pipe, chunk, wanted, &read, nullptr)) {
        Broken = true;
        return false;
      }
      Buffer.append(chunk, read);
      available -= read;
    }
    return true;
  }

  /// The next line from the server, parsed, within the bound.
  std::optional<ServerMessage> Next(std::chrono::milliseconds bound = kBound) {
    std::optional<ServerMessage> message;
    WaitFor(
        [&] {
          const std::size_t end = Buffer.find('\n');
          if (end != std::string::npos) {
            const auto parsed = companion::ParseServerLine(std::string_view(Buffer).substr(0, end));
            EXPECT_TRUE(parsed) << Buffer.substr(0, end);
            Buffer.erase(0, end + 1);
            if (parsed && Introducing && *parsed.Value == ServerMessage(Accepted{Command::Ping})) {
              // The reply to the introduction: the first reply, as it was the first command.
              Introducing = false;
              IntroductionAnswered = true;
              return false;
            }
            if (parsed) message = *parsed.Value;
            return true;
          }
          return !Pump() && Buffer.find('\n') == std::string::npos;
        },
        bound);
    return message;
  }

  /// Lines until (and with) the first that `last` accepts; empty on time-out or a closed pipe.
  template <typename Last>
  std::vector<ServerMessage> Until(Last last) {
    std::vector<ServerMessage> messages;
    for (;;) {
      std::optional<ServerMessage> message = Next();
      if (!message) return {};
      messages.push_back(*message);
      if (last(*message)) return messages;
    }
  }
  /// True once the server answered the PING this client introduced itself with.
  bool Introduced() const { return IntroductionAnswered; }

  /// The greeting through READY.
  std::vector<ServerMessage> Connected() {
    return Until(
        [](const ServerMessage& m) { return std::holds_alternative<companion::LogSent>(m); });
  }
  /// Lines through the reply to a command.
  std::vector<ServerMessage> UntilReply() {
    return Until([](const ServerMessage& m) {
      return std::holds_alternative<Accepted>(m) || std::holds_alternative<Refused>(m);
    });
  }
  /// Every line until the server closes the pipe (within the bound); nothing when it does not.
  std::optional<std::vector<ServerMessage>> UntilClosed() {
    std::vector<ServerMessage> messages;
    for (;;) {
      std::optional<ServerMessage> message = Next();
      if (!message) {
        if (Broken && Buffer.empty()) return messages;
        return std::nullopt;
      }
      messages.push_back(*message);
    }
  }

 private:
  HANDLE Pipe = INVALID_HANDLE_VALUE;
  DWORD OpenError = 0;
  std::string Buffer;
  bool Broken = false;
  bool Introducing = false;  ///< its PING is written and its reply not yet taken
  bool IntroductionAnswered = false;
};

}  // namespace

namespace {

// Who connects.
const sim::Identity kAlice = sim::InteractiveUser("alice", 0x500, 1, true);
/// A session beyond those that the tests' readers fill (2 on, as many in each as a session may
/// have), for clients that are to meet no session's limit.
constexpr DWORD kFreeSession =
    3 + static_cast<DWORD>(companion::kMaxClients / companion::kMaxClientsPerSession);
const sim::Identity kBob = sim::InteractiveUser("bob", 0x600, 2, false);

std::vector<std::string> LogTexts(const std::vector<ServerMessage>& messages) {
  std::vector<std::string> lines;
  for (const ServerMessage& m : messages) {
    if (const auto* line = std::get_if<LogLine>(&m)) lines.push_back(line->Text);
  }
  return lines;
}

/// The monitor window on the running engine's machine, with its pipe served.
class CompanionPipeTest : public ::testing::Test {
 protected:
  /// Builds `world`, opens the monitor window and waits until its pipe listens.
  HWND OpenMonitor(const World& world = kRunningEngineWorld) {
    run_.reset();
    BuildWorld(world);
    const HWND window = OpenOnThisMachine();
    EXPECT_TRUE(WaitFor([] { return WaitNamedPipeA(companion::kPipeName, 0) != FALSE; }));
    return window;
  }
  /// Opens the monitor window on the machine as the test has set it up.
  HWND OpenOnThisMachine() {
    run_ = std::make_unique<PaneRun>();
    return run_->Window();
  }
  PaneRun& run() { return *run_; }
  void CloseMonitor() { run_.reset(); }
  void TearDown() override { run_.reset(); }

 private:
  std::unique_ptr<PaneRun> run_;
};

TEST_F(CompanionPipeTest, AClientIsGreetedWithTheStateAndTheLogThenSeesEachChange) {
  const HWND window = OpenMonitor();
  ASSERT_NE(nullptr, window) << run().Error();
  PipeClient client(kAlice);
  ASSERT_TRUE(client.Opened()) << client.Error();
  const MonitorState running{true, false, true, true, 0};
  EXPECT_EQ(client.Connected(),
            (std::vector<ServerMessage>{companion::Greeting{}, running, LogLine{kStarted},
                                        LogLine{kAttaching}, companion::LogSent{}}));

  ASSERT_TRUE(sim::ClickButton(window, CM_ENGINE_STOP));
  ASSERT_TRUE(sim::WaitUntilIdle());
  EXPECT_EQ(
      client.Until([](const ServerMessage& m) { return std::holds_alternative<MonitorState>(m); }),
      (std::vector<ServerMessage>{LogLine{kStopping}, MonitorState{false, true, false, true, 0}}));
}

/// The account the monitor logs for `who`.
std::string AccountOf(const sim::Identity& who) { return who.domain + "\\" + who.user; }

TEST_F(CompanionPipeTest, CommandsActAsTheButtonsWouldAndAreLoggedWithTheirSender) {
  const HWND window = OpenMonitor();
  ASSERT_NE(nullptr, window) << run().Error();
  PipeClient alice(kAlice);
  ASSERT_TRUE(alice.Opened()) << alice.Error();
  ASSERT_FALSE(alice.Connected().empty());
  const std::string from = " from " + AccountOf(kAlice) + " in session 1";

  struct Step {
    const char* name;
    Command command;
    std::optional<Refusal> refusal;
    std::vector<std::string> lines;     // the window's new log lines
    std::optional<MonitorState> state;  // the state sent before the reply, when it changed
    int startRequests;
    int stopRequests;
  };
  const std::vector<Step> steps = {
      {"Stop while Stop is enabled",
       Command::Stop,
       std::nullopt,
       {"Companion command Stop" + from, kStopping},
       MonitorState{false, true, false, true, 0},
       0,
       1},
      {"Stop again: its button is disabled now",
       Command::Stop,
       Refusal::Disabled,
       {"Companion command Stop" + from + " refused: the Stop button is disabled"},
       std::nullopt,
       0,
       1},
      {"Ping: answered, not logged", Command::Ping, std::nullopt, {}, std::nullopt, 0, 1},
      {"Start while Start is enabled",
       Command::Start,
       std::nullopt,
       {"Companion command Start" + from, "Castwick service starting"},
       MonitorState{true, false, true, true, 0},
       1,
       1},
      {"Start again: disabled",
       Command::Start,
       Refusal::Disabled,
       {"Companion command Start" + from + " refused: the Start button is disabled"},
       std::nullopt,
       1,
       1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::vector<std::string> before = Log(window);
    const std::size_t eventsBefore = sim::EventLog().size();
    ASSERT_TRUE(alice.Send(companion::EncodeCommand(step.command)));
    const std::vector<ServerMessage> lines = alice.UntilReply();
    ASSERT_FALSE(lines.empty());
    if (step.refusal) {
      const std::string why = step.lines[0].substr(step.lines[0].find("refused: ") + 9);
      EXPECT_EQ(lines.back(), ServerMessage(Refused{step.command, *step.refusal, why}));
    } else {
      EXPECT_EQ(lines.back(), ServerMessage(Accepted{step.command}));
    }
    EXPECT_EQ(LogTexts(lines), step.lines);
    if (step.state) {
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[lines.size() - 2], ServerMessage(*step.state)) << "the state, then the reply";
    }
    const std::vector<std::string> after = Log(window);
    EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before.size()),
                                       after.end()),
              step.lines);
    EXPECT_EQ(step.startRequests, sim::StartRequests(kEngine));
    EXPECT_EQ(step.stopRequests, sim::StopRequests(kEngine));
    const std::vector<sim::LoggedEvent> events = sim::EventLog();
    ASSERT_EQ(events.size(), eventsBefore + (step.command == Command::Ping ? 0 : 1));
    if (step.command != Command::Ping) {
      EXPECT_EQ(events.back().strings[1], AccountOf(kAlice));
      EXPECT_EQ(events.back().strings[2], "1");
      EXPECT_EQ(
          events.back().eventId,
          static_cast<DWORD>(step.refusal ? MSG_COMPANION_COMMAND_REFUSED : MSG_COMPANION_COMMAND));
    }
  }
}

TEST_F(CompanionPipeTest, TheAccessListDecidesWhoMayReadAndWhoMayCommand) {
  sim::Identity network = kAlice;
  network.network = true;
  sim::Identity remote = kAlice;
  remote.remote = true;
  struct Row {
    const char* name;
    sim::Identity who;
    DWORD access;
    DWORD openError;  // 0: it opens
    bool canCommand;
  };
  const std::vector<Row> rows = {
      {"an administrator, reading and writing", kAlice, GENERIC_READ | GENERIC_WRITE, 0, true},
      {"LocalSystem, reading and writing", sim::LocalSystem(0x700), GENERIC_READ | GENERIC_WRITE, 0,
       true},
      {"a user, reading and writing", kBob, GENERIC_READ | GENERIC_WRITE, ERROR_ACCESS_DENIED,
       false},
      {"a user, reading only", kBob, GENERIC_READ, 0, false},
      {"an administrator's network logon", network, GENERIC_READ, ERROR_ACCESS_DENIED, false},
      {"an administrator on another computer", remote, GENERIC_READ | GENERIC_WRITE,
       ERROR_ACCESS_DENIED, false},
  };
  const HWND window = OpenMonitor();
  ASSERT_NE(nullptr, window) << run().Error();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PipeClient client(row.who, row.access);
    if (row.openError != 0) {
      EXPECT_FALSE(client.Opened());
      EXPECT_EQ(row.openError, client.Error());
      continue;
    }
    ASSERT_TRUE(client.Opened()) << client.Error();
    EXPECT_EQ(LogTexts(client.Connected()), Log(window));
    const int stops = sim::StopRequests(kEngine);
    if (row.canCommand) {
      ASSERT_TRUE(client.Send("PING\n"));
      EXPECT_EQ(client.UntilReply().back(), ServerMessage(Accepted{Command::Ping}));
    } else {
      EXPECT_FALSE(client.Send("STOP\n"));
      EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), client.WriteError);
      EXPECT_TRUE(sim::WaitUntilIdle());
      EXPECT_EQ(stops, sim::StopRequests(kEngine));
    }
  }
}

TEST_F(CompanionPipeTest, MalformedInputIsAnsweredWithAnErrorAndTheConnectionClosed) {
  struct Row {
    const char* name;
    std::string bytes;
    ProtocolError error;
  };
  const std::vector<Row> rows = {
      {"lower case", "stop\n", ProtocolError::UnknownKeyword},
      {"an empty line", "\n", ProtocolError::UnknownKeyword},
      {"a field too many", "STOP\tnow\n", ProtocolError::FieldCount},
      {"CR LF", "STOP\r\n", ProtocolError::ControlByte},
      {"a NUL", std::string("ST\0OP\n", 6), ProtocolError::ControlByte},
      {"a line too long, without its end", std::string(200, 'S'), ProtocolError::LineTooLong},
      {"junk before a command", "HELLO\nSTOP\n", ProtocolError::UnknownKeyword},
      {"a command then junk then a command", "PING\nBYE\nSTOP\n", ProtocolError::UnknownKeyword},
  };
  const HWND window = OpenMonitor();
  ASSERT_NE(nullptr, window) << run().Error();
  const std::vector<std::string> log = Log(window);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PipeClient client(kAlice);
    ASSERT_TRUE(client.Opened()) << client.Error();
    ASSERT_FALSE(client.Connected().empty());
    ASSERT_TRUE(client.Send(row.bytes));
    const std::optional<std::vector<ServerMessage>> rest = client.UntilClosed();
    ASSERT_TRUE(rest) << "the server closes the connection";
    ASSERT_FALSE(rest->empty());
    EXPECT_EQ(rest->back(), ServerMessage(companion::InputError{
                                row.error, companion::DescribeProtocolError(row.error)}));
    EXPECT_EQ(0, sim::StopRequests(kEngine)) << "nothing after junk is acted on";
  }
  EXPECT_TRUE(sim::WaitUntilIdle());
  EXPECT_EQ(log, Log(window));
}

TEST_F(CompanionPipeTest, ClientsOverALimitAreToldWhyAndClosedAndRoomComesBack) {
  const HWND window = OpenMonitor();
  ASSERT_NE(nullptr, window) << run().Error();
  const auto user = [](int i, DWORD session) {
    return sim::InteractiveUser("user" + std::to_string(i), 0x1000 + static_cast<DWORD>(i), session,
                                true);
  };
  std::vector<std::unique_ptr<PipeClient>> clients;
  const auto connect = [&](int i, DWORD session) {
    clients.push_back(std::make_unique<PipeClient>(user(i, session)));
    return clients.back()->Opened() && !clients.back()->Connected().empty();
  };
  // One over a limit: the greeting, the state, BYE with the reason, and the end.
  const auto refused = [&](DWORD session) -> std::optional<CloseReason> {
    PipeClient extra(user(99, session));
    if (!extra.Opened()) return std::nullopt;
    const std::optional<std::vector<ServerMessage>> lines = extra.UntilClosed();
    if (!lines || lines->size() != 3 || !std::holds_alternative<companion::Greeting>((*lines)[0]) ||
        !std::holds_alternative<MonitorState>((*lines)[1]) ||
        !std::holds_alternative<Goodbye>((*lines)[2])) {
      ADD_FAILURE() << "not a refusal: " << (lines ? ::testing::PrintToString(*lines) : "open");
      return std::nullopt;
    }
    return std::get<Goodbye>((*lines)[2]).Reason;
  };
  // A session's four companions: the most one session may have.
  for (int i = 0; i < static_cast<int>(companion::kMaxClientsPerSession); ++i) {
    ASSERT_TRUE(connect(i, 1)) << i;
  }
  EXPECT_EQ(refused(1), std::optional<CloseReason>(CloseReason::TooManyInSession));
  // Three more sessions of four: the most the monitor serves.
  for (int i = static_cast<int>(companion::kMaxClientsPerSession);
       i < static_cast<int>(companion::kMaxClients); ++i) {
    ASSERT_TRUE(connect(i, 1 + static_cast<DWORD>(i) / companion::kMaxClientsPerSession)) << i;
  }
  EXPECT_EQ(refused(9), std::optional<CloseReason>(CloseReason::TooManyClients));
  EXPECT_EQ(refused(1), std::optional<CloseReason>(CloseReason::TooManyClients));
  // One of session 1 leaves: a newcomer of session 1 is served.
  clients.front().reset();
  EXPECT_TRUE(WaitFor([&] {
    PipeClient newcomer(user(100, 1));
    const std::vector<ServerMessage> lines = newcomer.Connected();
    return !lines.empty();
  }));
  // The ones served all along still see each change.
  ASSERT_TRUE(sim::ClickButton(window, CM_ENGINE_STOP));
  for (std::size_t i = 1; i < clients.size(); ++i) {
    EXPECT_EQ(LogTexts(clients[i]->Until(
                  [](const ServerMessage& m) { return std::holds_alternative<MonitorState>(m); })),
              std::vector<std::string>{kStopping})
        << i;
  }
}

TEST_F(CompanionPipeTest, AClientThatDoesNotReadIsDroppedAndNeitherTheWindowNorTheOthersWait) {
  const HWND window = OpenMonitor();
  ASSERT_NE(nullptr, window) << run().Error();
  PipeClient idle(kAlice);
  PipeClient reader(kAlice);
  ASSERT_TRUE(idle.Opened() && reader.Opened());
  ASSERT_FALSE(reader.Connected().empty());
  // Each Start command logs a line: far more than the pipe's buffer and the bound of what may
  // wait for a client, in rounds that the reader keeps up with.
  constexpr int kRounds = 20;
  constexpr int kPerRound = 250;
  std::size_t seen = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kPerRound; ++i) {
      ASSERT_TRUE(PostMessageA(window, WM_COMMAND, CM_ENGINE_START, 0));
    }
    ASSERT_TRUE(sim::WaitUntilIdle()) << "the window goes on";
    while (seen < static_cast<std::size_t>((round + 1) * kPerRound)) {
      const std::optional<ServerMessage> message = reader.Next();
      ASSERT_TRUE(message) << "after " << seen << " lines";
      if (std::holds_alternative<LogLine>(*message)) ++seen;
    }
  }
  const std::optional<std::vector<ServerMessage>> got = idle.UntilClosed();
  ASSERT_TRUE(got) << "the idle client was closed";
  EXPECT_LT(LogTexts(*got).size(), static_cast<std::size_t>(kRounds * kPerRound));
  EXPECT_EQ(Log(window).back(), "Castwick service starting");
}

TEST_F(CompanionPipeTest, APipeHeldByAnotherProcessIsReportedOnceAndTakenWhenFree) {
  BuildWorld(kRunningEngineWorld);
  HANDLE squatter = INVALID_HANDLE_VALUE;
  {
    sim::ActAs as(kBob);
    squatter = CreateNamedPipeA(companion::kPipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512,
                                512, 0, nullptr);
  }
  ASSERT_NE(INVALID_HANDLE_VALUE, squatter);
  const HWND window = OpenOnThisMachine();
  ASSERT_NE(nullptr, window) << run().Error();
  const std::string impostor =
      "Companion pipe \\\\.\\pipe\\Orvel is held by another process; trying again every 5 seconds";
  const std::string served = "Companion pipe \\\\.\\pipe\\Orvel is served again";
  ASSERT_TRUE(WaitFor([&] { return Log(window).back() == impostor; }))
      << ::testing::PrintToString(Log(window));
  {
    // Meanwhile its clients reach the squatter, not the monitor.
    PipeClient client(kAlice);
    ASSERT_TRUE(client.Opened()) << client.Error();
    ULONG server = 0;
    EXPECT_TRUE(GetNamedPipeServerProcessId(client.Handle(), &server));
    EXPECT_EQ(kBob.processId, server);
  }
  // Three polls with the name still held: tried again each time, logged no more.
  ASSERT_TRUE(sim::AdvanceTime(15000));
  CloseHandle(squatter);
  ASSERT_TRUE(sim::AdvanceTime(5000));
  const auto count = [&](const std::string& line) {
    const std::vector<std::string> log = Log(window);
    return std::count(log.begin(), log.end(), line);
  };
  const auto pipeEvents = [] {
    std::vector<DWORD> ids;
    for (const sim::LoggedEvent& event : sim::EventLog()) {
      if (event.eventId == static_cast<DWORD>(MSG_PIPE_IMPOSTOR) ||
          event.eventId == static_cast<DWORD>(MSG_PIPE_SERVED)) {
        ids.push_back(event.eventId);
      }
    }
    return ids;
  };
  // The window logs the line, then writes the event: both are waited for.
  ASSERT_TRUE(WaitFor([&] { return count(served) == 1 && pipeEvents().size() == 2; }))
      << ::testing::PrintToString(Log(window));
  EXPECT_EQ(1, count(impostor));
  EXPECT_EQ(pipeEvents(), (std::vector<DWORD>{MSG_PIPE_IMPOSTOR, MSG_PIPE_SERVED}));
  PipeClient client(kAlice);
  ASSERT_TRUE(client.Opened()) << client.Error();
  EXPECT_EQ(LogTexts(client.Connected()), Log(window));
}

// The pipe names LocalSystem as its owner, so that a companion before Vista, which can tell the
// monitor's pipe only by its owner, believes it; a monitor that an administrator started by hand
// may not name that owner and serves its pipe all the same, owned by Administrators.
TEST_F(CompanionPipeTest, TheServicesPipeIsOwnedByLocalSystemAndAHandStartedOneStillServes) {
  struct Row {
    const char* name;
    sim::Identity monitor;
    const char* owner;
  };
  const Row rows[] = {
      {"the service, as LocalSystem", sim::LocalSystem(0), "S-1-5-18"},
      {"started by hand by an administrator", sim::InteractiveUser("admin", 0, 1, true),
       "S-1-5-32-544"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CloseMonitor();
    BuildWorld(kRunningEngineWorld);
    sim::SetProgramIdentity(row.monitor);
    const HWND window = OpenOnThisMachine();
    ASSERT_NE(nullptr, window) << run().Error();
    ASSERT_TRUE(WaitFor([] { return WaitNamedPipeA(companion::kPipeName, 0) != FALSE; }));
    PipeClient client(kAlice);
    ASSERT_TRUE(client.Opened()) << client.Error();
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              GetSecurityInfo(client.Handle(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor));
    LPSTR text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidA(owner, &text));
    EXPECT_EQ(std::string(row.owner), text);
    LocalFree(text);
    LocalFree(descriptor);
    EXPECT_EQ(LogTexts(client.Connected()), Log(window)) << "served";
  }
}

TEST_F(CompanionPipeTest, ExitThroughThePipeEndsTheMonitorAndEveryClientHearsBye) {
  const HWND window = OpenMonitor();
  ASSERT_NE(nullptr, window) << run().Error();
  PipeClient sender(kAlice);
  PipeClient watcher(kBob, GENERIC_READ);
  PipeClient idle(kAlice);  // reads nothing until the end
  ASSERT_TRUE(sender.Opened() && watcher.Opened() && idle.Opened());
  ASSERT_FALSE(sender.Connected().empty());
  ASSERT_FALSE(watcher.Connected().empty());

  ASSERT_TRUE(sender.Send("EXIT\n"));
  ASSERT_TRUE(run().WaitForEnd());
  const Goodbye bye{CloseReason::MonitorEnding, "the monitor service is ending"};
  const std::optional<std::vector<ServerMessage>> toSender = sender.UntilClosed();
  ASSERT_TRUE(toSender);
  ASSERT_GE(toSender->size(), 2u);
  EXPECT_EQ((*toSender)[toSender->size() - 2], ServerMessage(Accepted{Command::Exit}));
  EXPECT_EQ(toSender->back(), ServerMessage(bye));
  for (PipeClient* client : {&watcher, &idle}) {
    const std::optional<std::vector<ServerMessage>> lines = client->UntilClosed();
    ASSERT_TRUE(lines);
    ASSERT_FALSE(lines->empty());
    EXPECT_EQ(lines->back(), ServerMessage(bye));
  }
  EXPECT_EQ(1, sim::StopRequests(kEngine));
  EXPECT_FALSE(sim::EventExists(kRunningEventName));
  EXPECT_EQ(FALSE, WaitNamedPipeA(companion::kPipeName, 0)) << "no instance is left";
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

TEST_F(CompanionPipeTest, TheServicesStopTellsEveryClientAndEndsThePipeBeforeTheServiceStops) {
  BuildWorld(World{.monitorRegistered = true});
  ServiceProcess process;
  ASSERT_TRUE(sim::WaitForState(SERVICE_RUNNING));
  ASSERT_TRUE(WaitFor([] { return WaitNamedPipeA(companion::kPipeName, 0) != FALSE; }));
  PipeClient client(kAlice);
  ASSERT_TRUE(client.Opened()) << client.Error();
  const std::vector<ServerMessage> greeting = client.Connected();
  ASSERT_GE(greeting.size(), 2u);
  EXPECT_EQ(greeting[1], ServerMessage(MonitorState{true, false, true, true, 0}))
      << "the service's own session";

  ASSERT_TRUE(sim::SendControl(SERVICE_CONTROL_STOP));
  ASSERT_TRUE(process.WaitForEnd());
  EXPECT_EQ(0, process.ExitCode());
  const std::optional<std::vector<ServerMessage>> rest = client.UntilClosed();
  ASSERT_TRUE(rest);
  ASSERT_FALSE(rest->empty());
  EXPECT_EQ(rest->back(),
            ServerMessage(Goodbye{CloseReason::MonitorEnding, "the monitor service is ending"}));
  EXPECT_EQ(FALSE, WaitNamedPipeA(companion::kPipeName, 0));
  client.Close();
  EXPECT_EQ(0, sim::OpenHandles().kernel) << "no pipe instance or event of the monitor is left";
  EXPECT_EQ(0, sim::LocalBlocks()) << "the access list made from its text is released";
}

TEST_F(CompanionPipeTest, AStopForRemovalTellsTheCompanionsToEndAndWaitsUntilTheyHave) {
  const ServerMessage removed = Goodbye{CloseReason::MonitorRemoved,
                                        "the monitor service is being removed or replaced: the "
                                        "companion ends until the next logon"};
  struct Row {
    const char* name;
    int companions;  // connected when the stop for removal comes; they end one after the other
  };
  const Row rows[] = {{"no companion", 0}, {"one companion", 1}, {"two companions", 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld(World{.engineRunning = true, .monitorRegistered = true});
    ServiceProcess process;
    ASSERT_TRUE(sim::WaitForState(SERVICE_RUNNING));
    ASSERT_TRUE(WaitFor([] { return WaitNamedPipeA(companion::kPipeName, 0) != FALSE; }));
    std::vector<std::unique_ptr<PipeClient>> clients;
    for (int i = 0; i < row.companions; ++i) {
      clients.push_back(std::make_unique<PipeClient>(kAlice));
      ASSERT_TRUE(clients.back()->Opened()) << clients.back()->Error();
      ASSERT_FALSE(clients.back()->Connected().empty());
    }

    ASSERT_TRUE(sim::SendControl(kStopForRemovalControl));
    for (auto& client : clients) {
      const std::vector<ServerMessage> rest =
          client->Until([](const ServerMessage& m) { return std::holds_alternative<Goodbye>(m); });
      ASSERT_FALSE(rest.empty());
      EXPECT_EQ(rest.back(), removed);
    }
    // Each companion that has not closed its end yet holds the service's stop (within its
    // bound of 10 seconds, far beyond these looks).
    while (!clients.empty()) {
      EXPECT_FALSE(process.WaitForEnd(std::chrono::milliseconds(500)))
          << clients.size() << " companion(s) still there";
      EXPECT_EQ(static_cast<DWORD>(SERVICE_STOP_PENDING), sim::Service("Orvel")->currentState);
      clients.front()->Close();
      clients.erase(clients.begin());
    }
    ASSERT_TRUE(process.WaitForEnd());
    EXPECT_EQ(0, process.ExitCode());
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), sim::Service("Orvel")->currentState);
    EXPECT_TRUE(sim::EventExists(kRunningEventName)) << "the engine goes on running";
    EXPECT_EQ(0, sim::StopRequests(kEngine));
    EXPECT_EQ(0, sim::OpenHandles().kernel) << "no pipe instance or event of the monitor is left";
  }
}

}  // namespace

namespace {

/// Until the client is served (READY: nothing) or told to go (the BYE).
std::optional<Goodbye> ServedOrBye(PipeClient& client) {
  const std::vector<ServerMessage> lines = client.Until([](const ServerMessage& m) {
    return std::holds_alternative<companion::LogSent>(m) || std::holds_alternative<Goodbye>(m);
  });
  if (lines.empty()) {
    ADD_FAILURE() << "neither served nor told to go";
    return Goodbye{};
  }
  if (const auto* bye = std::get_if<Goodbye>(&lines.back())) return *bye;
  return std::nullopt;
}

// Users who may only read connect and stay idle, as many as they can: they take at most the
// places not kept for those who may command, and an administrator's companion is still served.
TEST_F(CompanionPipeTest, IdleReadOnlyClientsOfOrdinaryUsersDoNotLockOutAnAdministratorsCompanion) {
  const HWND window = OpenMonitor();
  ASSERT_NE(nullptr, window) << run().Error();
  const std::size_t readOnlyPlaces = companion::kMaxClients - companion::kReservedForCommanders;
  std::vector<std::unique_ptr<PipeClient>> idle;
  std::size_t served = 0;
  for (int i = 0; i < static_cast<int>(companion::kMaxClients); ++i) {
    SCOPED_TRACE(i);
    const DWORD session = 2 + static_cast<DWORD>(i) / companion::kMaxClientsPerSession;
    idle.push_back(std::make_unique<PipeClient>(
        sim::InteractiveUser("guest" + std::to_string(i), 0x2000 + static_cast<DWORD>(i), session,
                             false),
        GENERIC_READ));
    ASSERT_TRUE(idle.back()->Opened()) << idle.back()->Error();
    const std::optional<Goodbye> bye = ServedOrBye(*idle.back());
    if (!bye) {
      ++served;
      continue;
    }
    EXPECT_GE(served, readOnlyPlaces) << "turned away while read-only places were free";
    EXPECT_EQ(*bye, (Goodbye{CloseReason::TooManyClients,
                             "too many companions that may only read are connected to the "
                             "monitor"}));
  }
  EXPECT_EQ(served, readOnlyPlaces);
  // Every place kept for those who may command is there: administrators of sessions of their own
  // (as many in each as a session may have), one of them in hundreds of domain groups (a token's
  // groups far beyond a few kilobytes).
  std::vector<std::unique_ptr<PipeClient>> administrators;
  for (int i = 0; i < static_cast<int>(companion::kReservedForCommanders); ++i) {
    const DWORD session = kFreeSession + static_cast<DWORD>(i) / companion::kMaxClientsPerSession;
    sim::Identity who = i == 0
                            ? kAlice
                            : sim::InteractiveUser("admin" + std::to_string(i),
                                                   0x2100 + static_cast<DWORD>(i), session, true);
    if (i == 1) {
      for (int group = 0; group < 300; ++group) {
        who.groups.push_back("S-1-5-21-1000-2000-3000-" + std::to_string(1100 + group));
      }
    }
    administrators.push_back(std::make_unique<PipeClient>(who));
    ASSERT_TRUE(administrators.back()->Opened()) << administrators.back()->Error();
    EXPECT_EQ(ServedOrBye(*administrators.back()), std::nullopt)
        << i << ": an administrator's companion was turned away by idle read-only clients";
  }
  // And the one who commands can command.
  ASSERT_TRUE(administrators.front()->Send(companion::EncodeCommand(Command::Stop)));
  EXPECT_EQ(administrators.front()->UntilReply().back(), ServerMessage(Accepted{Command::Stop}));
  // Then the monitor is full for everyone.
  PipeClient late(sim::InteractiveUser("admin99", 0x2200, kFreeSession + 100, true));
  ASSERT_TRUE(late.Opened()) << late.Error();
  EXPECT_EQ(ServedOrBye(late), (Goodbye{CloseReason::TooManyClients,
                                        "too many companions are connected to the monitor"}));
}

// A terminal server whose Run key starts a companion in every session: each user's (read-only)
// and an administrator's, against the monitor's limits. Its 50 users are all served, across the
// pipe's threads, and all of them see each change; on a server with more sessions than there are
// places for readers, the ones beyond are told why, and an administrator is still served.
TEST_F(CompanionPipeTest, EverySessionsCompanionOfATerminalServerAgainstTheLimits) {
  const std::size_t readOnlyPlaces = companion::kMaxClients - companion::kReservedForCommanders;
  struct Row {
    const char* name;
    std::size_t sessions;
    std::size_t served;
  };
  const Row rows[] = {
      {"50 users", 50, 50},
      {"more sessions than places", readOnlyPlaces + 10, readOnlyPlaces},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const HWND window = OpenMonitor();
    ASSERT_NE(nullptr, window) << run().Error();
    std::vector<std::unique_ptr<PipeClient>> companions;
    std::size_t served = 0;
    for (std::size_t i = 0; i < row.sessions; ++i) {
      const DWORD session = 2 + static_cast<DWORD>(i);
      companions.push_back(std::make_unique<PipeClient>(
          sim::InteractiveUser("user" + std::to_string(i), 0x6000 + static_cast<DWORD>(i), session,
                               false),
          GENERIC_READ));
      ASSERT_TRUE(companions.back()->Opened()) << i << ": " << companions.back()->Error();
      const std::optional<Goodbye> bye = ServedOrBye(*companions.back());
      if (!bye) {
        ++served;
        continue;
      }
      EXPECT_EQ(*bye, (Goodbye{CloseReason::TooManyClients,
                               "too many companions that may only read are connected to the "
                               "monitor"}))
          << i;
      companions.pop_back();
    }
    EXPECT_EQ(row.served, served);
    PipeClient administrator(kAlice);
    ASSERT_TRUE(administrator.Opened()) << administrator.Error();
    ASSERT_EQ(ServedOrBye(administrator), std::nullopt) << "an administrator's companion";
    ASSERT_TRUE(administrator.Send(companion::EncodeCommand(Command::Stop)));
    EXPECT_EQ(administrator.UntilReply().back(), ServerMessage(Accepted{Command::Stop}));
    // Every served companion, whichever of the pipe's threads serves it, sees the change.
    for (std::size_t i = 0; i < companions.size(); ++i) {
      EXPECT_EQ(
          LogTexts(companions[i]->Until(
              [](const ServerMessage& m) { return std::holds_alternative<MonitorState>(m); })),
          (std::vector<std::string>{
              "Companion command Stop from " + AccountOf(kAlice) + " in session 1", kStopping}))
          << i;
    }
    CloseMonitor();
  }
}

// The monitor can tell who a client is only once it has read from it. A companion that may command
// introduces itself at once and so takes a place kept for those that may command; a writer that
// says nothing counts as one that may only read until its first line (then it is promoted, and
// its read-only place comes free), and where no such place is free it is turned away as one once
// it has said nothing for a moment. An administrator's filtered token may only read.
TEST_F(CompanionPipeTest, AClientIsIdentifiedOnlyOnceItsFirstLineIsRead) {
  const HWND window = OpenMonitor();
  ASSERT_NE(nullptr, window) << run().Error();
  // A writer that says nothing is greeted at once; its first command identifies it.
  PipeClient silent(kAlice, GENERIC_READ | GENERIC_WRITE,
                    SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, Opening::Silent);
  ASSERT_TRUE(silent.Opened()) << silent.Error();
  ASSERT_FALSE(silent.Connected().empty());
  ASSERT_TRUE(silent.Send(companion::EncodeCommand(Command::Stop)));
  EXPECT_EQ(silent.UntilReply().back(), ServerMessage(Accepted{Command::Stop}));
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<std::string> log = Log(window);
    return std::count(log.begin(), log.end(),
                      "Companion command Stop from " + AccountOf(kAlice) + " in session 1") == 1;
  })) << "identified by its command";

  // Promoted, it takes no read-only place: every one of them is there for readers.
  const std::size_t readOnlyPlaces = companion::kMaxClients - companion::kReservedForCommanders;
  std::vector<std::unique_ptr<PipeClient>> readers;
  for (std::size_t i = 0; i < readOnlyPlaces; ++i) {
    readers.push_back(std::make_unique<PipeClient>(
        sim::InteractiveUser("reader" + std::to_string(i), 0x3000 + static_cast<DWORD>(i),
                             2 + static_cast<DWORD>(i) / companion::kMaxClientsPerSession, false),
        GENERIC_READ));
    ASSERT_TRUE(readers.back()->Opened()) << readers.back()->Error();
    ASSERT_EQ(ServedOrBye(*readers.back()), std::nullopt) << i;
  }

  const Goodbye readOnlyFull{CloseReason::TooManyClients,
                             "too many companions that may only read are connected to the monitor"};
  struct Row {
    const char* name;
    sim::Identity who;
    DWORD access;
    Opening opening;
    std::optional<Goodbye> expected;
  };
  const std::vector<Row> rows = {
      {"an administrator's companion introduces itself",
       sim::InteractiveUser("admin1", 0x3100, kFreeSession, true), GENERIC_READ | GENERIC_WRITE,
       Opening::Introduced, std::nullopt},
      {"an administrator's writer that says nothing",
       sim::InteractiveUser("admin2", 0x3200, kFreeSession, true), GENERIC_READ | GENERIC_WRITE,
       Opening::Silent, readOnlyFull},
      {"a filtered administrator reads only",
       sim::FilteredAdministrator("admin3", 0x3300, kFreeSession), GENERIC_READ,
       Opening::Introduced, readOnlyFull},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PipeClient client(row.who, row.access, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                      row.opening);
    ASSERT_TRUE(client.Opened()) << client.Error();
    EXPECT_EQ(ServedOrBye(client), row.expected);
  }
  PipeClient filteredWriter(sim::FilteredAdministrator("admin3", 0x3300, kFreeSession));
  EXPECT_FALSE(filteredWriter.Opened()) << "Administrators only for denial admit no writer";
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), filteredWriter.Error());
}

// A client that may write, opened at the anonymous level, cannot be identified: its command is
// refused and logged as such, and nothing is done.
TEST_F(CompanionPipeTest, ACommandWhoseSenderCannotBeIdentifiedIsNotCarriedOut) {
  const HWND window = OpenMonitor();
  ASSERT_NE(nullptr, window) << run().Error();
  PipeClient anonymous(kAlice, GENERIC_READ | GENERIC_WRITE,
                       SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS);
  ASSERT_TRUE(anonymous.Opened()) << anonymous.Error();
  ASSERT_FALSE(anonymous.Connected().empty());
  const std::size_t eventsBefore = sim::EventLog().size();
  ASSERT_TRUE(anonymous.Send(companion::EncodeCommand(Command::Stop)));
  const std::vector<ServerMessage> lines = anonymous.UntilReply();
  ASSERT_FALSE(lines.empty());
  const std::string why = "its sender could not be identified";
  EXPECT_EQ(lines.back(), ServerMessage(Refused{Command::Stop, Refusal::Unidentified, why}));
  const std::string line =
      "Companion command Stop from an unidentified client in session 1 "
      "refused: " +
      why;
  EXPECT_EQ(LogTexts(lines), std::vector<std::string>{line});
  EXPECT_EQ(Log(window).back(), line);
  const std::vector<sim::LoggedEvent> events = sim::EventLog();
  ASSERT_EQ(events.size(), eventsBefore + 1);
  EXPECT_EQ(events.back().eventId, static_cast<DWORD>(MSG_COMPANION_COMMAND_REFUSED));
  EXPECT_EQ(events.back().strings,
            (std::vector<std::string>{"Stop", "an unidentified client", "1", why}));
  EXPECT_EQ(0, sim::StopRequests(kEngine)) << "the engine was stopped by an unidentified sender";
  EXPECT_TRUE(sim::EventExists(kRunningEventName));
}

/// Lets held account lookups go when the scope ends, however the test ends.
struct HeldLookups {
  HeldLookups() { sim::HoldAccountLookups(true); }
  ~HeldLookups() { sim::HoldAccountLookups(false); }
  HeldLookups(const HeldLookups&) = delete;
  HeldLookups& operator=(const HeldLookups&) = delete;
};

// The name of a command's sender may take long to look up (a domain controller that does not
// answer): meanwhile the pipe serves its other clients and the window goes on; the command is
// carried out with the name once it is known, or with the account's SID once the wait for the
// name is over.
TEST_F(CompanionPipeTest, ASlowAccountLookupHoldsUpNeitherThePipeNorTheWindow) {
  struct Row {
    const char* name;
    bool released;  // the lookup ends while the command waits
    std::string sender;
  };
  const std::vector<Row> rows = {
      {"the name comes while the command waits", true, AccountOf(kAlice)},
      {"the name does not come in time", false, kAlice.sid},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const HWND window = OpenMonitor();
    ASSERT_NE(nullptr, window) << run().Error();
    const HeldLookups held;  // after the machine's reset, which lets them go
    PipeClient alice(kAlice);
    ASSERT_TRUE(alice.Opened()) << alice.Error();
    ASSERT_FALSE(alice.Connected().empty());
    ASSERT_TRUE(WaitFor([] { return sim::HeldAccountLookups() == 1; }))
        << "the sender's name is looked up at its connect";
    ASSERT_TRUE(alice.Send(companion::EncodeCommand(Command::Stop)));
    // Others are served meanwhile: a newcomer is greeted, and a PING answered.
    PipeClient system(sim::LocalSystem(0x710));
    ASSERT_TRUE(system.Opened()) << system.Error();
    EXPECT_FALSE(system.Connected().empty());
    ASSERT_TRUE(system.Send("PING\n"));
    EXPECT_EQ(system.UntilReply().back(), ServerMessage(Accepted{Command::Ping}));
    // The window goes on too.
    ASSERT_TRUE(PostMessageA(window, WM_COMMAND, CM_TRAY_OPEN, 0));
    EXPECT_TRUE(sim::WaitUntilIdle());
    EXPECT_EQ(0, sim::StopRequests(kEngine));
    if (row.released) sim::HoldAccountLookups(false);
    const std::vector<ServerMessage> lines = alice.UntilReply();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), ServerMessage(Accepted{Command::Stop}));
    EXPECT_EQ(LogTexts(lines),
              (std::vector<std::string>{
                  "Companion command Stop from " + row.sender + " in session 1", kStopping}));
    EXPECT_EQ(1, sim::StopRequests(kEngine));
  }
}

// The pipe's thread cannot take its own identity back after identifying a client: it serves no
// more, with no client's identity, says so once, and the window's poll starts a new one, again
// until the fault is gone.
TEST_F(CompanionPipeTest, AThreadThatCannotTakeItsIdentityBackEndsIsReportedAndStartedAgain) {
  const HWND window = OpenMonitor();
  ASSERT_NE(nullptr, window) << run().Error();
  PipeClient watcher(kAlice);
  ASSERT_TRUE(watcher.Opened()) << watcher.Error();
  ASSERT_FALSE(watcher.Connected().empty());
  const std::size_t eventsBefore = sim::EventLog().size();
  const std::string ended =
      "Companion pipe \\\\.\\pipe\\Orvel stopped being served: Not enough memory resources are "
      "available to process this command. (error 8); starting it again every 5 seconds";
  const std::string served = "Companion pipe \\\\.\\pipe\\Orvel is served again";
  const auto count = [&](const std::string& line) {
    const std::vector<std::string> log = Log(window);
    return std::count(log.begin(), log.end(), line);
  };
  // The poll's next tick starts the thread again: the name is listened on once more (by a new
  // thread, which the machine knows only from its first wait).
  const auto restarted = [] {
    return sim::AdvanceTime(5000) &&
           WaitFor([] { return WaitNamedPipeA(companion::kPipeName, 0) != FALSE; });
  };

  // A client is identified once its first line is read: one that writes.
  const sim::Identity writer = sim::InteractiveUser("carol", 0x700, 3, true);
  const ServerMessage failed = Goodbye{
      CloseReason::MonitorEnding, "the monitor's pipe failed and is served again within 5 seconds"};
  sim::SetRevertToSelfFails(ERROR_NOT_ENOUGH_MEMORY);
  {
    PipeClient newcomer(writer);
    ASSERT_TRUE(newcomer.Opened()) << newcomer.Error();
    const std::optional<std::vector<ServerMessage>> lines = newcomer.UntilClosed();
    ASSERT_TRUE(lines);
    ASSERT_FALSE(lines->empty());
    EXPECT_EQ(lines->back(), failed) << "nothing served after its identification";
    EXPECT_FALSE(newcomer.Introduced()) << "its first line was not taken";
  }
  const std::optional<std::vector<ServerMessage>> last = watcher.UntilClosed();
  ASSERT_TRUE(last);
  ASSERT_FALSE(last->empty());
  EXPECT_EQ(last->back(), ServerMessage(Goodbye{
                              CloseReason::MonitorEnding,
                              "the monitor's pipe failed and is served again within 5 seconds"}));
  ASSERT_TRUE(WaitFor([&] { return count(ended) == 1; })) << ::testing::PrintToString(Log(window));
  ASSERT_TRUE(WaitFor([&] { return sim::EventLog().size() == eventsBefore + 1; }));
  EXPECT_EQ(sim::EventLog().back().eventId, static_cast<DWORD>(MSG_PIPE_ENDED));
  EXPECT_EQ(sim::EventLog().back().strings,
            (std::vector<std::string>{
                "\\\\.\\pipe\\Orvel",
                "Not enough memory resources are available to process this command.", "8"}));

  // Still failing: the new thread ends at its first client as well, and nothing more is logged.
  ASSERT_TRUE(restarted());
  {
    PipeClient newcomer(writer);
    ASSERT_TRUE(newcomer.Opened()) << newcomer.Error();
    const std::optional<std::vector<ServerMessage>> lines = newcomer.UntilClosed();
    ASSERT_TRUE(lines);
    ASSERT_FALSE(lines->empty());
    EXPECT_EQ(lines->back(), failed);
  }
  sim::SetRevertToSelfFails(0);
  ASSERT_TRUE(restarted());
  ASSERT_TRUE(sim::WaitUntilIdle());
  EXPECT_EQ(1, count(ended));
  EXPECT_EQ(0, count(served)) << "not served before a client was";

  // The fault gone, the next client is served, and that is logged.
  PipeClient alice(kAlice);
  ASSERT_TRUE(alice.Opened()) << alice.Error();
  ASSERT_FALSE(alice.Connected().empty());
  ASSERT_TRUE(WaitFor([&] { return count(served) == 1; }));
  ASSERT_TRUE(alice.Send(companion::EncodeCommand(Command::Stop)));
  EXPECT_EQ(alice.UntilReply().back(), ServerMessage(Accepted{Command::Stop}));
  EXPECT_EQ(1, count(ended));
  std::vector<DWORD> pipeEvents;
  for (const sim::LoggedEvent& event : sim::EventLog()) {
    if (event.eventId == static_cast<DWORD>(MSG_PIPE_ENDED) ||
        event.eventId == static_cast<DWORD>(MSG_PIPE_SERVED)) {
      pipeEvents.push_back(event.eventId);
    }
  }
  EXPECT_EQ(pipeEvents, (std::vector<DWORD>{MSG_PIPE_ENDED, MSG_PIPE_SERVED}));
}

}  // namespace

namespace {

// A user who may only read connects and closes at once, over and over. When one such client has
// come and gone before the monitor's thread waits on its new instance, the thread drops that
// instance and makes no next one until something else wakes it: while no client is connected
// the name is then free, and the same user takes it with a pipe of its own. The monitor should
// keep an instance of the name at every moment.
TEST_F(CompanionPipeTest, AConnectAndCloseStormNeverLeavesTheNameFreeForAnotherUser) {
  const HWND window = OpenMonitor();
  ASSERT_NE(nullptr, window) << run().Error();
  const sim::Identity guest = sim::InteractiveUser("guest", 0x3000, 2, false);
  constexpr int kAttempts = 20000;
  int taken = -1;
  for (int i = 0; i < kAttempts && taken < 0; ++i) {
    sim::ActAs as(guest);
    const HANDLE client =
        CreateFileA(companion::kPipeName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    const HANDLE own =
        CreateNamedPipeA(companion::kPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE, 1, 512, 512, 0, nullptr);
    if (own != INVALID_HANDLE_VALUE) {
      taken = i;
      CloseHandle(own);
    }
  }
  EXPECT_LT(taken, 0) << "another user took the pipe's name after " << taken << " attempts";
  if (taken >= 0) {
    // How long the name then stays without an instance of the monitor, nobody else acting.
    const auto freed = std::chrono::steady_clock::now();
    const bool back = WaitFor([] { return WaitNamedPipeA(companion::kPipeName, 0) != FALSE; });
    ADD_FAILURE() << "the monitor listened again " << (back ? "after " : "not within ")
                  << std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - freed)
                         .count()
                  << " ms";
  }
}

}  // namespace

// Attacks on the pipe by a hostile local user and by careless clients: what the door must hold.
namespace {

const sim::Identity kGuest = sim::InteractiveUser("guest", 0x4000, 2, false);

/// The process that serves the pipe's listening instance now, as a client that opens it sees it;
/// nothing when no client could open it.
std::optional<ULONG> PipeServerProcess() {
  PipeClient probe(kAlice);
  if (!probe.Opened()) return std::nullopt;
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(probe.Handle(), &server)) return std::nullopt;
  return server;
}

// While the monitor serves the pipe, no other user adds an instance of the name (which would
// take half of the companions' connections) nor makes a first one of its own.
TEST_F(CompanionPipeTest, NoUserWhoMayNotCommandCanAddAnInstanceOfTheMonitorsName) {
  const HWND window = OpenMonitor();
  ASSERT_NE(nullptr, window) << run().Error();
  sim::Identity network = kAlice;
  network.network = true;
  struct Row {
    const char* name;
    sim::Identity who;
    DWORD openMode;
  };
  const std::vector<Row> rows = {
      {"a user, another instance", kGuest, PIPE_ACCESS_DUPLEX},
      {"a user, another instance for reading", kGuest, PIPE_ACCESS_INBOUND},
      {"a user, a first instance", kGuest, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE},
      {"an administrator's network logon, another instance", network, PIPE_ACCESS_DUPLEX},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HANDLE own = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    {
      sim::ActAs as(row.who);
      own = CreateNamedPipeA(companion::kPipeName, row.openMode, PIPE_TYPE_BYTE,
                             PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr);
      error = GetLastError();
    }
    EXPECT_EQ(INVALID_HANDLE_VALUE, own) << "another user serves the monitor's name";
    if (own != INVALID_HANDLE_VALUE) CloseHandle(own);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), error);
  }
  EXPECT_EQ(PipeServerProcess(), std::optional<ULONG>(sim::ProgramIdentity().processId));
}

// Lines reach the pipe's thread however the client cuts its writes: commands sent together are
// answered one after the other in their order, a command written a byte at a time is one
// command, and the line bound is exact (a line of the bound is judged by what it holds, one byte
// more is too long, whether its end has come or not).
TEST_F(CompanionPipeTest, LinesAreTakenWhateverTheWritesAndTheBoundIsExact) {
  using Reply = std::variant<Accepted, Refused, companion::InputError>;
  const std::string bound(companion::kMaxClientLineBytes - 1 - 4, '\t');
  struct Row {
    const char* name;
    std::vector<std::string> writes;  // each written on its own, after the server took the last
    std::vector<Reply> replies;
    int stopRequests;
  };
  const companion::InputError fieldCount{
      ProtocolError::FieldCount, companion::DescribeProtocolError(ProtocolError::FieldCount)};
  const companion::InputError tooLong{ProtocolError::LineTooLong,
                                      companion::DescribeProtocolError(ProtocolError::LineTooLong)};
  const std::vector<Row> rows = {
      {"two commands in one write",
       {"STOP\nSTOP\n"},
       {Accepted{Command::Stop},
        Refused{Command::Stop, Refusal::Disabled, "the Stop button is disabled"}},
       1},
      {"a ping and a command in one write",
       {"PING\nSTOP\n"},
       {Accepted{Command::Ping}, Accepted{Command::Stop}},
       1},
      {"a command a byte at a time", {"S", "T", "O", "P", "\n"}, {Accepted{Command::Stop}}, 1},
      {"a line of the bound, its end alone", {"PING" + bound, "\n"}, {fieldCount}, 0},
      {"a line of the bound", {"PING" + bound + "\n"}, {fieldCount}, 0},
      {"one byte over the bound, without its end", {"PING" + bound + "\t"}, {tooLong}, 0},
      {"one byte over the bound, a byte at a time",
       std::vector<std::string>(companion::kMaxClientLineBytes, "\t"),
       {tooLong},
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const HWND window = OpenMonitor();
    ASSERT_NE(nullptr, window) << run().Error();
    PipeClient alice(kAlice);
    PipeClient prober(kAlice);
    ASSERT_TRUE(alice.Opened() && prober.Opened());
    ASSERT_FALSE(alice.Connected().empty());
    ASSERT_FALSE(prober.Connected().empty());
    for (const std::string& bytes : row.writes) {
      ASSERT_TRUE(alice.Send(bytes));
      // The pipe's thread serves every client in each of its rounds: once the prober's PING is
      // answered, the bytes above have been read apart from the next ones.
      ASSERT_TRUE(prober.Send("PING\n"));
      ASSERT_EQ(prober.UntilReply().back(), ServerMessage(Accepted{Command::Ping}));
    }
    std::vector<Reply> replies;
    while (replies.size() < row.replies.size()) {
      const std::optional<ServerMessage> message = alice.Next();
      ASSERT_TRUE(message) << "the server closed after " << replies.size() << " replies";
      if (const auto* accepted = std::get_if<Accepted>(&*message)) replies.emplace_back(*accepted);
      if (const auto* refused = std::get_if<Refused>(&*message)) replies.emplace_back(*refused);
      if (const auto* error = std::get_if<companion::InputError>(&*message)) {
        replies.emplace_back(*error);
      }
    }
    EXPECT_EQ(replies, row.replies);
    EXPECT_EQ(row.stopRequests, sim::StopRequests(kEngine));
  }
}

// Junk follows a command in the client's input: the command is carried out and its reply, log
// lines and state reach the client before the ERROR that closes the connection.
TEST_F(CompanionPipeTest, ACommandCarriedOutIsAnsweredEvenWhenJunkFollowsIt) {
  const HWND window = OpenMonitor();
  ASSERT_NE(nullptr, window) << run().Error();
  PipeClient alice(kAlice);
  ASSERT_TRUE(alice.Opened()) << alice.Error();
  ASSERT_FALSE(alice.Connected().empty());
  ASSERT_TRUE(alice.Send("STOP\nHELLO\n"));
  const std::optional<std::vector<ServerMessage>> rest = alice.UntilClosed();
  ASSERT_TRUE(rest) << "the server closes the connection";
  EXPECT_EQ(1, sim::StopRequests(kEngine)) << "the command was carried out";
  const companion::InputError junk{ProtocolError::UnknownKeyword,
                                   companion::DescribeProtocolError(ProtocolError::UnknownKeyword)};
  EXPECT_EQ(*rest,
            (std::vector<ServerMessage>{
                LogLine{"Companion command Stop from " + AccountOf(kAlice) + " in session 1"},
                LogLine{kStopping}, MonitorState{false, true, false, true, 0},
                Accepted{Command::Stop}, junk}))
      << "its sender is not told that its command was carried out";
}

// After the pipe's thread ends on an error, its listening instance is kept for the next thread,
// which the window starts at once: no user can take the name in between (the monitor would then
// report an impostor for as long as that user held it), and the next client is served without
// waiting for the window's poll.
TEST_F(CompanionPipeTest, TheNameIsNotFreeBetweenAnEndedThreadAndTheNext) {
  const HWND window = OpenMonitor();
  ASSERT_NE(nullptr, window) << run().Error();
  const std::string ended =
      "Companion pipe \\\\.\\pipe\\Orvel stopped being served: Not enough memory resources are "
      "available to process this command. (error 8); starting it again every 5 seconds";
  sim::SetRevertToSelfFails(ERROR_NOT_ENOUGH_MEMORY);
  {
    // Identified, as every client, once its first line is read.
    PipeClient newcomer(sim::InteractiveUser("carol", 0x700, 3, true));
    ASSERT_TRUE(newcomer.Opened()) << newcomer.Error();
    EXPECT_TRUE(newcomer.UntilClosed());
  }
  sim::SetRevertToSelfFails(0);
  ASSERT_TRUE(WaitFor([&] { return Log(window).back() == ended; }))
      << ::testing::PrintToString(Log(window));
  HANDLE own = INVALID_HANDLE_VALUE;
  {
    sim::ActAs as(kGuest);
    own = CreateNamedPipeA(companion::kPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                           PIPE_TYPE_BYTE, 1, 512, 512, 0, nullptr);
  }
  EXPECT_EQ(INVALID_HANDLE_VALUE, own) << "another user took the name before the next thread";
  if (own == INVALID_HANDLE_VALUE) {
    PipeClient alice(kAlice);
    ASSERT_TRUE(alice.Opened()) << alice.Error();
    EXPECT_FALSE(alice.Connected().empty()) << "served by the next thread before any poll";
    return;
  }
  ASSERT_TRUE(sim::AdvanceTime(5000));
  ASSERT_TRUE(WaitFor([&] {
    return Log(window).back() ==
           "Companion pipe \\\\.\\pipe\\Orvel is held by another process; trying again every 5 "
           "seconds";
  })) << ::testing::PrintToString(Log(window));
  CloseHandle(own);
}

// The monitor ends while the name of a command's sender is still being looked up (a domain
// controller that does not answer): the end does not wait for the lookup, the waiting command is
// not carried out through the pipe, and its sender hears BYE.
TEST_F(CompanionPipeTest, TheMonitorEndsWhileASendersNameIsStillBeingLookedUp) {
  const HWND window = OpenMonitor();
  ASSERT_NE(nullptr, window) << run().Error();
  const HeldLookups held;
  PipeClient alice(kAlice);
  ASSERT_TRUE(alice.Opened()) << alice.Error();
  ASSERT_FALSE(alice.Connected().empty());
  ASSERT_TRUE(WaitFor([] { return sim::HeldAccountLookups() == 1; }));
  ASSERT_TRUE(alice.Send(companion::EncodeCommand(Command::Stop)));
  ASSERT_TRUE(PostStopFromServiceManager(window));
  EXPECT_TRUE(run().WaitForEnd()) << "the monitor's end waited for the lookup";
  EXPECT_EQ(1, sim::HeldAccountLookups()) << "the lookup still hangs";
  const std::optional<std::vector<ServerMessage>> rest = alice.UntilClosed();
  ASSERT_TRUE(rest);
  ASSERT_FALSE(rest->empty());
  EXPECT_EQ(rest->back(),
            ServerMessage(Goodbye{CloseReason::MonitorEnding, "the monitor service is ending"}));
  for (const ServerMessage& message : *rest) {
    EXPECT_FALSE(std::holds_alternative<Accepted>(message) ||
                 std::holds_alternative<Refused>(message))
        << ::testing::PrintToString(message);
  }
  for (const sim::LoggedEvent& event : sim::EventLog()) {
    EXPECT_NE(event.eventId, static_cast<DWORD>(MSG_COMPANION_COMMAND)) << "carried out";
  }
}

// A client that reads nothing while the monitor has much to write to it (its writes stay under
// way) holds up neither the monitor's end nor the last lines of the others.
TEST_F(CompanionPipeTest, AClientWhoseWritesNeverEndDoesNotHoldTheMonitorsEnd) {
  const HWND window = OpenMonitor();
  ASSERT_NE(nullptr, window) << run().Error();
  // Far more log than the pipe's buffer and one write hold.
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(PostMessageA(window, WM_COMMAND, CM_ENGINE_START, 0));
  ASSERT_TRUE(sim::WaitUntilIdle());
  PipeClient stuck(kGuest, GENERIC_READ);
  PipeClient sender(kAlice);
  ASSERT_TRUE(stuck.Opened() && sender.Opened());
  ASSERT_FALSE(sender.Connected().empty());
  ASSERT_TRUE(sender.Send(companion::EncodeCommand(Command::Exit)));
  EXPECT_TRUE(run().WaitForEnd()) << "the end waited for a client that reads nothing";
  const std::optional<std::vector<ServerMessage>> rest = sender.UntilClosed();
  ASSERT_TRUE(rest);
  ASSERT_GE(rest->size(), 2u);
  EXPECT_EQ((*rest)[rest->size() - 2], ServerMessage(Accepted{Command::Exit}));
  EXPECT_EQ(rest->back(),
            ServerMessage(Goodbye{CloseReason::MonitorEnding, "the monitor service is ending"}));
  EXPECT_EQ(FALSE, WaitNamedPipeA(companion::kPipeName, 0)) << "no instance is left";
}

// Clients of every kind come and go, many times over: the monitor holds no more handles or
// memory blocks than before, and every place is free again.
TEST_F(CompanionPipeTest, ChurnOfEveryKindOfClientLeavesNoHandleNorPlaceBehind) {
  const HWND window = OpenMonitor();
  ASSERT_NE(nullptr, window) << run().Error();
  const int handles = sim::OpenHandles().kernel;
  const int blocks = sim::LocalBlocks();
  struct Kind {
    const char* name;
    sim::Identity who;
    DWORD access;
    DWORD quality;
    std::string bytes;  // written at once, then the client closes
    bool readGreeting;
  };
  const DWORD identify = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
  const DWORD rw = GENERIC_READ | GENERIC_WRITE;
  const std::vector<Kind> kinds = {
      {"came and went", kAlice, rw, identify, "", false},
      {"read the greeting", kAlice, rw, identify, "", true},
      {"read only, reads nothing", kGuest, GENERIC_READ, identify, "", false},
      {"anonymous, a ping", kAlice, rw, SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, "PING\n", true},
      {"junk", kAlice, rw, identify, "HELLO\x01\n", false},
      {"half a line", kAlice, rw, identify, "STO", false},
      {"too long", kAlice, rw, identify, std::string(300, 'S'), false},
      {"a command in flight", kAlice, rw, identify, "START\n", false},
      {"LocalSystem, pings", sim::LocalSystem(0x720), rw, identify, "PING\nPING\n", true},
  };
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(kind.name);
      PipeClient client(kind.who, kind.access, kind.quality);
      ASSERT_TRUE(client.Opened()) << client.Error();
      if (kind.readGreeting) {
        ASSERT_FALSE(client.Connected().empty());
      }
      if (!kind.bytes.empty()) {
        ASSERT_TRUE(client.Send(kind.bytes));
      }
    }
  }
  ASSERT_TRUE(sim::WaitUntilIdle());
  EXPECT_TRUE(WaitFor([&] {
    return sim::OpenHandles().kernel == handles && sim::LocalBlocks() == blocks;
  })) << sim::OpenHandles().kernel
      << " handles, were " << handles << "; " << sim::LocalBlocks() << " blocks, were " << blocks;
  // Every place is free: four sessions of four are served.
  std::vector<std::unique_ptr<PipeClient>> clients;
  for (int i = 0; i < static_cast<int>(companion::kMaxClients); ++i) {
    SCOPED_TRACE(i);
    clients.push_back(std::make_unique<PipeClient>(
        sim::InteractiveUser("admin" + std::to_string(i), 0x4100 + static_cast<DWORD>(i),
                             1 + static_cast<DWORD>(i) / companion::kMaxClientsPerSession, true)));
    ASSERT_TRUE(clients.back()->Opened()) << clients.back()->Error();
    EXPECT_EQ(ServedOrBye(*clients.back()), std::nullopt);
  }
}

// A command that its sender wrote before it went is carried out and logged, also when the pipe's
// thread reads it in the same round in which its next write finds the client gone.
TEST_F(CompanionPipeTest, ACommandWrittenBeforeItsSenderWentIsCarriedOut) {
  const HWND window = OpenMonitor();
  ASSERT_NE(nullptr, window) << run().Error();
  std::optional<HeldLookups> held;
  held.emplace();
  PipeClient alice(kAlice);
  ASSERT_TRUE(alice.Opened()) << alice.Error();
  ASSERT_FALSE(alice.Connected().empty());
  ASSERT_TRUE(WaitFor([] { return sim::HeldAccountLookups() == 1; }));
  // The Stop waits for its sender's name; nothing more is read meanwhile.
  ASSERT_TRUE(alice.Send(companion::EncodeCommand(Command::Stop)));
  ASSERT_TRUE(alice.Send(companion::EncodeCommand(Command::Start)));
  alice.Close();
  held.reset();
  const std::string from = " from " + AccountOf(kAlice) + " in session 1";
  ASSERT_TRUE(WaitFor([&] { return sim::StopRequests(kEngine) == 1; }));
  // Carried out: logged with its sender, then acted on as the Start button would (whether the
  // engine has stopped by then or not, which decides whether it is started or attached to).
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<std::string> log = Log(window);
    const auto it = std::find(log.begin(), log.end(), "Companion command Start" + from);
    return it != log.end() && it + 1 != log.end() && *(it + 1) == "Castwick service starting";
  })) << ::testing::PrintToString(Log(window));
}

/// Writes `bytes` on a client end opened for overlapped operations, waiting for the write at most
/// `bound`: 0 once written, WAIT_TIMEOUT when it did not end in time, else the platform's error.
DWORD WriteWithin(HANDLE pipe, const std::string& bytes, DWORD bound) {
  const HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (done == nullptr) return GetLastError();
  OVERLAPPED record{};
  record.hEvent = done;
  DWORD result = 0;
  DWORD written = 0;
  if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &record) &&
      GetLastError() != ERROR_IO_PENDING) {
    result = GetLastError();
  } else if (WaitForSingleObject(done, bound) != WAIT_OBJECT_0) {
    CancelIo(pipe);
    GetOverlappedResult(pipe, &record, &written, TRUE);
    result = WAIT_TIMEOUT;
  } else if (!GetOverlappedResult(pipe, &record, &written, FALSE)) {
    result = GetLastError();
  }
  CloseHandle(done);
  return result;
}

// A client that may command sends PING after PING and reads none of the replies: its own replies
// count against what may wait for it, so it is dropped, and the window and the other clients go
// on as before.
TEST_F(CompanionPipeTest, AFloodOfPingsWhoseRepliesAreNotReadIsDropped) {
  const HWND window = OpenMonitor();
  ASSERT_NE(nullptr, window) << run().Error();
  PipeClient reader(kGuest, GENERIC_READ);
  PipeClient flooder(kAlice, GENERIC_READ | GENERIC_WRITE,
                     SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION | FILE_FLAG_OVERLAPPED);
  ASSERT_TRUE(reader.Opened() && flooder.Opened());
  ASSERT_FALSE(reader.Connected().empty());
  ASSERT_FALSE(flooder.Connected().empty());
  // Each chunk fits in what the pipe buffers towards the server, so each write ends once the
  // server has read the one before.
  std::string chunk;
  for (int i = 0; i < 100; ++i) chunk += "PING\n";
  // Far more replies than may wait for one client, the pipe's buffer and one write together.
  constexpr int kChunks = 2000;
  int chunks = 0;
  DWORD error = 0;
  for (; chunks < kChunks && error == 0; ++chunks)
    error = WriteWithin(flooder.Handle(), chunk, 10000);
  EXPECT_NE(0u, error) << "the flooder was never dropped";
  EXPECT_NE(static_cast<DWORD>(WAIT_TIMEOUT), error) << "the server stopped reading the flooder";
  EXPECT_LT(chunks, kChunks);
  // The window and the reader go on.
  ASSERT_TRUE(sim::ClickButton(window, CM_ENGINE_STOP));
  EXPECT_EQ(
      reader.Until([](const ServerMessage& m) { return std::holds_alternative<MonitorState>(m); }),
      (std::vector<ServerMessage>{LogLine{kStopping}, MonitorState{false, true, false, true, 0}}));
  PipeClient newcomer(kAlice);
  ASSERT_TRUE(newcomer.Opened()) << newcomer.Error();
  ASSERT_FALSE(newcomer.Connected().empty());
  ASSERT_TRUE(newcomer.Send("PING\n"));
  EXPECT_EQ(newcomer.UntilReply().back(), ServerMessage(Accepted{Command::Ping}));
}

// A client that allows full impersonation connects while the pipe's thread cannot take its own
// identity back: nothing is made with that client's identity (no instance of the name is served
// as that user), and once the thread is started again the name is served by the monitor's own
// process.
TEST_F(CompanionPipeTest, AThreadLeftWithAClientsIdentityServesNothingAsThatClient) {
  const HWND window = OpenMonitor();
  ASSERT_NE(nullptr, window) << run().Error();
  const DWORD monitor = sim::ProgramIdentity().processId;
  sim::SetRevertToSelfFails(ERROR_NOT_ENOUGH_MEMORY);
  {
    // A writer (identified once its first line is read) that lets the server act as itself.
    PipeClient guest(sim::InteractiveUser("carol", 0x700, 3, true), GENERIC_READ | GENERIC_WRITE,
                     SECURITY_SQOS_PRESENT | SECURITY_IMPERSONATION);
    ASSERT_TRUE(guest.Opened()) << guest.Error();
    EXPECT_TRUE(guest.UntilClosed());
  }
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<std::string> log = Log(window);
    return !log.empty() &&
           log.back().rfind("Companion pipe \\\\.\\pipe\\Orvel stopped being served", 0) == 0;
  })) << ::testing::PrintToString(Log(window));
  sim::SetRevertToSelfFails(0);
  ASSERT_TRUE(sim::AdvanceTime(5000));
  ASSERT_TRUE(WaitFor([] { return WaitNamedPipeA(companion::kPipeName, 0) != FALSE; }));
  EXPECT_EQ(PipeServerProcess(), std::optional<ULONG>(monitor));
}

// A user makes the engine's event in the global namespace before the monitor starts, and holds it
// after the engine has used it and died: the monitor, not fooled, starts the engine instead of
// attaching, and starts it again at its next poll after its death.
TEST_F(CompanionPipeTest, AUsersEventOfTheEnginesNameStopsNoSupervision) {
  BuildWorld(kWindowWorld);
  sim::SetVersion(6, 1, 7601);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
      "D:(A;;GA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HANDLE squatted = nullptr;
  {
    sim::ActAs as(kGuest);
    squatted = CreateEventA(&attributes, TRUE, FALSE, "Global\\CASTWICK RUNNING");
  }
  LocalFree(descriptor);
  ASSERT_NE(nullptr, squatted);
  const HWND window = OpenOnThisMachine();
  ASSERT_NE(nullptr, window) << run().Error();
  ASSERT_TRUE(WaitFor([] { return WaitNamedPipeA(companion::kPipeName, 0) != FALSE; }));
  EXPECT_EQ(1, sim::StartRequests(kEngine)) << "started, not attached to the user's event";
  PipeClient watcher(kAlice);
  ASSERT_TRUE(watcher.Opened()) << watcher.Error();
  const std::vector<ServerMessage> greeting = watcher.Connected();
  ASSERT_GE(greeting.size(), 2u);
  EXPECT_TRUE(std::get<MonitorState>(greeting[1]).EngineRunning) << "the engine it started";

  // The engine dies; the user's handle keeps the event.
  engine_model::StopEngineByItself(kEngine);
  ASSERT_TRUE(sim::EventExists("CASTWICK RUNNING"));
  ASSERT_TRUE(sim::AdvanceTime(5000));
  EXPECT_TRUE(WaitFor([] { return sim::StartRequests(kEngine) == 2; })) << "restarted";
  {
    sim::ActAs as(kGuest);
    CloseHandle(squatted);
  }
}

// Readers who fill the places of those that may only read cannot also keep connections waiting
// for a first line they never send (each would hold one of the monitor's connections for a
// moment, and enough of them all of them): a session's waiting connections count in its limit, so
// that those of a full session are turned away at once, and an administrator's companion is served.
TEST_F(CompanionPipeTest, ReadersWhoFillTheirPlacesKeepNoConnectionsWaitingBeyondTheirSessions) {
  const HWND window = OpenMonitor();
  ASSERT_NE(nullptr, window) << run().Error();
  const auto reader = [](int i, DWORD session) {
    return sim::InteractiveUser("reader" + std::to_string(i), 0x5000 + static_cast<DWORD>(i),
                                session, false);
  };
  const std::size_t readOnlyPlaces = companion::kMaxClients - companion::kReservedForCommanders;
  std::vector<std::unique_ptr<PipeClient>> readers;
  for (std::size_t i = 0; i < readOnlyPlaces; ++i) {
    readers.push_back(std::make_unique<PipeClient>(
        reader(static_cast<int>(i), 2 + static_cast<DWORD>(i) / companion::kMaxClientsPerSession),
        GENERIC_READ));
    ASSERT_TRUE(readers.back()->Opened()) << readers.back()->Error();
    ASSERT_EQ(ServedOrBye(*readers.back()), std::nullopt) << i;
  }
  const Goodbye sessionFull{CloseReason::TooManyInSession,
                            "too many companions of this session are connected"};
  PipeClient more(reader(1000, 2), GENERIC_READ);
  ASSERT_TRUE(more.Opened()) << more.Error();
  EXPECT_EQ(ServedOrBye(more), sessionFull) << "its session is full";
  // A fresh session's readers wait, as many as its limit; one more is turned away at once.
  std::vector<std::unique_ptr<PipeClient>> waiting;
  for (int i = 0; i < static_cast<int>(companion::kMaxClientsPerSession); ++i) {
    waiting.push_back(std::make_unique<PipeClient>(reader(1060 + i, kFreeSession), GENERIC_READ));
    ASSERT_TRUE(waiting.back()->Opened()) << waiting.back()->Error();
  }
  PipeClient beyond(reader(1070, kFreeSession), GENERIC_READ);
  ASSERT_TRUE(beyond.Opened()) << beyond.Error();
  EXPECT_EQ(ServedOrBye(beyond), sessionFull);
  PipeClient admin(sim::InteractiveUser("admin", 0x5100, 1, true));
  ASSERT_TRUE(admin.Opened()) << admin.Error();
  EXPECT_EQ(ServedOrBye(admin), std::nullopt) << "an administrator's companion is served";
  // The waiting readers, having said nothing, are readers for whom there is no place.
  EXPECT_EQ(ServedOrBye(*waiting.front()),
            (Goodbye{CloseReason::TooManyClients,
                     "too many companions that may only read are connected to the monitor"}));
}

// Whatever users who may only read do with the pipe (come and go, read or not, more of them than
// the limits allow), nothing is written to the monitor's log or the event log: they cannot flood
// what the administrator of an unattended server reads.
TEST_F(CompanionPipeTest, NothingAUserWhoMayOnlyReadDoesIsLogged) {
  const HWND window = OpenMonitor();
  ASSERT_NE(nullptr, window) << run().Error();
  const std::vector<std::string> log = Log(window);
  const std::size_t events = sim::EventLog().size();
  std::vector<std::unique_ptr<PipeClient>> held;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const sim::Identity user =
        sim::InteractiveUser("guest" + std::to_string(round % 5),
                             0x4200 + static_cast<DWORD>(round), 2 + round % 5, false);
    // One that stays (until the limits turn it away), one that comes and goes, one that reads
    // its greeting and goes, and one at the anonymous level.
    held.push_back(std::make_unique<PipeClient>(user, GENERIC_READ));
    ASSERT_TRUE(held.back()->Opened()) << held.back()->Error();
    { PipeClient gone(user, GENERIC_READ); }
    {
      PipeClient reader(user, GENERIC_READ);
      ASSERT_TRUE(reader.Opened()) << reader.Error();
      ServedOrBye(reader);  // served, or told to go: either way a line comes
    }
    {
      PipeClient anonymous(user, GENERIC_READ, SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS);
      ASSERT_TRUE(anonymous.Opened()) << anonymous.Error();
    }
  }
  held.clear();
  ASSERT_TRUE(sim::AdvanceTime(10000));
  EXPECT_EQ(Log(window), log);
  EXPECT_EQ(sim::EventLog().size(), events);
}

}  // namespace
