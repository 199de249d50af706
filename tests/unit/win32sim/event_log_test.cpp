// The simulated Application event log's controls: every event read back with its strings, and
// a source that cannot be registered.
#include <string>
#include <vector>

#include "tests/unit/win32sim/fresh_machine.h"

namespace {

using sim_test::FreshMachineTest;

// Reports events through the platform calls and reads them back from the simulator's log. A source
// handle is registered, used and deregistered, after which reporting through it must fail and add
// nothing. A simulator switch makes registration itself fail.
class EventLogTest : public FreshMachineTest {};

TEST_F(EventLogTest, EachEventIsKeptWithItsStrings) {
  HANDLE source = RegisterEventSourceA(nullptr, "Orvel");
  ASSERT_NE(nullptr, source);
  EXPECT_EQ(1, sim::OpenHandles().eventSource);
  LPCSTR strings[2] = {"Orvel error: 5", "SetServiceStatus"};
  EXPECT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 2, 0, strings, nullptr));
  EXPECT_TRUE(DeregisterEventSource(source));
  EXPECT_EQ(0, sim::OpenHandles().eventSource);
  // Clearing the last error first ensures that the code checked below comes from the refused
  // report.
  SetLastError(0);
  EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 2, 0, strings, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());

  const std::vector<sim::LoggedEvent> log = sim::EventLog();
  // Two reports were attempted, but only the one made through the open source was logged.
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("Orvel", log[0].source);
  EXPECT_EQ(EVENTLOG_ERROR_TYPE, log[0].type);
  EXPECT_EQ(0, log[0].category);
  EXPECT_EQ(0u, log[0].eventId);
  EXPECT_EQ((std::vector<std::string>{"Orvel error: 5", "SetServiceStatus"}), log[0].strings);
  EXPECT_FALSE(log[0].hasUserSid);
  EXPECT_EQ(0u, log[0].rawDataSize);
  // A reset also empties the log, so events do not carry over between tests.
  sim::Reset();
  EXPECT_TRUE(sim::EventLog().empty());
}

TEST_F(EventLogTest, SourceRegistrationCanFail) {
  sim::SetEventSourceFails(true);
  SetLastError(0);
  EXPECT_EQ(nullptr, RegisterEventSourceA(nullptr, "Orvel"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
}

}  // namespace
