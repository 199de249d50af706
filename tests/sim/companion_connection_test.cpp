// The companion's connection and window threads on the simulated machine, as Orvel -tray runs
// them once it holds its session, against the stand-in of the monitor service's pipe
// (companion_stand_in.h), with the monitor service registered in the service manager. What it
// mirrors, where it shows nothing, read-only and impostor pipes, a lost connection and the
// reconnection, the service's removal, a stopped or disabled service.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "monitor/companion/connection.h"
#include "monitor/companion/link.h"
#include "monitor/companion/model.h"
#include "monitor/protocol/protocol.h"
#include "monitor/companion/window.h"
#include "monitor/protocol/names.h"
#include "tests/sim/companion_stand_in.h"
#include "tests/sim/scenario.h"

namespace {

using namespace scenario;
using namespace companion_stand_in;

// Process id given to the pipe server that plays the impostor.
constexpr DWORD kImpostorProcess = 0x4321;

// The last field is the same session that StartCompanion gives to the model, which is the case
// where the companion has to stay hidden.
const MonitorState kRunningSeenHere{true, false, true, true, kUserSession};

class CompanionProcessTest : public CompanionWorldTest {
 protected:
  // The server's end goes first, then the companion. Resetting companion_ runs BackgroundRun's
  // destructor, which asks a run still open to exit and waits for its thread within a bound.
  void TearDown() override {
    server_.reset();
    companion_.reset();
  }

  /// The companion's connection and window threads, as Orvel -tray runs them once it holds its
  /// session, on a thread standing for its main thread.
  std::unique_ptr<BackgroundRun> StartCompanion() {
    return std::make_unique<BackgroundRun>(
        [] {
          // The link is declared before the connection, so destruction in reverse order ends the
          // connection while the link it was given still exists.
          companion::CompanionLink link;
          companion::CompanionModel model(kUserSession, kLogLineLimit);
          companion::CompanionConnection connection(link, "Local\\Orvel.Companion.Replace");
          companion::RunCompanionWindows(model, link);
          return 0;
        },
        [] {
          // Without a pane nothing is posted, so a test that leaves its run to be ended this way
          // must finish with the pane present.
          if (const HWND window = sim::FindDialog(IDD_PANE)) {
            PostMessageA(window, WM_COMMAND, CM_COMPANION_EXIT, 0);
          }
        });
  }
  HWND Window() { return sim::FindDialog(IDD_PANE); }

  std::unique_ptr<BackgroundRun> companion_;
};

TEST_F(CompanionProcessTest, MirrorsTheMonitorsStateAndLogAndSendsItsCommands) {
  ActAsOperator(true);
  StartMonitor(Welcome(kRunningUnseen, {"Castwick monitor started", "Attaching"}));
  companion_ = StartCompanion();
  ASSERT_TRUE(Eventually([&] { return TipIs("Castwick - running"); }));
  const HWND window = Window();
  ASSERT_NE(nullptr, window);
  EXPECT_FALSE(sim::WindowShown(window));
  EXPECT_EQ((std::vector<std::string>{"Castwick monitor started", "Attaching"}), Log(window));

  server_->Send(EncodeServerMessage(companion::LogLine{"Stopping Castwick service"}) +
                EncodeServerMessage(MonitorState{false, true, false, false, 0}));
  ASSERT_TRUE(Eventually([&] { return TipIs("Castwick - not running"); }));
  EXPECT_EQ("Stopping Castwick service", Log(window).back());
  EXPECT_TRUE(sim::ControlEnabled(window, CM_ENGINE_START));
  EXPECT_FALSE(sim::ControlEnabled(window, CM_ENGINE_STOP));

  // It introduced itself at once (the monitor identifies a client from what it read of it).
  ASSERT_TRUE(PostCommand(window, CM_ENGINE_START));
  ASSERT_TRUE(Eventually([&] { return server_->Received() == "PING\nSTART\n"; }))
      << server_->Received();
  server_->Send(EncodeServerMessage(companion::Refused{
      companion::Command::Start, companion::Refusal::Busy, "an earlier command still waits"}));
  ASSERT_TRUE(Eventually([&] {
    return Log(window).back() ==
           "The Castwick monitor refused Start: an earlier command still waits";
  }));

  // Its Exit ends the companion only: nothing more reaches the monitor.
  ASSERT_TRUE(PostCommand(window, CM_COMPANION_EXIT));
  ASSERT_TRUE(companion_->WaitForEnd());
  EXPECT_EQ(std::optional<int>(0), companion_->Result());
  EXPECT_EQ("PING\nSTART\n", server_->Received());
  EXPECT_TRUE(sim::TrayIcons().empty());
}

TEST_F(CompanionProcessTest, MonitorWithoutRoomLeavesTheLastKnownStateMarkedAsSuch) {
  struct Row {
    const char* name;
    companion::CloseReason reason;
  };
  const Row rows[] = {{"too many clients", companion::CloseReason::TooManyClients},
                      {"too many from the session", companion::CloseReason::TooManyInSession}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    ActAsOperator(false);
    // What the monitor sends a client over its limits: the greeting, its state and BYE.
    StartMonitor(EncodeServerMessage(companion::Greeting{}) + EncodeServerMessage(kRunningUnseen) +
                 EncodeServerMessage(companion::Goodbye{row.reason, row.name}));
    companion_ = StartCompanion();
    ASSERT_TRUE(Eventually(
        [&] { return TipIs("Castwick - running (last known; no room at the monitor)"); }));
    const HWND window = Window();
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(companion::kLineNoRoom, Log(window).back());
    EXPECT_FALSE(sim::ControlEnabled(window, CM_ENGINE_STOP));
  }
}

TEST_F(CompanionProcessTest, ShowsNothingWhereTheServicesOwnWindowCanBeSeen) {
  ActAsOperator(true);
  StartMonitor(Welcome(kRunningSeenHere, {"Castwick monitor started"}));
  companion_ = StartCompanion();
  // An absent window proves something only after the companion has connected and handled the
  // greeting, hence both waits before the checks.
  ASSERT_TRUE(Eventually([&] { return server_->ClientConnected(); }));
  ASSERT_TRUE(sim::WaitUntilSettled());
  EXPECT_EQ(nullptr, Window());
  EXPECT_TRUE(sim::TrayIcons().empty());
  EXPECT_FALSE(companion_->WaitForEnd(std::chrono::milliseconds(0))) << "it waits";

  // The service's window station stops being seen here: the companion shows the monitor.
  server_->Send(EncodeServerMessage(kRunningUnseen));
  ASSERT_TRUE(Eventually([&] { return TipIs("Castwick - running"); }));
  // The line came with the greeting, while nothing was shown, and must have been kept for the pane
  // that opens now.
  EXPECT_EQ((std::vector<std::string>{"Castwick monitor started"}), Log(Window()));
}

TEST_F(CompanionProcessTest, UserWhoMayNotCommandWatchesReadOnly) {
  ActAsOperator(false);
  StartMonitor(Welcome(kRunningUnseen, {"line"}));
  companion_ = StartCompanion();
  ASSERT_TRUE(Eventually([&] { return TipIs("Castwick - running (read-only)"); }));
  const HWND window = Window();
  ASSERT_NE(nullptr, window);
  EXPECT_EQ((std::vector<std::string>{"line"}), Log(window));
  EXPECT_FALSE(sim::ControlEnabled(window, CM_ENGINE_STOP));
  // The command is posted straight to the window, past the disabled button, so the companion
  // itself has to hold it back.
  ASSERT_TRUE(PostCommand(window, CM_ENGINE_STOP));
  ASSERT_TRUE(sim::WaitUntilSettled());
  EXPECT_EQ("", server_->Received()) << "a companion opened for reading sends nothing";
}

TEST_F(CompanionProcessTest, PipeOfAnotherProgramIsNotBelievedAndToldOnce) {
  ActAsOperator(true);
  ASSERT_EQ(0u, sim::StartServiceFromOutside("Orvel"));
  // Another program took the pipe's name before the monitor service could.
  server_ = std::make_unique<PipeServer>(
      sim::InteractiveUser("mallory", kImpostorProcess, kUserSession, false),
      Welcome(kRunningUnseen, {"you are connected to the monitor"}));
  ASSERT_TRUE(server_->Listening());
  companion_ = StartCompanion();
  ASSERT_TRUE(Eventually([&] { return TipIs("Castwick - monitor pipe held by another program"); }));
  // A look at each tick, each telling nothing new.
  for (int tick = 1; tick <= 3; ++tick) {
    ASSERT_TRUE(sim::AdvanceTime(5000));
    ASSERT_EQ(tick + 1, server_->Clients());
  }
  EXPECT_EQ((std::vector<std::string>{"The pipe \\\\.\\pipe\\Orvel is held by another program; "
                                      "nothing it sends is shown"}),
            Log(Window()));
  EXPECT_EQ("", server_->Received());
}

// Before Windows Vista (no GetNamedPipeServerProcessId: XP's fast user switching, a terminal
// session on 2000 or 2003) the pipe's owner is all a companion can tell the monitor service by:
// only a pipe owned by LocalSystem is believed, and only one that names that owner has it (what
// a member of Administrators creates, LocalSystem included, belongs to Administrators otherwise).
TEST_F(CompanionProcessTest, BeforeVistaOnlyAPipeThatLocalSystemOwnsIsBelieved) {
  struct Row {
    const char* name;
    bool byTheService;  // false: by an administrator's program in the user's session
    const char* owner;  // the owner part of the pipe's descriptor
    const char* tip;
  };
  const Row rows[] = {
      {"the service's pipe naming LocalSystem", true, "O:SY", "Castwick - running"},
      {"the service's pipe naming no owner", true, "",
       "Castwick - monitor pipe held by another program"},
      {"the service's pipe naming Administrators", true, "O:BA",
       "Castwick - monitor pipe held by another program"},
      {"an administrator's program naming no owner", false, "",
       "Castwick - monitor pipe held by another program"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildCompanionWorld(true);
    sim::SetVersion(5, 1, 2600);
    sim::SetExportMissing("GetNamedPipeServerProcessId", true);
    ActAsOperator(true);
    ASSERT_EQ(0u, sim::StartServiceFromOutside("Orvel"));
    const sim::Identity server =
        row.byTheService ? sim::LocalSystem(program_->ProcessId())
                         : sim::InteractiveUser("admin", kImpostorProcess, kUserSession, true);
    server_ =
        std::make_unique<PipeServer>(server, Welcome(kRunningUnseen, {"Castwick monitor started"}),
                                     true, std::string(row.owner) + kPipeSecurity);
    ASSERT_TRUE(server_->Listening());
    companion_ = StartCompanion();
    ASSERT_TRUE(Eventually([&] { return TipIs(row.tip); })) << TrayTips().size();
    companion_.reset();
    server_.reset();
  }
}

TEST_F(CompanionProcessTest, LostConnectionKeepsTheLogAndReconnectsWhenTheServiceIsBack) {
  ActAsOperator(true);
  StartMonitor(Welcome(kRunningUnseen, {"first run"}));
  companion_ = StartCompanion();
  ASSERT_TRUE(Eventually([&] { return TipIs("Castwick - running"); }));
  const HWND window = Window();

  StopMonitor();
  ASSERT_TRUE(sim::WaitUntilSettled());
  ASSERT_EQ(2u, Log(window).size());
  EXPECT_EQ("first run", Log(window)[0]);
  EXPECT_EQ(0u, Log(window)[1].find("Connection to the Castwick monitor service lost"))
      << Log(window)[1];
  ASSERT_TRUE(sim::AdvanceTime(5000));
  ASSERT_TRUE(TipIs("Castwick - monitor service stopped")) << ::testing::PrintToString(TrayTips());
  EXPECT_EQ("The Castwick monitor service is stopped", Log(window).back());

  StartMonitor(Welcome(kRunningUnseen, {"second run"}));
  ASSERT_TRUE(sim::AdvanceTime(5000));
  ASSERT_TRUE(TipIs("Castwick - running"))
      << "connected again within 5 seconds of the service's return: "
      << ::testing::PrintToString(TrayTips());
  EXPECT_EQ((std::vector<std::string>{"second run"}), Log(window));
  EXPECT_EQ(window, Window()) << "the same window throughout";
}

TEST_F(CompanionProcessTest, RemovedServiceEndsTheCompanion) {
  ActAsOperator(true);
  StartMonitor(Welcome(kRunningUnseen, {"x"}));
  companion_ = StartCompanion();
  ASSERT_TRUE(Eventually([&] { return TipIs("Castwick - running"); }));
  StopMonitor();
  // The clock has not moved since the loss, so the companion does not yet tell a stopped service
  // from a removed one.
  ASSERT_TRUE(Eventually([&] { return TipIs("Castwick - monitor service not reachable"); }));
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceA(manager, "Orvel", DELETE);
  ASSERT_TRUE(DeleteService(service));
  // DeleteService only marks the service, which goes once its last handle is closed. The test's
  // own handle must therefore be closed before the check below, which then fails if the companion
  // holds one.
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  ASSERT_FALSE(sim::Service("Orvel").has_value()) << "no handle of the companion keeps it";
  ASSERT_TRUE(sim::AdvanceTime(5000));
  // No Exit is posted here: the companion ends by itself when its next look finds the service
  // gone.
  ASSERT_TRUE(companion_->WaitForEnd());
  EXPECT_EQ(std::optional<int>(0), companion_->Result());
  EXPECT_EQ(nullptr, Window());
  EXPECT_TRUE(sim::TrayIcons().empty());
}

TEST_F(CompanionProcessTest, ServiceThatIsBeingRemovedEndsTheCompanionAtOnce) {
  struct Row {
    const char* name;
    companion::CloseReason reason;
    bool ends;
  };
  const Row rows[] = {
      // The service is back at its next start: the companion waits for it.
      {"the service ends", companion::CloseReason::MonitorEnding, false},
      // Still registered while its stop for removal goes on: the companion ends all the same,
      // so that nothing holds the program's file when it is replaced.
      {"the service is being removed", companion::CloseReason::MonitorRemoved, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildCompanionWorld(true);
    ActAsOperator(true);
    StartMonitor(Welcome(kRunningUnseen, {"x"}));
    companion_ = StartCompanion();
    ASSERT_TRUE(Eventually([&] { return TipIs("Castwick - running"); }));

    server_->Send(EncodeServerMessage(companion::Goodbye{row.reason, "bye"}));

    if (row.ends) {
      ASSERT_TRUE(companion_->WaitForEnd());
      EXPECT_EQ(std::optional<int>(0), companion_->Result());
      EXPECT_EQ(nullptr, Window());
      EXPECT_TRUE(sim::TrayIcons().empty());
      EXPECT_TRUE(Eventually([&] { return server_->AwaitingClient(); }))
          << "the companion's end closed the pipe";
    } else {
      ASSERT_TRUE(Eventually([&] {
        const HWND window = Window();
        return window != nullptr && Log(window).size() == 2;
      }));
      EXPECT_EQ("Connection to the Castwick monitor service lost: bye", Log(Window())[1]);
      EXPECT_FALSE(companion_->WaitForEnd(std::chrono::milliseconds(0)));
    }
    EXPECT_EQ(1, server_->Clients());
    EXPECT_TRUE(sim::Service("Orvel").has_value());
    server_.reset();
    companion_.reset();
  }
}

TEST_F(CompanionProcessTest, StoppedOrDisabledServiceIsToldAndAStoppedOneMayBeStarted) {
  ActAsOperator(true);
  companion_ = StartCompanion();
  // StartMonitor is not called in this test, so the service is registered but has never run.
  ASSERT_TRUE(Eventually([&] { return TipIs("Castwick - monitor service stopped"); }));
  // The choice has to be scripted before the click, because the menu opened by the click takes its
  // answer from it.
  sim::ScriptMenuChoice(static_cast<UINT>(CM_SERVICE_START));
  ASSERT_TRUE(sim::PostTrayCallback(Window(), IDI_TRAY, WM_RBUTTONDOWN));
  ASSERT_TRUE(Eventually([&] { return sim::StartRequests("Orvel") == 1; }));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), sim::Service("Orvel")->currentState);

  // The first companion is ended before the service is changed, so the one started below meets the
  // disabled service at its first look, with no tick needed.
  companion_.reset();
  program_->End();
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceA(manager, "Orvel", SERVICE_CHANGE_CONFIG);
  // Only the start type changes: SERVICE_NO_CHANGE and the null arguments leave the rest of the
  // configuration as it was.
  ASSERT_TRUE(ChangeServiceConfigA(service, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  companion_ = StartCompanion();
  ASSERT_TRUE(Eventually([&] { return TipIs("Castwick - monitor service disabled"); }));
}

}  // namespace

namespace {

// What the companion (with the stand-in of the service's pipe, whose instance is made again for
// each run) holds of the machine.
std::string Holdings() {
  const sim::OpenHandleCounts handles = sim::OpenHandles();
  return "kernel " + std::to_string(handles.kernel) + ", service " +
         std::to_string(handles.service) + ", registry " + std::to_string(handles.registryKey) +
         ", event sources " + std::to_string(handles.eventSource) + ", blocks " +
         std::to_string(sim::LocalBlocks()) + ", icons " + std::to_string(sim::LiveIcons()) +
         ", menus " + std::to_string(sim::LiveMenus());
}

TEST_F(CompanionProcessTest, ManyEndsAndReturnsOfTheServiceLeaveNothingBehind) {
  ActAsOperator(true);
  StartMonitor(Welcome(kRunningUnseen, {"run 0"}));
  companion_ = StartCompanion();
  ASSERT_TRUE(Eventually([&] { return TipIs("Castwick - running"); }));
  const HWND window = Window();
  ASSERT_TRUE(sim::WaitUntilSettled());
  const std::string before = Holdings();
  constexpr int kRuns = 60;
  for (int run = 1; run <= kRuns; ++run) {
    SCOPED_TRACE(run);
    StopMonitor();
    ASSERT_TRUE(Eventually([&] { return Log(window).size() == 2; }));
    // The companion has taken the loss in (its next look is set) before the clock moves.
    ASSERT_TRUE(sim::WaitUntilSettled());
    const std::string line = "run " + std::to_string(run);
    StartMonitor(Welcome(kRunningUnseen, {line}));
    ASSERT_TRUE(sim::WaitUntilSettled());
    ASSERT_TRUE(sim::AdvanceTime(5000));
    ASSERT_TRUE(Eventually([&] { return Log(window) == std::vector<std::string>{line}; }))
        << "connected again";
    ASSERT_TRUE(Eventually([&] { return TipIs("Castwick - running"); }));
  }
  ASSERT_TRUE(sim::WaitUntilSettled());
  EXPECT_EQ(before, Holdings());
  EXPECT_EQ(window, Window()) << "the same window throughout";
}

}  // namespace
