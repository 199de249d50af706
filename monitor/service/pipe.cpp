// The companion pipe's thread: the listening instance, each client's overlapped reads and
// writes, commands handed to the window through the hub, and the end with BYE.
#include "monitor/service/crash_report.h"
#include "monitor/service/pipe.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "monitor/service/account_names.h"
#include "monitor/ui/resource_ids.h"
#include "monitor/service/well_known_sids.h"
#include "win32/threads.h"

// Named here when the platform's headers are older than the flags.
#ifndef PIPE_REJECT_REMOTE_CLIENTS
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008
#endif
#ifndef FILE_FLAG_FIRST_PIPE_INSTANCE
#define FILE_FLAG_FIRST_PIPE_INSTANCE 0x00080000
#endif
#ifndef SDDL_REVISION_1
#define SDDL_REVISION_1 1
#endif

namespace {

using companion::ClientStanding;
using companion::Command;
using companion::Ticket;

/// Bytes the platform buffers each way for one instance.
constexpr DWORD kOutBufferBytes = 16 * 1024;
constexpr DWORD kInBufferBytes = 512;
/// Most bytes handed to one write.
constexpr std::size_t kWriteBytes = 8 * 1024;
/// Bytes of one read: a few commands.
constexpr DWORD kReadBytes = 256;
/// How long the end waits for clients to take their last lines before it closes them anyway.
constexpr std::chrono::milliseconds kEndingBound{2000};
/// How long an end for removal waits for its clients to close their ends after BYE removed.
constexpr std::chrono::milliseconds kRemovalBound{10000};
/// What a client's last lines at the end may hold besides BYE.
constexpr std::size_t kFinalBytes = 16 * 1024;
/// While every place for clients that may only read is taken, how long a new client is given to
/// send its first line (and so be identified, perhaps as one that may command) before it is
/// admitted as one that may only read. A companion that may command sends its first line at once.
constexpr std::chrono::milliseconds kFirstLineWait{1000};

// The wait covers the three events of the thread, the listening instance and two events for each
// connection.
static_assert(3 + 1 + 2 * kMaxPipeConnections <= MAXIMUM_WAIT_OBJECTS);

/// The calls newer than the oldest system the monitor runs on, looked up at run time.
struct LateCalls {
  using StringToDescriptor = BOOL(WINAPI*)(LPCSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
  using ClientSession = BOOL(WINAPI*)(HANDLE, PULONG);
  using SidToText = BOOL(WINAPI*)(PSID, LPSTR*);
  StringToDescriptor ToDescriptor = nullptr;
  ClientSession SessionOfClient = nullptr;
  SidToText TextOfSid = nullptr;

  LateCalls() {
    if (const HMODULE advapi = GetModuleHandleA("advapi32.dll")) {
      ToDescriptor = reinterpret_cast<StringToDescriptor>(reinterpret_cast<void (*)()>(
          GetProcAddress(advapi, "ConvertStringSecurityDescriptorToSecurityDescriptorA")));
      TextOfSid = reinterpret_cast<SidToText>(
          reinterpret_cast<void (*)()>(GetProcAddress(advapi, "ConvertSidToStringSidA")));
    }
    if (const HMODULE kernel = GetModuleHandleA("kernel32.dll")) {
      SessionOfClient = reinterpret_cast<ClientSession>(
          reinterpret_cast<void (*)()>(GetProcAddress(kernel, "GetNamedPipeClientSessionId")));
    }
  }
};

/// The pipe's security descriptor, made from kCompanionPipeOwnerSddl and kCompanionPipeSddl (or
/// the access list alone, once DropOwner is called) and freed with LocalFree.
class PipeSecurity {
 public:
  explicit PipeSecurity(const LateCalls& calls) : Calls(calls) {
    Make(std::string(kCompanionPipeOwnerSddl) + kCompanionPipeSddl);
  }
  ~PipeSecurity() { Free(); }
  PipeSecurity(const PipeSecurity&) = delete;
  PipeSecurity& operator=(const PipeSecurity&) = delete;

  explicit operator bool() const { return Descriptor != nullptr; }
  bool NamesOwner() const { return Owned; }
  /// The access list alone, for a creator that may not name LocalSystem as the owner.
  void DropOwner() {
    Free();
    Make(kCompanionPipeSddl);
    Owned = false;
  }
  SECURITY_ATTRIBUTES Attributes() const {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = Descriptor;
    attributes.bInheritHandle = FALSE;
    return attributes;
  }

 private:
  void Make(const std::string& text) {
    if (Calls.ToDescriptor == nullptr) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return;
    }
    if (!Calls.ToDescriptor(text.c_str(), SDDL_REVISION_1, &Descriptor, nullptr)) {
      Descriptor = nullptr;
    }
  }
  void Free() {
    if (Descriptor != nullptr) LocalFree(Descriptor);
    Descriptor = nullptr;
  }

  const LateCalls& Calls;
  bool Owned = true;

 private:
  PSECURITY_DESCRIPTOR Descriptor = nullptr;
};

/// One overlapped operation with its own event. The OVERLAPPED record stays where it is (the
/// owner is never moved) for as long as the operation may be under way.
struct Operation {
  OVERLAPPED Record{};
  ScopedKernelHandle Event;
  bool Pending = false;

  bool Make() {
    Event.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    return static_cast<bool>(Event);
  }
  /// Fresh for the next operation, its event reset.
  OVERLAPPED* Begin() {
    ResetEvent(Event.get());
    Record = OVERLAPPED{};
    Record.hEvent = Event.get();
    return &Record;
  }
};

/// Who a client is, as far as the pipe can tell.
struct ClientIdentity {
  std::vector<unsigned char> Sid;  ///< the account's SID; empty: the client is not identified
  std::string SidText;             ///< the SID in its string form
  bool MayCommand = false;         ///< LocalSystem, or Administrators enabled in its token
};

template <std::size_t N>
bool SidIs(PSID sid, const unsigned char (&form)[N]) {
  return IsValidSid(sid) && SidBytesAre(sid, GetLengthSid(sid), form);
}

/// Whether a token may command: its user is LocalSystem, or it holds Administrators enabled
/// (not only for denial, as an administrator's filtered token does).
bool TokenMayCommand(HANDLE token, PSID user) {
  if (SidIs(user, kLocalSystemSid)) return true;
  // An account may be in hundreds of groups: the size is asked for first. Bounded, as the
  // platform bounds a token's groups; a size beyond that is no token's.
  constexpr DWORD kMostGroupBytes = 4 * 1024 * 1024;
  DWORD needed = 0;
  if (GetTokenInformation(token, TokenGroups, nullptr, 0, &needed) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed < sizeof(TOKEN_GROUPS) ||
      needed > kMostGroupBytes) {
    return false;
  }
  std::vector<TOKEN_GROUPS> buffer((needed + sizeof(TOKEN_GROUPS) - 1) / sizeof(TOKEN_GROUPS));
  const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(TOKEN_GROUPS));
  if (!GetTokenInformation(token, TokenGroups, buffer.data(), size, &needed)) return false;
  const TOKEN_GROUPS* groups = buffer.data();
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    const SID_AND_ATTRIBUTES& group = groups->Groups[i];
    if ((group.Attributes & SE_GROUP_ENABLED) != 0 &&
        (group.Attributes & SE_GROUP_USE_FOR_DENY_ONLY) == 0 &&
        SidIs(group.Sid, kAdministratorsSid)) {
      return true;
    }
  }
  return false;
}

/// Identifies the client of `pipe`: its SID and whether it may command. Called only once bytes of
/// the client have been read: the platform gives the security context of the last message read,
/// and none before a read. Only the token is read while the thread carries the client's
/// identity; the thread takes its own back at once. `who` stays empty when the client cannot be
/// identified (an anonymous open, a failed impersonation, a token without a usable SID). Answers
/// false, with the platform's error in `error`, when the thread could not take its own identity
/// back: then it must serve no more.
bool IdentifyClient(HANDLE pipe, const LateCalls& calls, ClientIdentity& who, DWORD& error) {
  who = ClientIdentity{};
  if (!ImpersonateNamedPipeClient(pipe)) return true;
  HANDLE token = nullptr;
  const BOOL opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
  if (!RevertToSelf()) {
    error = GetLastError();
    if (opened) CloseHandle(token);
    return false;
  }
  if (!opened || calls.TextOfSid == nullptr) {
    if (opened) CloseHandle(token);
    return true;
  }
  const ScopedKernelHandle held(token);
  // A TOKEN_USER record with its SID: far less than this.
  alignas(TOKEN_USER) unsigned char buffer[256];
  DWORD needed = 0;
  if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed)) return true;
  const PSID user = reinterpret_cast<const TOKEN_USER*>(buffer)->User.Sid;
  if (!IsValidSid(user)) return true;
  LPSTR text = nullptr;
  if (!calls.TextOfSid(user, &text)) return true;
  who.SidText = text;
  LocalFree(text);
  const auto* bytes = static_cast<const unsigned char*>(user);
  who.Sid.assign(bytes, bytes + GetLengthSid(user));
  who.MayCommand = TokenMayCommand(token, user);
  return true;
}

/// One client's connection.
struct Connection {
  ScopedKernelHandle Pipe;
  Ticket Id = 0;
  std::optional<std::uint32_t> Session;
  Operation Read;
  Operation Write;
  char ReadBuffer[kReadBytes];
  std::string Writing;   ///< the bytes of the write under way
  std::string Unparsed;  ///< bytes read and not yet cut into lines (held while a command waits)
  companion::LineReader Reader{companion::kMaxClientLineBytes};
  bool Refused = false;  ///< its input was malformed: nothing more is read or taken from it
  bool Gone = false;     ///< the client closed its end, or an operation failed
  /// The client went while one of its commands waited for the window: nothing more is written to
  /// it, and what it wrote before it went is still read and taken, one command after the other,
  /// as if it had stayed.
  bool Leaving = false;
  /// A read found nothing more to read (the client closed its end) or failed.
  bool ReadEnded = false;
  ClientIdentity Identity;
  /// Identified, once, after the first read of its bytes: the platform tells who a client is only
  /// from what was read from it, so a client that writes nothing stays unidentified.
  bool Identified = false;
  /// Admitted by the hub (Id is its ticket): at its connect while a place for a client that may
  /// only read is free, otherwise once it is identified, or at AdmitBy as one that may only read.
  bool Admitted = false;
  std::chrono::steady_clock::time_point AdmitBy;
  /// A command read and waiting for its sender's account name, until ParkedUntil.
  std::optional<Command> Parked;
  std::chrono::steady_clock::time_point ParkedUntil;
};

/// The thread's own state, used by nothing else.
class PipeThread {
 public:
  /// `kept`: the listening instance an ended thread left, taken over; given back holding this
  /// thread's listening instance when it ends on an error.
  PipeThread(CompanionPipe& owner, companion::Hub& hub, HWND window, HANDLE quit, HANDLE wake,
             HANDLE again, bool afterEnd, ScopedKernelHandle& kept, AccountNames& names,
             const std::atomic<bool>& forRemoval)
      : Owner(owner),
        Hub(hub),
        Window(window),
        ForRemoval(forRemoval),
        Quit(quit),
        Wake(wake),
        Again(again),
        Kept(kept),
        Security(Calls),
        Listener(std::move(kept)),
        Names(names),
        ServedNoticeDue(afterEnd) {}

  /// Closes what is left (after an exception in Run): no operation stays under way and no
  /// client stays in the hub.
  ~PipeThread() {
    for (auto& c : Connections) Close(*c);
    CloseListener();
  }
  PipeThread(const PipeThread&) = delete;
  PipeThread& operator=(const PipeThread&) = delete;

  void Run();
  /// After Run: the error the thread ended on, or nothing when it was told to end.
  std::optional<DWORD> Failure() const {
    return Broken ? std::optional<DWORD>(EndError) : std::nullopt;
  }

 private:
  void Listen();
  void Notice(WPARAM notice, DWORD error);
  void Accept();
  /// The hub admits `c` as what it is known to be now (`waitingInSession`: other connections of
  /// its session not admitted yet).
  void Admit(Connection& c, std::size_t waitingInSession = 0);
  /// Identifies `c` after the first read of its bytes; an admitted client found to be one that
  /// may command is promoted. False when the thread must serve no more (Fail was called).
  bool Identify(Connection& c);
  /// Starts the next read of `c`; false (and `c` gone) when the read cannot start.
  bool StartRead(Connection& c);
  void Complete(Connection& c);
  void Service(Connection& c);
  void TakeLines(Connection& c);
  /// The client is gone: what was read from it and not yet taken is taken, as far as its
  /// commands would have been taken had it stayed (up to the next command that waits).
  void TakeLast(Connection& c);
  /// Hands `command` of `c` to the window with its sender's account: its name once known,
  /// otherwise (after kAccountNameWait, or `now`) its SID; parks it while the name is being looked
  /// up. False when the client takes no more commands.
  bool HandOver(Connection& c, Command command, bool now = false);
  /// The thread cannot go on (`error` says why): every connection ends, then the thread.
  void Fail(DWORD error);
  void Close(Connection& c);
  void CloseListener();
  /// On an end on an error: the listening instance, made free of any client that connected to
  /// it, goes to the next thread through Kept instead of being closed.
  void KeepListener();
  void EndAll();

  CompanionPipe& Owner;
  companion::Hub& Hub;
  HWND Window;
  /// Set by the window before it asks the end: the end is a stop for removal.
  const std::atomic<bool>& ForRemoval;
  /// This end is one for removal: each connection stays until its client has closed its end.
  bool AwaitClose = false;
  HANDLE Quit;
  HANDLE Wake;
  HANDLE Again;
  ScopedKernelHandle& Kept;
  LateCalls Calls;
  PipeSecurity Security;

  ScopedKernelHandle Listener;
  Operation Connect;
  DWORD OpenFlags = PIPE_REJECT_REMOTE_CLIENTS;  ///< PIPE_REJECT_REMOTE_CLIENTS dropped on systems
                                                 ///< that do not know it
  std::vector<std::unique_ptr<Connection>> Connections;
  /// A new listening instance is to be made: after a client took the last one, after it failed,
  /// and at each of the window's polls while there is none.
  bool ListenDue = true;
  /// The notice of the current streak of failures, or 0 while the pipe is served.
  WPARAM Streak = 0;
  DWORD StreakError = 0;
  bool Ending = false;
  /// Once ending: when the connections are closed whether their last lines are written or not.
  std::chrono::steady_clock::time_point Deadline;
  /// The thread cannot go on (it could not take its own identity back, or cannot wait): serve
  /// no more, end every connection and then the thread.
  bool Broken = false;
  DWORD EndError = 0;
  /// The pipe's one lookup worker, shared by its threads one after the other.
  AccountNames& Names;
  /// An earlier thread ended on an error: kPipeServed is posted once this one has served a
  /// client through its identification, which shows that the fault is gone.
  bool ServedNoticeDue = false;
};

void PipeThread::Fail(DWORD error) {
  if (Broken) return;
  Broken = true;
  EndError = error;
}

void PipeThread::Notice(WPARAM notice, DWORD error) { Owner.Tell(notice, error); }

/// How often one listening instance is made free again after clients that came and went before
/// its connect, before it is given up for a new one.
constexpr int kNoDataRounds = 64;

void PipeThread::Listen() {
  // An instance without a connect under way is one taken over from an ended thread: it is made to
  // listen below.
  if (!ListenDue || (Listener && Connect.Pending) || Ending || Broken) return;
  ListenDue = false;
  // Windows NT 4.0 cannot make the access list from its text, and no companion runs there: the
  // pipe is not served, and that is no fault to report.
  if (Calls.ToDescriptor == nullptr) return;
  if (!Connect.Event && !Connect.Make()) return;
  DWORD error = 0;
  if (Listener) {
    // Taken over from an ended thread: the name stayed the monitor's in between.
  } else if (!Security) {
    error = GetLastError() != 0 ? GetLastError() : ERROR_INVALID_SECURITY_DESCR;
  } else {
    SECURITY_ATTRIBUTES attributes = Security.Attributes();
    // While the monitor holds no instance, the name may be anyone's: only a first instance is
    // ours for sure.
    const DWORD first = Connections.empty() ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0;
    for (;;) {
      Listener.reset(CreateNamedPipeA(
          companion::kPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | first,
          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | OpenFlags, PIPE_UNLIMITED_INSTANCES,
          kOutBufferBytes, kInBufferBytes, 0, &attributes));
      if (Listener) break;
      error = GetLastError();
      // Systems before Vista refuse the flag; there the access list's denial of network logons
      // keeps remote clients out.
      if (error == ERROR_INVALID_PARAMETER && OpenFlags != 0) {
        OpenFlags = 0;
        continue;
      }
      // Not running as LocalSystem (started by hand): the pipe names no owner.
      if (error == ERROR_INVALID_OWNER && Security.NamesOwner()) {
        Security.DropOwner();
        if (!Security) {
          error = GetLastError() != 0 ? GetLastError() : ERROR_INVALID_SECURITY_DESCR;
          break;
        }
        attributes = Security.Attributes();
        continue;
      }
      break;
    }
  }
  if (!Listener) {
    // A refused first instance: a pipe of that name exists, held by another process (perhaps the
    // monitor's previous process, still ending).
    const WPARAM notice =
        (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) ? kPipeImpostor : kPipeFailed;
    if (Streak != notice || (notice == kPipeFailed && StreakError != error)) {
      Notice(notice, error);
    }
    Streak = notice;
    StreakError = error;
    return;
  }
  if (Streak != 0) {
    Notice(kPipeServed, 0);
    ServedNoticeDue = false;
  }
  Streak = 0;
  StreakError = 0;

  // A client that came and went before the call leaves the instance to be disconnected
  // (ERROR_NO_DATA): it is made free and listens again, never closed for that, so that a storm
  // of such clients cannot leave the name without an instance of the monitor's for another
  // process to take. Bounded, as each round needs a new client.
  for (int round = 0; round < kNoDataRounds; ++round) {
    if (ConnectNamedPipe(Listener.get(), Connect.Begin())) {
      Connect.Pending = true;  // done already; its event is set
      return;
    }
    error = GetLastError();
    if (error != ERROR_NO_DATA || !DisconnectNamedPipe(Listener.get())) break;
  }
  if (error == ERROR_IO_PENDING) {
    Connect.Pending = true;
  } else if (error == ERROR_PIPE_CONNECTED) {
    // A client came between the creation and the call: connected now.
    Connect.Pending = false;
    Accept();
  } else {
    // The instance is unusable (or clients kept coming and going): a new one at the next wake or
    // poll.
    Listener.reset();
    ListenDue = true;
  }
}

void PipeThread::CloseListener() {
  if (!Listener) return;
  if (Connect.Pending) {
    CancelIo(Listener.get());
    DWORD ignored = 0;
    GetOverlappedResult(Listener.get(), &Connect.Record, &ignored, TRUE);
    Connect.Pending = false;
  }
  Listener.reset();
}

void PipeThread::KeepListener() {
  if (!Listener) return;
  if (Connect.Pending) {
    CancelIo(Listener.get());
    DWORD ignored = 0;
    // Done after all: a client connected to it, which this thread no longer serves.
    if (GetOverlappedResult(Listener.get(), &Connect.Record, &ignored, TRUE)) {
      DisconnectNamedPipe(Listener.get());
    }
    Connect.Pending = false;
  }
  Kept = std::move(Listener);
}

void PipeThread::Accept() {
  ScopedKernelHandle pipe = std::move(Listener);
  ListenDue = true;
  if (Connections.size() >= kMaxPipeConnections) {
    // Beyond every bound of the hub: not a word, the instance goes at once.
    DisconnectNamedPipe(pipe.get());
    return;
  }
  auto c = std::make_unique<Connection>();
  if (!c->Read.Make() || !c->Write.Make()) {
    DisconnectNamedPipe(pipe.get());
    return;
  }
  c->Pipe = std::move(pipe);
  ULONG session = 0;
  if (Calls.SessionOfClient != nullptr && Calls.SessionOfClient(c->Pipe.get(), &session)) {
    c->Session = session;
  }
  // Who it is can be told only after a read. Where a place for a client that may only read is
  // free, it is greeted at once and promoted when it turns out to be one that may command; where
  // only such places are taken, it is given a moment to send its first line, so that the places
  // kept for those that may command serve them. Clients that wait count in their session's
  // limit: a session's readers that fill it cannot also keep connections waiting, which would take
  // the connections left for the companions of those that may command.
  c->AdmitBy = std::chrono::steady_clock::now() + kFirstLineWait;
  std::size_t waitingInSession = 0;
  for (const auto& other : Connections) {
    if (!other->Admitted && !other->Gone && c->Session && other->Session == c->Session) {
      ++waitingInSession;
    }
  }
  if (Hub.AdmitsNow(c->Session, waitingInSession)) Admit(*c, waitingInSession);
  Connections.push_back(std::move(c));
  // The next instance listens before this client is served (or closed): the name always has an
  // instance of the monitor's, so no other process can take it between two clients.
  Listen();
}

void PipeThread::Admit(Connection& c, std::size_t waitingInSession) {
  c.Id = Hub.Admit(c.Session, c.Identity.MayCommand, waitingInSession);
  c.Admitted = true;
}

bool PipeThread::Identify(Connection& c) {
  c.Identified = true;
  DWORD error = 0;
  if (!IdentifyClient(c.Pipe.get(), Calls, c.Identity, error)) {
    Fail(error);
    return false;
  }
  // A client served through its identification shows that an earlier thread's fault is gone.
  if (ServedNoticeDue) {
    Notice(kPipeServed, 0);
    ServedNoticeDue = false;
  }
  if (!c.Identity.MayCommand) return true;
  // The name of an account that may command is looked up now, so that it is known by the time
  // its command is handed over.
  Names.Find(c.Identity.SidText, c.Identity.Sid);
  if (c.Admitted) Hub.Promote(c.Id);
  return true;
}

bool PipeThread::StartRead(Connection& c) {
  if (ReadFile(c.Pipe.get(), c.ReadBuffer, sizeof c.ReadBuffer, nullptr, c.Read.Begin()) ||
      GetLastError() == ERROR_IO_PENDING) {
    c.Read.Pending = true;
    return true;
  }
  c.ReadEnded = true;
  c.Gone = true;
  return false;
}

void PipeThread::Close(Connection& c) {
  if (c.Read.Pending || c.Write.Pending) {
    CancelIo(c.Pipe.get());
    DWORD ignored = 0;
    if (c.Read.Pending) GetOverlappedResult(c.Pipe.get(), &c.Read.Record, &ignored, TRUE);
    if (c.Write.Pending) GetOverlappedResult(c.Pipe.get(), &c.Write.Record, &ignored, TRUE);
    c.Read.Pending = false;
    c.Write.Pending = false;
  }
  // Closed, not disconnected: what was written and not yet read stays readable for the client.
  c.Pipe.reset();
  if (c.Admitted) Hub.Remove(c.Id);
}

void PipeThread::Complete(Connection& c) {
  DWORD bytes = 0;
  if (c.Read.Pending) {
    if (GetOverlappedResult(c.Pipe.get(), &c.Read.Record, &bytes, FALSE)) {
      c.Read.Pending = false;
      c.Unparsed.append(c.ReadBuffer, bytes);
    } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
      c.Read.Pending = false;
      c.ReadEnded = true;
      c.Gone = true;  // the client closed its end (ERROR_BROKEN_PIPE) or the pipe failed
    }
  }
  if (c.Write.Pending) {
    if (GetOverlappedResult(c.Pipe.get(), &c.Write.Record, &bytes, FALSE)) {
      c.Write.Pending = false;
      // A byte-mode write to a pipe completes whole; a short one leaves the rest to write.
      c.Writing.erase(0, std::min<std::size_t>(bytes, c.Writing.size()));
    } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
      c.Write.Pending = false;
      c.Gone = true;
    }
  }
}

bool PipeThread::HandOver(Connection& c, Command command, bool now) {
  std::optional<std::string> account;
  if (!c.Identity.Sid.empty()) {
    const AccountNames::Answer name = Names.Find(c.Identity.SidText, c.Identity.Sid);
    const auto time = std::chrono::steady_clock::now();
    if (name.Of == AccountNames::Status::Pending && !now && (!c.Parked || time < c.ParkedUntil)) {
      if (!c.Parked) {
        c.Parked = command;
        c.ParkedUntil = time + kAccountNameWait;
      }
      return true;
    }
    account = name.Of == AccountNames::Status::Known ? name.Name : c.Identity.SidText;
  }
  c.Parked.reset();
  // An unidentified sender's command goes to the window too, which refuses it and logs that.
  if (!Hub.Hand(c.Id, {command, account, c.Session})) {
    // A client over a limit, or whose output is closing: nothing more is read from it.
    c.Refused = true;
    return false;
  }
  if (!PostMessageA(Window, WM_COMPANION_COMMAND, TicketHighHalf(c.Id), TicketLowHalf(c.Id))) {
    // The window takes no more messages: it is going.
    Hub.Reply(c.Id,
              companion::Refused{command, companion::Refusal::Ending, "the monitor is ending"});
  }
  return true;
}

void PipeThread::TakeLines(Connection& c) {
  if (!c.Identified && !c.Unparsed.empty() && !Identify(c)) return;
  std::string_view input = c.Unparsed;
  std::string line;
  while (!c.Refused && !c.Parked && !Hub.Waiting(c.Id)) {
    const companion::LineReader::Status status = c.Reader.Read(input, line);
    if (status == companion::LineReader::Status::NeedMore) break;
    if (status == companion::LineReader::Status::Failed) {
      Hub.Fail(c.Id, c.Reader.Error());
      c.Refused = true;
      break;
    }
    const companion::Parsed<Command> command = companion::ParseClientLine(line);
    if (!command) {
      Hub.Fail(c.Id, command.Error);
      c.Refused = true;
      break;
    }
    if (*command.Value == Command::Ping) {
      Hub.Answer(c.Id, companion::Accepted{Command::Ping});
      continue;
    }
    if (!HandOver(c, *command.Value)) break;
  }
  c.Unparsed.erase(0, c.Unparsed.size() - input.size());
}

void PipeThread::TakeLast(Connection& c) {
  // A read that ended before the client was found gone (at once, in the round in which a write
  // failed): its bytes are looked at as any others.
  DWORD bytes = 0;
  if (c.Read.Pending && GetOverlappedResult(c.Pipe.get(), &c.Read.Record, &bytes, FALSE)) {
    c.Read.Pending = false;
    c.Unparsed.append(c.ReadBuffer, bytes);
  }
  if (!c.Refused && !c.Parked && !Hub.Waiting(c.Id) && Hub.TakesCommands(c.Id)) TakeLines(c);
}

void PipeThread::Service(Connection& c) {
  if (c.Gone) return;
  if (!c.Admitted) {
    if (!c.Identified && !c.Unparsed.empty() && !Identify(c)) return;
    if (Ending || Broken || (c.ReadEnded && c.Unparsed.empty())) {
      c.Gone = true;  // nothing to admit it for
      return;
    }
    if (!c.Identified && std::chrono::steady_clock::now() < c.AdmitBy) {
      if (!c.Read.Pending && !c.ReadEnded) StartRead(c);
      return;
    }
    Admit(c);
  }
  const ClientStanding standing = Hub.Standing(c.Id);
  if (standing == ClientStanding::Dropped || standing == ClientStanding::Unknown) {
    c.Gone = true;
    return;
  }
  // A command waiting for its sender's name goes once the name is known or the wait is over; at
  // once for a client that went.
  if (c.Parked && !Ending) HandOver(c, *c.Parked, c.Leaving);
  // Commands: lines already read first; a new read only when they are used up and no command of
  // this client waits (its next line is read after the reply).
  if (!c.Refused && !c.Parked && !Ending && !c.Read.Pending && Hub.TakesCommands(c.Id)) {
    TakeLines(c);
    if (Broken) return;
    if (!c.Refused && !c.Parked && !Hub.Waiting(c.Id)) {
      if (c.ReadEnded) {
        c.Gone = true;  // a client that went: everything it wrote is taken
        return;
      }
      if (!StartRead(c)) return;
    }
  }
  if (c.Leaving) {
    // Nothing is written to a client that went: what the hub has for it is thrown away.
    while (!Hub.Take(c.Id, kWriteBytes).empty()) {
    }
    if (Ending || !Hub.TakesCommands(c.Id)) c.Gone = true;
    return;
  }
  if (!c.Write.Pending) {
    if (c.Writing.empty()) c.Writing = Hub.Take(c.Id, kWriteBytes);
    if (!c.Writing.empty()) {
      if (WriteFile(c.Pipe.get(), c.Writing.data(), static_cast<DWORD>(c.Writing.size()), nullptr,
                    c.Write.Begin()) ||
          GetLastError() == ERROR_IO_PENDING) {
        c.Write.Pending = true;
      } else {
        c.Gone = true;
        return;
      }
    } else if (Hub.Standing(c.Id) == ClientStanding::Finished) {
      if (!AwaitClose) {
        c.Gone = true;  // its last line is written
      } else if (!c.Read.Pending && !c.ReadEnded) {
        // Its last line is written: it goes once the client has closed its end (its read fails),
        // which an ending companion does as its last act. What it still sends is not looked at.
        if (ReadFile(c.Pipe.get(), c.ReadBuffer, sizeof c.ReadBuffer, nullptr, c.Read.Begin()) ||
            GetLastError() == ERROR_IO_PENDING) {
          c.Read.Pending = true;
        } else {
          c.ReadEnded = true;
          c.Gone = true;
        }
      }
    }
  }
}

void PipeThread::EndAll() {
  Ending = true;
  AwaitClose = !Broken && ForRemoval.load();
  Deadline = std::chrono::steady_clock::now() + (AwaitClose ? kRemovalBound : kEndingBound);
  // On a failure the monitor goes on, and a new thread will serve the hub's next clients on the
  // instance this one keeps listening.
  if (Broken) {
    KeepListener();
    Hub.CloseAll(kFinalBytes);
  } else {
    CloseListener();
    Hub.EndAll(kFinalBytes, AwaitClose);
  }
}

void PipeThread::Run() {
  Listen();
  for (;;) {
    if (Broken && !Ending) EndAll();
    for (auto& c : Connections) Service(*c);
    // An identification after a read could not take the thread's own identity back.
    if (Broken && !Ending) continue;
    for (auto& c : Connections) {
      if (!c->Gone) continue;
      // A command read before its sender went is still carried out, as one already handed is;
      // so are the commands it wrote before it went and that are still to be read: its next
      // command is read after the reply, as it would be had it stayed.
      if (!Ending && !Broken && !c->Refused && c->Admitted && Hub.TakesCommands(c->Id)) {
        TakeLast(*c);
        if (c->Parked && !Broken) HandOver(*c, *c->Parked, true);
        if (!Broken && (Hub.Waiting(c->Id) || !c->ReadEnded)) {
          c->Leaving = true;
          c->Gone = false;
          continue;
        }
      }
      if (c->Parked && !Ending && !Broken) HandOver(*c, *c->Parked, true);
      Close(*c);
    }
    Connections.erase(std::remove_if(Connections.begin(), Connections.end(),
                                     [](const auto& c) { return c->Gone; }),
                      Connections.end());
    if (Ending && Connections.empty()) return;

    std::vector<HANDLE> objects;
    if (!Ending) objects.push_back(Quit);
    objects.push_back(Wake);
    objects.push_back(Again);
    if (Connect.Pending) objects.push_back(Connect.Event.get());
    for (const auto& c : Connections) {
      if (c->Read.Pending) objects.push_back(c->Read.Event.get());
      if (c->Write.Pending) objects.push_back(c->Write.Event.get());
    }
    const std::size_t againIndex = Ending ? 1 : 2;
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> until;
    if (Ending) {
      until = Deadline;
    } else {
      for (const auto& c : Connections) {
        if (c->Parked && (!until || c->ParkedUntil < *until)) until = c->ParkedUntil;
        if (!c->Admitted && (!until || c->AdmitBy < *until)) until = c->AdmitBy;
      }
    }
    DWORD timeout = INFINITE;
    if (until) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now);
      timeout = static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    const DWORD result =
        WaitForMultipleObjects(static_cast<DWORD>(objects.size()), objects.data(), FALSE, timeout);
    const DWORD waitError = result == WAIT_FAILED ? GetLastError() : 0;
    if (Ending && (result == WAIT_FAILED ||
                   (result == WAIT_TIMEOUT && std::chrono::steady_clock::now() >= Deadline))) {
      // The clients that have not taken their last lines by the end's bound are closed regardless.
      for (auto& c : Connections) Close(*c);
      Connections.clear();
      return;
    }
    if (result == WAIT_FAILED) {
      // Nothing can be waited for any more: end, within the bound, and tell the window.
      Fail(waitError);
      EndAll();
      continue;
    }
    // A command's wait for its sender's name is over, or a client's for its first line.
    if (result == WAIT_TIMEOUT) continue;
    if (result == WAIT_OBJECT_0 + againIndex) ListenDue = true;
    if (!Ending && WaitForSingleObject(Quit, 0) == WAIT_OBJECT_0) EndAll();
    if (Connect.Pending) {
      DWORD ignored = 0;
      if (GetOverlappedResult(Listener.get(), &Connect.Record, &ignored, FALSE)) {
        Connect.Pending = false;
        Accept();
      } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
        Connect.Pending = false;
        Listener.reset();
        ListenDue = true;
      }
    }
    for (auto& c : Connections) Complete(*c);
    // Always one instance listening: a new one after each client, and after a refusal at each
    // of the window's polls.
    Listen();
  }
}

}  // namespace

CompanionPipe::CompanionPipe(companion::Hub& hub, HWND window) : Hub(hub), Window(window) {}

CompanionPipe::~CompanionPipe() { Stop(false); }

bool CompanionPipe::Start() {
  if (Thread.joinable()) {
    if (!EndedOnError) return true;
    // At its last step: the notice of its end posted or about to be.
    Thread.join();
    AfterEnd = true;
  }
  EndedOnError = false;
  const bool afterEnd = AfterEnd;
  // The events and the lookup worker serve every thread until Stop: a thread that ended leaves
  // no lookup behind to be made again.
  if (!Quit || !Wake || !Again) {
    Quit.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    Wake.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    Again.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!Quit || !Wake || !Again) {
      const DWORD error = GetLastError();
      Quit.reset();
      Wake.reset();
      Again.reset();
      SetLastError(error);
      return false;
    }
  }
  const HANDLE wake = Wake.get();
  if (!Names) {
    try {
      Names = std::make_unique<AccountNames>([wake] { SetEvent(wake); });
    } catch (const std::bad_alloc&) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
  }
  Hub.SetWaker([wake] { SetEvent(wake); });
  try {
    Thread = platform::Thread([this, afterEnd] {
      const ThreadRole role("companion pipe thread");
      std::optional<DWORD> failure;
      try {
        PipeThread thread(*this, Hub, Window, Quit.get(), Wake.get(), Again.get(), afterEnd, Kept,
                          *Names, EndForRemoval);
        thread.Run();
        failure = thread.Failure();
      } catch (const std::exception&) {
        // Out of memory on the way: the connections went with the thread's state.
        failure = ERROR_NOT_ENOUGH_MEMORY;
      }
      if (!failure) return;
      // The last acts. A window that sees Ended joins this thread before it starts the next, so
      // that this notice is queued before any of the next thread's.
      EndedOnError = true;
      Tell(kPipeEnded, *failure);
    });
  } catch (const std::system_error&) {
    Hub.SetWaker(nullptr);
    Quit.reset();
    Wake.reset();
    Again.reset();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  AfterEnd = false;
  return true;
}

void CompanionPipe::Tell(WPARAM notice, DWORD error) {
  {
    const std::lock_guard<platform::Mutex> lock(NoticeLock);
    if (Notices.size() >= kMaxNotices) Notices.pop_front();
    Notices.push_back({notice, error});
  }
  PostMessageA(Window, WM_COMPANION_PIPE, notice, static_cast<LPARAM>(error));
}

std::vector<CompanionPipe::Notice> CompanionPipe::TakeNotices() {
  const std::lock_guard<platform::Mutex> lock(NoticeLock);
  std::vector<Notice> taken(Notices.begin(), Notices.end());
  Notices.clear();
  return taken;
}

void CompanionPipe::Retry() {
  if (Again) SetEvent(Again.get());
}

void CompanionPipe::Stop(bool forRemoval) {
  if (Thread.joinable()) {
    EndForRemoval = forRemoval;
    SetEvent(Quit.get());
    Thread.join();
  }
  Kept.reset();
  // No call of its ready callback is under way or comes once it is gone; then the event may go.
  Names.reset();
  // No call of the waker is under way once this returns; then its event may go.
  Hub.SetWaker(nullptr);
  Quit.reset();
  Wake.reset();
  Again.reset();
}
