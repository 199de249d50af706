// The service manager as the monitor and its installer use it: opening the manager and services
// with the access they ask for, creating, changing and deleting a service, starting and stopping
// the engine, and the error codes of each refusal.
#include <string>

#include "tests/contract/known_wine_differences.h"
#include "tests/contract/service_helpers.h"

namespace {

using contract::EngineProgramPath;
using contract::NameForThisTest;
using contract::OpenManager;
using contract::QueryConfig;
using contract::ServiceConfig;
using contract::StateOf;
using contract::TestService;
using contract::WaitForState;

TEST(ServiceManager, ManagerOpensWithEachAccessUsedAndClosesOnce) {
  // Each constant is wrapped in DWORD{} so that the list has a single element type; the macros
  // themselves may differ in type.
  for (const DWORD access : {DWORD{SC_MANAGER_ALL_ACCESS}, DWORD{SC_MANAGER_CONNECT}}) {
    SCOPED_TRACE(access);
    // A plain handle, because the test checks the result of closing it; a scoped handle would
    // close it a second time.
    const SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, access);
    ASSERT_NE(nullptr, manager) << GetLastError();
    EXPECT_TRUE(CloseServiceHandle(manager));
  }
}

TEST(ServiceManager, ClosingAHandleThatIsNotOpenFails) {
  const SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(nullptr, manager);
  ASSERT_TRUE(CloseServiceHandle(manager));
  SetLastError(contract::kLastErrorSentinel);
  // The handle value is used again right after its close, with no open in between that could be
  // given the same value. The manager must recognise it as no longer open.
  EXPECT_FALSE(CloseServiceHandle(manager));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST(ServiceManager, ServiceIsCreatedWithTheInstallersParameters) {
  const std::string name = NameForThisTest("Contract");
  const std::string image = contract::QuotedEngineProgramPath();
  const ScopedServiceHandle manager = OpenManager();
  ASSERT_TRUE(manager);
  // Created directly rather than through TestService, which uses another service type and makes up
  // its own display name. The null account means that the service runs as LocalSystem, which an
  // interactive service requires.
  ScopedServiceHandle service(CreateServiceA(
      manager.get(), name.c_str(), "Contract Launcher and Service Monitor", SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
      SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(service) << GetLastError();

  ServiceConfig config;
  ASSERT_TRUE(QueryConfig(service.get(), &config)) << GetLastError();
  // SERVICE_WIN32_OWN_PROCESS (0x10) and SERVICE_INTERACTIVE_PROCESS (0x100) together.
  EXPECT_EQ(0x110u, config.serviceType);
  EXPECT_EQ(static_cast<DWORD>(SERVICE_AUTO_START), config.startType);
  EXPECT_EQ(static_cast<DWORD>(SERVICE_ERROR_NORMAL), config.errorControl);
  // The path must come back exactly as passed.
  EXPECT_EQ(image, config.binaryPath);
  EXPECT_EQ("Contract Launcher and Service Monitor", config.displayName);
  // Automatic start takes effect when the system boots; creating the service does not run it.
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), StateOf(service.get()));
  // Nothing else deletes this service, so the test does it here. The entry goes once the scoped
  // handle closes too.
  EXPECT_TRUE(DeleteService(service.get()));
}

TEST(ServiceManager, ExistingServiceOpensWithEachAccessUsed) {
  TestService test(NameForThisTest("Contract"));
  ASSERT_NE(nullptr, test.get()) << test.Error();
  for (const DWORD access :
       {DWORD{SERVICE_ALL_ACCESS}, DWORD{SERVICE_QUERY_CONFIG}, DWORD{DELETE}}) {
    SCOPED_TRACE(access);
    // A new handle for each access right, closed at the end of each pass, while the one in `test`
    // stays open.
    const ScopedServiceHandle service(OpenServiceA(test.manager(), test.name().c_str(), access));
    EXPECT_TRUE(service) << GetLastError();
  }
  // Service names ignore letter case.
  std::string upper = test.name();
  // Changes the letters a to z only: 'c' (99) becomes 99 - 97 + 65 = 67, 'C'. Digits and other
  // characters stay as they are.
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  const ScopedServiceHandle byUpperName(
      OpenServiceA(test.manager(), upper.c_str(), SERVICE_QUERY_STATUS));
  EXPECT_TRUE(byUpperName);
}

TEST(ServiceManager, EachCallNeedsItsAccessRight) {
  TestService test(NameForThisTest("Contract"));
  ASSERT_NE(nullptr, test.get()) << test.Error();
  // Each row pairs an access right with a call that needs a different one. The lambdas capture
  // nothing, so they convert to plain function pointers.
  struct Row {
    const char* name;
    DWORD access;  // what the handle was opened with
    BOOL (*call)(SC_HANDLE);
  };
  const Row rows[] = {
      {"start with query-config access", SERVICE_QUERY_CONFIG,
       [](SC_HANDLE s) { return StartServiceA(s, 0, nullptr); }},
      {"delete with query-config access", SERVICE_QUERY_CONFIG,
       [](SC_HANDLE s) { return DeleteService(s); }},
      {"change with query-config access", SERVICE_QUERY_CONFIG,
       [](SC_HANDLE s) {
         // Asks for a change of the start type and leaves the rest alone; it needs
         // SERVICE_CHANGE_CONFIG, which the handle lacks.
         return ChangeServiceConfigA(s, SERVICE_NO_CHANGE, SERVICE_DEMAND_START, SERVICE_NO_CHANGE,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
       }},
      {"query the status with delete access", DELETE,
       [](SC_HANDLE s) {
         SERVICE_STATUS status;
         return QueryServiceStatus(s, &status);
       }},
      {"stop with delete access", DELETE,
       [](SC_HANDLE s) {
         SERVICE_STATUS status;
         // The service is not running, yet the expected code is "access denied" and not "not
         // active": the right is checked before the state.
         return ControlService(s, SERVICE_CONTROL_STOP, &status);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Opening must succeed with the row's right, so that the refusal below comes from the call and
    // not from a null handle.
    const ScopedServiceHandle service(
        OpenServiceA(test.manager(), test.name().c_str(), row.access));
    ASSERT_TRUE(service);
    SetLastError(contract::kLastErrorSentinel);
    // As every call is refused, the service is neither started nor deleted, and the next row finds
    // it unchanged.
    EXPECT_FALSE(row.call(service.get()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  }
}

TEST(ServiceManager, MissingServiceCannotBeOpened) {
  const ScopedServiceHandle manager = OpenManager();
  ASSERT_TRUE(manager);
  SetLastError(contract::kLastErrorSentinel);
  // A new manager handle with full access is used, so the failure is due to the missing name and
  // not to a lack of rights.
  const ScopedServiceHandle service(
      OpenServiceA(manager.get(), NameForThisTest("Missing").c_str(), SERVICE_ALL_ACCESS));
  EXPECT_FALSE(service);
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST), GetLastError());
}

/// The text with the letters a-z in upper case.
std::string UpperCase(std::string text) {
  // Works on the parameter, which is a copy, so the caller's string keeps its case.
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return text;
}

TEST(ServiceManager, TakenNameOrDisplayNameIsRefused) {
  // Holds two names for the whole test: its service name and that name followed by " display". The
  // rows collide with one or the other.
  TestService first(NameForThisTest("Contract"));
  ASSERT_NE(nullptr, first.get()) << first.Error();
  const std::string upper = UpperCase(first.name());
  const std::string otherName = NameForThisTest("Other");
  struct Row {
    const char* name;
    // These are strings, not pointers, because the rows build them at run time and have to keep
    // them alive.
    std::string serviceName;
    std::string displayName;
    DWORD error;
  };
  // The error tells which name is taken: a service name gives ERROR_SERVICE_EXISTS, a display name
  // gives ERROR_DUPLICATE_SERVICE_NAME. Each row collides in one of them only, and letter case
  // makes no difference in either.
  const Row rows[] = {
      {"the same name", first.name(), "Another display name", ERROR_SERVICE_EXISTS},
      {"the same name in other letter case", upper, "Another display name", ERROR_SERVICE_EXISTS},
      {"another name with the same display name", otherName, first.name() + " display",
       ERROR_DUPLICATE_SERVICE_NAME},
      {"another name with the display name in other letter case", otherName,
       UpperCase(first.name() + " display"), ERROR_DUPLICATE_SERVICE_NAME},
  };
  const std::string image = contract::QuotedEngineProgramPath();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetLastError(contract::kLastErrorSentinel);
    ScopedServiceHandle created(CreateServiceA(
        first.manager(), row.serviceName.c_str(), row.displayName.c_str(), SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image.c_str(),
        nullptr, nullptr, nullptr, nullptr, nullptr));
    // The error is compared first, before another statement can change it.
    EXPECT_EQ(row.error, GetLastError());
    EXPECT_FALSE(created);
    // If a creation succeeds against expectation, its service is removed so that it neither spoils
    // the following rows nor outlives the test.
    if (created) DeleteService(created.get());
  }
  // Uses the same service name as the refused rows, so it also shows that a refusal leaves no
  // entry behind under that name.
  ScopedServiceHandle own(CreateServiceA(
      first.manager(), otherName.c_str(), (otherName + " display").c_str(), SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr,
      nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(own) << "a display name of its own is accepted: " << GetLastError();
  if (own) DeleteService(own.get());
}

TEST(ServiceManager, DisplayNameThatIsAnotherServicesNameIsRefused) {
  TestService first(NameForThisTest("Contract"));
  ASSERT_NE(nullptr, first.get()) << first.Error();
  const std::string otherName = NameForThisTest("Other");
  const std::string image = contract::QuotedEngineProgramPath();
  // The service name is free here; it is the display name that equals the service name of `first`,
  // once as it stands and once in capitals. Service names and display names must not collide with
  // each other either.
  for (const std::string& displayName : {first.name(), UpperCase(first.name())}) {
    SCOPED_TRACE(displayName);
    SetLastError(contract::kLastErrorSentinel);
    ScopedServiceHandle created(
        CreateServiceA(first.manager(), otherName.c_str(), displayName.c_str(), SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                       image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    // Saved at once, because the checks that follow may make calls that change the last error.
    const DWORD error = GetLastError();
    KNOWN_WINE_DIFFERENCE(DisplayNameThatIsAServiceNameIsTaken,
                          EXPECT_EQ(static_cast<DWORD>(ERROR_DUPLICATE_SERVICE_NAME), error));
    KNOWN_WINE_DIFFERENCE(DisplayNameThatIsAServiceNameIsTaken, EXPECT_FALSE(created));
    // On a system that accepts the name, the service exists now and has to go before the second
    // pass creates it again.
    if (created) DeleteService(created.get());
  }
}

TEST(ServiceManager, StartTypeChangesAndNothingElse) {
  // Starts as automatic, and the loop sets demand first and automatic second, so each pass makes a
  // real change instead of writing the value already there.
  TestService test(NameForThisTest("Contract"), SERVICE_AUTO_START);
  ASSERT_NE(nullptr, test.get()) << test.Error();
  // The state before the first change; both passes are compared with it, so a field altered by
  // either of them shows.
  ServiceConfig before;
  ASSERT_TRUE(QueryConfig(test.get(), &before));
  for (const DWORD startType : {DWORD{SERVICE_DEMAND_START}, DWORD{SERVICE_AUTO_START}}) {
    SCOPED_TRACE(startType);
    const ScopedServiceHandle service(
        OpenServiceA(test.manager(), test.name().c_str(), SERVICE_ALL_ACCESS));
    // SERVICE_NO_CHANGE keeps a numeric setting and a null pointer keeps a text one, so the start
    // type is all that is passed to be changed.
    ASSERT_TRUE(ChangeServiceConfigA(service.get(), SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr));
    ServiceConfig after;
    // Read through the other handle, the one from the creation: the change belongs to the service
    // and not to the handle that made it.
    ASSERT_TRUE(QueryConfig(test.get(), &after));
    EXPECT_EQ(startType, after.startType);
    EXPECT_EQ(before.serviceType, after.serviceType);
    EXPECT_EQ(before.errorControl, after.errorControl);
    EXPECT_EQ(before.binaryPath, after.binaryPath);
    EXPECT_EQ(before.displayName, after.displayName);
  }
}

TEST(ServiceManager, ServiceMarkedForDeletionRefusesEverythingAndGoesWithItsLastHandle) {
  const std::string name = NameForThisTest("Contract");
  const ScopedServiceHandle manager = OpenManager();
  const std::string image = contract::QuotedEngineProgramPath();
  // This handle stays open across the deletion and keeps the service in the marked state that the
  // rows below examine.
  ScopedServiceHandle created(
      CreateServiceA(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                     image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(created) << GetLastError();
  // A second handle with the DELETE right alone, which is enough to delete.
  ScopedServiceHandle deleter(OpenServiceA(manager.get(), name.c_str(), DELETE));
  ASSERT_TRUE(deleter);
  // Deleting only marks the service. It stays in the manager's database while a handle to it is
  // open, and there are two.
  ASSERT_TRUE(DeleteService(deleter.get()));

  struct Row {
    const char* name;
    // All rows share one signature, and each lambda names just the parameters it uses.
    BOOL (*call)(SC_HANDLE manager, SC_HANDLE service, const char* name);
  };
  const Row rows[] = {
      {"delete again", [](SC_HANDLE, SC_HANDLE s, const char*) { return DeleteService(s); }},
      {"change the start type",
       [](SC_HANDLE, SC_HANDLE s, const char*) {
         return ChangeServiceConfigA(s, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
       }},
      {"create again",
       [](SC_HANDLE m, SC_HANDLE, const char* n) {
         // The name is still taken by the marked service, so the creation has to fail with the
         // code for the mark, not with ERROR_SERVICE_EXISTS.
         const SC_HANDLE again =
             CreateServiceA(m, n, n, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                            SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "C:\\elsewhere.exe",
                            nullptr, nullptr, nullptr, nullptr, nullptr);
         // Turns the handle into the BOOL that the table expects. Nothing is called on this path,
         // so the last error of CreateServiceA reaches the check.
         if (again == nullptr) return FALSE;
         // Closed so that an unexpected new service is not kept alive by a forgotten handle.
         CloseServiceHandle(again);
         return TRUE;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetLastError(contract::kLastErrorSentinel);
    EXPECT_FALSE(row.call(manager.get(), created.get(), name.c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE), GetLastError());
  }

  // Both handles must be closed before the wait, as either of them would keep the service. The
  // open manager handle does not.
  created.reset();
  deleter.reset();
  // Polled, because the entry may take a moment to go after the last handle is closed.
  const bool gone = contract::PollUntil([&] {
    // A probe that still finds the service opens another handle to it; the scope closes that one
    // at the end of each attempt, so the probing itself does not hold the service.
    const ScopedServiceHandle again(
        OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
    // The code is examined too, so that an open failing for another reason does not count as the
    // service being gone.
    return !again && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
  });
  EXPECT_TRUE(gone) << "the service goes once its last handle is closed";
}

TEST(ServiceManager, ServiceMarkedForDeletionDoesNotStart) {
  TestService test(NameForThisTest("Contract"));
  ASSERT_NE(nullptr, test.get()) << test.Error();
  // The handle in `test` remains open, so the service is marked but still there to be started.
  ASSERT_TRUE(DeleteService(test.get()));
  SetLastError(contract::kLastErrorSentinel);
  // The result and the error are both stored before the checks. Where the service does start, the
  // destructor of `test` waits for it and stops it.
  const BOOL started = StartServiceA(test.get(), 0, nullptr);
  const DWORD error = GetLastError();
  KNOWN_WINE_DIFFERENCE(ServiceMarkedForDeletionStarts, EXPECT_FALSE(started));
  KNOWN_WINE_DIFFERENCE(ServiceMarkedForDeletionStarts,
                        EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE), error));
}

TEST(ServiceManager, EngineStartsRunsAndStopsWithItsEvent) {
  TestService test(NameForThisTest("Contract"));
  ASSERT_NE(nullptr, test.get()) << test.Error();
  // The event is how the test recognises a running engine. If it existed already, its presence
  // later would prove nothing about this service.
  ASSERT_FALSE(contract::EventExists(contract::kEngineEvent)) << "another engine runs";
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), StateOf(test.get()));

  SERVICE_STATUS status{};
  SetLastError(contract::kLastErrorSentinel);
  // A service that has not been started has no process to receive the control, so the manager
  // itself refuses.
  EXPECT_FALSE(ControlService(test.get(), SERVICE_CONTROL_STOP, &status)) << "not started yet";
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE), GetLastError());

  ASSERT_TRUE(StartServiceA(test.get(), 0, nullptr)) << GetLastError();
  SetLastError(contract::kLastErrorSentinel);
  // Sent without waiting for the first start to finish: a service that is still starting counts as
  // running already.
  EXPECT_FALSE(StartServiceA(test.get(), 0, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING), GetLastError());
  // StartServiceA returns before the service is up, so its event and its accepted controls are
  // examined after this wait.
  ASSERT_TRUE(WaitForState(test.get(), SERVICE_RUNNING));
  EXPECT_TRUE(contract::EventExists(contract::kEngineEvent));
  ASSERT_TRUE(QueryServiceStatus(test.get(), &status));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS), status.dwServiceType);
  // Tests one bit, as the service may accept other controls besides.
  EXPECT_NE(0u, status.dwControlsAccepted & SERVICE_ACCEPT_STOP);

  ASSERT_TRUE(ControlService(test.get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
  // The status is the one at the moment the control was handled, and the service may have finished
  // by then or not. Both states are right.
  EXPECT_TRUE(status.dwCurrentState == SERVICE_STOP_PENDING ||
              status.dwCurrentState == SERVICE_STOPPED)
      << status.dwCurrentState;
  // The stop control does not wait for the end, so the event must not be looked for before this.
  ASSERT_TRUE(WaitForState(test.get(), SERVICE_STOPPED));
  EXPECT_FALSE(contract::EventExists(contract::kEngineEvent));
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_FALSE(ControlService(test.get(), SERVICE_CONTROL_STOP, &status)) << "stopped already";
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE), GetLastError());
}

TEST(ServiceManager, DisabledServiceDoesNotStart) {
  // Disabled from its creation, so no change of configuration is needed first.
  TestService test(NameForThisTest("Contract"), SERVICE_DISABLED);
  ASSERT_NE(nullptr, test.get()) << test.Error();
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_FALSE(StartServiceA(test.get(), 0, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_DISABLED), GetLastError());
  // A refused start must not leave the service in a pending state.
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), StateOf(test.get()));
}

// The service manager notices that a service's process has ended and reports it stopped.
TEST(ServiceManager, ServiceWhoseProcessEndsIsReportedStopped) {
  TestService test(NameForThisTest("Contract"));
  ASSERT_NE(nullptr, test.get()) << test.Error();
  ASSERT_TRUE(StartServiceA(test.get(), 0, nullptr)) << GetLastError();
  ASSERT_TRUE(WaitForState(test.get(), SERVICE_RUNNING));
  // The extended status is used because it holds the process id, which SERVICE_STATUS lacks.
  SERVICE_STATUS_PROCESS process{};
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceStatusEx(test.get(), SC_STATUS_PROCESS_INFO,
                                   reinterpret_cast<LPBYTE>(&process), sizeof process, &needed));
  // One right for TerminateProcess and one for the wait. The open handle also keeps the process id
  // from being given to another process.
  const ScopedKernelHandle handle(
      OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process.dwProcessId));
  ASSERT_TRUE(handle) << GetLastError();
  // Ends the process without a chance to report SERVICE_STOPPED, so the manager has to find out by
  // itself.
  ASSERT_TRUE(TerminateProcess(handle.get(), 9));
  // TerminateProcess returns before the process is gone. Waiting here separates the end of the
  // process from the time the manager takes to notice it.
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(handle.get(), 10000));

  // The manager gets up to 10 seconds to notice; if it does not, the message shows the state it
  // still reports.
  KNOWN_WINE_DIFFERENCE(
      EndedServiceStaysRunning,
      EXPECT_TRUE(WaitForState(test.get(), SERVICE_STOPPED, std::chrono::seconds(10)))
          << "last state " << StateOf(test.get()));
}

// A process that is not started by the service manager cannot connect to it, and a status report
// without a status handle is refused: the monitor writes both errors to the event log.
void WINAPI NeverRunServiceMain(DWORD, LPSTR*) {}

TEST(ServiceManager, ProcessNotStartedAsAServiceCannotConnectOrReport) {
  // The table entry takes a non-const pointer, so the name is a writable array and not a literal.
  static char name[] = "Contract";
  // The entry of two nulls marks the end of the table.
  const SERVICE_TABLE_ENTRYA table[] = {{name, NeverRunServiceMain}, {nullptr, nullptr}};
  SetLastError(contract::kLastErrorSentinel);
  // In a process started by the manager this call would connect and return only after its services
  // had stopped. Here it fails at once, and the service function is not called.
  EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT), GetLastError());

  // A well-formed report of a stopped service, so that the null handle is the one thing to refuse.
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_FALSE(SetServiceStatus(nullptr, &status));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

}  // namespace

namespace {

using ChangeConfig2 = BOOL(WINAPI*)(SC_HANDLE, DWORD, LPVOID);
using QueryConfig2 = BOOL(WINAPI*)(SC_HANDLE, DWORD, LPBYTE, DWORD, LPDWORD);

template <typename Function>
Function FindInAdvapi(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("advapi32.dll"), name)));
}

DWORD MajorVersion() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  return GetVersionExA(&info) ? info.dwMajorVersion : 0;
}

}  // namespace

TEST(ServiceManager, RecoveryIsFoundFromWindows2000OnAndKeptAsSet) {
  const auto change = FindInAdvapi<ChangeConfig2>("ChangeServiceConfig2A");
  const auto query = FindInAdvapi<QueryConfig2>("QueryServiceConfig2A");
  if (MajorVersion() < 5) {
    EXPECT_EQ(nullptr, change) << "Windows NT 4.0 has no recovery";
    return;
  }
  ASSERT_NE(nullptr, change);
  ASSERT_NE(nullptr, query);
  TestService test(NameForThisTest("Contract"));
  ASSERT_NE(nullptr, test.get()) << test.Error();

  SC_ACTION restarts[] = {
      {SC_ACTION_RESTART, 0}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 60000}};
  SERVICE_FAILURE_ACTIONSA actions{};
  actions.dwResetPeriod = 86400;
  actions.cActions = 3;
  actions.lpsaActions = restarts;
  EXPECT_TRUE(change(test.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &actions)) << GetLastError();

  std::vector<BYTE> buffer(1024);
  DWORD needed = 0;
  const BOOL read = query(test.get(), SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(),
                          static_cast<DWORD>(buffer.size()), &needed);
  const DWORD error = read ? 0 : GetLastError();
  KNOWN_WINE_DIFFERENCE(FailureActionsNotKept, EXPECT_TRUE(read) << "error " << error);
  if (read) {
    const auto* kept = reinterpret_cast<const SERVICE_FAILURE_ACTIONSA*>(buffer.data());
    EXPECT_EQ(86400u, kept->dwResetPeriod);
    ASSERT_EQ(3u, kept->cActions);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(restarts[i].Type, kept->lpsaActions[i].Type);
      EXPECT_EQ(restarts[i].Delay, kept->lpsaActions[i].Delay);
    }
  }

  // From Windows Vista on, a stop with an error exit code may count as a failure; before, the
  // level is unknown.
  const DWORD kFlagLevel = 4;
  struct {
    BOOL onNonCrashFailures;
  } flag = {TRUE};
  const BOOL flagSet = change(test.get(), kFlagLevel, &flag);
  const DWORD flagError = flagSet ? 0 : GetLastError();
  if (MajorVersion() >= 6) {
    KNOWN_WINE_DIFFERENCE(FailureActionsFlagRefused, EXPECT_TRUE(flagSet) << "error " << flagError);
  } else {
    EXPECT_FALSE(flagSet);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_LEVEL), GetLastError());
  }
}
