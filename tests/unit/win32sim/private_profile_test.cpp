// Settings files on the simulated drive C:, as the drive's controls see them: read and written
// with the platform's INI rules, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "win32sim/sim.h"
#include "win32sim/win32sim.h"

namespace {

// Checks how INI files are read and written through GetPrivateProfileStringA and
// WritePrivateProfileStringA on a simulated drive C: that maps to host paths. The reading and
// writing rules are tables: for each row the settings file is removed, written again with the
// row's bytes if it has any, and then one call is made and compared. The other tests cover
// failures, letter case, paths, the call counter and the lists of keys and sections. They rely on
// the fixture's reset for an absent settings file and a call count of zero.
constexpr char kIni[] = "C:\\Fax\\castwick.ini";

class ProfileTest : public ::testing::Test {
 protected:
  // The directory is made after the reset because a write does not create it: with C:\Fax absent,
  // writes would fail with ERROR_PATH_NOT_FOUND.
  void SetUp() override {
    sim::Reset();
    std::filesystem::create_directories(sim::HostPath("C:\\Fax"));
  }
};

struct ReadCase {
  const char* name;
  std::optional<std::string> content;  // nothing: the file does not exist
  const char* section;
  const char* key;
  const char* defaultValue;
  // Must stay below 64, the size of the test's buffer, because the byte at this index is read
  // afterwards as a guard.
  DWORD size;
  // Its length is also the expected return value, so one field checks both the text and the count.
  std::string expected;
};

TEST_F(ProfileTest, ReadsValuesByThePlatformsRules) {
  // Longer than the 50-byte buffer of its row, so 49 characters and the terminator fit and 11
  // characters are lost.
  const std::string sixty(60, 'e');
  const ReadCase cases[] = {
      {"missing file gives the default", std::nullopt, "Service", "ServiceName", "Castwick", 50,
       "Castwick"},
      {"plain value", "[Service]\r\nServiceName=Fax\r\n", "Service", "ServiceName", "Castwick", 50,
       "Fax"},
      {"section and key ignore letter case", "[SERVICE]\r\nservicename=Fax\r\n", "Service",
       "ServiceName", "Castwick", 50, "Fax"},
      {"blanks around names and value are dropped", "  [ Service ]\r\n  ServiceName =  Fax  \r\n",
       "Service", "ServiceName", "Castwick", 50, "Fax"},
      {"surrounding double quotes are dropped", "[Service]\r\nServiceName=\"Fax Engine\"\r\n",
       "Service", "ServiceName", "x", 50, "Fax Engine"},
      {"line feeds alone end lines too", "[Service]\nServiceName=Fax\n", "Service", "ServiceName",
       "x", 50, "Fax"},
      {"a key of another section does not count", "[Other]\r\nServiceName=Fax\r\n[Service]\r\n",
       "Service", "ServiceName", "Castwick", 50, "Castwick"},
      {"the first of two equal keys counts", "[Service]\r\nServiceName=One\r\nServiceName=Two\r\n",
       "Service", "ServiceName", "x", 50, "One"},
      {"an empty value is not the default", "[Service]\r\nServiceName=\r\n", "Service",
       "ServiceName", "Castwick", 50, ""},
      {"a long value is cut to the buffer", "[Service]\r\nServiceName=" + sixty + "\r\n", "Service",
       "ServiceName", "x", 50, std::string(49, 'e')},
      {"the default is cut to the buffer", std::nullopt, "Service", "ServiceName", "Castwick", 4,
       "Cas"},
      {"a null default is empty", std::nullopt, "Service", "ServiceName", nullptr, 50, ""},
      {"trailing blanks of the default go", std::nullopt, "Service", "ServiceName", "No  ", 50,
       "No"},
      {"a one-byte buffer holds only the terminator", "[Service]\r\nServiceName=Fax\r\n", "Service",
       "ServiceName", "x", 1, ""},
      {"a comment line is no key", "[Service]\r\n;ServiceName=Fax\r\n", "Service", ";ServiceName",
       "none", 50, "none"},
  };
  for (const ReadCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::error_code ignored;
    // Takes away the previous row's file, so that a row without content really meets a missing
    // file. The error_code overload keeps an already absent file from throwing.
    std::filesystem::remove(sim::HostPath(kIni), ignored);
    if (row.content) sim::WriteDriveFile(kIni, *row.content);
    char buffer[64];
    // The filler makes an untouched byte recognisable. With size 4 and the default "Castwick",
    // "Cas" and its NUL fill bytes 0 to 3, and buffer[4] must still be '#'.
    std::memset(buffer, '#', sizeof buffer);
    const DWORD copied =
        GetPrivateProfileStringA(row.section, row.key, row.defaultValue, buffer, row.size, kIni);
    EXPECT_EQ(row.expected, std::string(buffer));
    // The count leaves out the terminator, also when the text was cut: 49 for the long value in a
    // buffer of 50.
    EXPECT_EQ(row.expected.size(), copied);
    EXPECT_EQ('#', buffer[row.size]) << "wrote beyond the buffer";
  }
}

struct WriteCase {
  const char* name;
  // Without a value, the row starts with no file at all, which is not the same as an empty one.
  std::optional<std::string> before;
  const char* section;
  const char* key;
  // Null here removes the key; null in both key and value removes the whole section.
  const char* value;
  std::string after;
};

TEST_F(ProfileTest, WritesOnlyWhatIsAskedAndKeepsEveryOtherLine) {
  const WriteCase cases[] = {
      {"a write creates the file and the section", std::nullopt, "Service", "RunAsService", "Yes",
       "[Service]\r\nRunAsService=Yes\r\n"},
      {"a new section goes at the end", "[Other]\r\nA=1\r\n", "Service", "RunAsService", "Yes",
       "[Other]\r\nA=1\r\n[Service]\r\nRunAsService=Yes\r\n"},
      {"a new key follows the section's last line",
       "[Service]\r\nServiceName=Fax\r\n\r\n[Other]\r\nA=1\r\n", "Service", "RunAsService", "Yes",
       "[Service]\r\nServiceName=Fax\r\nRunAsService=Yes\r\n\r\n[Other]\r\nA=1\r\n"},
      {"an existing key keeps its spelling and place",
       "[service]\r\nrunasservice=No\r\nServiceName=Fax\r\n", "Service", "RunAsService", "Yes",
       "[service]\r\nrunasservice=Yes\r\nServiceName=Fax\r\n"},
      {"a file without a final line end gets one", "[Service]\r\nServiceName=Fax", "Service",
       "RunAsService", "Yes", "[Service]\r\nServiceName=Fax\r\nRunAsService=Yes\r\n"},
      {"line-feed lines of other sections stay as they were", "[Other]\nA=1\n", "Service",
       "RunAsService", "Yes", "[Other]\nA=1\n[Service]\r\nRunAsService=Yes\r\n"},
      {"a null value removes the key", "[Service]\r\nA=1\r\nB=2\r\n", "Service", "A", nullptr,
       "[Service]\r\nB=2\r\n"},
      {"a null key removes the section", "[Service]\r\nA=1\r\n[Other]\r\nB=2\r\n", "Service",
       nullptr, nullptr, "[Other]\r\nB=2\r\n"},
  };
  for (const WriteCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::error_code ignored;
    std::filesystem::remove(sim::HostPath(kIni), ignored);
    if (row.before) sim::WriteDriveFile(kIni, *row.before);
    EXPECT_TRUE(WritePrivateProfileStringA(row.section, row.key, row.value, kIni));
    EXPECT_EQ(row.after, sim::ReadDriveFile(kIni).value_or("<no file>"));
  }
}

TEST_F(ProfileTest, RemovingFromAMissingFileCreatesNothing) {
  EXPECT_TRUE(WritePrivateProfileStringA("Service", "A", nullptr, kIni));
  // Removing a whole section must succeed as quietly as removing a key, and neither call may leave
  // an empty file behind.
  EXPECT_TRUE(WritePrivateProfileStringA("Service", nullptr, nullptr, kIni));
  EXPECT_FALSE(sim::ReadDriveFile(kIni).has_value());
}

TEST_F(ProfileTest, WriteIntoAMissingDirectoryFailsAndLeavesNoFile) {
  // Cleared first, so that the code read below must come from the failed write.
  SetLastError(0);
  EXPECT_FALSE(
      WritePrivateProfileStringA("Service", "RunAsService", "Yes", "C:\\Missing\\castwick.ini"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
  EXPECT_FALSE(std::filesystem::exists(sim::HostPath("C:\\Missing")));
}

TEST_F(ProfileTest, FileNamesIgnoreLetterCaseLikeTheWindowsFileSystem) {
  // The later calls spell this same path in two other ways. The exact content at the end shows
  // that the second write went into this file and did not start another one beside it.
  ASSERT_TRUE(WritePrivateProfileStringA("Service", "ServiceName", "Fax", kIni));
  char buffer[16];
  EXPECT_EQ(3u, GetPrivateProfileStringA("SERVICE", "SERVICENAME", "x", buffer, sizeof buffer,
                                         "c:\\FAX\\CASTWICK.INI"));
  EXPECT_STREQ("Fax", buffer);
  ASSERT_TRUE(WritePrivateProfileStringA("Service", "RunAsService", "Yes", "C:/fax/Castwick.ini"));
  EXPECT_EQ("[Service]\r\nServiceName=Fax\r\nRunAsService=Yes\r\n",
            sim::ReadDriveFile(kIni).value_or(""));
}

TEST_F(ProfileTest, PathsStayOnTheSimulatedDrive) {
  // Both sides are normalised in the same way, since the check below compares them as plain text.
  // Any ".." still left in a host path is resolved first and would then show as a path outside the
  // root.
  const std::string root = std::filesystem::path(sim::DriveRoot()).lexically_normal().string();
  for (const char* path :
       {"C:\\..\\..\\etc\\passwd", "C:\\Fax\\..\\..\\..\\x.ini", "\\..\\y.ini"}) {
    SCOPED_TRACE(path);
    const std::string host = std::filesystem::path(sim::HostPath(path)).lexically_normal().string();
    // rfind with position 0 can match only at the start, so the result 0 means that the host path
    // begins with the root.
    EXPECT_EQ(0u, host.rfind(root, 0)) << host;
  }
  // Another drive, a network share and a name with a forbidden character have no place on the
  // drive: HostPath answers with an empty string and the write fails.
  for (const char* path : {"D:\\x.ini", "\\\\server\\share\\x.ini", "C:\\a<b.ini"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(WritePrivateProfileStringA("S", "K", "V", path));
    EXPECT_EQ("", sim::HostPath(path));
  }
}

TEST_F(ProfileTest, EveryReadAndWriteIsCounted) {
  EXPECT_EQ(0, sim::ProfileCalls());
  char buffer[16];
  // The file does not exist yet, so this read merely returns the default, and it counts all the
  // same.
  GetPrivateProfileStringA("Service", "ServiceName", "x", buffer, sizeof buffer, kIni);
  WritePrivateProfileStringA("Service", "ServiceName", "Fax", kIni);
  EXPECT_EQ(2, sim::ProfileCalls());
}

TEST_F(ProfileTest, NullKeyListsTheSectionsKeys) {
  sim::WriteDriveFile(kIni,
                      "[Service]\r\nServiceName=Fax\r\nRunAsService=Yes\r\n[Other]\r\nA=1\r\n");
  char buffer[64];
  const DWORD length =
      GetPrivateProfileStringA("Service", nullptr, "", buffer, sizeof buffer, kIni);
  // The length is given because the text holds NULs: 11 + 1 for ServiceName and 12 + 1 for
  // RunAsService make 25. The NUL that closes the list is not counted and is checked separately
  // below.
  EXPECT_EQ(std::string("ServiceName\0RunAsService\0", 25), std::string(buffer, length));
  EXPECT_EQ('\0', buffer[length]);
  // With a null section the call lists the section names instead: 7 + 1 and 5 + 1 make 14.
  const DWORD sections =
      GetPrivateProfileStringA(nullptr, nullptr, "", buffer, sizeof buffer, kIni);
  EXPECT_EQ(std::string("Service\0Other\0", 14), std::string(buffer, sections));
}

}  // namespace
