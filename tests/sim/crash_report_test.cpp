// The monitor service's crash report on the simulated machine: no error window, one error event
// naming the thread's role, the exit code, and the next start that tells of the failure.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "monitor/service/crash_report.h"
#include "monitor/service/orvel_messages.h"
#include "monitor/ui/resource_ids.h"
#include "tests/sim/scenario.h"

namespace {

using namespace scenario;

const World kInstalled{.monitorRegistered = true};

/// Calls the installed filter of unhandled exceptions on a thread of its own, as the system does
/// on the thread that met the exception; `role` null: a thread without a role.
LONG CrashOnThread(const char* role, DWORD code, void* address) {
  // Written on the other thread and read only after join(), so it needs no lock.
  LONG answer = 0;
  std::thread thread([&] {
    std::optional<ThreadRole> named;
    // The role is taken on the crashing thread itself and held in the outer optional, so that it
    // still exists when the filter runs; a role that ended earlier would no longer be found.
    if (role != nullptr) named.emplace(role);
    EXCEPTION_RECORD record{};
    record.ExceptionCode = code;
    record.ExceptionAddress = address;
    EXCEPTION_POINTERS pointers{&record, nullptr};
    answer = sim::UnhandledExceptionFilter()(&pointers);
  });
  thread.join();
  return answer;
}

// Filters by event ID, so that counts are not disturbed by other events the service writes.
std::vector<sim::LoggedEvent> EventsWithId(DWORD id) {
  std::vector<sim::LoggedEvent> found;
  for (const sim::LoggedEvent& event : sim::EventLog()) {
    if (event.eventId == id) found.push_back(event);
  }
  return found;
}

class CrashReportTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildWorld(kInstalled); }
};

TEST_F(CrashReportTest, ServiceProcessShowsNoErrorWindowAndTakesUnhandledExceptions) {
  ServiceProcess process;
  // Waiting for the dialog makes sure that start-up has got far enough for the error mode and the
  // filter to be set.
  ASSERT_NE(nullptr, sim::WaitForDialog(IDD_PANE));
  const UINT mode = sim::ErrorMode();
  // Each flag is tested as a bit, so further flags in the mode do not matter.
  EXPECT_NE(0u, mode & SEM_NOGPFAULTERRORBOX) << "no error-reporting window";
  EXPECT_NE(0u, mode & SEM_FAILCRITICALERRORS) << "no critical-error box";
  EXPECT_EQ(&ReportUnhandledException, sim::UnhandledExceptionFilter());
}

TEST_F(CrashReportTest, EachCrashWritesOneEventWithTheRoleCodeAndAddressAndEndsWithTheCode) {
  struct Row {
    const char* role;
    DWORD code;
    ULONG_PTR address;
    // The event's strings in order: role, code with eight hexadecimal digits, address padded to
    // sixteen, so 0x10 becomes 0x0000000000000010. The note repeats the same three values within a
    // sentence.
    std::vector<std::string> strings;
    std::string note;
  } rows[] = {
      {"engine watch thread",
       0xC0000005,
       0x10,
       {"engine watch thread", "0xC0000005", "0x0000000000000010"},
       "its engine watch thread ended on the exception 0xC0000005 at the address "
       "0x0000000000000010."},
      {"companion pipe thread",
       0xC00000FD,
       0x7FF612345678,
       {"companion pipe thread", "0xC00000FD", "0x00007FF612345678"},
       "its companion pipe thread ended on the exception 0xC00000FD at the address "
       "0x00007FF612345678."},
      {nullptr,
       0x80000003,
       0x401000,
       {"unnamed thread", "0x80000003", "0x0000000000401000"},
       "its unnamed thread ended on the exception 0x80000003 at the address "
       "0x0000000000401000."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.strings[0]);
    // Each row needs a fresh world, since a crash already reported keeps later ones from being
    // reported.
    BuildWorld(kInstalled);
    // No service process runs in this test, so the path is set by hand. The filter writes its note
    // to this file, and the check below reads it from there.
    std::snprintf(ProcessState.ProgramContext.IniPath, sizeof ProcessState.ProgramContext.IniPath,
                  "%s", kIniPath);
    InstallCrashReporting();

    EXPECT_EQ(EXCEPTION_EXECUTE_HANDLER,
              CrashOnThread(row.role, row.code, reinterpret_cast<void*>(row.address)));

    const auto crashes = EventsWithId(MSG_MONITOR_CRASHED);
    ASSERT_EQ(1u, crashes.size());
    EXPECT_EQ(static_cast<WORD>(EVENTLOG_ERROR_TYPE), crashes[0].type);
    EXPECT_EQ("Orvel", crashes[0].source);
    EXPECT_EQ(row.strings, crashes[0].strings);
    EXPECT_EQ(std::optional<UINT>(row.code), sim::ProgramTerminated())
        << "the code is the exit code";
    char note[kFailureNoteSize] = {};
    // The default is empty, so a note that was never written fails the comparison.
    GetPrivateProfileStringA("Service", "LastFailure", "", note, sizeof note, kIniPath);
    EXPECT_EQ(row.note, note);
  }
}

TEST_F(CrashReportTest, SecondCrashWhileTheFirstIsReportedWritesNoSecondEvent) {
  InstallCrashReporting();
  CrashOnThread("engine watch thread", 0xC0000005, nullptr);
  // The simulated end of the program lets the test go on, so a second thread can crash in the same
  // process. It must leave both the event count and the exit code of the first crash as they are.
  CrashOnThread("companion pipe thread", 0xC0000094, nullptr);
  EXPECT_EQ(1u, EventsWithId(MSG_MONITOR_CRASHED).size());
  EXPECT_EQ(std::optional<UINT>(0xC0000005), sim::ProgramTerminated());
}

TEST_F(CrashReportTest, RoleEndsWithItsObjectAndRolesBeyondTheirPlacesStayUnnamed) {
  struct Row {
    const char* name;
    // There are 16 places. With 15 held, "late thread" takes the last one and is named; with 16
    // held it finds none, and the crash is still reported, as an unnamed thread.
    int othersHolding;  // roles that other threads hold meanwhile
    bool roleEndedFirst;
    std::string reported;
  } rows[] = {
      {"a role held", 0, false, "late thread"},
      {"a role that ended", 0, true, "unnamed thread"},
      {"15 places taken by others", 15, false, "late thread"},
      {"all 16 places taken by others", 16, false, "unnamed thread"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld(kInstalled);
    InstallCrashReporting();
    std::vector<std::unique_ptr<ThreadRole>> others;
    for (int i = 0; i < row.othersHolding; ++i) {
      others.push_back(std::make_unique<ThreadRole>("other"));  // this thread's: not the crashed
    }
    std::thread thread([&] {
      // Kept in an optional so that a row can end the role before the exception and leave the
      // thread itself running.
      std::optional<ThreadRole> role(std::in_place, "late thread");
      if (row.roleEndedFirst) role.reset();
      // Code and address stay zero, as only the role matters here.
      EXCEPTION_RECORD record{};
      EXCEPTION_POINTERS pointers{&record, nullptr};
      sim::UnhandledExceptionFilter()(&pointers);
    });
    thread.join();
    const auto crashes = EventsWithId(MSG_MONITOR_CRASHED);
    ASSERT_EQ(1u, crashes.size());
    EXPECT_EQ(row.reported, crashes[0].strings[0]);
  }
}

TEST_F(CrashReportTest, StartAfterACrashLogsItReportsItOnceAndTakesTheNoteAway) {
  std::snprintf(ProcessState.ProgramContext.IniPath, sizeof ProcessState.ProgramContext.IniPath,
                "%s", kIniPath);
  InstallCrashReporting();
  // Leaves the note in the INI file, from which the next start learns of the failure.
  CrashOnThread("engine watch thread", 0xC0000005, reinterpret_cast<void*>(0x10));
  ResetProcessState();  // the crashed process is gone; the service manager starts a new one
  const std::string line =
      "Castwick monitor started again after a failure: its engine watch thread ended on the "
      "exception 0xC0000005 at the address 0x0000000000000010.";
  {
    // The inner block ends this process object before the state is reset and a second one is
    // started.
    ServiceProcess process;
    const HWND window = sim::WaitForDialog(IDD_PANE);
    ASSERT_NE(nullptr, window);
    ASSERT_TRUE(sim::WaitUntilIdle());
    const std::vector<std::string> log = Log(window);
    // At least three lines, as the ones at 0 to 2 are read below; more may follow once the service
    // is at work.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ("Castwick monitor started", log[0]);
    EXPECT_EQ(line, log[1]);
    EXPECT_EQ("Starting Castwick service", log[2]) << "and then it takes over as after any start";
    const auto started = EventsWithId(MSG_MONITOR_STARTED_AFTER_FAILURE);
    ASSERT_EQ(1u, started.size());
    EXPECT_EQ(static_cast<WORD>(EVENTLOG_WARNING_TYPE), started[0].type);
    EXPECT_EQ(std::vector<std::string>{"its engine watch thread ended on the exception 0xC0000005 "
                                       "at the address 0x0000000000000010."},
              started[0].strings);
    // Read while the first new process is still running: the note has to be gone once it is told,
    // and not only at an orderly stop.
    char note[kFailureNoteSize] = {};
    GetPrivateProfileStringA("Service", "LastFailure", "", note, sizeof note, kIniPath);
    EXPECT_STREQ("", note) << "told once";
    ASSERT_TRUE(sim::SendControl(SERVICE_CONTROL_STOP));
    // The stop is waited for, so the old process no longer uses the state that is reset next.
    ASSERT_TRUE(process.WaitForEnd());
  }
  ResetProcessState();
  // The world is not rebuilt, so this start sees the same INI file and event log. With the note
  // gone it must add neither the line nor a second event, and the count stays at the one from the
  // start before.
  ServiceProcess again;
  const HWND window = sim::WaitForDialog(IDD_PANE);
  ASSERT_NE(nullptr, window);
  ASSERT_TRUE(sim::WaitUntilIdle());
  for (const std::string& logged : Log(window)) EXPECT_NE(line, logged);
  EXPECT_EQ(1u, EventsWithId(MSG_MONITOR_STARTED_AFTER_FAILURE).size());
}

}  // namespace
