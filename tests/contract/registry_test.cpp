// The registry as the installer writes it: the event-log source's key below HKEY_LOCAL_MACHINE,
// created with the keys on its path, and its two values stored exactly as given; a value
// written, read and deleted through keys opened with only the rights each call needs.
#include <string>
#include <vector>

#include "tests/contract/contract.h"

namespace {

// Runs the registry calls against real keys under HKEY_LOCAL_MACHINE and compares what is read
// back byte by byte. Each test declares a TestKey first, which settles the path but creates
// nothing; the test then creates or opens the key itself and reads values through Read. Because
// locals are destroyed in reverse order, the ScopedRegKey handles declared later go before TestKey
// deletes the key. The path constant ends in a backslash, so the test's own name can be appended
// directly.
constexpr char kApplicationLog[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

/// A key below the Application log for one test, deleted at the test's end.
class TestKey {
 public:
  TestKey() : path_(kApplicationLog + contract::NameForThisTest("Contract")) {}
  // The result is ignored because a test may never have created the key. Only the last key of the
  // path is deleted; the keys above it stay.
  ~TestKey() { RegDeleteKeyA(HKEY_LOCAL_MACHINE, path_.c_str()); }
  // A copy would delete the same key a second time, possibly while a test still uses it.
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// A value as RegQueryValueExA reads it back.
struct StoredValue {
  // Starts at a value other than ERROR_SUCCESS, which is 0, so a result that was never filled in
  // cannot pass for a success.
  LONG result = -1;
  DWORD type = 0;
  std::vector<BYTE> data;
};

StoredValue Read(HKEY key, const char* name) {
  StoredValue value;
  BYTE buffer[512] = {};
  // Goes in as the buffer's capacity and comes back as the number of bytes stored. A value above
  // 512 bytes fails with ERROR_MORE_DATA and leaves data empty.
  DWORD size = sizeof buffer;
  value.result = RegQueryValueExA(key, name, nullptr, &value.type, buffer, &size);
  if (value.result == ERROR_SUCCESS) value.data.assign(buffer, buffer + size);
  return value;
}

TEST(Registry, InstallerValuesAreStoredExactlyAsGiven) {
  const TestKey test;
  HKEY created = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, test.path().c_str(), &created));
  ScopedRegKey key(created);
  const char path[] = "C:\\Castwick\\Orvel.exe";
  const DWORD types = 7;
  // The size counts the terminating null: 21 characters and the null make 22 bytes, and all 22 are
  // expected back.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key.get(), "EventMessageFile", 0, REG_EXPAND_SZ,
                                          reinterpret_cast<const BYTE*>(path), sizeof path));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key.get(), "TypesSupported", 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&types), sizeof types));

  struct Row {
    const char* name;  // value names ignore letter case
    DWORD type;
    std::vector<BYTE> data;
  };
  // The DWORD 7 is expected as its little-endian bytes 7, 0, 0, 0.
  const Row rows[] = {
      {"EventMessageFile", REG_EXPAND_SZ, std::vector<BYTE>(path, path + sizeof path)},
      {"eventmessagefile", REG_EXPAND_SZ, std::vector<BYTE>(path, path + sizeof path)},
      {"TypesSupported", REG_DWORD, {7, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const StoredValue value = Read(key.get(), row.name);
    ASSERT_EQ(ERROR_SUCCESS, value.result);
    EXPECT_EQ(row.type, value.type);
    EXPECT_EQ(row.data, value.data);
  }
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, Read(key.get(), "NoSuchValue").result);
}

TEST(Registry, CreatingAnExistingKeyOpensItWithItsValues) {
  const TestKey test;
  HKEY first = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, test.path().c_str(), &first));
  const DWORD types = 7;
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(first, "TypesSupported", 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&types), sizeof types));
  // Closed before the key is opened again, so the value found later comes from the key and not
  // from this handle.
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(first));

  HKEY second = nullptr;
  // RegCreateKeyA does not say whether it created or opened the key; the surviving value is what
  // shows it.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, test.path().c_str(), &second));
  const ScopedRegKey key(second);
  const StoredValue value = Read(key.get(), "TypesSupported");
  EXPECT_EQ(ERROR_SUCCESS, value.result);
  EXPECT_EQ((std::vector<BYTE>{7, 0, 0, 0}), value.data);
}

TEST(Registry, ClosingAKeyThatIsNotOpenFails) {
  const TestKey test;
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, test.path().c_str(), &key));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
  // Must directly follow the first close: a key opened in between could be given the same handle
  // value, and this call would then close that one.
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(key));
}

TEST(Registry, KeysOpenedWithOneRightAllowOnlyItsCalls) {
  const TestKey test;
  HKEY created = nullptr;
  DWORD disposition = 0;
  // The handle gets KEY_SET_VALUE alone, so the denial below comes from the rights asked for here,
  // not from the account.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, test.path().c_str(), 0, nullptr,
                                           REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                                           &created, &disposition));
  const ScopedRegKey writer(created);
  EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
  const char data[] = "\"C:\\Castwick\\Orvel.exe\" -tray";
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(writer.get(), "Orvel", 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(data), sizeof data));
  EXPECT_EQ(ERROR_ACCESS_DENIED, Read(writer.get(), "Orvel").result) << "setting is not reading";

  HKEY opened = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, test.path().c_str(), 0, KEY_QUERY_VALUE, &opened));
  const ScopedRegKey reader(opened);
  const StoredValue stored = Read(reader.get(), "Orvel");
  EXPECT_EQ(ERROR_SUCCESS, stored.result);
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), stored.type);
  EXPECT_EQ(std::vector<BYTE>(data, data + sizeof data), stored.data);
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueA(reader.get(), "Orvel"))
      << "reading is not deleting";

  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(writer.get(), "Orvel"));
  // The reader was opened before the deletion and still sees it, since a handle refers to the live
  // key and not to a snapshot.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, Read(reader.get(), "Orvel").result);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(writer.get(), "Orvel"));

  HKEY again = nullptr;
  // disposition still holds REG_CREATED_NEW_KEY from the first call, so the check below also shows
  // that this call wrote it.
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, test.path().c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &again, &disposition));
  RegCloseKey(again);
  EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
}

TEST(Registry, OpeningAMissingKeyFindsNothingAndCreatesNothing) {
  const TestKey test;
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, test.path().c_str(), 0, KEY_SET_VALUE, &key));
  // Deleting serves as the probe: had the failed open left a key behind, this would succeed.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(HKEY_LOCAL_MACHINE, test.path().c_str()))
      << "no key was made";
}

}  // namespace
