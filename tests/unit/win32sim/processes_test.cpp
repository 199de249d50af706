// The simulated processes' controls: the virtual clock behind the tick count, the forms of the
// system's texts that are modelled, the program's module and platform, the processes of
// service programs as the program can open, end and wait for them, and handle values that never
// repeat on either side of the machine.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/unit/win32sim/fresh_machine.h"
#include "win32/handles.h"

namespace {

using sim_test::FreshMachineTest;

class ProcessesTest : public FreshMachineTest {};

/// A program that runs until its process ends.
class IdleProgram : public sim::ServiceProgram {
 public:
  std::optional<sim::ServiceProcess> process;
  DWORD Start(const sim::ServiceProcess& started) override {
    process = started;
    started.ReportStatus(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
    return 0;
  }
  void Control(const sim::ServiceProcess&, DWORD) override {}
};

TEST_F(ProcessesTest, TickCountIsTheVirtualClock) {
  EXPECT_EQ(0u, GetTickCount());
  ASSERT_TRUE(sim::AdvanceTime(12345));
  EXPECT_EQ(12345u, GetTickCount());
}

TEST_F(ProcessesTest, SystemTextsOnlyInTheModelledFormAndLanguage) {
  // The texts themselves, their room and an unknown code are checked as Win32 promises them by the
  // contract tests; the simulated machine refuses what it does not model.
  constexpr DWORD kForm = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  struct Row {
    const char* name;
    DWORD flags;
    DWORD language;
    DWORD error;
  };
  const Row rows[] = {
      {"another language", kForm, 0x409, ERROR_RESOURCE_LANG_NOT_FOUND},
      {"inserts not ignored", FORMAT_MESSAGE_FROM_SYSTEM, 0, ERROR_INVALID_PARAMETER},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char buffer[256];
    std::memset(buffer, 'x', sizeof buffer);
    SetLastError(0);
    EXPECT_EQ(0u, FormatMessageA(row.flags, nullptr, ERROR_ACCESS_DENIED, row.language, buffer,
                                 sizeof buffer, nullptr));
    EXPECT_EQ(row.error, GetLastError());
  }
}

TEST_F(ProcessesTest, ModuleFileNameIsSetAndItsDirectoryExists) {
  sim::Reset();
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  EXPECT_STREQ("C:\\Program\\Program.exe", path) << "a fresh machine's program";
  sim::SetModuleFileName("C:\\Fax\\Bin\\Orvel.exe");
  EXPECT_EQ(20u, GetModuleFileNameA(nullptr, path, sizeof path));
  EXPECT_STREQ("C:\\Fax\\Bin\\Orvel.exe", path);
  EXPECT_TRUE(std::filesystem::is_directory(sim::HostPath("C:\\Fax\\Bin")));
  EXPECT_EQ(sim::ProgramInstance(), GetModuleHandleA("orvel.exe"));
  EXPECT_EQ(sim::ProgramInstance(), GetModuleHandleA(nullptr));
}

TEST_F(ProcessesTest, VersionReportsThePlatformFamilySet) {
  for (const DWORD platform : {DWORD{VER_PLATFORM_WIN32_WINDOWS}, DWORD{VER_PLATFORM_WIN32_NT}}) {
    SCOPED_TRACE(platform);
    sim::SetPlatformId(platform);
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(platform, info.dwPlatformId);
  }
}

TEST_F(ProcessesTest, VersionAndSessionAreThoseSetAndReadBackAsAProgramLooksThemUp) {
  using SessionOfProcess = BOOL(WINAPI*)(DWORD, DWORD*);
  const auto sessionOf = reinterpret_cast<SessionOfProcess>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("KERNEL32.DLL"), "ProcessIdToSessionId")));
  ASSERT_NE(nullptr, sessionOf);
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  DWORD session = 99;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ((std::vector<DWORD>{4, 0, 1381}),
            (std::vector<DWORD>{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber}))
      << "a fresh boot is Windows NT 4.0";
  ASSERT_TRUE(sessionOf(GetCurrentProcessId(), &session));
  EXPECT_EQ(0u, session);

  sim::SetVersion(6, 1, 7601);
  sim::SetSessionId(2);
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ((std::vector<DWORD>{6, 1, 7601, VER_PLATFORM_WIN32_NT}),
            (std::vector<DWORD>{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber,
                                info.dwPlatformId}));
  ASSERT_TRUE(sessionOf(GetCurrentProcessId(), &session));
  EXPECT_EQ(2u, session);

  SetLastError(0);
  EXPECT_FALSE(ProcessIdToSessionId(0x7FFFFFF0, &session)) << "no such process";
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  SetLastError(0);
  EXPECT_EQ(nullptr, GetProcAddress(GetModuleHandleA("kernel32"), "NoSuchFunction"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());
}

TEST_F(ProcessesTest, ExtendedServiceHandlerIsFoundFromWindows2000On) {
  struct Row {
    DWORD major, minor, build;
    bool found;
  };
  const Row rows[] = {
      {4, 0, 1381, false}, {5, 0, 2195, true}, {5, 1, 2600, true}, {6, 0, 6000, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.major) + "." + std::to_string(row.minor));
    sim::SetVersion(row.major, row.minor, row.build);
    SetLastError(0);
    const FARPROC found =
        GetProcAddress(GetModuleHandleA("advapi32.dll"), "RegisterServiceCtrlHandlerExA");
    EXPECT_EQ(row.found, found != nullptr);
    if (!row.found) {
      EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());
    }
  }
}

TEST_F(ProcessesTest, ServiceProcessCanBeOpenedEndedAndWaitedFor) {
  auto program = std::make_shared<IdleProgram>();
  sim::InstallServiceProgram("C:\\Programs\\Idle.exe", program);
  sim::RegisterService("Idle", SERVICE_DEMAND_START, "C:\\Programs\\Idle.exe");
  ASSERT_EQ(0u, sim::StartServiceFromOutside("Idle"));
  const DWORD id = program->process->ProcessId();

  HANDLE waiter = OpenProcess(SYNCHRONIZE, FALSE, id);
  HANDLE killer = OpenProcess(PROCESS_TERMINATE, FALSE, id);
  ASSERT_NE(nullptr, waiter);
  ASSERT_NE(nullptr, killer);
  EXPECT_EQ(2, sim::OpenHandles().kernel);
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(waiter, 0));
  SetLastError(0);
  EXPECT_FALSE(TerminateProcess(waiter, 1)) << "opened without PROCESS_TERMINATE";
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  EXPECT_TRUE(TerminateProcess(killer, 1));
  EXPECT_FALSE(program->process->Running());
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(waiter, 0));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), sim::Service("Idle")->currentState);
  EXPECT_FALSE(TerminateProcess(killer, 1)) << "it has ended";
  EXPECT_TRUE(CloseHandle(waiter));
  EXPECT_TRUE(CloseHandle(killer));

  SetLastError(0);
  EXPECT_EQ(nullptr, OpenProcess(SYNCHRONIZE, FALSE, 12345));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

// The bound of a wait for the program's work, from given instants and counts of steps: it runs
// out after a stretch of its stall without a step, or at its cap however the steps go on.
TEST(ProgressBoundTest, RunsOutAfterAStretchWithoutAStepOrAtItsCap) {
  using std::chrono::milliseconds;
  struct Look {
    int at;               // ms since the start
    std::uint64_t steps;  // the count of steps then
    long long left;       // ms left, as the bound answers
  };
  struct Row {
    const char* name;
    int stall;
    int cap;
    std::vector<Look> looks;
    bool stalled;  // why it ran out at the last look
  };
  const std::vector<Row> rows = {
      {"no step: out after one stretch", 100, 3000, {{0, 7, 100}, {60, 7, 40}, {100, 7, 0}}, true},
      {"steps within each stretch: on past the first",
       100,
       3000,
       {{90, 8, 100}, {180, 8, 10}, {185, 9, 100}, {250, 9, 35}, {300, 9, -15}},
       true},
      {"steps on and on: out at the cap",
       100,
       300,
       {{90, 8, 100}, {180, 9, 100}, {270, 10, 30}, {300, 11, 0}},
       false},
      {"a stall of 0: out at the first look", 0, 0, {{0, 7, 0}}, true},
  };
  const auto start = sim::ProgressBound::Clock::time_point{} + std::chrono::hours(1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::ProgressBound bound(milliseconds(row.stall), milliseconds(row.cap), start, 7);
    for (const Look& look : row.looks) {
      EXPECT_EQ(look.left, bound.LeftAt(start + milliseconds(look.at), look.steps).count())
          << "at " << look.at << " ms";
    }
    EXPECT_EQ(row.stalled, bound.Stalled());
  }
}

TEST_F(ProcessesTest, StepsAreMessagesTakenAndWaitsThatEndedWithWhatTheyWaitedFor) {
  const ScopedKernelHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  const std::uint64_t before = sim::ProgramSteps();
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(event.get(), 0));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(event.get(), 1));
  EXPECT_EQ(before, sim::ProgramSteps()) << "a look and a time-out are no steps";
  SetEvent(event.get());
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(event.get(), 0));
  EXPECT_EQ(before, sim::ProgramSteps()) << "a look that finds the event set is no step either";
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(event.get(), INFINITE));
  EXPECT_EQ(before + 1, sim::ProgramSteps());
  PostMessageA(nullptr, WM_USER, 0, 0);
  PostQuitMessage(0);
  MSG msg{};
  EXPECT_EQ(TRUE, GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(FALSE, GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(before + 3, sim::ProgramSteps()) << "a message and the quit message taken";
}

TEST_F(ProcessesTest, HandleValuesNeverRepeatOnEitherSide) {
  std::set<const void*> seen;
  for (int i = 0; i < 3; ++i) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    HWND dialog = sim_test::MakeDialog();
    HICON icon = static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr),
                                               MAKEINTRESOURCEA(sim_test::kTrayIcon), IMAGE_ICON, 0,
                                               0, LR_DEFAULTCOLOR));
    for (const void* handle : {static_cast<const void*>(event), static_cast<const void*>(manager),
                               static_cast<const void*>(dialog), static_cast<const void*>(icon)}) {
      ASSERT_NE(nullptr, handle);
      EXPECT_TRUE(seen.insert(handle).second) << "a handle value came back";
    }
    CloseHandle(event);
    CloseServiceHandle(manager);
    DestroyWindow(dialog);
    DestroyIcon(icon);
    sim_test::FreshMachine();
  }
}

}  // namespace
