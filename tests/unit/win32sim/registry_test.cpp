// The simulated registry's controls: keys and values read back as stored, a registry that
// refuses to be written, and one that refuses only values.
#include <string>
#include <vector>

#include "tests/unit/win32sim/fresh_machine.h"

namespace {

using sim_test::FreshMachineTest;

class RegistryTest : public FreshMachineTest {};

TEST_F(RegistryTest, KeysAndValuesAreReadBackWhateverTheLetterCase) {
  HKEY key = nullptr;
  ASSERT_EQ(
      ERROR_SUCCESS,
      RegCreateKeyA(HKEY_LOCAL_MACHINE,
                    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Orvel", &key));
  EXPECT_EQ(1, sim::OpenHandles().registryKey);
  const char path[] = "C:\\Castwick\\Orvel.exe";
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ,
                                          reinterpret_cast<const BYTE*>(path), sizeof path));
  ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(key));
  EXPECT_EQ(0, sim::OpenHandles().registryKey);

  EXPECT_TRUE(sim::RegistryKeyExists("SYSTEM\\CurrentControlSet\\Services\\EventLog"));
  EXPECT_FALSE(sim::RegistryKeyExists("SYSTEM\\CurrentControlSet\\Services\\Other"));
  const auto value = sim::GetRegistryValue(
      "system\\currentcontrolset\\services\\eventlog\\application\\ORVEL", "eventmessagefile");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), value->type);
  EXPECT_EQ(std::vector<BYTE>(path, path + sizeof path), value->data);
  EXPECT_FALSE(sim::GetRegistryValue("SYSTEM", "EventMessageFile").has_value());

  ASSERT_EQ(ERROR_SUCCESS,
            RegDeleteKeyA(HKEY_LOCAL_MACHINE,
                          "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Orvel"));
  EXPECT_FALSE(
      sim::RegistryKeyExists("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Orvel"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SYSTEM"))
      << "it has keys below it";
}

TEST_F(RegistryTest, WritingCanBeDenied) {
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

}  // namespace
