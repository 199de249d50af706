// Named events, the registry and the Application event log of the simulated machine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "win32sim/sim.h"
#include "win32sim/win32sim.h"

namespace {

// Drives the simulated events, registry and event log through the platform calls, then inspects
// the result through the simulator's own queries. Objects live by their handles: a named event
// disappears with its last open handle, while registry keys and logged events outlast theirs.
// Simulator switches turn on refusals, and the reset before each test clears the state left by the
// one before.
class ObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::Reset(); }
};

TEST_F(ObjectsTest, NamedEventLivesWhileAHandleIsOpen) {
  // The stale 77 shows that creating a new event sets the last error to 0. Callers depend on this
  // to tell a new event from an existing one.
  SetLastError(77);
  HANDLE created = CreateEventA(nullptr, TRUE, FALSE, "CASTWICK RUNNING");
  ASSERT_NE(nullptr, created);
  EXPECT_EQ(0u, GetLastError());
  // Creating an existing name still succeeds and returns another handle to the same event; only
  // the last error tells the difference.
  HANDLE again = CreateEventA(nullptr, TRUE, FALSE, "CASTWICK RUNNING");
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, "CASTWICK RUNNING");
  EXPECT_NE(nullptr, opened);
  EXPECT_EQ(nullptr, OpenEventA(EVENT_ALL_ACCESS, FALSE, "castwick running"))
      << "object names are case-sensitive";
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());

  EXPECT_TRUE(CloseHandle(created));
  EXPECT_TRUE(CloseHandle(again));
  // Three handles were opened and two are closed, so the event lives on through the one from
  // OpenEventA.
  EXPECT_TRUE(sim::EventExists("CASTWICK RUNNING"));
  EXPECT_TRUE(CloseHandle(opened));
  EXPECT_FALSE(sim::EventExists("CASTWICK RUNNING"));
  EXPECT_FALSE(CloseHandle(opened));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  EXPECT_EQ(0, sim::OpenHandles().kernel);
}

TEST_F(ObjectsTest, OpeningAnEventCanBeDenied) {
  HANDLE created = CreateEventA(nullptr, TRUE, FALSE, "CASTWICK RUNNING");
  // The event already exists, so the failure below can only be a denial and not a missing name.
  sim::SetEventAccessDenied(true);
  EXPECT_EQ(nullptr, OpenEventA(EVENT_ALL_ACCESS, FALSE, "CASTWICK RUNNING"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  CloseHandle(created);
}

TEST_F(ObjectsTest, OpeningAnEventAsksForRightsItsSecurityGrants) {
  HANDLE created = CreateEventA(nullptr, TRUE, FALSE, "CASTWICK RUNNING");
  sim::SetEventGrantedAccess(SYNCHRONIZE);
  struct Row {
    DWORD desired;
    bool opened;
  };
  // EVENT_ALL_ACCESS includes SYNCHRONIZE but also rights that are not granted, and a request
  // fails as a whole when one of its rights is missing.
  const Row rows[] = {{SYNCHRONIZE, true}, {EVENT_MODIFY_STATE, false}, {EVENT_ALL_ACCESS, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.desired);
    SetLastError(0);
    HANDLE opened = OpenEventA(row.desired, FALSE, "CASTWICK RUNNING");
    EXPECT_EQ(row.opened, opened != nullptr);
    if (opened != nullptr) {
      // A handle left open here would keep the event alive and spoil the missing-event check at
      // the end.
      CloseHandle(opened);
    } else {
      EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    }
  }
  CloseHandle(created);
  // SYNCHRONIZE is the granted right, so this failure comes from the event being gone and not from
  // its security.
  EXPECT_EQ(nullptr, OpenEventA(SYNCHRONIZE, FALSE, "CASTWICK RUNNING"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError()) << "a missing event is not found";
}

TEST_F(ObjectsTest, RegistryKeysAndValuesAreStoredAsGiven) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyA(HKEY_LOCAL_MACHINE,
                          "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Orvel", &key));
  const char path[] = "C:\\Castwick\\Orvel.exe";
  // The size covers the terminating zero: 21 characters plus one make 22 bytes, and all of them
  // must come back.
  EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ,
                                          reinterpret_cast<const BYTE*>(path), sizeof path));
  const DWORD seven = 7;
  EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "TypesSupported", 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&seven), sizeof seven));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
  // Registry calls return their error code directly, so the last error is not consulted here.
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(key));

  // Creating the deep path also created the keys above it.
  EXPECT_TRUE(sim::RegistryKeyExists("SYSTEM\\CurrentControlSet\\Services\\EventLog"));
  // The changed letter case shows that key paths and value names are matched without regard to
  // case.
  const std::string keyPath = "system\\currentcontrolset\\services\\eventlog\\application\\ORVEL";
  const auto file = sim::GetRegistryValue(keyPath, "eventmessagefile");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), file->type);
  EXPECT_EQ(std::vector<BYTE>(path, path + sizeof path), file->data);
  const auto types = sim::GetRegistryValue(keyPath, "TypesSupported");
  ASSERT_TRUE(types.has_value());
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), types->type);
  // The DWORD 7 is kept as its four raw bytes, lowest byte first.
  EXPECT_EQ((std::vector<BYTE>{7, 0, 0, 0}), types->data);
  EXPECT_EQ(0, sim::OpenHandles().registryKey);
}

TEST_F(ObjectsTest, RegistryCanBeDenied) {
  sim::SetRegistryDenied(true);
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\X", &key));
  EXPECT_FALSE(sim::RegistryKeyExists("SYSTEM\\X"));
}

TEST_F(ObjectsTest, RegistryValueWritesCanBeDeniedAlone) {
  sim::SetRegistryValueWritesDenied(true);
  HKEY key = nullptr;
  // Creating the key must still succeed, because this switch refuses value writes only.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\X", &key));
  const DWORD seven = 7;
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExA(key, "Value", 0, REG_DWORD,
                                                reinterpret_cast<const BYTE*>(&seven), sizeof seven));
  RegCloseKey(key);
  EXPECT_TRUE(sim::RegistryKeyExists("SYSTEM\\X"));
  // The refused write leaves no value behind, although the key itself exists.
  EXPECT_FALSE(sim::GetRegistryValue("SYSTEM\\X", "Value").has_value());
}

TEST_F(ObjectsTest, EventLogKeepsEachEventWithItsStrings) {
  HANDLE source = RegisterEventSourceA(nullptr, "Orvel");
  ASSERT_NE(nullptr, source);
  LPCSTR strings[2] = {"Orvel error: 5", "SetServiceStatus"};
  EXPECT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 2, 0, strings, nullptr));
  EXPECT_TRUE(DeregisterEventSource(source));
  EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 2, 0, strings, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());

  const auto log = sim::EventLog();
  // The report made after deregistration was refused, so one event is logged and not two.
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("Orvel", log[0].source);
  EXPECT_EQ(EVENTLOG_ERROR_TYPE, log[0].type);
  EXPECT_EQ(0, log[0].category);
  EXPECT_EQ(0u, log[0].eventId);
  EXPECT_EQ((std::vector<std::string>{"Orvel error: 5", "SetServiceStatus"}), log[0].strings);
  EXPECT_FALSE(log[0].hasUserSid);
  EXPECT_EQ(0u, log[0].rawDataSize);
  EXPECT_EQ(0, sim::OpenHandles().eventSource);
}

TEST_F(ObjectsTest, EventSourceRegistrationCanFail) {
  sim::SetEventSourceFails(true);
  EXPECT_EQ(nullptr, RegisterEventSourceA(nullptr, "Orvel"));
  // Any nonzero code is accepted here.
  EXPECT_NE(0u, GetLastError());
}

}  // namespace
