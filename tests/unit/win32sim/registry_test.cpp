// The simulated registry's controls: keys and values read back as stored, a registry that
// refuses to be written, one that refuses only values, keys that grant reading only, and the
// 32-bit view of a 32-bit process on 64-bit Windows.
#include <string>
#include <vector>

#include "tests/unit/win32sim/fresh_machine.h"

namespace {

using sim_test::FreshMachineTest;

// Checks the simulated registry by acting through the Win32 functions and then looking at the
// stored keys and values through the sim controls, which need no handle. Access is refused in two
// ways: by switches on the machine, for the registry, its value writes or a single key, and by the
// rights that a handle was opened with. The table tests reset the machine for each row, because
// keys and switches would otherwise last into the next one. Their order matters: the key is
// prepared first and access is limited afterwards.
class RegistryTest : public FreshMachineTest {};

TEST_F(RegistryTest, KeysAndValuesAreReadBackWhateverTheLetterCase) {
  HKEY key = nullptr;
  ASSERT_EQ(
      ERROR_SUCCESS,
      RegCreateKeyA(HKEY_LOCAL_MACHINE,
                    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Orvel", &key));
  // The machine counts open registry handles, so the count of 1 here and 0 after the close shows
  // that none leaks.
  EXPECT_EQ(1, sim::OpenHandles().registryKey);
  const char path[] = "C:\\Castwick\\Orvel.exe";
  // sizeof includes the terminator, so 22 bytes are stored for the 21 characters, and the
  // comparison below expects the NUL as well.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ,
                                          reinterpret_cast<const BYTE*>(path), sizeof path));
  ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(key));
  EXPECT_EQ(0, sim::OpenHandles().registryKey);

  // A parent that was never created by name: making the deep key made the keys above it too.
  EXPECT_TRUE(sim::RegistryKeyExists("SYSTEM\\CurrentControlSet\\Services\\EventLog"));
  EXPECT_FALSE(sim::RegistryKeyExists("SYSTEM\\CurrentControlSet\\Services\\Other"));
  const auto value = sim::GetRegistryValue(
      "system\\currentcontrolset\\services\\eventlog\\application\\ORVEL", "eventmessagefile");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), value->type);
  EXPECT_EQ(std::vector<BYTE>(path, path + sizeof path), value->data);
  // A value is found only in its own key, not from a key above it.
  EXPECT_FALSE(sim::GetRegistryValue("SYSTEM", "EventMessageFile").has_value());

  ASSERT_EQ(ERROR_SUCCESS,
            RegDeleteKeyA(HKEY_LOCAL_MACHINE,
                          "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Orvel"));
  EXPECT_FALSE(
      sim::RegistryKeyExists("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Orvel"));
  // Only the lowest key was deleted; Application and its parents are still there, so SYSTEM is not
  // empty and must be refused.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SYSTEM"))
      << "it has keys below it";
}

TEST_F(RegistryTest, WritingCanBeDenied) {
  // Covers making keys. The narrower switch in the next test lets the key be made and refuses just
  // the value.
  sim::SetRegistryDenied(true);
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\X", &key));
  EXPECT_FALSE(sim::RegistryKeyExists("SYSTEM\\X"));
}

TEST_F(RegistryTest, ValueWritesCanBeDeniedAlone) {
  sim::SetRegistryValueWritesDenied(true);
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\X", &key));
  const DWORD seven = 7;
  EXPECT_EQ(ERROR_ACCESS_DENIED,
            RegSetValueExA(key, "Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven),
                           sizeof seven));
  RegCloseKey(key);
  EXPECT_TRUE(sim::RegistryKeyExists("SYSTEM\\X"));
  EXPECT_FALSE(sim::GetRegistryValue("SYSTEM\\X", "Value").has_value());
}

// Lies under Software, which matters for the last test: a 32-bit process reaches that branch
// through its own view.
constexpr char kRun[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// What each way of opening the Run key answers, and whether RegSetValueExA then works.
struct OpenRow {
  const char* name;
  bool userWithoutRights;
  // Limits this one key, while userWithoutRights limits the registry as a whole.
  bool runReadOnly;
  bool keyExists;
  REGSAM desired;
  LONG opened;   // RegOpenKeyExA's answer
  LONG created;  // RegCreateKeyExA's answer
  // Left at 0 in the rows where creating fails, because the loop goes on to the next row before it
  // is used.
  LONG set;      // RegSetValueExA on the created handle, when it was created
};

TEST_F(RegistryTest, KeysGrantTheRightsAskedForUnlessTheyGrantOnlyReading) {
  const OpenRow rows[] = {
      {"administrator, set value", false, false, true, KEY_SET_VALUE, ERROR_SUCCESS, ERROR_SUCCESS,
       ERROR_SUCCESS},
      {"administrator, query only", false, false, true, KEY_QUERY_VALUE, ERROR_SUCCESS,
       ERROR_SUCCESS, ERROR_ACCESS_DENIED},
      {"administrator, missing key", false, false, false, KEY_SET_VALUE, ERROR_FILE_NOT_FOUND,
       ERROR_SUCCESS, ERROR_SUCCESS},
      {"user, read", true, false, true, KEY_READ, ERROR_SUCCESS, ERROR_SUCCESS,
       ERROR_ACCESS_DENIED},
      {"user, set value", true, false, true, KEY_SET_VALUE, ERROR_ACCESS_DENIED,
       ERROR_ACCESS_DENIED, 0},
      {"user, missing key", true, false, false, KEY_READ, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
       0},
      {"read-only key, set value", false, true, true, KEY_SET_VALUE, ERROR_ACCESS_DENIED,
       ERROR_ACCESS_DENIED, 0},
      {"read-only key, query", false, true, true, KEY_QUERY_VALUE, ERROR_SUCCESS, ERROR_SUCCESS,
       ERROR_ACCESS_DENIED},
      {"read-only key, missing", false, true, false, KEY_SET_VALUE, ERROR_FILE_NOT_FOUND,
       ERROR_ACCESS_DENIED, 0},
  };
  for (const OpenRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Also lifts the limits set by the row before, without which preparing the key could already
    // fail.
    sim::Reset();
    // Made while writing is still allowed. After the switches below are set, this creation would
    // itself be refused.
    if (row.keyExists) {
      HKEY made = nullptr;
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, kRun, &made));
      RegCloseKey(made);
    }
    sim::SetRegistryDenied(row.userWithoutRights);
    sim::SetRegistryKeyReadOnly(kRun, row.runReadOnly);

    // Stays null when opening is refused, which decides below whether there is a handle to close.
    HKEY opened = nullptr;
    // Opening comes before creating, because RegCreateKeyExA would make a missing key and the
    // expected ERROR_FILE_NOT_FOUND could no longer be seen.
    EXPECT_EQ(row.opened, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRun, 0, row.desired, &opened));
    if (opened != nullptr) RegCloseKey(opened);
    HKEY created = nullptr;
    DWORD disposition = 0;
    EXPECT_EQ(row.created,
              RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRun, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              row.desired, nullptr, &created, &disposition));
    // Without a handle there is nothing to write to. A refused creation must also leave the key as
    // it was, there or not.
    if (row.created != ERROR_SUCCESS) {
      EXPECT_EQ(row.keyExists, sim::RegistryKeyExists(kRun)) << "no key is made";
      continue;
    }
    EXPECT_EQ(row.keyExists ? DWORD{REG_OPENED_EXISTING_KEY} : DWORD{REG_CREATED_NEW_KEY},
              disposition);
    const char data[] = "x";
    // The handle's rights decide here, not the user's: an administrator who asked for
    // KEY_QUERY_VALUE alone is refused as well.
    EXPECT_EQ(row.set, RegSetValueExA(created, "Orvel", 0, REG_SZ,
                                      reinterpret_cast<const BYTE*>(data), sizeof data));
    // Looks past the return code: a refused write must store nothing, and an accepted one must be
    // found.
    EXPECT_EQ(row.set == ERROR_SUCCESS, sim::GetRegistryValue(kRun, "Orvel").has_value());
    RegCloseKey(created);
  }
}

TEST_F(RegistryTest, ValuesAreReadAndDeletedOnlyWithTheirRights) {
  HKEY writer = nullptr;
  // Opened for setting only, so that reading through this handle can be shown to fail.
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRun, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE, nullptr, &writer, nullptr));
  const char data[] = "\"C:\\Castwick\\Orvel.exe\" -tray";
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(writer, "Orvel", 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(data), sizeof data));
  DWORD size = 0;
  EXPECT_EQ(ERROR_ACCESS_DENIED,
            RegQueryValueExA(writer, "Orvel", nullptr, nullptr, nullptr, &size))
      << "setting is not reading";
  HKEY reader = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRun, 0, KEY_QUERY_VALUE, &reader));
  DWORD type = 0;
  // With no data buffer the call gives just the type and the size, the usual first step before
  // allocating.
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(reader, "orvel", nullptr, &type, nullptr, &size));
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  // Counts the quotes and the terminator: 21 characters of path, 2 quotes, 6 for the option with
  // its blank, and the NUL make 30.
  EXPECT_EQ(sizeof data, size);
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueA(reader, "Orvel")) << "reading is not deleting";
  // Deleting a value needs the right to set values, which the writer has and the reader lacks.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(writer, "ORVEL"));
  EXPECT_FALSE(sim::GetRegistryValue(kRun, "Orvel").has_value());
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(writer, "Orvel"));
  EXPECT_TRUE(sim::RegistryKeyExists(kRun)) << "the key stays";
  RegCloseKey(reader);
  RegCloseKey(writer);
}

TEST_F(RegistryTest, A32BitProcessOn64BitWindowsSeesTheSoftwareKeysOfItsView) {
  struct Row {
    const char* name;
    bool wow64;
    REGSAM view;
    // The real place of the value, as the sim control names it, whichever view the process used to
    // write it.
    const char* storedAt;
  } rows[] = {
      {"64-bit process", false, 0, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"},
      {"32-bit process", true, 0, "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"},
      {"32-bit process asking for the 64-bit view", true, KEY_WOW64_64KEY,
       "Software\\Microsoft\\Windows\\CurrentVersion\\Run"},
      {"32-bit process asking for the 32-bit view", true, KEY_WOW64_32KEY,
       "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"},
  };
  const char* const other[] = {"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                               "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::Reset();
    // Has to follow the reset and precede the creation, since the view is chosen when the key is
    // opened.
    sim::SetWow64Process(row.wow64);
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRun, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_SET_VALUE | row.view, nullptr, &key, nullptr));
    const DWORD one = 1;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Orvel", 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&one), sizeof one));
    RegCloseKey(key);
    // Looks in both places, so a row fails when the value is missing from its own place and also
    // when it turns up in the other.
    for (const char* path : other) {
      EXPECT_EQ(std::string(path) == row.storedAt, sim::GetRegistryValue(path, "Orvel").has_value())
          << path;
    }
    // The system's keys are not redirected.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\X", &key));
    RegCloseKey(key);
    EXPECT_TRUE(sim::RegistryKeyExists("SYSTEM\\X"));
  }
}

}  // namespace
