// Orvel -tray on the simulated machine, whole: the companion process of a user's session against
// a small stand-in of the monitor service's pipe written here (the protocol's encoders over the
// machine's named pipes), with the monitor service registered in the service manager. What it
// mirrors, where it shows nothing, read-only and impostor pipes, a lost connection and the
// reconnection, the service's removal, and one companion per session.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitor/companion_connection.h"
#include "monitor/companion_link.h"
#include "monitor/companion_model.h"
#include "monitor/companion_protocol.h"
#include "monitor/companion_wnd.h"
#include "tests/sim/scenario.h"

namespace {

using namespace scenario;
using companion::EncodeServerMessage;
using companion::MonitorState;

constexpr char kPipeName[] = "\\\\.\\pipe\\Orvel";
/// The access list the monitor service gives its pipe.
constexpr char kPipeSecurity[] = "D:P(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)(A;;FR;;;IU)";
constexpr DWORD kUserSession = 1;
constexpr DWORD kImpostorProcess = 0x4321;

const MonitorState kRunningUnseen{true, false, true, false, 0};
const MonitorState kRunningSeenHere{true, false, true, true, kUserSession};

/// The lines a monitor service sends at connect: greeting, state, its log, READY.
std::string Welcome(const MonitorState& state, const std::vector<std::string>& log) {
  std::string bytes = EncodeServerMessage(companion::Greeting{});
  bytes += EncodeServerMessage(state);
  for (const std::string& line : log) bytes += EncodeServerMessage(companion::LogLine{line});
  bytes += EncodeServerMessage(companion::LogSent{});
  return bytes;
}

/// The monitor service's program: running once started, its process kept for the test.
class MonitorProgram : public sim::ServiceProgram {
 public:
  DWORD Start(const sim::ServiceProcess& process) override {
    process.ReportStatus(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
    std::lock_guard<std::mutex> lock(mutex_);
    process_ = std::make_unique<sim::ServiceProcess>(process);
    return 0;
  }
  void Control(const sim::ServiceProcess& process, DWORD control) override {
    if (control == SERVICE_CONTROL_STOP) process.Exit(0);
  }
  DWORD ProcessId() {
    std::lock_guard<std::mutex> lock(mutex_);
    return process_ != nullptr ? process_->ProcessId() : 0;
  }
  /// The service's process ends; the service manager reports it stopped.
  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (process_ != nullptr) process_->Exit(0);
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<sim::ServiceProcess> process_;
};

/// One instance of \\.\pipe\Orvel served on a thread of its own, acting as `who`: it waits for a
/// client, sends `welcome`, then records what the client sends and sends what the test queues,
/// until the client goes (then it waits for the next) or the test drops it (the instance is
/// closed: the client sees the pipe broken).
class PipeServer {
 public:
  PipeServer(const sim::Identity& who, std::string welcome) : welcome_(std::move(welcome)) {
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    send_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    thread_ = std::thread([this, who] { Serve(who); });
    for (int i = 0; i < 1000 && !listening_ && !failed_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~PipeServer() {
    SetEvent(stop_);
    thread_.join();
    CloseHandle(stop_);
    CloseHandle(send_);
  }
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  bool Listening() const { return listening_ && !failed_; }
  bool ClientConnected() const { return connected_; }
  /// How many clients have connected.
  int Clients() const { return clients_; }
  /// The instance listens for the next client.
  bool AwaitingClient() const { return awaiting_; }
  /// Queues bytes for the client.
  void Send(const std::string& bytes) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      outbox_ += bytes;
    }
    SetEvent(send_);
  }
  /// Everything the client has sent.
  std::string Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  bool WaitFor(HANDLE pipe, OVERLAPPED& operation) {
    const HANDLE waits[] = {operation.hEvent, stop_};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIo(pipe);
      DWORD ignored = 0;
      GetOverlappedResult(pipe, &operation, &ignored, TRUE);
      return false;
    }
    return true;
  }
  bool Write(HANDLE pipe, const std::string& bytes) {
    OVERLAPPED write{};
    write.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    bool written =
        WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &write) ||
        GetLastError() == ERROR_IO_PENDING;
    DWORD count = 0;
    written = written && WaitFor(pipe, write) && GetOverlappedResult(pipe, &write, &count, FALSE);
    CloseHandle(write.hEvent);
    return written;
  }
  void Serve(const sim::Identity& who) {
    const sim::ActAs as(who);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorA(kPipeSecurity, SDDL_REVISION_1,
                                                         &descriptor, nullptr);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const HANDLE pipe = CreateNamedPipeA(
        kPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 4, 65536,
        4096, 0, &attributes);
    LocalFree(descriptor);
    if (pipe == INVALID_HANDLE_VALUE) {
      failed_ = true;
      return;
    }
    const HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED operation{};
    operation.hEvent = done;
    listening_ = true;
    // Each client in turn, as a program that holds the name goes on listening.
    while (WaitForSingleObject(stop_, 0) != WAIT_OBJECT_0) {
      awaiting_ = true;
      const bool connected = ConnectNamedPipe(pipe, &operation) ||
                             GetLastError() == ERROR_PIPE_CONNECTED ||
                             (GetLastError() == ERROR_IO_PENDING && WaitFor(pipe, operation));
      awaiting_ = false;
      if (!connected && GetLastError() == ERROR_NO_DATA) {
        // A client came and went before the connect: the instance is freed for the next one.
        DisconnectNamedPipe(pipe);
        continue;
      }
      if (!connected) break;
      ++clients_;
      connected_ = true;
      Converse(pipe, done);
      DisconnectNamedPipe(pipe);
    }
    CloseHandle(done);
    CloseHandle(pipe);
  }
  void Converse(HANDLE pipe, HANDLE done) {
    if (!Write(pipe, welcome_)) return;
    char buffer[256];
    for (;;) {
      OVERLAPPED read{};
      read.hEvent = done;
      if (!ReadFile(pipe, buffer, sizeof buffer, nullptr, &read) &&
          GetLastError() != ERROR_IO_PENDING) {
        return;
      }
      for (;;) {
        const HANDLE waits[] = {done, stop_, send_};
        const DWORD woken = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0) break;
        if (woken == WAIT_OBJECT_0 + 1) {
          CancelIo(pipe);
          DWORD ignored = 0;
          GetOverlappedResult(pipe, &read, &ignored, TRUE);
          return;
        }
        std::string bytes;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          bytes.swap(outbox_);
        }
        // Written synchronously within the pipe's buffer, beside the pending read.
        DWORD count = 0;
        OVERLAPPED write{};
        write.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &write) ||
            GetLastError() == ERROR_IO_PENDING) {
          GetOverlappedResult(pipe, &write, &count, TRUE);
        }
        CloseHandle(write.hEvent);
      }
      DWORD got = 0;
      if (!GetOverlappedResult(pipe, &read, &got, FALSE)) return;
      std::lock_guard<std::mutex> lock(mutex_);
      received_.append(buffer, got);
    }
  }

  std::string welcome_;
  HANDLE stop_ = nullptr;
  HANDLE send_ = nullptr;
  std::atomic<bool> listening_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> connected_{false};
  std::atomic<int> clients_{0};
  std::atomic<bool> awaiting_{false};
  std::mutex mutex_;
  std::string outbox_;
  std::string received_;
  std::thread thread_;
};

/// Polls, bounded, until `condition` holds; the machine is settled after each look.
template <typename Condition>
bool Eventually(Condition condition) {
  // Bounded by time, not by a count of looks: on a loaded machine the threads of a look may
  // take seconds to be scheduled.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    sim::WaitUntilSettled(std::chrono::milliseconds(200));
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

class CompanionProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildWorld();
    sim::SetVersion(6, 1, 7601);  // Windows 7: sessions, and the pipe's server process
    sim::SetSessionId(kUserSession);
    program_ = std::make_shared<MonitorProgram>();
    sim::InstallServiceProgram(kProgramPath, program_);
    RegisterMonitorService();
  }
  void TearDown() override {
    server_.reset();
    companion_.reset();
  }

  /// The operator of session 1, an administrator or not.
  void ActAsOperator(bool administrator) {
    sim::SetProgramIdentity(sim::InteractiveUser("operator", 0, kUserSession, administrator));
  }
  /// The monitor service runs and serves its pipe with `welcome`.
  void StartMonitor(const std::string& welcome) {
    ASSERT_EQ(0u, sim::StartServiceFromOutside("Orvel"));
    server_ = std::make_unique<PipeServer>(sim::LocalSystem(program_->ProcessId()), welcome);
    ASSERT_TRUE(server_->Listening());
  }
  /// The monitor service ends: its pipe goes, the service manager reports it stopped.
  void StopMonitor() {
    server_.reset();
    program_->End();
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
  std::vector<std::string> TrayTips() {
    std::vector<std::string> tips;
    for (const sim::TrayIconRecord& icon : sim::TrayIcons()) tips.push_back(icon.tip);
    return tips;
  }
  bool TipIs(const std::string& tip) { return TrayTips() == std::vector<std::string>{tip}; }

  std::shared_ptr<MonitorProgram> program_;
  std::unique_ptr<PipeServer> server_;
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
