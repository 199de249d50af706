// What other programs can do to the monitor from outside: messages that any program of the
// monitor's desktop may post to its window, and named objects of the engine's name that another
// account made first.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/sim/scenario.h"

namespace {

using namespace scenario;

class Doors : public PaneTest {};

/// The ids of the timer messages `message` that reached the window's procedure and were left to
/// default processing.
std::vector<WPARAM> TimerIdsThatReached(HWND window, UINT message) {
  std::vector<WPARAM> ids;
  for (const sim::DefaultProcessed& processed : sim::DefaultProcessedMessages()) {
    if (processed.window == window && processed.message == message) ids.push_back(processed.wParam);
  }
  return ids;
}

// A timer message with a timer procedure in lParam makes the loop that dispatches it call that
// address (older versions of the platform do not check it), on the monitor's thread, as
// LocalSystem. The window's own loop drops such a message; so must the loop of a box that is open
// on its thread, which anybody opens by posting the Exit command.
TEST_F(Doors, TimerCallsPostedWhileTheExitQuestionIsOpenAreDropped) {
  constexpr UINT kSystemTimer = 0x0118;
  struct Row {
    UINT message;
    WPARAM id;
    LPARAM procedure;
    bool reachesTheWindow;
  };
  const Row rows[] = {
      {WM_TIMER, 41, 0, true},  // the box's loop dispatches the window's messages
      {WM_TIMER, 42, 0x401000, false},
      {kSystemTimer, 43, 0x401000, false},
      {WM_TIMER, IDT_POLL, 0x401000, false},
  };
  const HWND window = OpenWithEngineRunning();
  ASSERT_NE(nullptr, window) << run().Error();
  sim::AnswerMessageBoxesAtOnce(std::nullopt);  // the box waits, as for a person
  ASSERT_TRUE(PostCommand(window, CM_EXIT));
  ASSERT_EQ(1u, sim::MessageBoxes().size()) << "the Exit question is open";
  const HWND box = sim::TopWindow();
  ASSERT_NE(nullptr, box);
  ASSERT_NE(window, box);
  const std::vector<std::string> logBefore = Log(window);

  for (const Row& row : rows) ASSERT_TRUE(PostMessageA(window, row.message, row.id, row.procedure));
  ASSERT_TRUE(sim::WaitUntilIdle());

  std::vector<WPARAM> reached = TimerIdsThatReached(window, WM_TIMER);
  for (const WPARAM id : TimerIdsThatReached(window, kSystemTimer)) reached.push_back(id);
  std::vector<WPARAM> expected;
  for (const Row& row : rows) {
    if (row.reachesTheWindow) expected.push_back(row.id);
  }
  EXPECT_EQ(expected, reached);
  // The first poll tick would have put the icon in the tray.
  EXPECT_TRUE(sim::TrayIcons().empty()) << "no poll ran";
  EXPECT_EQ(logBefore, Log(window));

  ASSERT_TRUE(sim::ClickButton(box, IDNO));
  ASSERT_TRUE(sim::WaitUntilIdle());
  EXPECT_FALSE(run().WaitForEnd(std::chrono::milliseconds(0))) << "No: the monitor goes on";
  EXPECT_EQ(0, sim::StopRequests(kEngine));
}

// Before Windows Vista a user at the console shares the services' namespace: a mutex of the
// engine's event's name, made while the engine is stopped, keeps the engine from making its
// event. The engine's service then decides, as for an event that is not the engine's: one start,
// no restart at every poll of an engine whose service runs, and the name told once.
TEST_F(Doors, EngineNameHeldByAnotherKindOfObjectLeavesTheEngineToItsService) {
  BuildWorld({.settingsRead = true});
  sim::SetVersion(5, 1, 2600);
  sim::SetStartedByScm(true);
  const sim::Identity squatter = sim::InteractiveUser("mallory", 0x900, 0, false);
  HANDLE mutex = nullptr;
  {
    const sim::ActAs as(squatter);
    mutex = CreateMutexA(nullptr, FALSE, kRunningEventName);
  }
  ASSERT_NE(nullptr, mutex);
  PaneRun run;
  const HWND window = run.Window();
  ASSERT_NE(nullptr, window) << run.Error();
  ASSERT_TRUE(sim::AdvanceTime(20000));  // four polls

  EXPECT_EQ(1, sim::StartRequests(kEngine));
  EXPECT_FALSE(sim::EventExists(kRunningEventName)) << "the engine could not make its event";
  const std::string told = std::string("The event ") + kRunningEventName +
                           " is not the Castwick engine's (its owner is an owner that cannot be "
                           "read): the engine counts as not running";
  const std::vector<std::string> log = Log(window);
  EXPECT_EQ(
      (std::vector<std::string>{"Castwick monitor started", "Starting Castwick service", told}),
      log);
  ASSERT_EQ(1u, sim::TrayIcons().size());
  EXPECT_EQ("Castwick - running", sim::TrayIcons()[0].tip);

  // Once the engine's service stops, the engine counts as stopped and is started again, and the
  // name, still held, is told again.
  engine_model::StopEngineByItself(kEngine);
  ASSERT_TRUE(sim::AdvanceTime(5000));
  EXPECT_EQ(2, sim::StartRequests(kEngine));
  std::vector<std::string> expected = log;
  expected.push_back("Castwick service was restarted");
  expected.push_back(told);
  EXPECT_EQ(expected, Log(window));
  const sim::ActAs as(squatter);
  CloseHandle(mutex);
}

// The messages of a window's creation and destruction come from the system, on the window's own
// thread. Posted or sent by another program they are forgeries: the window must not run its
// teardown (which ends the poll, the engine watch and the pipe), let go of its object, or take
// another object from lParam, and must go on supervising and obey the service manager's stop.
TEST_F(Doors, ForgedCreationAndDestructionMessagesLeaveTheMonitorWorking) {
  struct Row {
    const char* name;
    UINT message;
    bool sent;  // sent from another thread, otherwise posted
  };
  const Row rows[] = {
      {"WM_DESTROY posted", WM_DESTROY, false},       {"WM_DESTROY sent", WM_DESTROY, true},
      {"WM_NCDESTROY posted", WM_NCDESTROY, false},   {"WM_NCDESTROY sent", WM_NCDESTROY, true},
      {"WM_INITDIALOG posted", WM_INITDIALOG, false}, {"WM_INITDIALOG sent", WM_INITDIALOG, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const HWND window = OpenWithEngineRunning();
    ASSERT_NE(nullptr, window) << run().Error();
    if (row.sent) {
      ASSERT_TRUE(sim::SendAndWait(window, row.message, 0, 0).has_value());
    } else {
      ASSERT_TRUE(PostMessageA(window, row.message, 0, 0));
      ASSERT_TRUE(sim::WaitUntilIdle());
    }
    const std::vector<std::string> logBefore = Log(window);

    ASSERT_TRUE(sim::AdvanceTime(5000));
    EXPECT_EQ(1u, sim::TrayIcons().size()) << "the first poll tick put the icon in the tray";
    engine_model::StopEngineByItself(kEngine);
    ASSERT_TRUE(sim::AdvanceTime(5000));
    EXPECT_EQ(1, sim::StartRequests(kEngine)) << "the engine was started again";
    std::vector<std::string> expected = logBefore;
    expected.push_back("Castwick service was restarted");
    EXPECT_EQ(expected, Log(window));

    ASSERT_TRUE(PostStopFromServiceManager(window));
    EXPECT_TRUE(run().WaitForEnd()) << "the service manager's stop ends the monitor";
    EXPECT_TRUE(sim::TrayIcons().empty()) << "the teardown ran at the end";
  }
}

}  // namespace
