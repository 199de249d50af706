// The monitor window's records of its restarts in the Application event log: what an operator
// who never sees the window learns of the engine's supervision, and how a restart storm is
// kept from flooding the log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/pane_harness.h"
#include "tests/engine_model/engine_model.h"

namespace {

using pane_test::FreshMachine;
using pane_test::kEngine;
using pane_test::PaneRun;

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
    EXPECT_EQ(logged.source, "Orvel");
    EXPECT_EQ(logged.category, 0);
    EXPECT_FALSE(logged.hasUserSid);
    EXPECT_EQ(logged.rawDataSize, 0u);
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
  FreshMachine();
  engine_model::StartEngineNow(kEngine);
  PaneRun run;
  ASSERT_NE(run.Window(), nullptr) << run.Error();
  ASSERT_TRUE(sim::AdvanceTime(5000));
  EXPECT_TRUE(Events().empty()) << "attaching to a running engine is no restart";

  engine_model::StopEngineByItself(kEngine);
  ASSERT_TRUE(sim::AdvanceTime(5000));
  const std::vector<Event> restart = {{kInformationType, kRestartedId, {"Castwick"}}};
  EXPECT_EQ(Events(), restart);

  // A single restart is no storm: nothing follows, neither later nor when the monitor ends.
  ASSERT_TRUE(sim::AdvanceTime(10 * 60 * 1000));
  ASSERT_TRUE(pane_test::PostCommand(sim::FindDialog(IDD_PANE), CM_EXIT));
  ASSERT_TRUE(run.WaitForEnd());
  EXPECT_EQ(Events(), restart);
}

TEST(PaneEventLog, RefusalStormWritesItsFirstOneEventPerFiveMinutesAndItsEnd) {
  FreshMachine();
  EngineRefusesToStart();
  PaneRun run;
  ASSERT_NE(run.Window(), nullptr) << run.Error();
  const Event first = {kErrorType, kStartRefusedId, {"Castwick", kDisabledReason, "1058"}};
  EXPECT_EQ(Events(), std::vector<Event>{first}) << "the set-up's start was refused";

  // Sixty polls refused, one every five seconds: one event at the fifth minute covers them.
  ASSERT_TRUE(sim::AdvanceTime(5 * 60 * 1000 - 5000));
  EXPECT_EQ(Events(), std::vector<Event>{first});
  ASSERT_TRUE(sim::AdvanceTime(5000));
  const Event fiveMinutes = {kErrorType, kStartsRefusedId, {"Castwick", "60", "0", kDisabledReason, "1058"}};
  EXPECT_EQ(Events(), (std::vector<Event>{first, fiveMinutes}));

  // The engine can be started again: the next poll's restart is counted, and five quiet
  // minutes later the storm's end covers it.
  engine_model::SetEngineBehaviour(kEngine, engine_model::EngineBehaviour{});
  ASSERT_TRUE(sim::AdvanceTime(5000));
  EXPECT_TRUE(sim::EventExists("CASTWICK RUNNING"));
  ASSERT_TRUE(sim::AdvanceTime(5 * 60 * 1000 - 5000));
  EXPECT_EQ(Events().size(), 2u);
  ASSERT_TRUE(sim::AdvanceTime(5000));
  const Event ended = {kInformationType, kRestartsEndedId, {"Castwick", "1", "0"}};
  EXPECT_EQ(Events(), (std::vector<Event>{first, fiveMinutes, ended}));
}

TEST(PaneEventLog, MonitorEndingDuringAStormRecordsWhatItHadCounted) {
  FreshMachine();
  EngineRefusesToStart();
  PaneRun run;
  const HWND window = run.Window();
  ASSERT_NE(window, nullptr) << run.Error();
  ASSERT_TRUE(sim::AdvanceTime(10000));  // two more refusals, counted

  ASSERT_TRUE(pane_test::PostCommand(window, CM_EXIT));
  ASSERT_TRUE(run.WaitForEnd());
  EXPECT_EQ(Events(), (std::vector<Event>{
                          {kErrorType, kStartRefusedId, {"Castwick", kDisabledReason, "1058"}},
                          {kWarningType, kRestartsUnfinishedId, {"Castwick", "0", "2"}},
                      }));
}

TEST(PaneEventLog, EngineEventThatRefusesAccessCountsAsRunning) {
  struct Row {
    const char* name;
    bool denyAll;  // otherwise the event grants SYNCHRONIZE only
  };
  const Row rows[] = {{"every access refused", true}, {"only SYNCHRONIZE granted", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FreshMachine();
    engine_model::StartEngineNow(kEngine);
    if (row.denyAll) {
      sim::SetEventAccessDenied(true);
    } else {
      sim::SetEventGrantedAccess(SYNCHRONIZE);
    }
    PaneRun run;
    const HWND window = run.Window();
    ASSERT_NE(window, nullptr) << run.Error();
    ASSERT_TRUE(sim::AdvanceTime(30000));
    EXPECT_EQ(pane_test::Log(window),
              (std::vector<std::string>{"Castwick monitor started", "Attaching to existing Castwick process"}));
    EXPECT_EQ(sim::StartRequests(kEngine), 0);
    EXPECT_TRUE(Events().empty());
  }
}

}  // namespace
