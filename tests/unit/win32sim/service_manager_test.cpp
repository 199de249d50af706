// The simulated service manager's controls: registrations and what the tests read of them, the
// counts of requests, a user without administrator rights, and programs installed to run as
// services in processes of their own.
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/win32sim/fresh_machine.h"

namespace {

using sim_test::FreshMachineTest;

constexpr char kImage[] = "C:\\Programs\\Recorder.exe";

/// A service program that records what the service manager asked of it and answers as told.
class RecordingProgram : public sim::ServiceProgram {
 public:
  DWORD startError = 0;                  // non-zero: the start fails with it
  DWORD accepted = SERVICE_ACCEPT_STOP;  // the controls it accepts once running
  bool stopsAtOnce = true;               // a stop ends it; otherwise it stays stop-pending
  DWORD stateWhileStarting = 0;
  std::vector<DWORD> controls;
  std::optional<sim::ServiceProcess> process;

  DWORD Start(const sim::ServiceProcess& started) override {
    stateWhileStarting = sim::Service(started.ServiceName())->currentState;
    process = started;
    if (startError != 0) return startError;
    started.HoldEvent("Recorder running");
    started.ReportStatus(SERVICE_RUNNING, accepted);
    return 0;
  }
  void Control(const sim::ServiceProcess& running, DWORD control) override {
    controls.push_back(control);
    if (control != SERVICE_CONTROL_STOP) return;
    running.ReportStatus(SERVICE_STOP_PENDING, 0);
    if (!stopsAtOnce) return;
    running.ReportStatus(SERVICE_STOPPED, 0);
    running.Exit(0);
  }
};

class ServiceManagerTest : public FreshMachineTest {
 protected:
  void SetUp() override {
    FreshMachineTest::SetUp();
    sim::InstallServiceProgram(kImage, program_);
    sim::RegisterService("Recorder", SERVICE_DEMAND_START, kImage);
    manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    service_ = OpenServiceA(manager_, "Recorder", SERVICE_ALL_ACCESS);
  }
  void TearDown() override {
    CloseServiceHandle(service_);
    CloseServiceHandle(manager_);
    EXPECT_EQ(0, sim::OpenHandles().service) << "a test left a service handle open";
    FreshMachineTest::TearDown();
  }

  DWORD ProcessId() {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                         sizeof status, &needed);
    return status.dwProcessId;
  }

  std::shared_ptr<RecordingProgram> program_ = std::make_shared<RecordingProgram>();
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

TEST_F(ServiceManagerTest, RegisteredAndCreatedServicesAreReadBack) {
  const std::optional<sim::ServiceRecord> registered = sim::Service("recorder");
  ASSERT_TRUE(registered.has_value());
  EXPECT_EQ("Recorder", registered->name);
  EXPECT_EQ(kImage, registered->imagePath);
  EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS), registered->serviceType);
  EXPECT_EQ(static_cast<DWORD>(SERVICE_DEMAND_START), registered->startType);
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), registered->currentState);

  SC_HANDLE created =
      CreateServiceA(manager_, "Orvel", "Castwick Launcher and Service Monitor", SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
                     SERVICE_ERROR_NORMAL, "\"C:\\Castwick\\Orvel.exe\"", nullptr, nullptr, nullptr,
                     nullptr, nullptr);
  ASSERT_NE(nullptr, created);
  ASSERT_TRUE(DeleteService(created));
  const std::optional<sim::ServiceRecord> record = sim::Service("ORVEL");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ("Castwick Launcher and Service Monitor", record->displayName);
  EXPECT_EQ("\"C:\\Castwick\\Orvel.exe\"", record->imagePath);
  EXPECT_EQ(0x110u, record->serviceType);
  EXPECT_EQ(1u, record->errorControl);
  EXPECT_TRUE(record->deleted);
  CloseServiceHandle(created);
  EXPECT_FALSE(sim::Service("Orvel").has_value()) << "gone with its last handle";
}

TEST_F(ServiceManagerTest, StartAndStopRequestsAreCountedAcceptedOrNot) {
  SERVICE_STATUS status{};
  EXPECT_FALSE(ControlService(service_, SERVICE_CONTROL_STOP, &status));  // not active
  EXPECT_TRUE(StartServiceA(service_, 0, nullptr));
  EXPECT_FALSE(StartServiceA(service_, 0, nullptr));  // already running
  EXPECT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
  EXPECT_FALSE(ControlService(service_, SERVICE_CONTROL_INTERROGATE, &status));  // stopped
  EXPECT_EQ(0u, sim::StartServiceFromOutside("Recorder")) << "not counted as a request";
  EXPECT_EQ(2, sim::StartRequests("Recorder"));
  EXPECT_EQ(2, sim::StopRequests("Recorder"));
  EXPECT_EQ(0, sim::StartRequests("NoSuchService"));
}

TEST_F(ServiceManagerTest, EveryServiceManagerCallIsCounted) {
  const int before = sim::ServiceManagerCalls();
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceA(manager, "Recorder", SERVICE_QUERY_STATUS);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  EXPECT_EQ(before + 4, sim::ServiceManagerCalls());
  sim::Reset();
  EXPECT_EQ(0, sim::ServiceManagerCalls());
  manager_ = service_ = nullptr;
}

TEST_F(ServiceManagerTest, UserWithoutAdministratorRightsGetsReadAccessOnly) {
  sim::SetScmAccessGranted(false);
  SetLastError(0);
  EXPECT_EQ(nullptr, OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(nullptr, manager);
  SC_HANDLE query = OpenServiceA(manager, "Recorder", SERVICE_QUERY_CONFIG);
  EXPECT_NE(nullptr, query);
  EXPECT_EQ(nullptr, OpenServiceA(manager, "Recorder", SERVICE_ALL_ACCESS));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  CloseServiceHandle(query);
  CloseServiceHandle(manager);
}

TEST_F(ServiceManagerTest, CallerWhoseTokenIsNotInAdministratorsGetsTheUsersRights) {
  struct Row {
    const char* name;
    bool administrator;
    DWORD managerAccess;
    DWORD serviceAccess;
    bool granted;
  } rows[] = {
      {"administrator, full manager", true, SC_MANAGER_ALL_ACCESS, SERVICE_QUERY_CONFIG, true},
      {"administrator, start", true, SC_MANAGER_CONNECT, SERVICE_START, true},
      {"user, connect and query", false, SC_MANAGER_CONNECT,
       SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE, true},
      {"user, start", false, SC_MANAGER_CONNECT, SERVICE_START, false},
      {"user, stop", false, SC_MANAGER_CONNECT, SERVICE_STOP, false},
      {"user, change", false, SC_MANAGER_CONNECT, SERVICE_CHANGE_CONFIG, false},
      {"user, delete", false, SC_MANAGER_CONNECT, DELETE, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const sim::ActAs user(sim::InteractiveUser("alice", 0x300, 1, row.administrator));
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, row.managerAccess);
    ASSERT_NE(nullptr, manager);
    SC_HANDLE creator =
        OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
    EXPECT_EQ(row.administrator, creator != nullptr) << "only an administrator may create services";
    if (creator != nullptr) CloseServiceHandle(creator);
    SetLastError(0);
    SC_HANDLE service = OpenServiceA(manager, "Recorder", row.serviceAccess);
    EXPECT_EQ(row.granted, service != nullptr);
    if (!row.granted) {
      EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    }
    if (service != nullptr) CloseServiceHandle(service);
    CloseServiceHandle(manager);
  }
}

TEST_F(ServiceManagerTest, ProgramRunsInAProcessOfItsOwnUntilItEnds) {
  ASSERT_TRUE(StartServiceA(service_, 0, nullptr));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_START_PENDING), program_->stateWhileStarting);
  ASSERT_TRUE(program_->process.has_value());
  EXPECT_TRUE(program_->process->Running());
  EXPECT_EQ(program_->process->ProcessId(), ProcessId());
  EXPECT_NE(0u, ProcessId());
  EXPECT_EQ("Recorder", program_->process->ServiceName());
  EXPECT_TRUE(sim::EventExists("Recorder running"));
  EXPECT_EQ(0, sim::OpenHandles().kernel) << "the program's handles are its process's, not ours";

  program_->process->Exit(3);
  EXPECT_FALSE(program_->process->Running());
  EXPECT_FALSE(sim::EventExists("Recorder running")) << "its handles went with it";
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service_, &status));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), status.dwCurrentState);
  EXPECT_EQ(static_cast<DWORD>(ERROR_PROCESS_ABORTED), status.dwWin32ExitCode);
  EXPECT_EQ(0u, ProcessId());

  program_->process->ReportStatus(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), sim::Service("Recorder")->currentState)
      << "an ended process reports nothing";
}

TEST_F(ServiceManagerTest, HiddenProcessIdsAreShownAgainAfterAReset) {
  sim::SetServiceProcessIdsHidden(true);
  ASSERT_TRUE(StartServiceA(service_, 0, nullptr));
  EXPECT_EQ(0u, ProcessId()) << "hidden";
  program_->process->Exit(0);

  // A machine booted afresh has every knob off: the next test sees the ids again.
  CloseServiceHandle(service_);
  CloseServiceHandle(manager_);
  SetUp();
  ASSERT_TRUE(StartServiceA(service_, 0, nullptr));
  EXPECT_EQ(program_->process->ProcessId(), ProcessId());
  EXPECT_NE(0u, ProcessId());
  program_->process->Exit(0);
}

TEST_F(ServiceManagerTest, ProgramThatCannotStartFailsTheStartAndEnds) {
  program_->startError = ERROR_SERVICE_REQUEST_TIMEOUT;
  SetLastError(0);
  EXPECT_FALSE(StartServiceA(service_, 0, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT), GetLastError());
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), sim::Service("Recorder")->currentState);
  ASSERT_TRUE(program_->process.has_value());
  EXPECT_FALSE(program_->process->Running());
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT),
            sim::StartServiceFromOutside("Recorder"));
}

TEST_F(ServiceManagerTest, ServiceWithoutAnInstalledProgramDoesNotStart) {
  sim::RegisterService("Nowhere", SERVICE_DEMAND_START, "C:\\Programs\\Missing.exe");
  SC_HANDLE service = OpenServiceA(manager_, "Nowhere", SERVICE_START);
  SetLastError(0);
  EXPECT_FALSE(StartServiceA(service, 0, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  CloseServiceHandle(service);
}

TEST_F(ServiceManagerTest, ProgramIsFoundWhateverTheQuotesAndLetterCaseOfTheImagePath) {
  sim::RegisterService("Quoted", SERVICE_DEMAND_START, "\"c:\\PROGRAMS\\recorder.EXE\"");
  EXPECT_EQ(0u, sim::StartServiceFromOutside("Quoted"));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), sim::Service("Quoted")->currentState);
}

TEST_F(ServiceManagerTest, ControlsReachTheProgramOnlyWhenTheServiceTakesThem) {
  struct Row {
    const char* name;
    DWORD accepted;
    bool stopsAtOnce;
    DWORD control;
    DWORD error;  // 0: delivered
  };
  const Row rows[] = {
      {"interrogation always", 0, true, SERVICE_CONTROL_INTERROGATE, 0},
      {"a stop it accepts", SERVICE_ACCEPT_STOP, true, SERVICE_CONTROL_STOP, 0},
      {"a stop it does not accept", 0, true, SERVICE_CONTROL_STOP, ERROR_INVALID_SERVICE_CONTROL},
      {"a pause it does not accept", SERVICE_ACCEPT_STOP, true, SERVICE_CONTROL_PAUSE,
       ERROR_INVALID_SERVICE_CONTROL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    program_->accepted = row.accepted;
    program_->stopsAtOnce = row.stopsAtOnce;
    program_->controls.clear();
    ASSERT_EQ(0u, sim::StartServiceFromOutside("Recorder"));
    SERVICE_STATUS status{};
    SetLastError(0);
    EXPECT_EQ(row.error == 0, ControlService(service_, row.control, &status) != FALSE);
    EXPECT_EQ(row.error, GetLastError());
    EXPECT_EQ(row.error == 0 ? std::vector<DWORD>{row.control} : std::vector<DWORD>{},
              program_->controls);
    if (program_->process->Running()) program_->process->Exit(0);
  }
}

TEST_F(ServiceManagerTest, NoControlReachesAServiceThatIsStopping) {
  program_->stopsAtOnce = false;
  ASSERT_TRUE(StartServiceA(service_, 0, nullptr));
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOP_PENDING), status.dwCurrentState);
  for (const DWORD control : {DWORD{SERVICE_CONTROL_STOP}, DWORD{SERVICE_CONTROL_INTERROGATE}}) {
    SCOPED_TRACE(control);
    SetLastError(0);
    EXPECT_FALSE(ControlService(service_, control, &status));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_CANNOT_ACCEPT_CTRL), GetLastError());
  }
  EXPECT_EQ(std::vector<DWORD>{SERVICE_CONTROL_STOP}, program_->controls);
  program_->process->Exit(0);
}

TEST_F(ServiceManagerTest, ServiceMarkedForDeletionGoesWhenItsProcessEndsAndItsHandlesClose) {
  ASSERT_TRUE(StartServiceA(service_, 0, nullptr));
  ASSERT_TRUE(DeleteService(service_));
  CloseServiceHandle(service_);
  service_ = nullptr;
  ASSERT_TRUE(sim::Service("Recorder").has_value()) << "it still runs";
  program_->process->Exit(0);
  EXPECT_FALSE(sim::Service("Recorder").has_value());
}

}  // namespace

namespace {

// ---- Recovery -----------------------------------------------------------------------------------

using ChangeConfig2 = BOOL(WINAPI*)(SC_HANDLE, DWORD, LPVOID);

ChangeConfig2 FindChangeConfig2() {
  return reinterpret_cast<ChangeConfig2>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("advapi32.dll"), "ChangeServiceConfig2A")));
}

// Restart at once, after 5 s, then after 60 s; the count reset after a day.
SC_ACTION kRestarts[] = {
    {SC_ACTION_RESTART, 0}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 60000}};

class ServiceRecoveryTest : public ServiceManagerTest {
 protected:
  void SetUp() override {
    ServiceManagerTest::SetUp();
    sim::SetVersion(6, 1, 7601);
    change_ = FindChangeConfig2();
    ASSERT_NE(nullptr, change_);
  }
  void SetRestarts(bool nonCrashFailures = false) {
    SERVICE_FAILURE_ACTIONSA actions{86400, nullptr, nullptr, 3, kRestarts};
    ASSERT_TRUE(change_(service_, SERVICE_CONFIG_FAILURE_ACTIONS, &actions));
    SERVICE_FAILURE_ACTIONS_FLAG flag{nonCrashFailures ? TRUE : FALSE};
    ASSERT_TRUE(change_(service_, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag));
  }
  /// Starts the service and ends its process as a crash does: no SERVICE_STOPPED report first.
  void Crash() {
    ASSERT_TRUE(program_->process.has_value());
    ASSERT_TRUE(program_->process->Running());
    program_->process->Exit(EXCEPTION_ACCESS_VIOLATION);
  }
  bool Runs() { return sim::Service("Recorder")->currentState == SERVICE_RUNNING; }

  ChangeConfig2 change_ = nullptr;
};

TEST_F(ServiceRecoveryTest, ChangeServiceConfig2IsFoundFromWindows2000On) {
  struct Row {
    DWORD major;
    bool found;
  } rows[] = {{4, false}, {5, true}, {6, true}, {10, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.major);
    sim::SetVersion(row.major, 0, 1000);
    EXPECT_EQ(row.found, FindChangeConfig2() != nullptr);
    if (!row.found) {
      EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());
    }
  }
}

TEST_F(ServiceRecoveryTest, FlagIsAnUnknownLevelBeforeVistaAndTheActionsNeedStartAccess) {
  sim::SetVersion(5, 1, 2600);
  SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
  EXPECT_FALSE(change_(service_, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_LEVEL), GetLastError());

  SC_HANDLE changeOnly = OpenServiceA(manager_, "Recorder", SERVICE_CHANGE_CONFIG);
  SERVICE_FAILURE_ACTIONSA actions{86400, nullptr, nullptr, 3, kRestarts};
  EXPECT_FALSE(change_(changeOnly, SERVICE_CONFIG_FAILURE_ACTIONS, &actions));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  SC_ACTION none[] = {{SC_ACTION_NONE, 0}};
  SERVICE_FAILURE_ACTIONSA noRestart{0, nullptr, nullptr, 1, none};
  EXPECT_TRUE(change_(changeOnly, SERVICE_CONFIG_FAILURE_ACTIONS, &noRestart))
      << "an action that does not restart needs no start right";
  CloseServiceHandle(changeOnly);
  EXPECT_FALSE(change_(service_, 3, &actions));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_LEVEL), GetLastError());
}

TEST_F(ServiceRecoveryTest, WhatIsSetIsReadBack) {
  SetRestarts(true);
  const auto recovery = sim::Recovery("recorder");
  ASSERT_TRUE(recovery.has_value());
  EXPECT_EQ(86400u, recovery->resetPeriod);
  ASSERT_EQ(3u, recovery->actions.size());
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(kRestarts[i].Type, recovery->actions[i].Type);
    EXPECT_EQ(kRestarts[i].Delay, recovery->actions[i].Delay);
  }
  EXPECT_TRUE(recovery->actionsOnNonCrashFailures);

  using QueryConfig2 = BOOL(WINAPI*)(SC_HANDLE, DWORD, LPBYTE, DWORD, LPDWORD);
  const auto query = reinterpret_cast<QueryConfig2>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("advapi32.dll"), "QueryServiceConfig2A")));
  ASSERT_NE(nullptr, query);
  DWORD needed = 0;
  EXPECT_FALSE(query(service_, SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &needed));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(query(service_, SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(), needed, &needed));
  const auto* read = reinterpret_cast<const SERVICE_FAILURE_ACTIONSA*>(buffer.data());
  EXPECT_EQ(86400u, read->dwResetPeriod);
  ASSERT_EQ(3u, read->cActions);
  EXPECT_EQ(60000u, read->lpsaActions[2].Delay);

  SERVICE_FAILURE_ACTIONSA keep{0, nullptr, nullptr, 0, nullptr};
  ASSERT_TRUE(change_(service_, SERVICE_CONFIG_FAILURE_ACTIONS, &keep));
  EXPECT_EQ(3u, sim::Recovery("recorder")->actions.size()) << "null actions keep them";
  SERVICE_FAILURE_ACTIONSA remove{0, nullptr, nullptr, 0, kRestarts};
  ASSERT_TRUE(change_(service_, SERVICE_CONFIG_FAILURE_ACTIONS, &remove));
  EXPECT_TRUE(sim::Recovery("recorder")->actions.empty()) << "no actions remove them";
}

TEST_F(ServiceRecoveryTest, ProcessThatEndsWithoutItsStopIsRestartedAfterEachDelay) {
  SetRestarts();
  ASSERT_TRUE(StartServiceA(service_, 0, nullptr));
  const DWORD first = ProcessId();

  Crash();
  EXPECT_TRUE(Runs()) << "the first restart comes at once";
  EXPECT_NE(first, ProcessId()) << "in a new process";
  EXPECT_EQ(1, sim::Recovery("Recorder")->restarts);

  Crash();
  EXPECT_FALSE(Runs());
  sim::AdvanceServiceManagerTime(4999);
  EXPECT_FALSE(Runs()) << "the second waits 5 s";
  sim::AdvanceServiceManagerTime(1);
  EXPECT_TRUE(Runs());

  for (int failure = 3; failure <= 4; ++failure) {
    SCOPED_TRACE(failure);
    Crash();
    sim::AdvanceServiceManagerTime(59999);
    EXPECT_FALSE(Runs()) << "the third and every later one waits 60 s";
    sim::AdvanceServiceManagerTime(1);
    EXPECT_TRUE(Runs());
  }
  EXPECT_EQ(4, sim::Recovery("Recorder")->failures);
  EXPECT_EQ(4, sim::Recovery("Recorder")->restarts);
  EXPECT_EQ(1, sim::StartRequests("Recorder"))
      << "the service manager's restarts are no StartServiceA";

  sim::AdvanceServiceManagerTime(86400 * 1000);
  Crash();
  EXPECT_TRUE(Runs()) << "a day without a failure: the count starts again, at once";
  EXPECT_EQ(1, sim::Recovery("Recorder")->failures);
}

TEST_F(ServiceRecoveryTest, WhatCountsAsAFailure) {
  struct Row {
    const char* name;
    bool flag;
    DWORD stopExitCode;  // the SERVICE_STOPPED report's exit code before the end; none: no report
    bool reported;
    bool restarted;
  } rows[] = {
      {"an end without a stop report", false, 0, false, true},
      {"a stop with exit code 0", true, 0, true, false},
      {"a stop with an error, without the flag", false, 1067, true, false},
      {"a stop with an error, with the flag", true, 1067, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::AdvanceServiceManagerTime(86400 * 1000);  // each row's failure is a first one
    SetRestarts(row.flag);
    ASSERT_TRUE(StartServiceA(service_, 0, nullptr));
    const sim::ServiceProcess process = *program_->process;
    if (row.reported) process.ReportStatus(SERVICE_STOPPED, 0, row.stopExitCode);
    process.Exit(row.stopExitCode);
    EXPECT_EQ(row.restarted, Runs());
    if (Runs()) {
      program_->process->ReportStatus(SERVICE_STOPPED, 0);
      program_->process->Exit(0);
    }
  }
}

TEST_F(ServiceRecoveryTest, ServiceWithoutRecoveryStaysStopped) {
  ASSERT_TRUE(StartServiceA(service_, 0, nullptr));
  Crash();
  sim::AdvanceServiceManagerTime(120000);
  EXPECT_FALSE(Runs());
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service_, &status));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PROCESS_ABORTED), status.dwWin32ExitCode);
  EXPECT_EQ(0, sim::Recovery("Recorder")->restarts);
}

}  // namespace
