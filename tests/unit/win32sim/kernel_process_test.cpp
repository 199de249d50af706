// The simulated process: last error per thread, module name and handle, version, text
// comparison and recorded message boxes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "win32sim/sim.h"
#include "win32sim/win32sim.h"

namespace {

// Covers the process-wide calls of the simulated platform: clock, error texts, last error, module
// name, string comparison, version and message boxes. Most tests set the simulated state first,
// make the platform call, then compare its result, its output buffer and the last error. Where
// edge cases matter, a table of rows runs through one loop with a trace naming the row.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::Reset(); }
};

TEST_F(ProcessTest, TickCountIsTheVirtualClock) {
  EXPECT_EQ(0u, GetTickCount());
  // Time moves here only when the test advances it, so the tick count can be compared exactly.
  ASSERT_TRUE(sim::AdvanceTime(12345));
  EXPECT_EQ(12345u, GetTickCount());
}

TEST_F(ProcessTest, SystemTextsOfErrorCodesAsTheMessageTableHoldsThem) {
  constexpr DWORD kForm = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  struct Row {
    const char* name;
    DWORD flags;
    DWORD code;
    DWORD language;
    // This is the size told to the call; the real buffer is always 256 bytes, so a short size
    // tests the limit without risking an overrun.
    DWORD size;
    const char* text;  // null: the call fails with `error`
    DWORD error;
  };
  // "Access is denied." has 17 characters, and the line break makes 19. With the terminating zero
  // it needs 20 bytes, so a size of 20 succeeds and 19 fails.
  const Row rows[] = {
      {"access denied", kForm, 5, 0, 256, "Access is denied.\r\n", 0},
      {"a service error", kForm, 1060, 0, 256,
       "The specified service does not exist as an installed service.\r\n", 0},
      {"exactly the room for the text", kForm, 5, 0, 20, "Access is denied.\r\n", 0},
      {"one byte short", kForm, 5, 0, 19, nullptr, ERROR_INSUFFICIENT_BUFFER},
      {"a code without a text", kForm, 123456, 0, 256, nullptr, ERROR_MR_MID_NOT_FOUND},
      {"another language", kForm, 5, 0x409, 256, nullptr, ERROR_RESOURCE_LANG_NOT_FOUND},
      {"inserts not ignored", FORMAT_MESSAGE_FROM_SYSTEM, 5, 0, 256, nullptr,
       ERROR_INVALID_PARAMETER},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char buffer[256];
    // The filler contains no zero byte, so the string comparison passes only if the call writes
    // the terminator itself.
    std::memset(buffer, 'x', sizeof buffer);
    SetLastError(0);
    const DWORD length = FormatMessageA(row.flags, nullptr, row.code, row.language, buffer,
                                        row.size, nullptr);
    if (row.text != nullptr) {
      // The returned length leaves out the terminating zero: 19 for the access denied text.
      EXPECT_EQ(std::strlen(row.text), length);
      EXPECT_STREQ(row.text, buffer);
    } else {
      EXPECT_EQ(0u, length);
      EXPECT_EQ(row.error, GetLastError());
    }
  }
}

TEST_F(ProcessTest, LastErrorBelongsToEachThread) {
  SetLastError(1234);
  DWORD seenByOther = 0;
  std::thread other([&] {
    // A new thread starts with a last error of 0 and must not see the 1234 set by the first one.
    seenByOther = GetLastError();
    SetLastError(99);
  });
  // Joining first makes it valid to read the value the other thread wrote.
  other.join();
  EXPECT_EQ(0u, seenByOther);
  EXPECT_EQ(1234u, GetLastError());
}

TEST_F(ProcessTest, ModuleFileNameIsCutToTheBufferLikeThePlatform) {
  sim::SetModuleFileName("C:\\Fax\\Orvel.exe");  // 16 characters
  // The 16-character name needs 17 bytes with its zero. At size 16 only 15 characters fit, and the
  // call returns 16, so a result equal to the size means the name was cut.
  struct Row {
    DWORD size;
    DWORD result;
    std::string text;
    DWORD error;  // last error after the call, 0 when it is left alone
  } rows[] = {
      {260, 16, "C:\\Fax\\Orvel.exe", 0},
      {17, 16, "C:\\Fax\\Orvel.exe", 0},
      {16, 16, "C:\\Fax\\Orvel.ex", ERROR_INSUFFICIENT_BUFFER},
      {5, 5, "C:\\F", ERROR_INSUFFICIENT_BUFFER},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    // The buffer is larger than the largest size in the table, 260, so the byte just past the
    // given size can be inspected.
    char buffer[300];
    std::memset(buffer, '#', sizeof buffer);
    SetLastError(0);
    EXPECT_EQ(row.result, GetModuleFileNameA(nullptr, buffer, row.size));
    EXPECT_EQ(row.text, std::string(buffer));
    // The call must not write beyond the size it was given.
    EXPECT_EQ('#', buffer[row.size]);
    EXPECT_EQ(row.error, GetLastError());
  }
}

TEST_F(ProcessTest, ModuleHandleIsTheProgramsOwnInstance) {
  sim::SetModuleFileName("C:\\Fax\\Orvel.exe");
  EXPECT_NE(nullptr, GetModuleHandleA(nullptr));
  EXPECT_EQ(sim::ProgramInstance(), GetModuleHandleA(nullptr));
  // The module name matches without regard to case, and the .exe extension may be left out.
  EXPECT_EQ(sim::ProgramInstance(), GetModuleHandleA("orvel"));
  EXPECT_EQ(sim::ProgramInstance(), GetModuleHandleA("ORVEL.EXE"));
  EXPECT_EQ(nullptr, GetModuleHandleA("bwcc32.dll"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
  char buffer[8];
  // A module handle the simulator does not know yields length 0.
  EXPECT_EQ(0u, GetModuleFileNameA(reinterpret_cast<HMODULE>(0x1234), buffer, sizeof buffer));
}

TEST_F(ProcessTest, CompareIsEqualOnlyIgnoringTheCaseOfLetters) {
  struct Row {
    const char* first;
    const char* second;
    bool equal;
  } rows[] = {
      {"-u", "-u", true},       {"-U", "-u", true},      {"/u", "-u", false},
      {"u", "-u", false},       {"-uninstall", "-u", false}, {"", "-u", false},
      {nullptr, "-u", false},   {"-u", nullptr, false},  {nullptr, nullptr, true},
      {"CastWick", "cASTwICK", true},
  };
  for (const Row& row : rows) {
    // Null pointers are replaced by a label because a std::string cannot be built from null.
    SCOPED_TRACE(std::string(row.first ? row.first : "(null)") + " vs " +
                 (row.second ? row.second : "(null)"));
    EXPECT_EQ(row.equal, lstrcmpiA(row.first, row.second) == 0);
  }
  // Null sorts before any text shown here and equals only another null.
  EXPECT_LT(lstrcmpiA(nullptr, "-u"), 0);
  EXPECT_GT(lstrcmpiA("-u", nullptr), 0);
}

TEST_F(ProcessTest, VersionReportsThePlatformFamily) {
  // The braces give both constants the type DWORD, which the initializer list needs to deduce a
  // single element type.
  for (DWORD platform : {DWORD{VER_PLATFORM_WIN32_WINDOWS}, DWORD{VER_PLATFORM_WIN32_NT}}) {
    SCOPED_TRACE(platform);
    sim::SetPlatformId(platform);
    OSVERSIONINFOA info{};
    // The caller must state the structure's size before the call; the wrong size of 20 below is
    // refused.
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(platform, info.dwPlatformId);
  }
  OSVERSIONINFOA wrongSize{};
  wrongSize.dwOSVersionInfoSize = 20;
  EXPECT_FALSE(GetVersionExA(&wrongSize));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
}

TEST_F(ProcessTest, MessageBoxesAreRecordedAndAnsweredWithOk) {
  EXPECT_EQ(IDOK, MessageBoxExA(nullptr, "Text", "Caption", MB_OK | MB_ICONINFORMATION, 0));
  const auto boxes = sim::MessageBoxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(nullptr, boxes[0].owner);
  EXPECT_EQ("Text", boxes[0].text);
  EXPECT_EQ("Caption", boxes[0].caption);
  // MB_OK is 0, so the combined style is just MB_ICONINFORMATION, 0x40.
  EXPECT_EQ(0x40u, boxes[0].style);
  EXPECT_EQ(0, boxes[0].language);
  sim::Reset();
  EXPECT_TRUE(sim::MessageBoxes().empty());
}

}  // namespace
