// The Application event log as the monitor writes its error events: a source registered on the
// local computer, one error event with two strings, and the source deregistered again.
#include "tests/contract/contract.h"

namespace {

TEST(EventLog, ErrorEventIsWrittenThroughARegisteredSource) {
  const std::string name = contract::NameForThisTest("Contract");
  HANDLE source = RegisterEventSourceA(nullptr, name.c_str());
  ASSERT_NE(nullptr, source) << GetLastError();
  LPCSTR strings[2] = {"Contract error: 5", "SetServiceStatus"};
  EXPECT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 2, 0, strings, nullptr))
      << GetLastError();
  EXPECT_TRUE(DeregisterEventSource(source));
}

}  // namespace
