// The monitor window's 5-second poll: hiding the window and adding the tray icon at the first
// tick, restarting an engine that stopped, and the tray icon record.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/sim/scenario.h"

namespace {

using namespace scenario;

// Drives the monitor window through simulated time and compares its log, tray requests, buttons
// and start requests with what is expected at that moment. A test prepares the machine, opens the
// window through a PaneRun, then moves the clock with sim::AdvanceTime, often by whole poll
// periods of 5000 ms, and changes the engine from its own thread between those moves. Preparation
// has to be complete before the PaneRun is constructed, because its constructor already starts the
// thread that runs Execute. Log returns the whole list, so the expected logs begin with the lines
// written at set-up.
class PanePoll : public PaneTest {};

// Announces an attempt, not a success: the tests below expect it even when the start is then
// refused, or when the setting is No and no start is requested at all.
constexpr char kRestarted[] = "Castwick service was restarted";
constexpr char kNotConfigured[] = "Castwick is not configured to run as a service.";

TEST_F(PanePoll, FirstTickHidesTheWindowAndAddsTheTrayIcon) {
  const HWND window = OpenWithEngineRunning();
  ASSERT_NE(nullptr, window) << run().Error();

  // Stops one millisecond short of the first tick; the next step of 1 ms reaches 5000. The pair
  // pins down the period and shows that set-up itself neither hides the window nor touches the
  // tray.
  ASSERT_TRUE(sim::AdvanceTime(4999));
  EXPECT_TRUE(sim::WindowShown(window));
  EXPECT_TRUE(sim::TrayRequests().empty());

  ASSERT_TRUE(sim::AdvanceTime(1));
  EXPECT_FALSE(sim::WindowShown(window));
  const std::vector<sim::TrayRequest> requests = sim::TrayRequests();
  // The tick sends a delete ahead of the add. With no icon in place the delete is refused, and
  // that refusal must not keep the add from being made.
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(static_cast<DWORD>(NIM_DELETE), requests[0].message);
  EXPECT_FALSE(requests[0].accepted);  // nothing was there yet
  EXPECT_EQ(static_cast<DWORD>(NIM_ADD), requests[1].message);
  EXPECT_TRUE(requests[1].accepted);
  // Both requests carry the same fully filled record, so the delete is held to the same fields as
  // the add.
  for (const sim::TrayRequest& request : requests) {
    // The original record form: fields up to and including a 64-byte tooltip.
    EXPECT_EQ(offsetof(NOTIFYICONDATAA, szTip) + 64, request.cbSize);
    // With 4-byte handles six 4-byte fields precede the tooltip, so the size is 24 + 64 = 88. With
    // 8-byte handles the offset grows, which is why the literal is checked for 32-bit builds
    // alone.
    if (sizeof(void*) == 4) {
      EXPECT_EQ(88u, request.cbSize);
    }
    EXPECT_EQ(window, request.window);
    EXPECT_EQ(static_cast<UINT>(IDI_TRAY), request.id);
    EXPECT_EQ(static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP), request.flags);
    EXPECT_EQ(static_cast<UINT>(WM_TRAYNOTIFY), request.callbackMessage);
    EXPECT_EQ(IDI_TRAY, sim::IconResourceId(request.icon));
    EXPECT_EQ("Castwick - running", request.tip);
  }
  const std::vector<sim::TrayIconRecord> icons = sim::TrayIcons();
  ASSERT_EQ(1u, icons.size());
  EXPECT_EQ("Castwick - running", icons[0].tip);

  // Later ticks neither add the icon again nor hide anything.
  ASSERT_TRUE(sim::AdvanceTime(20000));
  // 20000 ms holds four more ticks, yet the count stays at the first tick's delete and add.
  EXPECT_EQ(2u, sim::TrayRequests().size());
  // These are the two set-up lines; a poll that finds the engine running logs nothing.
  EXPECT_EQ(2u, Log(window).size());
}

TEST_F(PanePoll, RefusedTrayIconIsTriedAgainAtEveryTickUntilAccepted) {
  BuildWorld(kRunningEngineWorld);
  // Has to be in force before the first tick, or the icon would be accepted there and no retry
  // would follow.
  sim::SetShellRefusesAdds(true);
  PaneRun run;
  const HWND window = run.Window();
  ASSERT_NE(nullptr, window) << run.Error();

  for (int tick = 1; tick <= 3; ++tick) {
    SCOPED_TRACE("refused tick " + std::to_string(tick));
    // The request list keeps growing, so its size before the tick is what separates this tick's
    // requests from earlier ones.
    const std::size_t before = sim::TrayRequests().size();
    ASSERT_TRUE(sim::AdvanceTime(5000));
    const std::vector<sim::TrayRequest> made = TrayRequestsSince(before);
    // A refused add does not count as done: the next tick repeats the whole pair, delete and then
    // add.
    ASSERT_EQ(2u, made.size());
    EXPECT_EQ(static_cast<DWORD>(NIM_DELETE), made[0].message);
    EXPECT_EQ(static_cast<DWORD>(NIM_ADD), made[1].message);
    EXPECT_FALSE(made[1].accepted);
    EXPECT_TRUE(sim::TrayIcons().empty());
  }
  sim::SetShellRefusesAdds(false);
  ASSERT_TRUE(sim::AdvanceTime(5000));
  EXPECT_EQ(1u, sim::TrayIcons().size());
  // The total after the accepted add is the baseline; the two ticks in the following 10000 ms must
  // leave it unchanged.
  const std::size_t afterAccepted = sim::TrayRequests().size();
  ASSERT_TRUE(sim::AdvanceTime(10000));
  EXPECT_EQ(afterAccepted, sim::TrayRequests().size());
  EXPECT_FALSE(sim::WindowShown(window));
}

TEST_F(PanePoll, EngineThatStoppedByItselfIsRestartedWithinOnePeriod) {
  const HWND window = OpenWithEngineRunning();
  ASSERT_NE(nullptr, window) << run().Error();
  ASSERT_TRUE(sim::AdvanceTime(5000));

  // The engine stops at 5001 ms, just after a tick, and the clock then runs 4999 ms to the next
  // tick at 10000. One restart line and one start request are expected by then, so noticing the
  // stop and the tick that follows must not both restart the engine.
  ASSERT_TRUE(sim::AdvanceTime(1));
  engine_model::StopEngineByItself(kEngine);
  ASSERT_TRUE(sim::AdvanceTime(4999));
  EXPECT_EQ((std::vector<std::string>{"Castwick monitor started",
                                      "Attaching to existing Castwick process", kRestarted}),
            Log(window));
  EXPECT_EQ(1, sim::StartRequests(kEngine));
  // The event was gone with the stopped engine, so its presence shows that the restart really
  // brought the engine up.
  EXPECT_TRUE(sim::EventExists(kRunningEventName));
  // The buttons record what the supervisor did, not the engine's state.
  EXPECT_FALSE(sim::ControlEnabled(window, CM_ENGINE_START));
  EXPECT_TRUE(sim::ControlEnabled(window, CM_ENGINE_STOP));
}

// After the monitor's own words comes the system's text for ERROR_SERVICE_DISABLED, with its
// number 1058; the refusing engine below is given that same error.
constexpr char kDisabled[] =
    "Castwick service could not be started: The service cannot be started, either because it is "
    "disabled or because it has no enabled devices associated with it. (error 1058)";

TEST_F(PanePoll, EngineThatCannotStartGetsARestartLineAndItsRefusalAtEveryTick) {
  BuildWorld(kWindowWorld);
  engine_model::EngineBehaviour refuses;
  refuses.startSucceeds = false;
  refuses.startError = ERROR_SERVICE_DISABLED;
  // Set before the run is constructed, since set-up already makes the first start request and must
  // meet the refusal too.
  engine_model::SetEngineBehaviour(kEngine, refuses);
  PaneRun run;
  const HWND window = run.Window();
  ASSERT_NE(nullptr, window) << run.Error();

  constexpr int kTicks = 12;
  // One move over 60000 ms must still deliver all 12 ticks one by one. The log then holds 3 set-up
  // lines and 12 pairs, 27 lines in all.
  ASSERT_TRUE(sim::AdvanceTime(5000 * kTicks));
  std::vector<std::string> expected = {"Castwick monitor started", "Starting Castwick service",
                                       kDisabled};
  for (int tick = 0; tick < kTicks; ++tick) {
    expected.push_back(kRestarted);
    expected.push_back(kDisabled);
  }
  EXPECT_EQ(expected, Log(window));
  // One request at set-up and one per tick make 13; a refusal neither ends the retries nor slows
  // them down.
  EXPECT_EQ(1 + kTicks, sim::StartRequests(kEngine));
}

TEST_F(PanePoll, RefusedStartIsLoggedWithTheSystemsReasonRightAfterItsAnnouncement) {
  struct Row {
    const char* name;
    // False makes the service manager itself refuse access, so the failure comes before the
    // engine's service is reached.
    bool scmAccess;
    bool engineExists;
    std::optional<DWORD> engineRefuses;   // the engine's answer to StartServiceA, if a refusal
    std::vector<std::string> startLines;  // after "Starting Castwick service"
  };
  const Row rows[] = {
      {"accepted", true, true, std::nullopt, {}},
      {"no rights on the service manager",
       false,
       true,
       std::nullopt,
       {"Castwick service could not be started: Access is denied. (error 5)"}},
      {"no such service",
       true,
       false,
       std::nullopt,
       {"Castwick service could not be started: The specified service does not exist as an "
        "installed service. (error 1060)"}},
      {"the engine does not answer in time",
       true,
       true,
       DWORD{ERROR_SERVICE_REQUEST_TIMEOUT},
       {"Castwick service could not be started: The service did not respond to the start or "
        "control request in a timely fashion. (error 1053)"}},
      // The engine is still starting and its event is not there yet: not a failure.
      {"already running", true, true, DWORD{ERROR_SERVICE_ALREADY_RUNNING}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld(kWindowWorld);
    sim::SetScmAccessGranted(row.scmAccess);
    if (!row.engineExists) {
      // A reference to the array keeps sizeof at the full buffer size; a pointer would give
      // snprintf the size of a pointer. The log still says Castwick in this row, so its wording
      // does not come from this name.
      char(&engine)[kEngineServiceNameSize] = ProcessState.ProgramContext.EngineServiceName;
      std::snprintf(engine, sizeof engine, "%s", "Faxless");
    }
    if (row.engineRefuses) {
      engine_model::EngineBehaviour refuses;
      refuses.startSucceeds = false;
      refuses.startError = *row.engineRefuses;
      engine_model::SetEngineBehaviour(kEngine, refuses);
    }
    // Lives for one row: its destructor closes the window and waits for the thread before the next
    // row rebuilds the machine.
    PaneRun run;
    const HWND window = run.Window();
    ASSERT_NE(nullptr, window) << run.Error();

    std::vector<std::string> expected = {"Castwick monitor started", "Starting Castwick service"};
    expected.insert(expected.end(), row.startLines.begin(), row.startLines.end());
    EXPECT_EQ(expected, Log(window));
    // The Start command announces its own start; a refusal follows that line too.
    ASSERT_TRUE(PostCommand(window, CM_ENGINE_START));
    expected.push_back("Castwick service starting");
    // True for the accepted row alone. The already running row takes the other branch, but its
    // startLines are empty, so nothing is added there either.
    if (!row.engineRefuses && row.scmAccess && row.engineExists) {
      // The engine runs now: the Start command requests nothing.
    } else {
      expected.insert(expected.end(), row.startLines.begin(), row.startLines.end());
    }
    EXPECT_EQ(expected, Log(window));
  }
}

TEST_F(PanePoll, SettingTurnedToNoStopsRestartsButLogsEveryTick) {
  const HWND window = OpenWithEngineRunning();
  ASSERT_NE(nullptr, window) << run().Error();
  ASSERT_TRUE(sim::AdvanceTime(5000));

  // The window is already up with the setting at Yes. The lines expected below can appear only if
  // the monitor reads the setting again when it checks the engine.
  WriteRunAsService("No");
  engine_model::StopEngineByItself(kEngine);
  // Lets the check at the engine's end finish before the clock moves. It and the three ticks in
  // 15000 ms give the four pairs of lines below.
  ASSERT_TRUE(sim::WaitUntilSettled());
  ASSERT_TRUE(sim::AdvanceTime(15000));
  std::vector<std::string> expected = {"Castwick monitor started",
                                       "Attaching to existing Castwick process"};
  // The check at the engine's end, then three ticks: no start request is made, so none waits
  // for the period.
  for (int check = 0; check < 4; ++check) {
    expected.push_back(kRestarted);
    expected.push_back(kNotConfigured);
  }
  EXPECT_EQ(expected, Log(window));
  EXPECT_EQ(0, sim::StartRequests(kEngine));
  // Both buttons go grey under a setting of No, whereas a refused start leaves Stop enabled.
  EXPECT_FALSE(sim::ControlEnabled(window, CM_ENGINE_START));
  EXPECT_FALSE(sim::ControlEnabled(window, CM_ENGINE_STOP));
}

TEST_F(PanePoll, TooltipFollowsTheEngineStateOnceTheIconIsThere) {
  struct Row {
    const char* name;
    bool runningAtAdd;
    const char* tipAtAdd;
    const char* tipAfter;  // once the engine changed state by itself and a poll saw it
  };
  // Without the run-as-service setting the monitor neither starts nor restarts the engine: its
  // state is the test's to change.
  const Row rows[] = {
      {"stops after the add", true, "Castwick - running", "Castwick - not running"},
      {"starts after the add", false, "Castwick - not running", "Castwick - running"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld({.settingsRead = true,
                .engineRunning = row.runningAtAdd,
                .settings = RunAsServiceSettings("No")});
    PaneRun run;
    const HWND window = run.Window();
    ASSERT_NE(nullptr, window) << run.Error();
    ASSERT_TRUE(sim::AdvanceTime(5000));
    ASSERT_EQ(1u, sim::TrayIcons().size());
    EXPECT_EQ(row.tipAtAdd, sim::TrayIcons()[0].tip);
    const std::size_t before = sim::TrayRequests().size();

    if (row.runningAtAdd) {
      engine_model::StopEngineByItself(kEngine);
    } else {
      engine_model::StartEngineNow(kEngine);
    }
    ASSERT_TRUE(sim::AdvanceTime(5000));
    const std::vector<sim::TrayIconRecord> icons = sim::TrayIcons();
    ASSERT_EQ(1u, icons.size());
    EXPECT_EQ(row.tipAfter, icons[0].tip);
    // One change of the icon it has: neither removed nor added again.
    const std::vector<sim::TrayRequest> made = TrayRequestsSince(before);
    ASSERT_EQ(1u, made.size());
    EXPECT_EQ(static_cast<DWORD>(NIM_MODIFY), made[0].message);
    EXPECT_TRUE(made[0].accepted);
    EXPECT_EQ(window, made[0].window);
    EXPECT_EQ(static_cast<UINT>(IDI_TRAY), made[0].id);
    EXPECT_EQ(row.tipAfter, made[0].tip);

    // A state that stays asks nothing more of the shell.
    ASSERT_TRUE(sim::AdvanceTime(20000));
    EXPECT_EQ(before + 1, sim::TrayRequests().size());
  }
}

TEST_F(PanePoll, TooltipFollowsTheStopAndStartCommands) {
  const HWND window = OpenWithEngineRunning();
  ASSERT_NE(nullptr, window) << run().Error();
  ASSERT_TRUE(sim::AdvanceTime(5000));
  struct Step {
    UINT command;
    const char* tip;
  };
  const Step steps[] = {{CM_ENGINE_STOP, "Castwick - not running"},
                        {CM_ENGINE_START, "Castwick - running"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.tip);
    ASSERT_TRUE(PostCommand(window, step.command));
    ASSERT_TRUE(sim::WaitUntilSettled());
    ASSERT_EQ(1u, sim::TrayIcons().size());
    EXPECT_EQ(step.tip, sim::TrayIcons()[0].tip);
  }
}

TEST_F(PanePoll, ShellThatStartsAgainGetsTheIconBackWithTheTipOfNow) {
  struct Row {
    const char* name;
    bool engineRunning;
    bool refusedAtFirst;  // the new shell refuses icons for a while
    const char* tip;
  };
  const Row rows[] = {
      {"engine running", true, false, "Castwick - running"},
      {"engine not running", false, false, "Castwick - not running"},
      {"new shell refuses at first", true, true, "Castwick - running"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld({.settingsRead = true,
                .engineRunning = row.engineRunning,
                .settings = RunAsServiceSettings(row.engineRunning ? "Yes" : "No")});
    PaneRun run;
    const HWND window = run.Window();
    ASSERT_NE(nullptr, window) << run.Error();
    ASSERT_TRUE(sim::AdvanceTime(5000));
    ASSERT_EQ(1u, sim::TrayIcons().size());

    sim::SetShellRefusesAdds(row.refusedAtFirst);
    sim::RestartShell();
    ASSERT_TRUE(sim::WaitUntilSettled());
    if (row.refusedAtFirst) {
      EXPECT_TRUE(sim::TrayIcons().empty());
      sim::SetShellRefusesAdds(false);
      // The tray retry timer brings it back.
      ASSERT_TRUE(sim::AdvanceTime(10000));
    }
    const std::vector<sim::TrayIconRecord> icons = sim::TrayIcons();
    ASSERT_EQ(1u, icons.size());
    EXPECT_EQ(window, icons[0].window);
    EXPECT_EQ(static_cast<UINT>(IDI_TRAY), icons[0].id);
    EXPECT_EQ(row.tip, icons[0].tip);
    EXPECT_EQ(IDI_TRAY, sim::IconResourceId(icons[0].icon));
    // The icon answers as before: a double-click opens the window.
    ASSERT_TRUE(sim::PostTrayCallback(window, IDI_TRAY, WM_LBUTTONDBLCLK));
    ASSERT_TRUE(sim::WaitUntilIdle());
    EXPECT_TRUE(sim::WindowShown(window));
    // Nothing more is asked of the shell once the icon is back.
    const std::size_t settled = sim::TrayRequests().size();
    ASSERT_TRUE(sim::AdvanceTime(30000));
    EXPECT_EQ(settled, sim::TrayRequests().size());
    EXPECT_EQ(1u, sim::TrayIcons().size());
  }
}

TEST_F(PanePoll, TrayImageHasTheSmallIconSizeOfTheDisplaysScale) {
  struct Row {
    int dpi;
    int size;  // of the image the icon shows: the group holds 16, 20, 24, 32 and 48
  };
  const Row rows[] = {{96, 16}, {120, 20}, {144, 24}, {192, 32}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.dpi) + " DPI");
    BuildWorld(kRunningEngineWorld);
    sim::SetDisplayDpi(row.dpi);
    PaneRun run;
    ASSERT_NE(nullptr, run.Window()) << run.Error();
    ASSERT_TRUE(sim::AdvanceTime(5000));
    ASSERT_EQ(1u, sim::TrayIcons().size());
    EXPECT_EQ(IDI_TRAY, sim::IconResourceId(sim::TrayIcons()[0].icon));
    EXPECT_EQ(std::make_pair(row.size, row.size), sim::IconImageSize(sim::TrayIcons()[0].icon));
  }
}

TEST_F(PanePoll, ShellThatStartsAgainBeforeTheFirstTickLeavesTheAddToIt) {
  const HWND window = OpenWithEngineRunning();
  ASSERT_NE(nullptr, window) << run().Error();
  sim::RestartShell();
  ASSERT_TRUE(sim::WaitUntilSettled());
  EXPECT_TRUE(sim::TrayRequests().empty());
  ASSERT_TRUE(sim::AdvanceTime(5000));
  ASSERT_EQ(1u, sim::TrayIcons().size());
  EXPECT_EQ("Castwick - running", sim::TrayIcons()[0].tip);
}

TEST_F(PanePoll, WithoutThePollTimerTheWindowStaysAndNothingIsRestarted) {
  BuildWorld(kRunningEngineWorld);
  // The timer is created during set-up, so the failure has to be arranged before the run starts.
  sim::SetTimerFails(true);
  PaneRun run;
  const HWND window = run.Window();
  ASSERT_NE(nullptr, window) << run.Error();
  EXPECT_TRUE(sim::Timers().empty());

  engine_model::StopEngineByItself(kEngine);
  // Long enough for six ticks if there were a timer.
  ASSERT_TRUE(sim::AdvanceTime(30000));
  EXPECT_TRUE(sim::WindowShown(window));
  EXPECT_TRUE(sim::TrayRequests().empty());
  // The engine's end alone brings no restart either when the timer is missing.
  EXPECT_EQ(0, sim::StartRequests(kEngine));
  EXPECT_EQ(2u, Log(window).size());
}

TEST_F(PanePoll, TimerMessageOfAnotherIdGoesToDefaultProcessing) {
  const HWND window = OpenWithEngineRunning();
  ASSERT_NE(nullptr, window) << run().Error();

  ASSERT_TRUE(PostMessageA(window, WM_TIMER, 99, 0));
  ASSERT_TRUE(sim::AdvanceTime(5000));  // a real poll tick as well
  std::vector<WPARAM> defaultTimerIds;
  for (const sim::DefaultProcessed& message : sim::DefaultProcessedMessages()) {
    // Messages of other windows are left out, so the list speaks for the monitor window alone.
    if (message.window == window && message.message == WM_TIMER)
      defaultTimerIds.push_back(message.wParam);
  }
  // Equality with a single 99 shows two things: the stray message was passed on, and the poll's
  // own timer message was consumed.
  EXPECT_EQ(std::vector<WPARAM>{99}, defaultTimerIds);
  EXPECT_FALSE(sim::WindowShown(window));  // the poll tick was handled, not the stray one
}

}  // namespace
