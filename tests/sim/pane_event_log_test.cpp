// The monitor window's records of its restarts in the Application event log: what an operator
// who never sees the window learns of the engine's supervision, and how a restart storm is
// kept from flooding the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/sim/scenario.h"

namespace {

using namespace scenario;

// One event as the event viewer would list it (the source is always Orvel).
struct Event {
  WORD type;
  DWORD id;
  std::vector<std::string> strings;
};

bool operator==(const Event& a, const Event& b) {
  return a.type == b.type && a.id == b.id && a.strings == b.strings;
}

void PrintTo(const Event& e, std::ostream* out) {
  *out << "{type " << e.type << ", id 0x" << std::hex << e.id << std::dec << ",";
  for (const std::string& text : e.strings) *out << " \"" << text << "\"";
  *out << "}";
}

// The supervision events. The window runs outside a service here, so its report of running
// is refused and logged as a service error (identifier 0); those are left out.
std::vector<Event> Events() {
  std::vector<Event> events;
  for (const sim::LoggedEvent& logged : sim::EventLog()) {
    if (logged.eventId == 0) continue;
    EXPECT_EQ("Orvel", logged.source);
    EXPECT_EQ(0, logged.category);
    EXPECT_FALSE(logged.hasUserSid);
    EXPECT_EQ(0u, logged.rawDataSize);
    events.push_back({logged.type, logged.eventId, logged.strings});
  }
  return events;
}

// Event types, and the identifiers with their severity bits as the message table holds them.
constexpr WORD kErrorType = 1;
constexpr WORD kWarningType = 2;
constexpr WORD kInformationType = 4;
constexpr DWORD kRestartedId = 0x40000001;
constexpr DWORD kStartRefusedId = 0xC0000002;
constexpr DWORD kStartsRefusedId = 0xC0000004;
constexpr DWORD kRestartsEndedId = 0x40000005;
constexpr DWORD kRestartsUnfinishedId = 0x80000006;

constexpr char kDisabledReason[] =
    "The service cannot be started, either because it is disabled or because it has no enabled "
    "devices associated with it.";

void EngineRefusesToStart() {
  engine_model::EngineBehaviour refuses;
  refuses.startSucceeds = false;
  refuses.startError = ERROR_SERVICE_DISABLED;
  engine_model::SetEngineBehaviour(kEngine, refuses);
}

TEST(PaneEventLog, OneRestartWritesOneInformationEvent) {
  BuildWorld(kRunningEngineWorld);
  PaneRun run;
  ASSERT_NE(nullptr, run.Window()) << run.Error();
  ASSERT_TRUE(sim::AdvanceTime(5000));
  EXPECT_TRUE(Events().empty()) << "attaching to a running engine is no restart";

  engine_model::StopEngineByItself(kEngine);
  ASSERT_TRUE(sim::AdvanceTime(5000));
  const std::vector<Event> restart = {{kInformationType, kRestartedId, {"Castwick"}}};
  EXPECT_EQ(restart, Events());

  // A single restart is no storm: nothing follows, neither later nor when the monitor ends.
  ASSERT_TRUE(sim::AdvanceTime(10 * 60 * 1000));
  ASSERT_TRUE(PostStopFromServiceManager(sim::FindDialog(IDD_PANE)));
  ASSERT_TRUE(run.WaitForEnd());
  EXPECT_EQ(restart, Events());
}

TEST(PaneEventLog, RefusalStormWritesItsFirstOneEventPerFiveMinutesAndItsEnd) {
  BuildWorld(kWindowWorld);
  EngineRefusesToStart();
  PaneRun run;
  ASSERT_NE(nullptr, run.Window()) << run.Error();
  const Event first = {kErrorType, kStartRefusedId, {"Castwick", kDisabledReason, "1058"}};
  EXPECT_EQ(std::vector<Event>{first}, Events()) << "the set-up's start was refused";

  // Sixty polls refused, one every five seconds: one event at the fifth minute covers them.
  ASSERT_TRUE(sim::AdvanceTime(5 * 60 * 1000 - 5000));
  EXPECT_EQ(std::vector<Event>{first}, Events());
  ASSERT_TRUE(sim::AdvanceTime(5000));
  const Event fiveMinutes = {
      kErrorType, kStartsRefusedId, {"Castwick", "60", "0", kDisabledReason, "1058"}};
  EXPECT_EQ((std::vector<Event>{first, fiveMinutes}), Events());

  // The engine can be started again: the next poll's restart is counted, and five quiet
  // minutes later the storm's end covers it.
  engine_model::SetEngineBehaviour(kEngine, engine_model::EngineBehaviour{});
  ASSERT_TRUE(sim::AdvanceTime(5000));
  EXPECT_TRUE(sim::EventExists(kRunningEventName));
  ASSERT_TRUE(sim::AdvanceTime(5 * 60 * 1000 - 5000));
  EXPECT_EQ(2u, Events().size());
  ASSERT_TRUE(sim::AdvanceTime(5000));
  const Event ended = {kInformationType, kRestartsEndedId, {"Castwick", "1", "0"}};
  EXPECT_EQ((std::vector<Event>{first, fiveMinutes, ended}), Events());
}

TEST(PaneEventLog, MonitorEndingDuringAStormRecordsWhatItHadCounted) {
  BuildWorld(kWindowWorld);
  EngineRefusesToStart();
  PaneRun run;
  const HWND window = run.Window();
  ASSERT_NE(nullptr, window) << run.Error();
  ASSERT_TRUE(sim::AdvanceTime(10000));  // two more refusals, counted

  ASSERT_TRUE(PostStopFromServiceManager(window));
  ASSERT_TRUE(run.WaitForEnd());
  EXPECT_EQ((std::vector<Event>{
                {kErrorType, kStartRefusedId, {"Castwick", kDisabledReason, "1058"}},
                {kWarningType, kRestartsUnfinishedId, {"Castwick", "0", "2"}},
            }),
            Events());
}

TEST(PaneEventLog, EngineEventThatRefusesAccessCountsAsRunning) {
  struct Row {
    const char* name;
    bool denyAll;  // otherwise the event grants SYNCHRONIZE only
  };
  const Row rows[] = {{"every access refused", true}, {"only SYNCHRONIZE granted", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld(kRunningEngineWorld);
    if (row.denyAll) {
      sim::SetEventAccessDenied(true);
    } else {
      sim::SetEventGrantedAccess(SYNCHRONIZE);
    }
    PaneRun run;
    const HWND window = run.Window();
    ASSERT_NE(nullptr, window) << run.Error();
    ASSERT_TRUE(sim::AdvanceTime(30000));
    EXPECT_EQ((std::vector<std::string>{"Castwick monitor started",
                                        "Attaching to existing Castwick process"}),
              Log(window));
    EXPECT_EQ(0, sim::StartRequests(kEngine));
    EXPECT_TRUE(Events().empty());
  }
}

// A user holds an event of the engine's name, made before the monitor starts: the monitor is not
// fooled into attaching (it starts the engine as configured), and says so once in its log and
// once in the event log, with the event's owner, however many polls follow.
TEST(PaneEventLog, AnEventThatIsNotTheEnginesIsToldOnceAndTheEngineStartedAnyway) {
  BuildWorld(kWindowWorld);
  sim::SetVersion(6, 1, 7601);
  const sim::Identity squatter = sim::InteractiveUser("mallory", 0x900, 1, false);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
      "D:(A;;GA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HANDLE squatted = nullptr;
  {
    const sim::ActAs as(squatter);
    squatted = CreateEventA(&attributes, TRUE, FALSE, "Global\\CASTWICK RUNNING");
  }
  LocalFree(descriptor);
  ASSERT_NE(nullptr, squatted);

  PaneRun run;
  const HWND window = run.Window();
  ASSERT_NE(nullptr, window) << run.Error();
  const std::string owner = "MACHINE\\mallory (" + squatter.sid + ")";
  const std::string told =
      "The event CASTWICK RUNNING is not the Castwick engine's (its owner is " + owner +
      "): the engine counts as not running";
  const auto count = [&] {
    const std::vector<std::string> log = Log(window);
    return std::count(log.begin(), log.end(), told);
  };
  // The owner's name is looked up on a thread of its own: told at the latest at a poll after it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (count() == 0 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(sim::AdvanceTime(5000));
  }
  ASSERT_TRUE(sim::AdvanceTime(30000));
  const std::vector<std::string> log = Log(window);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ("Starting Castwick service", log[1]) << "not attached to the squatter's event";
  EXPECT_EQ(1, count()) << ::testing::PrintToString(log);
  EXPECT_EQ(1, sim::StartRequests(kEngine));
  EXPECT_EQ(
      (std::vector<Event>{{kWarningType, 0x80000013, {"CASTWICK RUNNING", owner, "Castwick"}}}),
      Events());
  {
    const sim::ActAs as(squatter);
    CloseHandle(squatted);
  }
  ASSERT_TRUE(PostStopFromServiceManager(window));
  ASSERT_TRUE(run.WaitForEnd());
}

}  // namespace
