// Settings files as the monitor reads and writes castwick.ini: the default for a missing file or
// key, a value cut to the caller's buffer, and a write that creates the file and the key.
#include <cstring>
#include <string>

#include "tests/contract/contract.h"

namespace {

/// A settings file beside the program for one test, deleted at the test's end.
class TestFile {
 public:
  TestFile()
      : path_(contract::ProgramDirectory() + "\\" + contract::NameForThisTest("contract-") +
              ".ini") {
    DeleteFileA(path_.c_str());
  }
  ~TestFile() { DeleteFileA(path_.c_str()); }
  TestFile(const TestFile&) = delete;
  TestFile& operator=(const TestFile&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

/// One read into a buffer of `size` bytes: what the call answered and what the buffer holds.
struct Read {
  DWORD result;
  std::string text;
  bool untouchedBeyond;  // nothing written past the buffer
};

Read ReadValue(const char* section, const char* key, const char* defaultValue, DWORD size,
               const char* file) {
  char buffer[128];
  std::memset(buffer, '#', sizeof buffer);
  const DWORD result = GetPrivateProfileStringA(section, key, defaultValue, buffer, size, file);
  return Read{result, std::string(buffer), buffer[size] == '#'};
}

TEST(PrivateProfile, MissingFileOrKeyGivesTheDefaultCutToTheBuffer) {
  const TestFile file;
  struct Row {
    const char* name;
    bool fileExists;  // holding [Service] Other=1
    const char* key;
    const char* defaultValue;
    DWORD size;
    std::string expected;
  };
  const Row rows[] = {
      {"missing file", false, "ServiceName", "Castwick", 50, "Castwick"},
      {"missing key", true, "ServiceName", "Castwick", 50, "Castwick"},
      {"missing file, the run-as-service default", false, "RunAsService", "No", 10, "No"},
      {"a null default is empty", false, "ServiceName", nullptr, 50, ""},
      {"the default cut to the buffer", false, "ServiceName", "Castwick", 4, "Cas"},
      {"trailing blanks of the default go", true, "ServiceName", "No  ", 50, "No"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DeleteFileA(file.path());
    if (row.fileExists) {
      ASSERT_TRUE(WritePrivateProfileStringA("Service", "Other", "1", file.path()));
    }
    const Read read = ReadValue("Service", row.key, row.defaultValue, row.size, file.path());
    EXPECT_EQ(row.expected, read.text);
    EXPECT_EQ(row.expected.size(), read.result);
    EXPECT_TRUE(read.untouchedBeyond);
  }
}

TEST(PrivateProfile, ValueIsCutToFitA50ByteBuffer) {
  const TestFile file;
  const std::string sixty = "Engine" + std::string(54, 'x');
  ASSERT_TRUE(WritePrivateProfileStringA("Service", "ServiceName", sixty.c_str(), file.path()));
  const Read read = ReadValue("Service", "ServiceName", "Castwick", 50, file.path());
  EXPECT_EQ(sixty.substr(0, 49), read.text);
  EXPECT_EQ(49u, read.result);
  EXPECT_TRUE(read.untouchedBeyond);
}

TEST(PrivateProfile, WriteCreatesTheFileAndTheKeyAndKeepsOtherKeys) {
  const TestFile file;
  SetLastError(contract::kLastErrorSentinel);
  ASSERT_FALSE(DeleteFileA(file.path())) << "the file does not exist yet";
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());

  ASSERT_TRUE(WritePrivateProfileStringA("Service", "RunAsService", "Yes", file.path()));
  ASSERT_TRUE(WritePrivateProfileStringA("Service", "ServiceName", "Fax", file.path()));
  ASSERT_TRUE(WritePrivateProfileStringA("Service", "RunAsService", "No", file.path()));
  struct Row {
    const char* section;  // section and key names ignore letter case
    const char* key;
    std::string expected;
  };
  const Row rows[] = {
      {"Service", "RunAsService", "No"},
      {"Service", "ServiceName", "Fax"},
      {"SERVICE", "runasservice", "No"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.section) + " " + row.key);
    EXPECT_EQ(row.expected, ReadValue(row.section, row.key, "missing", 50, file.path()).text);
  }
  EXPECT_TRUE(DeleteFileA(file.path())) << "the write created the file";
}

TEST(PrivateProfile, WriteIntoAMissingDirectoryFails) {
  const std::string path = contract::ProgramDirectory() + "\\" +
                           contract::NameForThisTest("missing-") + "\\castwick.ini";
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_FALSE(WritePrivateProfileStringA("Service", "RunAsService", "Yes", path.c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
}

}  // namespace
