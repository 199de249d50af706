// The process as the monitor's entry reads it: the last error of each thread and the system's
// texts of error codes, the module's file name cut to a buffer, the module handle, the platform
// version and the case-blind comparison of the first argument.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "tests/contract/contract.h"
#include "tests/contract/known_wine_differences.h"
#include "win32/threads.h"

namespace {

/// Bounded spin until `flag` is set; answers whether it was.
bool WaitFor(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!flag) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(Processes, LastErrorBelongsToEachThread) {
  // Both threads set their error while the other one lives; nothing else runs in between that
  // could set an error of its own.
  std::atomic<bool> otherSet{false};
  std::atomic<bool> mainSet{false};
  std::atomic<bool> otherRead{false};
  DWORD seenByOther = 0;
  platform::Thread other([&] {
    SetLastError(99);
    otherSet = true;
    if (WaitFor(mainSet)) seenByOther = GetLastError();
    otherRead = true;
  });
  ASSERT_TRUE(WaitFor(otherSet));
  SetLastError(1234);
  mainSet = true;
  const bool read = WaitFor(otherRead);
  const DWORD seenByMain = GetLastError();
  other.join();
  ASSERT_TRUE(read);
  EXPECT_EQ(99u, seenByOther);
  EXPECT_EQ(1234u, seenByMain);
}

/// The form in which the monitor asks for the system's text of an error code.
constexpr DWORD kSystemTextForm = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

TEST(Processes, SystemTextsOfErrorCodesAreTheDocumentedOnes) {
  struct Row {
    DWORD code;
    const char* text;
  };
  const Row rows[] = {
      {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
      {ERROR_SERVICE_DOES_NOT_EXIST,
       "The specified service does not exist as an installed service.\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    char buffer[256];
    std::memset(buffer, 'x', sizeof buffer);
    const DWORD length =
        FormatMessageA(kSystemTextForm, nullptr, row.code, 0, buffer, sizeof buffer, nullptr);
    KNOWN_WINE_DIFFERENCE(SystemTextsOfItsOwn, EXPECT_EQ(std::strlen(row.text), length));
    KNOWN_WINE_DIFFERENCE(SystemTextsOfItsOwn, EXPECT_STREQ(row.text, buffer));
  }
}

TEST(Processes, SystemTextEndsWithALineEndAndNeedsRoomForItsTerminator) {
  // What the monitor relies on, whatever the words: a text of the answered length that ends with
  // CR LF, stored when the buffer holds it with its terminator, refused when it is one byte short.
  for (const DWORD code : {DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_SERVICE_DOES_NOT_EXIST}}) {
    SCOPED_TRACE(code);
    char roomy[256] = {};
    const DWORD length =
        FormatMessageA(kSystemTextForm, nullptr, code, 0, roomy, sizeof roomy, nullptr);
    ASSERT_GT(length, 2u) << GetLastError();
    ASSERT_LT(length, sizeof roomy);
    EXPECT_EQ(length, std::strlen(roomy));
    EXPECT_EQ("\r\n", std::string(roomy + length - 2));

    char exact[256];
    std::memset(exact, 'x', sizeof exact);
    EXPECT_EQ(length,
              FormatMessageA(kSystemTextForm, nullptr, code, 0, exact, length + 1, nullptr));
    EXPECT_STREQ(roomy, exact);

    char shortBuffer[256];
    SetLastError(contract::kLastErrorSentinel);
    EXPECT_EQ(0u, FormatMessageA(kSystemTextForm, nullptr, code, 0, shortBuffer, length, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  }
}

TEST(Processes, CodeWithoutASystemTextIsNotFound) {
  char buffer[256];
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_EQ(0u,
            FormatMessageA(kSystemTextForm, nullptr, 123456, 0, buffer, sizeof buffer, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND), GetLastError());
}

/// The program's full path as GetModuleFileNameA reports it into a roomy buffer.
std::string ProgramPath() {
  char full[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, full, sizeof full);
  return std::string(full, length < sizeof full ? length : 0);
}

TEST(Processes, ModuleFileNameIsTheProgramsFullPath) {
  const std::string path = ProgramPath();
  ASSERT_GT(path.size(), 3u);
  EXPECT_EQ(':', path[1]);
  EXPECT_EQ('\\', path[2]);
  EXPECT_EQ("\\contract_tests.exe", path.substr(path.find_last_of('\\')));
  const DWORD length = static_cast<DWORD>(path.size());
  for (const DWORD size : {length + 10, length + 1}) {
    SCOPED_TRACE(size);
    char buffer[MAX_PATH + 20];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(length, GetModuleFileNameA(nullptr, buffer, size));
    EXPECT_EQ(path, std::string(buffer));
    EXPECT_EQ('#', buffer[length + 1]);
  }
}

TEST(Processes, ModuleFileNameCutToTheBufferEndsWithATerminator) {
  const std::string path = ProgramPath();
  ASSERT_GT(path.size(), 5u);
  const DWORD length = static_cast<DWORD>(path.size());
  for (const DWORD size : {length, DWORD{5}}) {
    SCOPED_TRACE(size);
    char buffer[MAX_PATH + 20];
    std::memset(buffer, '#', sizeof buffer);
    SetLastError(contract::kLastErrorSentinel);
    const DWORD written = GetModuleFileNameA(nullptr, buffer, size);
    const DWORD error = GetLastError();  // before any other call can change it
    EXPECT_EQ(size, written);
    KNOWN_WINE_DIFFERENCE(
        CutModuleFileNameWithoutTerminator,
        EXPECT_EQ(path.substr(0, size - 1), std::string(buffer, strnlen(buffer, size))));
    EXPECT_EQ('#', buffer[size]) << "wrote beyond the buffer";
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), error);
  }
}

TEST(Processes, ModuleHandleIsTheProgramsOwnByNullOrByFileName) {
  const HMODULE program = GetModuleHandleA(nullptr);
  ASSERT_NE(nullptr, program);
  EXPECT_EQ(program, GetModuleHandleA("contract_tests.exe"));
  EXPECT_EQ(program, GetModuleHandleA("CONTRACT_TESTS.EXE")) << "module names ignore letter case";
  struct Row {
    const char* name;
    const char* module;
  };
  const Row missing[] = {
      {"another module", "no_such_module.dll"},
      {"a name without extension means a .dll", "contract_tests"},
  };
  for (const Row& row : missing) {
    SCOPED_TRACE(row.name);
    SetLastError(contract::kLastErrorSentinel);
    EXPECT_EQ(nullptr, GetModuleHandleA(row.module));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
  }
}

TEST(Processes, VersionNamesTheWindowsNtFamily) {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(static_cast<DWORD>(VER_PLATFORM_WIN32_NT), info.dwPlatformId);

  OSVERSIONINFOA wrongSize{};
  wrongSize.dwOSVersionInfoSize = 20;
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_FALSE(GetVersionExA(&wrongSize));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
}

TEST(Processes, FirstArgumentComparesEqualOnlyIgnoringLetterCase) {
  struct Row {
    const char* first;
    const char* second;
    bool equal;
  };
  const Row rows[] = {
      {"-u", "-u", true},     {"-U", "-u", true},          {"/u", "-u", false},
      {"u", "-u", false},     {"-uninstall", "-u", false}, {"", "-u", false},
      {nullptr, "-u", false}, {nullptr, nullptr, true},    {"CastWick", "cASTwICK", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.first != nullptr ? row.first : "(null)") + " vs " +
                 (row.second != nullptr ? row.second : "(null)"));
    EXPECT_EQ(row.equal, lstrcmpiA(row.first, row.second) == 0);
  }
}

/// ProcessIdToSessionId as a program that also runs on Windows NT 4.0 finds it: looked up in
/// kernel32.dll, never imported.
using SessionOfProcess = BOOL(WINAPI*)(DWORD, DWORD*);
SessionOfProcess LookUpSessionOfProcess() {
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<SessionOfProcess>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel, "ProcessIdToSessionId")));
}

TEST(Processes, SessionOfTheOwnProcessIsFoundThroughTheLookedUpCall) {
  const SessionOfProcess sessionOf = LookUpSessionOfProcess();
  ASSERT_NE(nullptr, sessionOf);
  const DWORD self = GetCurrentProcessId();
  EXPECT_NE(0u, self);
  EXPECT_EQ(self, GetCurrentProcessId());
  DWORD first = 0xFFFFFFFF;
  DWORD second = 0xFFFFFFFE;
  ASSERT_TRUE(sessionOf(self, &first));
  ASSERT_TRUE(sessionOf(self, &second));
  EXPECT_EQ(first, second);
  EXPECT_NE(0xFFFFFFFFu, first) << "the session was written";

  DWORD session = 0;
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_FALSE(sessionOf(0x7FFFFFF0, &session)) << "no process has this id";
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

// The access list of a pipe made from its text, as a program that also runs on Windows NT 4.0
// (which lacks the call) finds it: looked up in advapi32.dll, never imported.
TEST(Processes, SecurityDescriptorFromTextIsFoundInAdvapi32) {
  using StringToDescriptor = BOOL(WINAPI*)(LPCSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
  const HMODULE advapi = GetModuleHandleA("advapi32.dll");
  ASSERT_NE(nullptr, advapi);
  EXPECT_EQ(advapi, GetModuleHandleA("ADVAPI32"));
  const auto toDescriptor = reinterpret_cast<StringToDescriptor>(reinterpret_cast<void (*)()>(
      GetProcAddress(advapi, "ConvertStringSecurityDescriptorToSecurityDescriptorA")));
  ASSERT_NE(nullptr, toDescriptor);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(toDescriptor("D:P(A;;GA;;;SY)(A;;FR;;;IU)", 1, &descriptor, nullptr));
  EXPECT_NE(nullptr, descriptor);
  EXPECT_EQ(nullptr, LocalFree(descriptor));

  SetLastError(contract::kLastErrorSentinel);
  EXPECT_EQ(nullptr, GetProcAddress(advapi, "ProcessIdToSessionId")) << "a call of kernel32.dll";
  EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());
}

TEST(Processes, FunctionThatAModuleDoesNotExportIsNotFound) {
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_EQ(nullptr, GetProcAddress(GetModuleHandleA("kernel32.dll"), "NoSuchFunctionAnywhere"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());
}

}  // namespace
