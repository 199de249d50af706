// The simulated service control manager: handles, access, the service database, and engine
// services that hold their running event while they run.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "win32sim/sim.h"
#include "win32sim/win32sim.h"

namespace {

// Tests the simulated service control manager with one registered engine service as the usual
// subject. Calls go through manager and service handles, mostly held by a small scope type that
// closes both, and the outcome is read from the last error, the service record, the request
// counters and the engine's named event. Simulator switches make the engine refuse, keep its event
// or delay its answer to a stop. Tests must close every service handle they open, because the
// teardown counts those left over.
constexpr char kEngine[] = "Castwick";
// The name must match the simulated engine's event exactly, including case, since event names are
// case-sensitive.
constexpr char kRunningEvent[] = "CASTWICK RUNNING";

class ServicesTest : public ::testing::Test {
 protected:
  // The engine is added after the reset, which would otherwise remove it again.
  void SetUp() override {
    sim::Reset();
    sim::AddService(kEngine, SERVICE_AUTO_START);
  }
  // The locals of the test body are already destroyed here, so a nonzero count means a handle that
  // nobody closed.
  void TearDown() override {
    const sim::OpenHandleCounts open = sim::OpenHandles();
    EXPECT_EQ(0, open.service) << "a test left a service handle open";
  }
};

// Opens the manager with full access and a service; both closed by the caller's scope.
struct Opened {
  SC_HANDLE manager = nullptr;
  SC_HANDLE service = nullptr;
  // If the manager cannot be opened, the service is not tried and both handles stay null. Failures
  // are not reported here; callers check the members or the last error.
  Opened(const char* name, DWORD access) {
    manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager != nullptr) service = OpenServiceA(manager, name, access);
  }
  // Null members are skipped, so a partly failed opening cleans up correctly. In the error table
  // this runs before the last error is read, so those rows also rely on a successful close leaving
  // it alone.
  ~Opened() {
    if (service != nullptr) CloseServiceHandle(service);
    if (manager != nullptr) CloseServiceHandle(manager);
  }
};

TEST_F(ServicesTest, ServiceCallsFailWithThePlatformsErrorCodes) {
  // The lambdas capture nothing, so they convert to plain function pointers, and a row's two steps
  // share state only through the simulator.
  struct Row {
    const char* name;
    void (*prepare)();
    // Returns FALSE on the expected failure. A temporary Opened inside the call lasts until the
    // end of the full expression, so its handle stays valid during the service call and is closed
    // before the error is checked.
    BOOL (*call)();
    DWORD error;
  } rows[] = {
      {"open a missing service", [] {},
       [] { return static_cast<BOOL>(Opened("NoSuch", SERVICE_ALL_ACCESS).service != nullptr); },
       ERROR_SERVICE_DOES_NOT_EXIST},
      {"start a running service", [] { sim::StartEngineNow(kEngine); },
       [] { return StartServiceA(Opened(kEngine, SERVICE_ALL_ACCESS).service, 0, nullptr); },
       ERROR_SERVICE_ALREADY_RUNNING},
      {"stop a stopped service", [] {},
       [] {
         SERVICE_STATUS status;
         return ControlService(Opened(kEngine, SERVICE_ALL_ACCESS).service, SERVICE_CONTROL_STOP,
                               &status);
       },
       ERROR_SERVICE_NOT_ACTIVE},
      {"start a disabled service",
       [] {
         // The service is disabled through the normal configuration call, and this handle is
         // closed before the row's call opens its own.
         Opened opened(kEngine, SERVICE_ALL_ACCESS);
         ChangeServiceConfigA(opened.service, SERVICE_NO_CHANGE, SERVICE_DISABLED,
                              SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr);
       },
       [] { return StartServiceA(Opened(kEngine, SERVICE_ALL_ACCESS).service, 0, nullptr); },
       ERROR_SERVICE_DISABLED},
      {"the engine refuses to start",
       [] { sim::SetEngineBehaviour(kEngine, {false, 1053, true, 1061, false}); },
       [] { return StartServiceA(Opened(kEngine, SERVICE_ALL_ACCESS).service, 0, nullptr); },
       ERROR_SERVICE_REQUEST_TIMEOUT},
      {"the engine refuses to stop",
       [] {
         // The engine starts normally but refuses a stop with 1061,
         // ERROR_SERVICE_CANNOT_ACCEPT_CTRL. It has to be running, because stopping a stopped
         // service gives ERROR_SERVICE_NOT_ACTIVE instead.
         sim::SetEngineBehaviour(kEngine, {true, 1058, false, 1061, false});
         sim::StartEngineNow(kEngine);
       },
       [] {
         SERVICE_STATUS status;
         return ControlService(Opened(kEngine, SERVICE_ALL_ACCESS).service, SERVICE_CONTROL_STOP,
                               &status);
       },
       ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {"delete through a handle without DELETE access", [] {},
       [] { return DeleteService(Opened(kEngine, SERVICE_QUERY_CONFIG).service); },
       ERROR_ACCESS_DENIED},
      {"change through a handle without change access", [] {},
       [] {
         // The handle itself opens successfully; the missing right is noticed only when the change
         // is attempted.
         return ChangeServiceConfigA(Opened(kEngine, SERVICE_QUERY_CONFIG).service,
                                     SERVICE_NO_CHANGE, SERVICE_DEMAND_START, SERVICE_NO_CHANGE,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr);
       },
       ERROR_ACCESS_DENIED},
      {"create a service that exists", [] {},
       [] {
         SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
         // The lower-case name still collides with the registered engine, as service names are
         // compared without regard to case.
         SC_HANDLE created = CreateServiceA(manager, "castwick", "x", SERVICE_ALL_ACCESS,
                                            SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                            SERVICE_ERROR_NORMAL, "\"C:\\x.exe\"", nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
         // The error is saved before the closing calls and put back afterwards, so the table loop
         // sees the code from the creation.
         const DWORD error = GetLastError();
         if (created != nullptr) CloseServiceHandle(created);
         CloseServiceHandle(manager);
         SetLastError(error);
         return static_cast<BOOL>(created != nullptr);
       },
       ERROR_SERVICE_EXISTS},
      {"full access to the manager without administrator rights",
       [] { sim::SetScmAccessGranted(false); },
       [] { return static_cast<BOOL>(Opened(kEngine, SERVICE_QUERY_CONFIG).manager != nullptr); },
       ERROR_ACCESS_DENIED},
      {"close a handle twice", [] {},
       [] {
         SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
         CloseServiceHandle(manager);
         // The second close gets a handle value that is no longer open and must fail.
         return CloseServiceHandle(manager);
       },
       ERROR_INVALID_HANDLE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts over, because earlier rows leave a disabled service, a changed engine or
    // withdrawn rights behind.
    sim::Reset();
    sim::AddService(kEngine, SERVICE_AUTO_START);
    row.prepare();
    // Cleared after the preparation, so that a code left by that step cannot pass for the result
    // of the call.
    SetLastError(0);
    EXPECT_FALSE(row.call());
    EXPECT_EQ(row.error, GetLastError());
  }
}

TEST_F(ServicesTest, ReadAccessIsLeftToUsersWithoutAdministratorRights) {
  sim::SetScmAccessGranted(false);
  // Connecting needs fewer rights than full access, so it still works after administrator rights
  // are withdrawn.
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(nullptr, manager);
  SC_HANDLE query = OpenServiceA(manager, kEngine, SERVICE_QUERY_CONFIG);
  EXPECT_NE(nullptr, query);
  // The refused opening returns no handle, which is why only two handles are closed below.
  EXPECT_EQ(nullptr, OpenServiceA(manager, kEngine, SERVICE_ALL_ACCESS));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  CloseServiceHandle(query);
  CloseServiceHandle(manager);
}

TEST_F(ServicesTest, EngineHoldsItsEventExactlyWhileItRuns) {
  EXPECT_FALSE(sim::EventExists(kRunningEvent));
  {
    Opened opened(kEngine, SERVICE_ALL_ACCESS);
    ASSERT_TRUE(StartServiceA(opened.service, 0, nullptr));
    EXPECT_TRUE(sim::EventExists(kRunningEvent));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), sim::Service(kEngine)->currentState);
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(opened.service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), status.dwCurrentState);
    // The event is already gone when the stop call returns; the test neither waits nor advances
    // the clock.
    EXPECT_FALSE(sim::EventExists(kRunningEvent));
  }
  // The counters are read before the engine is started directly, so they cover one start and one
  // stop made through the service manager.
  EXPECT_EQ(1, sim::StartRequests(kEngine));
  EXPECT_EQ(1, sim::StopRequests(kEngine));

  sim::StartEngineNow(kEngine);
  EXPECT_TRUE(sim::EventExists(kRunningEvent));
  // The engine ends here without a ControlService call, and its event must go all the same.
  sim::StopEngineByItself(kEngine);
  EXPECT_FALSE(sim::EventExists(kRunningEvent));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), sim::Service(kEngine)->currentState);
}

TEST_F(ServicesTest, AnEngineMayKeepItsEventAfterAnAcceptedStop) {
  // The last setting keeps the event alive after an accepted stop, so the event and the service
  // state can disagree.
  sim::SetEngineBehaviour(kEngine, {true, 1058, true, 1061, true});
  sim::StartEngineNow(kEngine);
  Opened opened(kEngine, SERVICE_ALL_ACCESS);
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(opened.service, SERVICE_CONTROL_STOP, &status));
  EXPECT_TRUE(sim::EventExists(kRunningEvent));
  // The service already counts as stopped although its event still exists, so a second stop is
  // refused.
  EXPECT_FALSE(ControlService(opened.service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE), GetLastError());
  // The refused request is counted too: one accepted plus one refused makes 2.
  EXPECT_EQ(2, sim::StopRequests(kEngine));
  // This removes the event that the accepted stop left behind.
  sim::StopEngineByItself(kEngine);
  EXPECT_FALSE(sim::EventExists(kRunningEvent));
}

TEST_F(ServicesTest, HeldEngineAnswersItsStopRequestOnlyWhenReleased) {
  sim::StartEngineNow(kEngine);
  // The hold must be in place before the thread sends its request, or the engine could answer at
  // once.
  sim::HoldEngineStopRequests(true);
  // The starting value -1 is neither TRUE nor FALSE, so the later check proves that the call
  // returned and stored its result.
  BOOL answer = -1;
  // The stop call blocks while the engine is held, so it needs a thread of its own.
  std::thread caller([&] {
    SERVICE_STATUS status{};
    answer = ControlService(Opened(kEngine, SERVICE_ALL_ACCESS).service, SERVICE_CONTROL_STOP,
                            &status);
  });
  // Waiting until the request has arrived keeps the two checks below from running ahead of the
  // other thread.
  ASSERT_TRUE(sim::WaitForHeldStopRequest());
  EXPECT_TRUE(sim::EventExists(kRunningEvent)) << "the engine has not answered yet";
  EXPECT_EQ(1, sim::StopRequests(kEngine));
  // The release must come before the join, since the other thread cannot finish while its request
  // is held.
  sim::HoldEngineStopRequests(false);
  caller.join();
  EXPECT_EQ(TRUE, answer);
  EXPECT_FALSE(sim::EventExists(kRunningEvent));
}

TEST_F(ServicesTest, CreatedServiceKeepsItsRegistration) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = CreateServiceA(
      manager, "Orvel", "Castwick Launcher and Service Monitor", SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
      SERVICE_ERROR_NORMAL, "\"C:\\Castwick\\Orvel.exe\"", nullptr, nullptr, nullptr, nullptr,
      nullptr);
  ASSERT_NE(nullptr, service);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  // The record is looked up in lower case after both handles are closed, yet it keeps the name as
  // originally written.
  const auto record = sim::Service("orvel");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ("Orvel", record->name);
  EXPECT_EQ("Castwick Launcher and Service Monitor", record->displayName);
  EXPECT_EQ("\"C:\\Castwick\\Orvel.exe\"", record->imagePath);
  // The type combines SERVICE_WIN32_OWN_PROCESS (0x10) and SERVICE_INTERACTIVE_PROCESS (0x100).
  EXPECT_EQ(0x110u, record->serviceType);
  EXPECT_EQ(2u, record->startType);
  EXPECT_EQ(1u, record->errorControl);
}

TEST_F(ServicesTest, DisplayNameBelongsToOneService) {
  struct Row {
    const char* name;
    const char* serviceName;
    const char* displayName;
    DWORD error;  // 0: created
  };
  // The engine is registered as "Castwick" with that display name.
  const Row rows[] = {
      {"another service's name", "Monitor", "castwick", ERROR_DUPLICATE_SERVICE_NAME},
      {"another service's display name", "Monitor2", "Shared Name", ERROR_DUPLICATE_SERVICE_NAME},
      {"the name taken", "CASTWICK", "Something Else", ERROR_SERVICE_EXISTS},
      {"a display name of its own", "Monitor3", "Unique Name", 0},
  };
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  // This service supplies the display name that the second row collides with.
  SC_HANDLE first = CreateServiceA(manager, "First", "Shared Name", SERVICE_ALL_ACCESS,
                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                   SERVICE_ERROR_NORMAL, "C:\\first.exe", nullptr, nullptr,
                                   nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, first);
  CloseServiceHandle(first);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SC_HANDLE created = CreateServiceA(manager, row.serviceName, row.displayName,
                                       SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "C:\\x.exe",
                                       nullptr, nullptr, nullptr, nullptr, nullptr);
    // A row without an error must yield a handle, and a refused creation must yield null.
    EXPECT_EQ(row.error == 0, created != nullptr);
    if (created != nullptr) {
      CloseServiceHandle(created);
    } else {
      EXPECT_EQ(row.error, GetLastError());
    }
  }
  CloseServiceHandle(manager);
}

TEST_F(ServicesTest, DeletedServiceGoesWithItsLastHandle) {
  // This extra handle keeps the service in the database after it has been marked for deletion.
  Opened keeper(kEngine, SERVICE_QUERY_STATUS);
  {
    Opened deleter(kEngine, DELETE);
    ASSERT_TRUE(DeleteService(deleter.service));
    EXPECT_FALSE(DeleteService(deleter.service));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE), GetLastError());
  }
  // The deleting handle is closed, but the record remains, flagged as deleted, because the keeper
  // is still open.
  ASSERT_TRUE(sim::Service(kEngine).has_value());
  EXPECT_TRUE(sim::Service(kEngine)->deleted);
  {
    Opened late(kEngine, SERVICE_ALL_ACCESS);
    ASSERT_NE(nullptr, late.service) << "a marked service can be opened until it goes";
    EXPECT_FALSE(DeleteService(late.service));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE), GetLastError());
    // A marked service can still be opened, but it can no longer be started or deleted again.
    EXPECT_FALSE(StartServiceA(late.service, 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE), GetLastError());
  }
  CloseServiceHandle(keeper.service);
  // Clearing the member stops the destructor from closing the same handle a second time.
  keeper.service = nullptr;
  // With the last service handle closed the record disappears, even though the keeper's manager
  // handle is still open.
  EXPECT_FALSE(sim::Service(kEngine).has_value());
}

TEST_F(ServicesTest, ChangeConfigChangesOnlyWhatIsGiven) {
  Opened opened(kEngine, SERVICE_ALL_ACCESS);
  // SERVICE_NO_CHANGE and the null arguments leave their settings alone; only the start type is
  // given.
  ASSERT_TRUE(ChangeServiceConfigA(opened.service, SERVICE_NO_CHANGE, SERVICE_DEMAND_START,
                                   SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr));
  const auto record = sim::Service(kEngine);
  // SERVICE_DEMAND_START is 3, replacing the automatic start set up for the engine.
  EXPECT_EQ(3u, record->startType);
  EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS), record->serviceType);
  EXPECT_EQ(1u, record->errorControl);
  EXPECT_EQ("C:\\Castwick\\engine.exe", record->imagePath);
}

TEST_F(ServicesTest, EveryServiceCallIsCounted) {
  // Registering the engine in the setup goes through the simulator directly and does not count as
  // a service manager call.
  EXPECT_EQ(0, sim::ServiceManagerCalls());
  { Opened opened(kEngine, SERVICE_QUERY_CONFIG); }
  EXPECT_EQ(4, sim::ServiceManagerCalls());  // open manager, open service, two closes
}

}  // namespace
