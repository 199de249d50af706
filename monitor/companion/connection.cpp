// The companion's connection thread: looks at the monitor service, opens and checks its pipe,
// reads the protocol's lines and sends commands.
#include "monitor/companion/connection.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "monitor/common/error_text.h"
#include "monitor/protocol/names.h"
#include "win32/threads.h"

namespace companion {

namespace {

/// Bytes asked for by each read of the pipe.
constexpr DWORD kReadSize = 4096;
/// How long a command line may take to be written before the connection counts as lost.
constexpr DWORD kWriteTimeoutMs = 5000;

/// A function of a system library that older systems lack, looked up at run time so that the
/// program still loads there; null where it is missing.
template <typename Function>
Function LookUp(const char* library, const char* name) {
  const HMODULE module = GetModuleHandleA(library);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

using QueryStatusEx = BOOL(WINAPI*)(SC_HANDLE, int, LPBYTE, DWORD, LPDWORD);
using ServerProcessIdOf = BOOL(WINAPI*)(HANDLE, ULONG*);
using SidToText = BOOL(WINAPI*)(PSID, LPSTR*);

/// What the service manager says of the monitor service.
struct ServiceLook {
  Reach Found = Reach::NotReachable;
  DWORD ProcessId = 0;  ///< 0: not known (before Windows 2000, or none named)
};

bool IsDisabled(SC_HANDLE service) {
  // The largest configuration the service manager gives is 8 KB.
  alignas(QUERY_SERVICE_CONFIGA) BYTE buffer[8192];
  DWORD needed = 0;
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer);
  return QueryServiceConfigA(service, config, sizeof buffer, &needed) &&
         config->dwStartType == SERVICE_DISABLED;
}

ServiceLook LookAtService() {
  // Handles for this look only: a held service handle would keep a removed service marked for
  // deletion, and the next installation would fail.
  const ScopedServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return {};
  const ScopedServiceHandle service(OpenServiceA(manager.get(), kMonitorServiceName,
                                                 SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
  if (!service) {
    return {GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? Reach::ServiceRemoved
                                                           : Reach::NotReachable};
  }
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.get(), &status)) return {};
  if (status.dwCurrentState == SERVICE_STOPPED || status.dwCurrentState == SERVICE_STOP_PENDING) {
    return {IsDisabled(service.get()) ? Reach::ServiceDisabled : Reach::ServiceStopped};
  }
  ServiceLook look{Reach::Connected};
  if (const auto queryEx = LookUp<QueryStatusEx>("advapi32.dll", "QueryServiceStatusEx")) {
    SERVICE_STATUS_PROCESS process{};
    DWORD needed = 0;
    if (queryEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&process),
                sizeof process, &needed)) {
      look.ProcessId = process.dwProcessId;
    }
  }
  return look;
}

/// Whether a SID is LocalSystem's (S-1-5-18).
bool IsLocalSystem(PSID sid) {
  if (const auto toText = LookUp<SidToText>("advapi32.dll", "ConvertSidToStringSidA")) {
    LPSTR text = nullptr;
    if (!toText(sid, &text)) return false;
    const ScopedLocalText held(text);
    return std::strcmp(text, "S-1-5-18") == 0;
  }
  // Windows NT 4.0 cannot write a SID as text: compare its documented binary form (revision 1,
  // one sub-authority, authority 5 big-endian, sub-authority 18 little-endian).
  static const BYTE kLocalSystem[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  const auto* bytes = static_cast<const BYTE*>(sid);
  return bytes[0] == 1 && bytes[1] == 1 &&
         std::memcmp(bytes, kLocalSystem, sizeof kLocalSystem) == 0;
}

/// Whether the pipe's server is the monitor service: Connected, Impostor, or NotReachable when
/// it cannot be told.
Reach CheckServer(HANDLE pipe, DWORD serviceProcessId) {
  if (const auto serverOf =
          LookUp<ServerProcessIdOf>("kernel32.dll", "GetNamedPipeServerProcessId")) {
    ULONG server = 0;
    if (serviceProcessId == 0 || !serverOf(pipe, &server)) return Reach::NotReachable;
    return server == serviceProcessId ? Reach::Connected : Reach::Impostor;
  }
  // Before Windows Vista: the pipe belongs to LocalSystem, as the monitor service's does.
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return Reach::NotReachable;
  }
  const ScopedLocalDescriptor held(descriptor);
  return owner != nullptr && IsLocalSystem(owner) ? Reach::Connected : Reach::Impostor;
}

ScopedKernelHandle OpenPipe(DWORD access) {
  // Identification only: a program that holds the pipe's name learns who connected but cannot
  // act as the companion's user.
  return ScopedKernelHandle(
      CreateFileA(kPipeName, access, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
}

/// While every instance of the pipe is taken (other companions connecting, or a user opening the
/// pipe again and again), how long one look waits for an instance, and how often: bounded, so
/// that the connection's thread answers its end soon.
constexpr DWORD kBusyWaitMs = 2000;
constexpr int kBusyRounds = 2;

/// OpenPipe, waiting (bounded) for an instance while all are taken: a busy pipe is the monitor's
/// own, reachable, and not a reason to wait until the next look.
ScopedKernelHandle OpenPipeWhenFree(DWORD access) {
  ScopedKernelHandle pipe = OpenPipe(access);
  for (int round = 0; !pipe && GetLastError() == ERROR_PIPE_BUSY && round < kBusyRounds; ++round) {
    // An instance listens, the time is over, or the name has gone: the next open tells which.
    WaitNamedPipeA(kPipeName, kBusyWaitMs);
    pipe = OpenPipe(access);
  }
  return pipe;
}

std::string DescribeLoss(const char* what, DWORD error) {
  char reason[kErrorReasonSize];
  DescribeError(error, reason, sizeof reason);
  char line[kErrorReasonSize + 96];
  std::snprintf(line, sizeof line, "%s: %s (error %lu)", what, reason,
                static_cast<unsigned long>(error));
  return line;
}

/// Waits for an overlapped operation to finish after it was cancelled, so that its buffer and
/// record may go.
void Abandon(HANDLE pipe, OVERLAPPED& operation) {
  CancelIo(pipe);
  DWORD ignored = 0;
  GetOverlappedResult(pipe, &operation, &ignored, TRUE);
}

}  // namespace

PipeLook LookAtMonitor() {
  const ServiceLook service = LookAtService();
  PipeLook look;
  look.Found = service.Found;
  if (service.Found != Reach::Connected) return look;
  look.Pipe = OpenPipeWhenFree(GENERIC_READ | GENERIC_WRITE);
  look.MayCommand = static_cast<bool>(look.Pipe);
  if (!look.Pipe && GetLastError() == ERROR_ACCESS_DENIED) {
    look.Pipe = OpenPipeWhenFree(GENERIC_READ);
  }
  if (!look.Pipe) {
    look.Found = Reach::NotReachable;
    return look;
  }
  look.Found = CheckServer(look.Pipe.get(), service.ProcessId);
  if (look.Found != Reach::Connected) look.Pipe.reset();  // not one byte of it is read
  return look;
}

DWORD StartMonitorService() {
  const ScopedServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return GetLastError();
  const ScopedServiceHandle service(
      OpenServiceA(manager.get(), kMonitorServiceName, SERVICE_START));
  if (!service) return GetLastError();
  if (!StartServiceA(service.get(), 0, nullptr)) return GetLastError();
  return ERROR_SUCCESS;
}

bool MayStartMonitorService() {
  const ScopedServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return false;
  const ScopedServiceHandle service(
      OpenServiceA(manager.get(), kMonitorServiceName, SERVICE_START));
  return static_cast<bool>(service);
}

CompanionConnection::CompanionConnection(CompanionLink& link, const char* replaceName,
                                         SECURITY_ATTRIBUTES* replaceSecurity)
    : Link(link) {
  if (replaceName != nullptr) {
    ReplaceSignal.reset(CreateEventA(replaceSecurity, TRUE, FALSE, replaceName));
  } else {
    MayCommand = true;  // started to take the place of a companion that may not command
  }
  Thread = platform::Thread([this] { Run(); });
}

CompanionConnection::~CompanionConnection() {
  Link.RequestEnd();
  Thread.join();
  HeldPipe.reset();
}

bool CompanionConnection::Replaced() const {
  return ReplaceSignal && MayCommand != true &&
         WaitForSingleObject(ReplaceSignal.get(), 0) == WAIT_OBJECT_0;
}

void CompanionConnection::RunRequestsWhileDisconnected(bool& look) {
  for (const Request request : Link.TakeRequests()) {
    if (request == Request::Look) look = true;
    if (request == Request::StartService) {
      Link.Report(NoteNews{"Starting the Castwick monitor service"});
      const DWORD started = StartMonitorService();
      if (started != ERROR_SUCCESS) {
        Link.Report(
            NoteNews{DescribeLoss("The Castwick monitor service could not be started", started)});
      }
      look = true;
    }
    // Commands asked for while not connected are not kept for a later connection.
  }
}

void CompanionConnection::Run() {
  bool look = true;  // the first look at once
  for (;;) {
    if (!look) {
      const HANDLE waits[] = {Link.RequestEvent(), ReplaceSignal.get()};
      WaitForMultipleObjects(ReplaceSignal ? 2 : 1, waits, FALSE, INFINITE);
    }
    if (Link.EndRequested()) return;
    if (Replaced()) {
      Link.Report(ReplacedNews{});
      return;
    }
    RunRequestsWhileDisconnected(look);
    if (!look) continue;
    look = false;
    PipeLook found = LookAtMonitor();
    if (found.Found != Reach::Connected) {
      Link.Report(LookNews{found.Found, false});
      if (found.Found == Reach::ServiceRemoved) return;
      continue;
    }
    MayCommand = found.MayCommand;
    // A companion that may command is replaced by none: the next one that may ends at once.
    if (found.MayCommand) ReplaceSignal.reset();
    Link.Report(LookNews{Reach::Connected, found.MayCommand});
    const std::optional<std::string> lost = Converse(found.Pipe.get(), found.MayCommand);
    if (ServiceRemoving) {
      HeldPipe = std::move(found.Pipe);
      Link.Report(LookNews{Reach::ServiceRemoved, false});
      return;
    }
    found.Pipe.reset();
    if (!lost) {
      if (Replaced()) Link.Report(ReplacedNews{});
      return;
    }
    if (NoRoom) {
      Link.Report(NoRoomNews{*lost});
    } else {
      Link.Report(LostNews{*lost});
    }
    // The window's timer asks for the next look: a server that keeps closing at once is not
    // asked again and again.
  }
}

std::optional<std::string> CompanionConnection::Converse(HANDLE pipe, bool mayCommand) {
  NoRoom = false;
  const ScopedKernelHandle readDone(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!readDone) return DescribeLoss("The companion could not wait for the pipe", GetLastError());
  LineReader reader(kMaxServerLineBytes);
  bool greeted = false;
  char buffer[kReadSize];
  OVERLAPPED read{};
  read.hEvent = readDone.get();
  // The monitor can tell who a client is only once it has read from it: a companion that may
  // command says its first line at once, so that it is known (and takes a place kept for those
  // that may command) before any command of the operator's. One that may only read writes nothing.
  if (mayCommand && !Send(pipe, Command::Ping)) {
    return std::string("the monitor service took no line");
  }
  for (;;) {
    if (!ReadFile(pipe, buffer, sizeof buffer, nullptr, &read) &&
        GetLastError() != ERROR_IO_PENDING) {
      return DescribeLoss(kLineConnectionLost, GetLastError());
    }
    // Wait for the read, serving the window thread's requests meanwhile.
    for (;;) {
      const HANDLE waits[] = {readDone.get(), Link.RequestEvent(), ReplaceSignal.get()};
      const DWORD woken = WaitForMultipleObjects(ReplaceSignal ? 3 : 2, waits, FALSE, INFINITE);
      if (woken == WAIT_OBJECT_0) break;
      if (Link.EndRequested() || Replaced()) {
        Abandon(pipe, read);
        return std::nullopt;
      }
      for (const Request request : Link.TakeRequests()) {
        const Command command = request == Request::SendStart  ? Command::Start
                                : request == Request::SendStop ? Command::Stop
                                                               : Command::Exit;
        const bool isCommand = request == Request::SendStart || request == Request::SendStop ||
                               request == Request::SendExit;
        if (isCommand && mayCommand && !Send(pipe, command)) {
          Abandon(pipe, read);
          return std::string("the monitor service took no command");
        }
      }
    }
    DWORD got = 0;
    if (!GetOverlappedResult(pipe, &read, &got, FALSE)) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) return std::string("the monitor service closed it");
      return DescribeLoss("reading failed", error);
    }
    if (got == 0) continue;
    std::string_view input(buffer, got);
    std::string line;
    LineReader::Status status;
    while ((status = reader.Read(input, line)) == LineReader::Status::Line) {
      Parsed<ServerMessage> parsed = ParseServerLine(line);
      if (!parsed) return std::string("the monitor service sent a malformed line");
      ServerMessage& message = *parsed.Value;
      if (!greeted) {
        const auto* greeting = std::get_if<Greeting>(&message);
        if (greeting == nullptr) return std::string("the monitor service sent no greeting");
        if (greeting->Version != kProtocolVersion) {
          return "the monitor service speaks protocol version " +
                 std::to_string(greeting->Version) + ", this companion version " +
                 std::to_string(kProtocolVersion);
        }
        greeted = true;
      } else if (std::holds_alternative<Greeting>(message)) {
        return std::string("the monitor service greeted twice");
      }
      if (const auto* error = std::get_if<InputError>(&message)) {
        return "the monitor service refused a line: " + error->Text;
      }
      if (const auto* bye = std::get_if<Goodbye>(&message)) {
        if (bye->Reason != CloseReason::MonitorRemoved) {
          NoRoom = bye->Reason == CloseReason::TooManyClients ||
                   bye->Reason == CloseReason::TooManyInSession;
          return bye->Text;
        }
        ServiceRemoving = true;
        return std::nullopt;
      }
      if (Link.Report(std::move(message)) > CompanionLink::kMaxWaitingNews) {
        // The window thread is behind: read on once it has taken what waits.
        const HANDLE waits[] = {Link.DrainedEvent(), Link.RequestEvent()};
        WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (Link.EndRequested()) return std::nullopt;
      }
    }
    if (status == LineReader::Status::Failed) {
      return std::string("the monitor service sent a malformed line");
    }
  }
}

bool CompanionConnection::Send(HANDLE pipe, Command command) {
  const ScopedKernelHandle writeDone(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!writeDone) return false;
  const std::string line = EncodeCommand(command);
  OVERLAPPED write{};
  write.hEvent = writeDone.get();
  if (!WriteFile(pipe, line.data(), static_cast<DWORD>(line.size()), nullptr, &write) &&
      GetLastError() != ERROR_IO_PENDING) {
    return false;
  }
  if (WaitForSingleObject(writeDone.get(), kWriteTimeoutMs) != WAIT_OBJECT_0) {
    Abandon(pipe, write);
    return false;
  }
  DWORD written = 0;
  return GetOverlappedResult(pipe, &write, &written, FALSE) && written == line.size();
}

}  // namespace companion
