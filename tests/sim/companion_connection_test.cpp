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

#include "monitor/companion_connection.h"
#include "monitor/companion_link.h"
#include "monitor/companion_model.h"
#include "monitor/companion_protocol.h"
#include "monitor/companion_wnd.h"
#include "tests/sim/companion_stand_in.h"
#include "tests/sim/scenario.h"

namespace {

using namespace scenario;
using namespace companion_stand_in;

constexpr DWORD kImpostorProcess = 0x4321;

const MonitorState kRunningSeenHere{true, false, true, true, kUserSession};

class CompanionProcessTest : public CompanionWorldTest {
 protected:
  void TearDown() override {
    server_.reset();
    companion_.reset();
  }

  /// The companion's connection and window threads, as Orvel -tray runs them once it holds its
  /// session, on a thread standing for its main thread.
  std::unique_ptr<BackgroundRun> StartCompanion() {
    return std::make_unique<BackgroundRun>(
        [] {
          companion::CompanionLink link;
          companion::CompanionModel model(kUserSession, kLogLineLimit);
          companion::CompanionConnection connection(link, "Local\\Orvel.Companion.Replace");
          companion::RunCompanionWindows(model, link);
          return 0;
        },
        [] {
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

  ASSERT_TRUE(PostCommand(window, CM_ENGINE_START));
  ASSERT_TRUE(Eventually([&] { return server_->Received() == "START\n"; })) << server_->Received();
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
  EXPECT_EQ("START\n", server_->Received());
  EXPECT_TRUE(sim::TrayIcons().empty());
}

TEST_F(CompanionProcessTest, ShowsNothingWhereTheServicesOwnWindowCanBeSeen) {
  ActAsOperator(true);
  StartMonitor(Welcome(kRunningSeenHere, {"Castwick monitor started"}));
  companion_ = StartCompanion();
  ASSERT_TRUE(Eventually([&] { return server_->ClientConnected(); }));
  ASSERT_TRUE(sim::WaitUntilSettled());
  EXPECT_EQ(nullptr, Window());
  EXPECT_TRUE(sim::TrayIcons().empty());
  EXPECT_FALSE(companion_->WaitForEnd(std::chrono::milliseconds(0))) << "it waits";

  // The service's window station stops being seen here: the companion shows the monitor.
  server_->Send(EncodeServerMessage(kRunningUnseen));
  ASSERT_TRUE(Eventually([&] { return TipIs("Castwick - running"); }));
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
    ASSERT_TRUE(Eventually([&] { return server_->AwaitingClient(); }));
    ASSERT_TRUE(sim::AdvanceTime(5000));
    ASSERT_TRUE(Eventually([&] { return server_->Clients() == tick + 1; })) << server_->Clients();
  }
  EXPECT_EQ((std::vector<std::string>{"The pipe \\\\.\\pipe\\Orvel is held by another program; "
                                      "nothing it sends is shown"}),
            Log(Window()));
  EXPECT_EQ("", server_->Received());
}

TEST_F(CompanionProcessTest, LostConnectionKeepsTheLogAndReconnectsWhenTheServiceIsBack) {
  ActAsOperator(true);
  StartMonitor(Welcome(kRunningUnseen, {"first run"}));
  companion_ = StartCompanion();
  ASSERT_TRUE(Eventually([&] { return TipIs("Castwick - running"); }));
  const HWND window = Window();

  StopMonitor();
  ASSERT_TRUE(Eventually([&] { return Log(window).size() == 2; }));
  EXPECT_EQ("first run", Log(window)[0]);
  EXPECT_EQ(0u, Log(window)[1].find("Connection to the Castwick monitor service lost"))
      << Log(window)[1];
  ASSERT_TRUE(sim::AdvanceTime(5000));
  ASSERT_TRUE(Eventually([&] { return TipIs("Castwick - monitor service stopped"); }));
  EXPECT_EQ("The Castwick monitor service is stopped", Log(window).back());

  StartMonitor(Welcome(kRunningUnseen, {"second run"}));
  ASSERT_TRUE(sim::AdvanceTime(5000));
  ASSERT_TRUE(Eventually([&] { return TipIs("Castwick - running"); }))
      << "connected again within 5 seconds of the service's return";
  EXPECT_EQ((std::vector<std::string>{"second run"}), Log(window));
  EXPECT_EQ(window, Window()) << "the same window throughout";
}

TEST_F(CompanionProcessTest, RemovedServiceEndsTheCompanion) {
  ActAsOperator(true);
  StartMonitor(Welcome(kRunningUnseen, {"x"}));
  companion_ = StartCompanion();
  ASSERT_TRUE(Eventually([&] { return TipIs("Castwick - running"); }));
  StopMonitor();
  ASSERT_TRUE(Eventually([&] { return TipIs("Castwick - monitor service not reachable"); }));
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceA(manager, "Orvel", DELETE);
  ASSERT_TRUE(DeleteService(service));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  ASSERT_FALSE(sim::Service("Orvel").has_value()) << "no handle of the companion keeps it";
  ASSERT_TRUE(sim::AdvanceTime(5000));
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
  ASSERT_TRUE(Eventually([&] { return TipIs("Castwick - monitor service stopped"); }));
  sim::ScriptMenuChoice(static_cast<UINT>(CM_SERVICE_START));
  ASSERT_TRUE(sim::PostTrayCallback(Window(), IDI_TRAY, WM_RBUTTONDOWN));
  ASSERT_TRUE(Eventually([&] { return sim::StartRequests("Orvel") == 1; }));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), sim::Service("Orvel")->currentState);

  companion_.reset();
  program_->End();
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceA(manager, "Orvel", SERVICE_CHANGE_CONFIG);
  ASSERT_TRUE(ChangeServiceConfigA(service, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  companion_ = StartCompanion();
  ASSERT_TRUE(Eventually([&] { return TipIs("Castwick - monitor service disabled"); }));
}

}  // namespace
