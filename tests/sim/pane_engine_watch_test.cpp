// The engine watch: the monitor learns of the engine's end when its process ends and starts it
// again at once, at most one start request per poll period; the poll stays for everything the
// watch cannot see. Deaths are laid out in virtual time with the start requests expected.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/scenario.h"

namespace {

using namespace scenario;

class PaneEngineWatch : public PaneTest {};

constexpr char kStarted[] = "Castwick monitor started";
constexpr char kStarting[] = "Starting Castwick service";
constexpr char kAttaching[] = "Attaching to existing Castwick process";
constexpr char kRestarted[] = "Castwick service was restarted";
constexpr char kStopping[] = "Stopping Castwick service";
constexpr char kStartCommand[] = "Castwick service starting";
constexpr char kDisabled[] =
    "Castwick service could not be started: The service cannot be started, either because it is "
    "disabled or because it has no enabled devices associated with it. (error 1058)";

/// Bounded poll until the monitor's watch thread has begun to wait: on the engine's process when
/// one is to be watched (EngineWatchWaits), otherwise beside the companion pipe's thread.
bool WatchThreadWaits(bool onProcess = true) {
  if (onProcess) return EngineWatchWaits();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sim::KernelWaiters() < 2) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return sim::WaitUntilSettled();
}

/// Stops the engine as an administrator would with the service manager.
void StopFromOutside() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(nullptr, manager);
  SC_HANDLE service = OpenServiceA(manager, kEngine, SERVICE_STOP);
  ASSERT_NE(nullptr, service);
  SERVICE_STATUS status{};
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

enum class Act {
  Kill,             // the engine's process ends by itself
  StopFromOutside,  // someone else stops the engine with the service manager
  RefuseStarts,     // from now on the engine cannot be started (disabled)
  AcceptStarts,     // and from now on it can again
  StopCommand,      // the operator's Stop
  StartCommand,     // the operator's Start
  ExitCommand,      // the monitor ends (Exit), and the test waits for its end
  Expect,           // start requests made so far: `starts`
};

struct Step {
  DWORD at;  // virtual time of the step
  Act act;
  int starts = 0;
};

struct Row {
  const char* name;
  bool engineRunning;  // already running when the monitor comes up (then no start request)
  bool noProcessIds;   // the service manager names no process: the poll alone
  std::vector<Step> steps;
  std::vector<std::string> log;  // the whole log at the end; empty: the window is gone
  bool noStatusEx = false;       // the platform lacks QueryServiceStatusEx (before Windows 2000)
};

TEST_F(PaneEngineWatch, DeathsInVirtualTimeAndTheStartsThatFollow) {
  const std::vector<Row> rows = {
      {"long after a start: started again at once",
       false,
       false,
       {{0, Act::Expect, 1}, {20001, Act::Kill}, {20001, Act::Expect, 2}, {40000, Act::Expect, 2}},
       {kStarted, kStarting, kRestarted}},
      {"exactly one period after its start: at once",
       false,
       false,
       {{5000, Act::Kill}, {5000, Act::Expect, 2}, {30000, Act::Expect, 2}},
       {kStarted, kStarting, kRestarted}},
      {"right after a start: at the next tick, a period after that start",
       false,
       false,
       {{1000, Act::Kill},
        {1000, Act::Expect, 1},
        {4999, Act::Expect, 1},
        {5000, Act::Expect, 2},
        {30000, Act::Expect, 2}},
       {kStarted, kStarting, kRestarted}},
      {"again right after a restart: waits for the period",
       false,
       false,
       {{20001, Act::Kill},
        {20001, Act::Expect, 2},
        {21001, Act::Kill},
        {21001, Act::Expect, 2},
        {25000, Act::Expect, 2},
        {25001, Act::Expect, 3},
        {50000, Act::Expect, 3}},
       {kStarted, kStarting, kRestarted, kRestarted}},
      {"after a refused start: tried again on the poll's beat",
       true,
       false,
       {{7000, Act::RefuseStarts},
        {7000, Act::Kill},
        {7000, Act::Expect, 1},
        {11999, Act::Expect, 1},
        {12000, Act::Expect, 2},
        {12500, Act::AcceptStarts},
        {16999, Act::Expect, 2},
        {17000, Act::Expect, 3},
        {40000, Act::Expect, 3}},
       {kStarted, kAttaching, kRestarted, kDisabled, kRestarted, kDisabled, kRestarted}},
      {"stopped by someone else with the service manager: at once",
       true,
       false,
       {{20000, Act::StopFromOutside}, {20000, Act::Expect, 1}, {45000, Act::Expect, 1}},
       {kStarted, kAttaching, kRestarted}},
      {"after Stop: never",
       true,
       false,
       {{6000, Act::StopCommand}, {6000, Act::Expect, 0}, {40000, Act::Expect, 0}},
       {kStarted, kAttaching, kStopping}},
      {"started by the operator after Stop, then dies: watched, at once",
       true,
       false,
       {{6000, Act::StopCommand},
        {8000, Act::StartCommand},
        {8000, Act::Expect, 1},
        {20000, Act::Kill},
        {20000, Act::Expect, 2},
        {40000, Act::Expect, 2}},
       {kStarted, kAttaching, kStopping, kStartCommand, kRestarted}},
      {"during Exit: never, and the watch ends with the window",
       true,
       false,
       {{6000, Act::ExitCommand}, {40000, Act::Expect, 0}},
       {}},
      {"no process id to be had: the poll alone, as before",
       false,
       true,
       {{20001, Act::Kill},
        {20001, Act::Expect, 1},
        {24999, Act::Expect, 1},
        {25000, Act::Expect, 2},
        {50000, Act::Expect, 2}},
       {kStarted, kStarting, kRestarted}},
      {"no QueryServiceStatusEx on this platform: the poll alone",
       false,
       false,
       {{20001, Act::Kill},
        {20001, Act::Expect, 1},
        {24999, Act::Expect, 1},
        {25000, Act::Expect, 2},
        {50000, Act::Expect, 2}},
       {kStarted, kStarting, kRestarted},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld(row.engineRunning ? kRunningEngineWorld : kWindowWorld);
    sim::SetServiceProcessIdsHidden(row.noProcessIds);
    sim::SetExportMissing("QueryServiceStatusEx", row.noStatusEx);
    PaneRun run;
    const HWND window = run.Window();
    ASSERT_NE(nullptr, window) << run.Error();
    ASSERT_TRUE(WatchThreadWaits(!row.noProcessIds && !row.noStatusEx));
    bool ended = false;
    for (const Step& step : row.steps) {
      SCOPED_TRACE("at " + std::to_string(step.at) + " ms");
      ASSERT_GE(step.at, sim::Now());
      ASSERT_TRUE(sim::AdvanceTime(step.at - sim::Now()));
      engine_model::EngineBehaviour refuses;
      refuses.startSucceeds = false;
      refuses.startError = ERROR_SERVICE_DISABLED;
      switch (step.act) {
        case Act::Kill: engine_model::StopEngineByItself(kEngine); break;
        case Act::StopFromOutside: StopFromOutside(); break;
        case Act::RefuseStarts: engine_model::SetEngineBehaviour(kEngine, refuses); break;
        case Act::AcceptStarts: engine_model::SetEngineBehaviour(kEngine, {}); break;
        case Act::StopCommand: ASSERT_TRUE(PostCommand(window, CM_ENGINE_STOP)); break;
        case Act::StartCommand: ASSERT_TRUE(PostCommand(window, CM_ENGINE_START)); break;
        case Act::ExitCommand:
          ASSERT_TRUE(PostStopFromServiceManager(window));
          ASSERT_TRUE(run.WaitForEnd());
          ended = true;
          break;
        case Act::Expect: break;
      }
      ASSERT_TRUE(sim::WaitUntilSettled());
      if (step.act == Act::Expect) {
        EXPECT_EQ(step.starts, sim::StartRequests(kEngine));
      }
    }
    if (ended) {
      // The watch's thread ended with the window, and no process or event handle is left open.
      EXPECT_EQ(0, sim::KernelWaiters());
      EXPECT_EQ(0, sim::OpenHandles().kernel);
      EXPECT_FALSE(sim::EventExists(kRunningEventName));
    } else {
      EXPECT_EQ(row.log, Log(window));
    }
  }
}

TEST_F(PaneEngineWatch, EndedMessageFromAnotherSenderChangesNothing) {
  const HWND window = OpenWithEngineRunning();
  ASSERT_NE(nullptr, window) << run().Error();
  ASSERT_TRUE(WatchThreadWaits());
  ASSERT_TRUE(sim::AdvanceTime(20000));
  // Anyone may post to the window: a forged end, with the engine's own process id or another,
  // neither restarts a running engine nor blinds the watch to the real end that follows.
  const std::optional<sim::ServiceRecord> before = sim::Service(kEngine);
  ASSERT_TRUE(before);
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceA(manager, kEngine, SERVICE_QUERY_STATUS);
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                   reinterpret_cast<LPBYTE>(&status), sizeof status, &needed));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  ASSERT_NE(0u, status.dwProcessId);
  for (const WPARAM id : {WPARAM{status.dwProcessId}, WPARAM{0}, WPARAM{0x7777}}) {
    ASSERT_TRUE(PostMessageA(window, WM_ENGINE_ENDED, id, 0));
  }
  ASSERT_TRUE(sim::WaitUntilSettled());
  EXPECT_EQ(0, sim::StartRequests(kEngine));

  engine_model::StopEngineByItself(kEngine);
  ASSERT_TRUE(sim::WaitUntilSettled());
  EXPECT_EQ(1, sim::StartRequests(kEngine));
  EXPECT_EQ((std::vector<std::string>{kStarted, kAttaching, kRestarted}), Log(window));
}

TEST_F(PaneEngineWatch, EngineStartedBySomeoneElseIsWatchedFromTheNextTick) {
  BuildWorld(kWindowWorld);
  engine_model::EngineBehaviour refuses;
  refuses.startSucceeds = false;
  refuses.startError = ERROR_SERVICE_DISABLED;
  engine_model::SetEngineBehaviour(kEngine, refuses);
  PaneRun run;
  const HWND window = run.Window();
  ASSERT_NE(nullptr, window) << run.Error();
  ASSERT_TRUE(WatchThreadWaits(false));              // no engine runs: nothing to watch yet
  ASSERT_TRUE(PostCommand(window, CM_ENGINE_STOP));  // not running: does nothing
  engine_model::SetEngineBehaviour(kEngine, {});
  // An administrator starts the engine between two ticks; the tick at 5000 attempts no start
  // (the engine runs) and begins to watch it.
  ASSERT_TRUE(sim::AdvanceTime(2000));
  ASSERT_EQ(0u, sim::StartServiceFromOutside(kEngine));
  ASSERT_TRUE(sim::AdvanceTime(3000));
  EXPECT_EQ(1, sim::StartRequests(kEngine));  // the refused one at set-up
  ASSERT_TRUE(sim::AdvanceTime(2000));
  engine_model::StopEngineByItself(kEngine);
  ASSERT_TRUE(sim::WaitUntilSettled());
  EXPECT_EQ(2, sim::StartRequests(kEngine));
  EXPECT_EQ((std::vector<std::string>{kStarted, kStarting, kDisabled, kRestarted}), Log(window));
}

}  // namespace

namespace {

// What the monitor holds of the machine: kernel, service, registry and event-source handles,
// local blocks, icons and menus. A death of the engine and its restart must leave each as it was.
struct Holdings {
  sim::OpenHandleCounts handles;
  int blocks;
  int icons;
  int menus;
};

Holdings HoldingsNow() {
  return {sim::OpenHandles(), sim::LocalBlocks(), sim::LiveIcons(), sim::LiveMenus()};
}

std::string Describe(const Holdings& h) {
  return "kernel " + std::to_string(h.handles.kernel) + ", service " +
         std::to_string(h.handles.service) + ", registry " + std::to_string(h.handles.registryKey) +
         ", event sources " + std::to_string(h.handles.eventSource) + ", blocks " +
         std::to_string(h.blocks) + ", icons " + std::to_string(h.icons) + ", menus " +
         std::to_string(h.menus);
}

TEST_F(PaneEngineWatch, HundredsOfDeathsAndRestartsLeaveNothingBehind) {
  const HWND window = OpenWithEngineRunning();
  ASSERT_NE(nullptr, window) << run().Error();
  // The companion pipe listens (its thread, unknown to the machine until its first wait, holds
  // its instance from then on), and a whole poll period has passed, so that the first death is
  // restarted at once.
  // The look is made on a thread that ends, as a thread that has waited on the machine's objects
  // counts as settled only once it waits again or has ended.
  bool listening = false;
  std::thread([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(listening = WaitNamedPipeA("\\\\.\\pipe\\Orvel", 0) != FALSE) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  }).join();
  ASSERT_TRUE(listening) << "the companion pipe never listens";
  ASSERT_TRUE(sim::AdvanceTime(5000));
  ASSERT_TRUE(sim::WaitUntilSettled());
  const Holdings before = HoldingsNow();
  constexpr int kDeaths = 300;
  for (int death = 1; death <= kDeaths; ++death) {
    SCOPED_TRACE(death);
    ASSERT_TRUE(EngineWatchWaits());
    engine_model::StopEngineByItself(kEngine);
    ASSERT_TRUE(sim::WaitUntilSettled());
    ASSERT_EQ(death, sim::StartRequests(kEngine)) << "each death is restarted";
    ASSERT_TRUE(sim::AdvanceTime(5000));  // the next death comes a poll period later
  }
  ASSERT_TRUE(sim::WaitUntilSettled());
  const Holdings after = HoldingsNow();
  EXPECT_EQ(Describe(before), Describe(after));
  EXPECT_EQ(static_cast<std::size_t>(2 + kDeaths), Log(window).size())
      << "the log grows by its line per restart only";
}

}  // namespace
