// The stand-in's status record: each step of a service life and each control gives the report
// the manager should see, the state never moves backwards, and the service thread and the
// control handler racing each other still give whole reports in a forward order.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <initializer_list>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tools/engine-standin/service_status.h"
#include "win32sim/sim.h"

namespace {

// What the manager received, one entry per report (the keeper reports under its own lock).
std::mutex g_reports_mutex;
std::vector<SERVICE_STATUS> g_reports;

BOOL WINAPI RecordReport(SERVICE_STATUS_HANDLE, LPSERVICE_STATUS status) {
  std::lock_guard<std::mutex> lock(g_reports_mutex);
  g_reports.push_back(*status);
  return TRUE;
}

std::vector<SERVICE_STATUS> TakeReports() {
  std::lock_guard<std::mutex> lock(g_reports_mutex);
  std::vector<SERVICE_STATUS> reports;
  reports.swap(g_reports);
  return reports;
}

const SERVICE_STATUS_HANDLE kHandle = reinterpret_cast<SERVICE_STATUS_HANDLE>(0x40);

constexpr DWORD kStartPending = SERVICE_START_PENDING;
constexpr DWORD kRunning = SERVICE_RUNNING;
constexpr DWORD kStopPending = SERVICE_STOP_PENDING;
constexpr DWORD kStopped = SERVICE_STOPPED;
constexpr DWORD kStop = SERVICE_CONTROL_STOP;
constexpr DWORD kInterrogate = SERVICE_CONTROL_INTERROGATE;

// One step of a table row: the service thread reports a state (with an exit code), or the
// control handler receives a control.
struct Step {
  enum Kind { kReport, kControl } kind;
  DWORD value;
  DWORD exitCode = NO_ERROR;
};
Step Report(DWORD state, DWORD exitCode = NO_ERROR) { return {Step::kReport, state, exitCode}; }
Step Control(DWORD control) { return {Step::kControl, control}; }

// The fields of one report that the rules decide.
struct Seen {
  DWORD state;
  DWORD checkPoint;
  DWORD accepts;
  DWORD waitHint;
  DWORD exitCode;
};
bool operator==(const Seen& a, const Seen& b) {
  return a.state == b.state && a.checkPoint == b.checkPoint && a.accepts == b.accepts &&
         a.waitHint == b.waitHint && a.exitCode == b.exitCode;
}
void PrintTo(const Seen& s, std::ostream* out) {
  *out << "{state " << s.state << ", check-point " << s.checkPoint << ", accepts " << s.accepts
       << ", wait " << s.waitHint << ", exit " << s.exitCode << "}";
}

constexpr Seen kStartPending1 = {kStartPending, 1, 0, 3000, 0};
constexpr Seen kRunningSeen = {kRunning, 0, SERVICE_ACCEPT_STOP, 0, 0};
constexpr Seen kStopPending2 = {kStopPending, 2, 0, 3000, 0};
constexpr Seen kStoppedSeen = {kStopped, 0, 0, 0, 0};

struct Row {
  const char* name;
  std::vector<Step> steps;
  std::vector<Seen> expected;
};

TEST(ServiceStatusKeeperTest, EachStepReportsWhatTheManagerShouldSee) {
  const Row rows[] = {
      {"one service life",
       {Report(kStartPending), Report(kRunning), Control(kStop), Report(kStopped)},
       {kStartPending1, kRunningSeen, kStopPending2, kStoppedSeen}},
      {"a stop control after the stopped report re-reports stopped",
       {Report(kStartPending), Report(kRunning), Control(kStop), Report(kStopped), Control(kStop)},
       {kStartPending1, kRunningSeen, kStopPending2, kStoppedSeen, kStoppedSeen}},
      {"a second stop control while stopping re-reports stop-pending with its check-point",
       {Report(kStartPending), Report(kRunning), Control(kStop), Control(kStop), Report(kStopped)},
       {kStartPending1, kRunningSeen, kStopPending2, kStopPending2, kStoppedSeen}},
      {"interrogation re-reports each state unchanged",
       {Report(kStartPending), Control(kInterrogate), Report(kRunning), Control(kInterrogate),
        Control(kStop), Control(kInterrogate), Report(kStopped), Control(kInterrogate)},
       {kStartPending1, kStartPending1, kRunningSeen, kRunningSeen, kStopPending2, kStopPending2,
        kStoppedSeen, kStoppedSeen}},
      {"a stop control while starting: the running report cannot undo it",
       {Report(kStartPending), Control(kStop), Report(kRunning), Report(kStopped)},
       {kStartPending1, kStopPending2, kStopPending2, kStoppedSeen}},
      {"no report after stopped moves the state back",
       {Report(kStartPending), Report(kRunning), Control(kStop), Report(kStopped), Report(kRunning),
        Report(kStopPending), Report(kStartPending)},
       {kStartPending1, kRunningSeen, kStopPending2, kStoppedSeen, kStoppedSeen, kStoppedSeen,
        kStoppedSeen}},
      {"a failed start reports stopped with its error",
       {Report(kStartPending), Report(kStopped, ERROR_ACCESS_DENIED)},
       {kStartPending1, {kStopped, 0, 0, 0, ERROR_ACCESS_DENIED}}},
      {"start-pending reported twice counts its check-point up",
       {Report(kStartPending), Report(kStartPending), Report(kRunning)},
       {kStartPending1, {kStartPending, 2, 0, 3000, 0}, kRunningSeen}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TakeReports();
    ServiceStatusKeeper keeper(RecordReport);
    keeper.Begin();
    keeper.Attach(kHandle);
    for (const Step& step : row.steps) {
      if (step.kind == Step::kReport) {
        EXPECT_TRUE(keeper.Report(step.value, step.exitCode));
      } else {
        keeper.HandleControl(step.value);
      }
    }
    std::vector<Seen> seen;
    for (const SERVICE_STATUS& r : TakeReports()) {
      EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS), r.dwServiceType);
      seen.push_back({r.dwCurrentState, r.dwCheckPoint, r.dwControlsAccepted, r.dwWaitHint,
                      r.dwWin32ExitCode});
    }
    EXPECT_EQ(row.expected, seen);
    EXPECT_EQ(row.expected.back().state, keeper.Current().dwCurrentState);
  }
}

// Whether WaitForStopRequest returns within a bound. On failure the waiting thread is left
// behind blocked, so the test reports instead of hanging.
bool StopRequestWakesWaiter(ServiceStatusKeeper& keeper) {
  std::promise<void> woke;
  std::future<void> done = woke.get_future();
  std::thread waiter([&keeper, promise = std::move(woke)]() mutable {
    keeper.WaitForStopRequest();
    promise.set_value();
  });
  const bool came = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (came) {
    waiter.join();
  } else {
    waiter.detach();
  }
  return came;
}

TEST(ServiceStatusKeeperTest, OnlyAStopControlWakesTheServiceThread) {
  ServiceStatusKeeper keeper(RecordReport);
  keeper.Begin();
  keeper.Attach(kHandle);
  keeper.Report(kStartPending);
  keeper.Report(kRunning);
  keeper.HandleControl(kInterrogate);
  keeper.HandleControl(SERVICE_CONTROL_PAUSE);
  EXPECT_EQ(kRunning, keeper.Current().dwCurrentState);
  keeper.HandleControl(kStop);
  EXPECT_TRUE(StopRequestWakesWaiter(keeper));
  // A new life forgets the old stop request.
  keeper.Begin();
  EXPECT_EQ(kStartPending, keeper.Current().dwCurrentState);
  keeper.HandleControl(kStop);
  EXPECT_TRUE(StopRequestWakesWaiter(keeper));
  TakeReports();
}

TEST(ServiceStatusKeeperTest, ReportsBeforeTheHandleIsAttachedAreRefusedButTheStateIsKept) {
  sim::Reset();
  ServiceStatusKeeper keeper(SetServiceStatus);  // the simulated manager knows no handle yet
  keeper.Begin();
  keeper.HandleControl(kStop);
  EXPECT_EQ(kStopPending, keeper.Current().dwCurrentState);
  EXPECT_FALSE(keeper.Report(kRunning));
  EXPECT_EQ(kStopPending, keeper.Current().dwCurrentState);
}

// The service thread lives its life while the handler thread sends stop controls (twice) and
// interrogations at the same time: whatever the interleaving, the reports never move backwards,
// every stop-pending report carries the same check-point and the last report says stopped.
TEST(ServiceStatusKeeperTest, RacingThreadsNeverMoveTheStateBackwards) {
  constexpr int kLives = 200;
  ServiceStatusKeeper keeper(RecordReport);
  for (int life = 0; life < kLives; ++life) {
    SCOPED_TRACE("life " + std::to_string(life));
    TakeReports();
    keeper.Begin();
    keeper.Attach(kHandle);
    std::thread service([&keeper] {
      keeper.Report(kStartPending);
      keeper.Report(kRunning);
      keeper.WaitForStopRequest();
      keeper.Report(kStopped);
    });
    std::thread handler([&keeper, life] {
      for (int i = 0; i < life % 7; ++i) keeper.HandleControl(kInterrogate);
      keeper.HandleControl(kStop);
      keeper.HandleControl(kInterrogate);
      keeper.HandleControl(kStop);
      keeper.HandleControl(kInterrogate);
    });
    handler.join();
    service.join();
    const std::vector<SERVICE_STATUS> reports = TakeReports();
    ASSERT_FALSE(reports.empty());
    int order = 0;
    DWORD stopCheckPoint = 0;
    for (const SERVICE_STATUS& r : reports) {
      const int now = r.dwCurrentState == kStartPending  ? 0
                      : r.dwCurrentState == kRunning     ? 1
                      : r.dwCurrentState == kStopPending ? 2
                                                         : 3;
      ASSERT_GE(now, order) << "state " << r.dwCurrentState << " after a later one";
      order = now;
      if (r.dwCurrentState == kStopPending) {
        if (stopCheckPoint == 0) stopCheckPoint = r.dwCheckPoint;
        EXPECT_EQ(stopCheckPoint, r.dwCheckPoint);
      }
    }
    EXPECT_EQ(kStopped, reports.back().dwCurrentState);
  }
}

}  // namespace
