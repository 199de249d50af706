// The monitor service as the companion's tests meet it on the simulated machine: its program
// registered with the service manager, and a small stand-in of its pipe written here (the
// protocol's encoders over the machine's named pipes), with the world those tests start from.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitor/protocol/protocol.h"
#include "monitor/ui/resource_ids.h"
#include "tests/sim/scenario.h"

namespace companion_stand_in {

using companion::EncodeServerMessage;
using companion::MonitorState;

inline constexpr char kPipeName[] = "\\\\.\\pipe\\Orvel";
/// The access list the monitor service gives its pipe.
inline constexpr char kPipeSecurity[] = "D:P(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)(A;;FR;;;IU)";
inline constexpr DWORD kUserSession = 1;

inline const MonitorState kRunningUnseen{true, false, true, false, 0};

/// The lines a monitor service sends at connect: greeting, state, its log, READY.
inline std::string Welcome(const MonitorState& state, const std::vector<std::string>& log) {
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
/// closed: the client sees the pipe broken). The first instance claims the name as the monitor
/// service does; a further one (`first` false) is the next instance the service keeps listening.
class PipeServer {
 public:
  /// `security`: the descriptor the pipe is made with, in its string form.
  PipeServer(const sim::Identity& who, std::string welcome, bool first = true,
             std::string security = kPipeSecurity)
      : welcome_(std::move(welcome)), security_(std::move(security)) {
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    send_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    thread_ = std::thread([this, who, first] { Serve(who, first); });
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
  void Serve(const sim::Identity& who, bool first) {
    // Known to the simulated machine as a waiting thread from here on, before anything it does
    // can be seen: once the test sees it listen, the machine settles only when it waits again.
    WaitForSingleObject(stop_, 0);
    const sim::ActAs as(who);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorA(security_.c_str(), SDDL_REVISION_1,
                                                         &descriptor, nullptr);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const HANDLE pipe = CreateNamedPipeA(
        kPipeName,
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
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
        // A client came and went before the connect (a companion that looked and did not
        // believe the pipe may be that quick): it counts, and the instance is freed for the next.
        ++clients_;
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
  const std::string security_;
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
  // Bounded by the program's steps, not by a count of looks nor by time alone: on a loaded
  // machine the threads of a look may take seconds to be scheduled. It gives up after 30 s in
  // which no thread of the program took a step.
  sim::ProgressBound bound(std::chrono::seconds(30));
  while (!bound.RanOut()) {
    sim::WaitUntilSettled(std::chrono::milliseconds(200));
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

/// The world of the companion's tests: Windows 7 (sessions, and the pipe's server process), the
/// program in the operator's session 1, the monitor service's program installed and, unless a
/// test says otherwise, the service registered (stopped).
class CompanionWorldTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildCompanionWorld(true); }
  void TearDown() override { server_.reset(); }

  void BuildCompanionWorld(bool monitorRegistered) {
    scenario::BuildWorld();
    sim::SetVersion(6, 1, 7601);
    sim::SetSessionId(kUserSession);
    program_ = std::make_shared<MonitorProgram>();
    sim::InstallServiceProgram(scenario::kProgramPath, program_);
    if (monitorRegistered) scenario::RegisterMonitorService();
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
  /// The tooltips of the icons in the notification area.
  std::vector<std::string> TrayTips() {
    std::vector<std::string> tips;
    for (const sim::TrayIconRecord& icon : sim::TrayIcons()) tips.push_back(icon.tip);
    return tips;
  }
  bool TipIs(const std::string& tip) { return TrayTips() == std::vector<std::string>{tip}; }

  std::shared_ptr<MonitorProgram> program_;
  std::unique_ptr<PipeServer> server_;
};

}  // namespace companion_stand_in
