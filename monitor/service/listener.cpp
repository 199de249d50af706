// The companion pipe's listener: one instance always listening, made with the pipe's access
// list, and each connected client admitted or made to wait for its first line, then handed to a
// connection group.
#include "monitor/service/listener.h"

#include <chrono>
#include <utility>

#include "monitor/protocol/names.h"
#include "monitor/service/pipe_terms.h"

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

/// Bytes the platform buffers each way for one instance.
constexpr DWORD kOutBufferBytes = 16 * 1024;
constexpr DWORD kInBufferBytes = 512;
/// While every place for clients that may only read is taken, how long a new client is given to
/// send its first line (and so be identified, perhaps as one that may command) before it is
/// admitted as one that may only read. A companion that may command sends its first line at once.
constexpr std::chrono::milliseconds kFirstLineWait{1000};
/// How often one listening instance is made free again after clients that came and went before
/// its connect, before it is given up for a new one.
constexpr int kNoDataRounds = 64;

}  // namespace

PipeSecurity::PipeSecurity(const PipeLateCalls& calls) : Calls(calls) {
  Make(std::string(kCompanionPipeOwnerSddl) + kCompanionPipeSddl);
}

void PipeSecurity::DropOwner() {
  Descriptor.reset();
  Make(kCompanionPipeSddl);
  Owned = false;
}

SECURITY_ATTRIBUTES PipeSecurity::Attributes() const {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = Descriptor.get();
  attributes.bInheritHandle = FALSE;
  return attributes;
}

void PipeSecurity::Make(const std::string& text) {
  if (Calls.ToDescriptor == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return;
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (Calls.ToDescriptor(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    Descriptor.reset(descriptor);
  }
}

PipeListener::PipeListener(PipeShared& shared, HANDLE again, ScopedKernelHandle& kept,
                           const std::vector<std::unique_ptr<ConnectionGroup>>& groups,
                           GroupStarter startGroup)
    : Shared(shared),
      Again(again),
      Kept(kept),
      Groups(groups),
      StartGroup(std::move(startGroup)),
      Security(shared.Calls),
      Listener(std::move(kept)),
      OpenFlags(PIPE_REJECT_REMOTE_CLIENTS) {}

void PipeListener::Listen() {
  // An instance without a connect under way is one taken over from an ended start: it is made
  // to listen below.
  if (!ListenDue || (Listener && Connect.Pending) || Ended || Shared.Broken()) return;
  ListenDue = false;
  // Windows NT 4.0 cannot make the access list from its text, and no companion runs there: the
  // pipe is not served, and that is no fault to report.
  if (Shared.Calls.ToDescriptor == nullptr) return;
  if (!Connect.Event && !Connect.Make()) return;
  DWORD error = 0;
  if (Listener) {
    // Taken over from an ended start: the name stayed the monitor's in between.
  } else if (!Security) {
    error = GetLastError() != 0 ? GetLastError() : ERROR_INVALID_SECURITY_DESCR;
  } else {
    SECURITY_ATTRIBUTES attributes = Security.Attributes();
    // While the monitor holds no instance, the name may be anyone's: only a first instance is
    // ours for sure. The groups close their instances under the same lock, so the count is true
    // while the instance is made.
    const std::lock_guard<platform::Mutex> lock(Shared.InstanceLock);
    const DWORD first = Shared.Connections == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0;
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
      Shared.Tell(notice, error);
    }
    Streak = notice;
    StreakError = error;
    return;
  }
  if (Streak != 0) {
    Shared.Tell(kPipeServed, 0);
    Shared.ServedNoticeTold();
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

void PipeListener::CloseListener() {
  if (!Listener) return;
  if (Connect.Pending) {
    CancelIo(Listener.get());
    DWORD ignored = 0;
    GetOverlappedResult(Listener.get(), &Connect.Record, &ignored, TRUE);
    Connect.Pending = false;
  }
  Listener.reset();
}

void PipeListener::KeepListener() {
  if (!Listener) return;
  if (Connect.Pending) {
    CancelIo(Listener.get());
    DWORD ignored = 0;
    // Done after all: a client connected to it, which this start no longer serves.
    if (GetOverlappedResult(Listener.get(), &Connect.Record, &ignored, TRUE)) {
      DisconnectNamedPipe(Listener.get());
    }
    Connect.Pending = false;
  }
  Kept = std::move(Listener);
}

void PipeListener::Accept() {
  ScopedKernelHandle pipe = std::move(Listener);
  ListenDue = true;
  auto c = std::make_unique<PipeConnection>();
  if (!c->Read.Make() || !c->Write.Make()) {
    DisconnectNamedPipe(pipe.get());
    return;
  }
  {
    const std::lock_guard<platform::Mutex> lock(Shared.InstanceLock);
    if (Shared.Connections >= kMaxPipeConnections) {
      // Beyond every bound of the hub: not a word, the instance goes at once.
      DisconnectNamedPipe(pipe.get());
      pipe.reset();
      return;
    }
    ++Shared.Connections;
  }
  c->Pipe = std::move(pipe);
  ULONG session = 0;
  if (Shared.Calls.SessionOfClient != nullptr &&
      Shared.Calls.SessionOfClient(c->Pipe.get(), &session)) {
    c->Session = session;
  }
  // Who it is can be told only after a read: it waits, and its group admits it (at once, or
  // after its first line or kFirstLineWait, see ConnectionGroup::TakeUp).
  c->AdmitBy = std::chrono::steady_clock::now() + kFirstLineWait;
  Shared.StartsWaiting(c->Session);
  // The next instance listens before this client is served (or closed): the name always has an
  // instance of the monitor's, so no other process can take it between two clients.
  Listen();
  for (const auto& group : Groups) {
    if (group->Take(c)) return;
  }
  // The running groups are full: the next group's thread starts, so that a server of a few
  // sessions runs one thread for the pipe and a terminal server as many as its clients need.
  for (const auto& group : Groups) {
    if (group->Started()) continue;
    if (StartGroup(*group) && group->Take(c)) return;
    break;
  }
  // Every group has ended (the pipe is ending) or is full, or no thread could be started.
  ClosePipeConnection(Shared, *c);
}

void PipeListener::AddObjects(std::vector<HANDLE>& objects) {
  AgainAt.reset();
  if (Ended) return;
  AgainAt = static_cast<DWORD>(objects.size());
  objects.push_back(Again);
  if (Connect.Pending) objects.push_back(Connect.Event.get());
}

void PipeListener::Serve(DWORD waitResult) {
  if (Ended || Shared.Broken()) return;
  // The window's poll: the wait took it when it ended the wait; otherwise it is taken here.
  if ((AgainAt && waitResult == WAIT_OBJECT_0 + *AgainAt) ||
      WaitForSingleObject(Again, 0) == WAIT_OBJECT_0) {
    ListenDue = true;
  }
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
  // Always one instance listening: a new one after each client, and after a refusal at each
  // of the window's polls.
  Listen();
}

void PipeListener::End() {
  if (Ended) return;
  Ended = true;
  if (Shared.Broken()) {
    KeepListener();
  } else {
    CloseListener();
  }
}
