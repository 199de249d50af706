// The simulated service dispatcher and the controls that play the service manager towards this
// process's own service: the service runs on a thread of its own, controls reach its handler on
// the dispatcher's thread only when the service manager would send them, and the dispatcher
// returns once the service has stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win32sim/sim.h"
#include "win32sim/win32sim.h"

namespace {

// Runs a small service through StartServiceCtrlDispatcherA and checks its threads, the order of
// its controls and its status reports. The dispatcher call blocks, so StartDispatcher puts it on a
// thread of its own while the test thread steps the service along with gates and sim controls.
// TestServiceMain and TestHandler record into the TestService behind the global service pointer,
// which therefore has to be set before the dispatcher starts and stay valid until it is joined.
// This bound limits each gate wait, so a service left waiting gives up instead of hanging the run.
constexpr auto kBound = std::chrono::seconds(10);

// A one-way gate a thread can wait at, for a bounded time, until another opens it.
class Gate {
 public:
  // The flag changes under the lock, so a waiter cannot check it, miss the change and then sleep
  // through the notification. Opening twice does no harm.
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Returns true at once if the gate is already open, whatever the order of the two threads, and
  // false when the bound runs out first. The predicate also covers spurious wake-ups.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// A small service: reports start-pending, waits at a gate, runs until stopped, reports
// stop-pending, waits at another gate, reports stopped.
struct TestService {
  // Held by the handler and the service main while they record, since they run on different
  // threads.
  std::mutex mutex;
  Gate toRunning;
  Gate stopRequested;
  Gate toStopped;
  std::vector<DWORD> controls;
  std::vector<std::thread::id> handlerThreads;
  std::thread::id mainThread;
  DWORD argc = 0;
  std::string argv0;
  bool registered = false;
};
// The handler and service main signatures have no room for a context pointer, so the callbacks
// find their state here.
TestService* service = nullptr;

// Records each delivered control with the thread it arrived on. The lock is released before the
// gate opens, so the woken service main does not run into it.
void WINAPI TestHandler(DWORD control) {
  {
    std::lock_guard<std::mutex> lock(service->mutex);
    service->controls.push_back(control);
    service->handlerThreads.push_back(std::this_thread::get_id());
  }
  if (control == SERVICE_CONTROL_STOP) service->stopRequested.Open();
}

void Report(SERVICE_STATUS_HANDLE handle, DWORD state, DWORD accepted) {
  // The four zeros are the two exit codes, the checkpoint and the wait hint.
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, accepted, 0, 0, 0, 0};
  SetServiceStatus(handle, &status);
}

// Walks through the service's life and pauses at a gate between reports, so a test can examine one
// state before allowing the next. A gate that times out ends the function without a stopped
// report.
void WINAPI TestServiceMain(DWORD argc, LPSTR* argv) {
  {
    std::lock_guard<std::mutex> lock(service->mutex);
    service->mainThread = std::this_thread::get_id();
    service->argc = argc;
    service->argv0 = argv != nullptr && argv[0] != nullptr ? argv[0] : "";
  }
  SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerA("Test", TestHandler);
  // Without a handle there is nothing to report to; leaving here is what the failed registration
  // test relies on.
  if (handle == nullptr) return;
  service->registered = true;
  Report(handle, SERVICE_START_PENDING, 0);
  if (!service->toRunning.Wait()) return;
  Report(handle, SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
  if (!service->stopRequested.Wait()) return;
  Report(handle, SERVICE_STOP_PENDING, SERVICE_ACCEPT_STOP);
  if (!service->toStopped.Wait()) return;
  Report(handle, SERVICE_STOPPED, SERVICE_ACCEPT_STOP);
}

// An array and not a literal, because the table entry takes a pointer to writable characters.
char kTestName[] = "Test";
// The null entry ends the table.
const SERVICE_TABLE_ENTRYA kTable[] = {{kTestName, TestServiceMain}, {nullptr, nullptr}};

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    service = &state_;
  }
  // Joins before clearing the global pointer, because the callbacks still read through it while
  // the dispatcher runs. Opening gates that are already open changes nothing, so this also suits
  // tests that finished normally.
  void TearDown() override {
    // Let a service that a failed test left waiting run to its end.
    state_.toRunning.Open();
    state_.stopRequested.Open();
    state_.toStopped.Open();
    if (dispatcher_.joinable()) dispatcher_.join();
    service = nullptr;
  }
  void StartDispatcher() {
    dispatcher_ = std::thread([this] {
      dispatcherId_ = std::this_thread::get_id();
      result_ = StartServiceCtrlDispatcherA(kTable);
    });
  }

  TestService state_;
  std::thread dispatcher_;
  std::thread::id dispatcherId_;
  // Neither TRUE nor FALSE, so a dispatcher that never returned can be told from one that did.
  BOOL result_ = -1;
};

TEST_F(DispatcherTest, ProcessNotStartedByTheScmCannotConnect) {
  SetLastError(0);
  EXPECT_FALSE(StartServiceCtrlDispatcherA(kTable));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT), GetLastError());
  // A zero timeout suffices: the refused call ran on this thread and has already returned.
  EXPECT_TRUE(sim::WaitForDispatcherEnd(std::chrono::milliseconds(0)));
  // A default id belongs to no thread, so it shows that the service main never recorded itself.
  EXPECT_EQ(std::thread::id(), state_.mainThread) << "the service must not run";
}

TEST_F(DispatcherTest, HandlerCannotBeRegisteredOutsideADispatcher) {
  SetLastError(0);
  EXPECT_EQ(nullptr, RegisterServiceCtrlHandlerA("Test", TestHandler));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT), GetLastError());
}

TEST_F(DispatcherTest, ServiceLifeRunsOnItsOwnThreadAndControlsOnTheDispatchers) {
  sim::SetStartedByScm(true);
  StartDispatcher();
  ASSERT_TRUE(sim::WaitForState(SERVICE_START_PENDING));
  EXPECT_TRUE(sim::DispatcherRunning());
  EXPECT_FALSE(sim::SendControl(SERVICE_CONTROL_STOP)) << "nothing is accepted while starting";
  // Even interrogation, which needs no accept flag later on, is turned away during start-pending.
  EXPECT_FALSE(sim::SendControl(SERVICE_CONTROL_INTERROGATE));

  state_.toRunning.Open();
  ASSERT_TRUE(sim::WaitForState(SERVICE_RUNNING));
  EXPECT_TRUE(sim::SendControl(SERVICE_CONTROL_INTERROGATE));
  EXPECT_FALSE(sim::SendControl(SERVICE_CONTROL_PAUSE)) << "pause is not accepted";
  EXPECT_TRUE(sim::SendControl(SERVICE_CONTROL_STOP));
  ASSERT_TRUE(sim::WaitForState(SERVICE_STOP_PENDING));
  EXPECT_TRUE(sim::SendControl(SERVICE_CONTROL_INTERROGATE)) << "delivered while stop is pending";

  state_.toStopped.Open();
  ASSERT_TRUE(sim::WaitForDispatcherEnd());
  // The join must come before result_ and dispatcherId_ are read, since the dispatcher's thread
  // writes them.
  dispatcher_.join();
  EXPECT_EQ(TRUE, result_);
  EXPECT_FALSE(sim::DispatcherRunning());
  EXPECT_FALSE(sim::SendControl(SERVICE_CONTROL_INTERROGATE));

  EXPECT_EQ(1u, state_.argc);
  EXPECT_EQ("Test", state_.argv0);
  EXPECT_NE(dispatcherId_, state_.mainThread);
  // Seven controls are sent in this test, but only three arrive: the two sent while starting, the
  // pause and the one after the end never reach the handler.
  EXPECT_EQ((std::vector<DWORD>{SERVICE_CONTROL_INTERROGATE, SERVICE_CONTROL_STOP,
                                SERVICE_CONTROL_INTERROGATE}),
            state_.controls);
  for (std::thread::id id : state_.handlerThreads) EXPECT_EQ(dispatcherId_, id);

  std::vector<DWORD> states;
  for (const sim::StatusReport& report : sim::StatusReports()) {
    states.push_back(report.currentState);
    EXPECT_TRUE(report.accepted);
    EXPECT_FALSE(report.fromDispatcher);
  }
  EXPECT_EQ((std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING,
                                SERVICE_STOPPED}),
            states);
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), sim::Service("Test").has_value()
                                                     ? sim::Service("Test")->currentState
                                                     : SERVICE_STOPPED);
}

TEST_F(DispatcherTest, StatusReportsCanBeRefused) {
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
  SetLastError(0);
  // This call is logged as well, which puts it at index 0 of the reports read below.
  EXPECT_FALSE(SetServiceStatus(nullptr, &status));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());

  sim::SetStartedByScm(true);
  sim::RefuseStatusReport(1, ERROR_ACCESS_DENIED);  // the next call: the service's first report
  StartDispatcher();
  // The wait has to succeed although this very report is refused, so a refusal must not hide the
  // state the service tried to report.
  ASSERT_TRUE(sim::WaitForState(SERVICE_START_PENDING));
  state_.toRunning.Open();
  ASSERT_TRUE(sim::WaitForState(SERVICE_RUNNING));
  // Opens the gate directly instead of sending a stop, so the service moves on without its handler
  // being called.
  state_.stopRequested.Open();
  state_.toStopped.Open();
  ASSERT_TRUE(sim::WaitForDispatcherEnd());

  const auto reports = sim::StatusReports();
  // One report with the null handle plus the service's four: start-pending, running, stop-pending
  // and stopped.
  ASSERT_EQ(5u, reports.size());
  EXPECT_FALSE(reports[0].accepted);  // null handle
  EXPECT_TRUE(reports[0].fromDispatcher == false);
  EXPECT_FALSE(reports[1].accepted);  // refused by the knob
  EXPECT_EQ(static_cast<DWORD>(SERVICE_START_PENDING), reports[1].currentState);
  for (size_t i = 2; i < reports.size(); ++i) EXPECT_TRUE(reports[i].accepted) << i;
}

TEST_F(DispatcherTest, ServiceWhoseHandlerCannotRegisterEndsTheDispatcher) {
  sim::SetStartedByScm(true);
  sim::SetRegisterHandlerFails(true);
  StartDispatcher();
  ASSERT_TRUE(sim::WaitForDispatcherEnd());
  dispatcher_.join();
  // A failed registration is the service's failure and not the dispatcher's: the service main
  // returns early, and the dispatcher call still succeeds.
  EXPECT_EQ(TRUE, result_);
  EXPECT_FALSE(state_.registered);
  EXPECT_TRUE(sim::StatusReports().empty());
}

}  // namespace
