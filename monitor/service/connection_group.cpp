// A group of the companion pipe's connections on a thread of its own: each client's overlapped
// reads and writes, its identification after its first read, its admission, its commands handed
// to the window through the hub, and its last lines at the end.
#include "monitor/service/connection_group.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "monitor/service/pipe_terms.h"
#include "monitor/ui/resource_ids.h"

namespace {

using companion::ClientStanding;
using companion::Command;
using companion::ConnectionState;

/// Most bytes handed to one write.
constexpr std::size_t kWriteBytes = 8 * 1024;
/// What a client's last lines at the end may hold besides BYE.
constexpr std::size_t kFinalBytes = 16 * 1024;

static_assert(kGroupOwnObjects + 2 * kConnectionsPerGroup <= MAXIMUM_WAIT_OBJECTS);

}  // namespace

void ClosePipeConnection(PipeShared& shared, PipeConnection& c) {
  if (c.Read.Pending || c.Write.Pending) {
    CancelIo(c.Pipe.get());
    DWORD ignored = 0;
    if (c.Read.Pending) GetOverlappedResult(c.Pipe.get(), &c.Read.Record, &ignored, TRUE);
    if (c.Write.Pending) GetOverlappedResult(c.Pipe.get(), &c.Write.Record, &ignored, TRUE);
    c.Read.Pending = false;
    c.Write.Pending = false;
  }
  if (c.Pipe) {
    // Closed, not disconnected: what was written and not yet read stays readable for the client.
    const std::lock_guard<platform::Mutex> lock(shared.InstanceLock);
    c.Pipe.reset();
    --shared.Connections;
  }
  if (c.Admitted()) shared.Hub.Remove(c.Id);
  if (c.Status.Is(ConnectionState::Waiting)) shared.StopsWaiting(c.Session);
  c.Status.StepTo(ConnectionState::Gone);
}

ConnectionGroup::ConnectionGroup(PipeShared& shared, HANDLE wake, std::atomic<std::size_t>& held,
                                 std::size_t capacity, WaitGuest* guest)
    : Shared(shared), Wake(wake), Capacity(capacity), Guest(guest), Count(held) {}

ConnectionGroup::~ConnectionGroup() { CloseEverything(); }

void ConnectionGroup::CloseEverything() {
  TakeHanded();
  for (auto& c : Connections) Close(*c);
  Connections.clear();
  const std::lock_guard<platform::Mutex> lock(InboxLock);
  InboxClosed = true;
}

bool ConnectionGroup::Take(std::unique_ptr<PipeConnection>& c) {
  {
    const std::lock_guard<platform::Mutex> lock(InboxLock);
    if (!HasThread.load() || InboxClosed || Count.load() >= Capacity) return false;
    Inbox.push_back(std::move(c));
    ++Count;
  }
  SetEvent(Wake);
  return true;
}

void ConnectionGroup::TakeHanded() {
  const std::lock_guard<platform::Mutex> lock(InboxLock);
  for (auto& c : Inbox) Connections.push_back(std::move(c));
  Inbox.clear();
}

bool ConnectionGroup::TakeUp() {
  const std::size_t before = Connections.size();
  TakeHanded();
  for (std::size_t i = before; i < Connections.size(); ++i) {
    PipeConnection& c = *Connections[i];
    // Where a place for a client that may only read is free, it is greeted at once and promoted
    // when it turns out to be one that may command; where only such places are taken, it is given
    // a moment to send its first line, so that the places kept for those that may command serve
    // them. Clients that wait count in their session's limit: a session's readers that fill it
    // cannot also keep connections waiting, which would take the connections left for the
    // companions of those that may command.
    const std::size_t waiting = Shared.WaitingIn(c.Session);
    const std::size_t others = waiting > 0 ? waiting - 1 : 0;  // it waits itself
    if (!Ending && Shared.Hub.AdmitsNow(c.Session, others)) {
      c.Id = Shared.Hub.Admit(c.Session, false, others);
      Step(c, ConnectionState::Open);
    }
  }
  return Connections.size() != before;
}

void ConnectionGroup::Close(PipeConnection& c) {
  if (!c.Status.Is(ConnectionState::Gone) || c.Pipe) {
    ClosePipeConnection(Shared, c);
    --Count;
  }
}

void ConnectionGroup::Step(PipeConnection& c, ConnectionState to) {
  if (c.Status.Is(ConnectionState::Waiting) && to != ConnectionState::Waiting &&
      c.Status.StepTo(to)) {
    Shared.StopsWaiting(c.Session);
    return;
  }
  c.Status.StepTo(to);
}

namespace {

/// The client is gone or an operation failed: a connection not yet admitted has nothing to take
/// and goes; an admitted one is settled after the round.
void Lose(PipeConnection& c) {
  if (c.Status.Is(ConnectionState::Waiting)) return;  // ConnectionGroup::Step does it
  c.Status.StepTo(ConnectionState::Lost);
}

/// Its input is refused or over: nothing more is read or taken from it.
bool Refused(const PipeConnection& c) {
  return c.Status.Is(ConnectionState::Refused) || c.Status.Is(ConnectionState::Gone);
}

bool Done(const PipeConnection& c) {
  return c.Status.Is(ConnectionState::Lost) || c.Status.Is(ConnectionState::Gone);
}

}  // namespace

void ConnectionGroup::Refuse(PipeConnection& c) {
  // A client that went and whose input is refused has nothing more to take: it goes.
  Step(c, c.Status.Is(ConnectionState::Open) ? ConnectionState::Refused : ConnectionState::Gone);
}

void ConnectionGroup::Admit(PipeConnection& c) {
  c.Id = Shared.Hub.Admit(c.Session, c.MayCommand(), 0);
  Step(c, ConnectionState::Open);
}

bool ConnectionGroup::Identify(PipeConnection& c) {
  // Once any of the pipe's threads could not take its own identity back, no thread takes on a
  // client's identity again: this one may be that thread.
  if (Shared.Broken()) return false;
  ClientIdentity who;
  DWORD error = 0;
  const bool back = IdentifyClient(c.Pipe.get(), Shared.Calls.TextOfSid, who, error);
  c.Identity = std::move(who);
  if (!back) {
    Shared.Fail(error);
    return false;
  }
  // A client served through its identification shows that an earlier thread's fault is gone.
  if (Shared.TakeServedNotice()) Shared.Tell(kPipeServed, 0);
  if (!c.Identity->MayCommand) return true;
  // The name of an account that may command is looked up now, so that it is known by the time
  // its command is handed over.
  Shared.FindName(c.Identity->SidText, c.Identity->Sid);
  if (c.Admitted()) Shared.Hub.Promote(c.Id);
  return true;
}

bool ConnectionGroup::StartRead(PipeConnection& c) {
  if (ReadFile(c.Pipe.get(), c.ReadBuffer, sizeof c.ReadBuffer, nullptr, c.Read.Begin()) ||
      GetLastError() == ERROR_IO_PENDING) {
    c.Read.Pending = true;
    return true;
  }
  c.ReadEnded = true;
  if (c.Status.Is(ConnectionState::Waiting)) {
    Step(c, ConnectionState::Gone);
  } else {
    Lose(c);
  }
  return false;
}

void ConnectionGroup::Complete(PipeConnection& c) {
  DWORD bytes = 0;
  const auto lost = [this, &c] {
    if (c.Status.Is(ConnectionState::Waiting)) {
      Step(c, ConnectionState::Gone);
    } else {
      Lose(c);
    }
  };
  if (c.Read.Pending) {
    if (GetOverlappedResult(c.Pipe.get(), &c.Read.Record, &bytes, FALSE)) {
      c.Read.Pending = false;
      // Once ending, no command is taken: what a client still writes (while a stop for removal
      // waits for it to close its end) is not kept.
      if (!Ending) c.Unparsed.append(c.ReadBuffer, bytes);
    } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
      c.Read.Pending = false;
      c.ReadEnded = true;
      lost();  // the client closed its end (ERROR_BROKEN_PIPE) or the pipe failed
    }
  }
  if (c.Write.Pending) {
    if (GetOverlappedResult(c.Pipe.get(), &c.Write.Record, &bytes, FALSE)) {
      c.Write.Pending = false;
      // A byte-mode write to a pipe completes whole; a short one leaves the rest to write.
      c.Writing.erase(0, std::min<std::size_t>(bytes, c.Writing.size()));
    } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
      c.Write.Pending = false;
      lost();
    }
  }
}

bool ConnectionGroup::HandOver(PipeConnection& c, Command command, bool now) {
  std::optional<std::string> account;
  if (c.Identity && !c.Identity->Sid.empty()) {
    const AccountNames::Answer name = Shared.FindName(c.Identity->SidText, c.Identity->Sid);
    const auto time = std::chrono::steady_clock::now();
    if (name.Of == AccountNames::Status::Pending && !now && (!c.Parked || time < c.ParkedUntil)) {
      if (!c.Parked) {
        c.Parked = command;
        c.ParkedUntil = time + kAccountNameWait;
      }
      return true;
    }
    account = name.Of == AccountNames::Status::Known ? name.Name : c.Identity->SidText;
  }
  c.Parked.reset();
  // An unidentified sender's command goes to the window too, which refuses it and logs that.
  if (!Shared.Hub.Hand(c.Id, {command, account, c.Session})) {
    // A client over a limit, or whose output is closing: nothing more is read from it.
    Refuse(c);
    return false;
  }
  if (!PostMessageA(Shared.Window, WM_COMPANION_COMMAND, TicketHighHalf(c.Id),
                    TicketLowHalf(c.Id))) {
    // The window takes no more messages: it is going.
    Shared.Hub.Reply(
        c.Id, companion::Refused{command, companion::Refusal::Ending, "the monitor is ending"});
  }
  return true;
}

void ConnectionGroup::TakeLines(PipeConnection& c) {
  if (!c.Identity && !c.Unparsed.empty() && !Identify(c)) return;
  std::string_view input = c.Unparsed;
  std::string line;
  while (!Refused(c) && !c.Parked && !Shared.Hub.Waiting(c.Id)) {
    const companion::LineReader::Status status = c.Reader.Read(input, line);
    if (status == companion::LineReader::Status::NeedMore) break;
    if (status == companion::LineReader::Status::Failed) {
      Shared.Hub.Fail(c.Id, c.Reader.Error());
      Refuse(c);
      break;
    }
    const companion::Parsed<Command> command = companion::ParseClientLine(line);
    if (!command) {
      Shared.Hub.Fail(c.Id, command.Error);
      Refuse(c);
      break;
    }
    if (*command.Value == Command::Ping) {
      Shared.Hub.Answer(c.Id, companion::Accepted{Command::Ping});
      continue;
    }
    if (!HandOver(c, *command.Value)) break;
  }
  c.Unparsed.erase(0, c.Unparsed.size() - input.size());
}

void ConnectionGroup::TakeLast(PipeConnection& c) {
  // A read that ended before the client was found gone (at once, in the round in which a write
  // failed): its bytes are looked at as any others.
  DWORD bytes = 0;
  if (c.Read.Pending && GetOverlappedResult(c.Pipe.get(), &c.Read.Record, &bytes, FALSE)) {
    c.Read.Pending = false;
    c.Unparsed.append(c.ReadBuffer, bytes);
  }
  if (!c.Parked && !Shared.Hub.Waiting(c.Id) && Shared.Hub.TakesCommands(c.Id)) TakeLines(c);
}

void ConnectionGroup::Settle(PipeConnection& c) {
  const bool broken = Shared.Broken();
  // A command read before its sender went is still carried out, as one already handed is; so
  // are the commands it wrote before it went and that are still to be read: its next command is
  // read after the reply, as it would be had it stayed.
  if (!Ending && !broken && c.Status.BeforeLost() != ConnectionState::Refused && c.Admitted() &&
      Shared.Hub.TakesCommands(c.Id)) {
    TakeLast(c);
    if (c.Parked && !Shared.Broken()) HandOver(c, *c.Parked, true);
    if (!Shared.Broken() && (Shared.Hub.Waiting(c.Id) || !c.ReadEnded) &&
        c.Status.StepTo(ConnectionState::Leaving)) {
      return;
    }
  }
  if (c.Parked && !Ending && !Shared.Broken()) HandOver(c, *c.Parked, true);
  c.Status.StepTo(ConnectionState::Gone);
}

void ConnectionGroup::Service(PipeConnection& c) {
  if (Done(c)) return;
  if (c.Status.Is(ConnectionState::Waiting)) {
    // Nothing to admit it for: the pipe ends, or the client went without a word.
    if (Ending || Shared.Broken()) {
      Step(c, ConnectionState::Gone);
      return;
    }
    if (!c.Identity && !c.Unparsed.empty() && !Identify(c)) return;
    if (c.ReadEnded && c.Unparsed.empty()) {
      Step(c, ConnectionState::Gone);
      return;
    }
    if (!c.Identity && std::chrono::steady_clock::now() < c.AdmitBy) {
      if (!c.Read.Pending && !c.ReadEnded) StartRead(c);
      return;
    }
    Admit(c);
  }
  companion::Hub& hub = Shared.Hub;
  const ClientStanding standing = hub.Standing(c.Id);
  if (standing == ClientStanding::Dropped || standing == ClientStanding::Unknown) {
    Lose(c);
    return;
  }
  const bool leaving = c.Status.Is(ConnectionState::Leaving);
  // A command waiting for its sender's name goes once the name is known or the wait is over; at
  // once for a client that went.
  if (c.Parked && !Ending) HandOver(c, *c.Parked, leaving);
  // Commands: lines already read first; a new read only when they are used up and no command of
  // this client waits (its next line is read after the reply).
  if (!Refused(c) && !c.Parked && !Ending && !c.Read.Pending && hub.TakesCommands(c.Id)) {
    TakeLines(c);
    if (Shared.Broken()) return;
    if (!Refused(c) && !c.Parked && !hub.Waiting(c.Id)) {
      if (c.ReadEnded) {
        Lose(c);  // a client that went: everything it wrote is taken
        return;
      }
      if (!StartRead(c)) return;
    }
  }
  if (Done(c)) return;
  if (c.Status.Is(ConnectionState::Leaving)) {
    // Nothing is written to a client that went: what the hub has for it is thrown away.
    while (!hub.Take(c.Id, kWriteBytes).empty()) {
    }
    if (Ending || !hub.TakesCommands(c.Id)) c.Status.StepTo(ConnectionState::Gone);
    return;
  }
  if (!c.Write.Pending) {
    if (c.Writing.empty()) c.Writing = hub.Take(c.Id, kWriteBytes);
    if (!c.Writing.empty()) {
      if (WriteFile(c.Pipe.get(), c.Writing.data(), static_cast<DWORD>(c.Writing.size()), nullptr,
                    c.Write.Begin()) ||
          GetLastError() == ERROR_IO_PENDING) {
        c.Write.Pending = true;
      } else {
        Lose(c);
        return;
      }
    } else if (hub.Standing(c.Id) == ClientStanding::Finished) {
      if (!AwaitClose) {
        Lose(c);  // its last line is written
      } else if (!c.Read.Pending && !c.ReadEnded) {
        // Its last line is written: it goes once the client has closed its end (its read fails),
        // which an ending companion does as its last act. What it still sends is not looked at.
        if (ReadFile(c.Pipe.get(), c.ReadBuffer, sizeof c.ReadBuffer, nullptr, c.Read.Begin()) ||
            GetLastError() == ERROR_IO_PENDING) {
          c.Read.Pending = true;
        } else {
          c.ReadEnded = true;
          Lose(c);
        }
      }
    }
  }
}

void ConnectionGroup::EndAll() {
  Ending = true;
  // The listener takes no new client once the pipe ends.
  if (Guest != nullptr) Guest->End();
  AwaitClose = !Shared.Broken() && Shared.ForRemoval.load();
  Deadline =
      std::chrono::steady_clock::now() + (AwaitClose ? kPipeEndForRemovalBound : kPipeEndBound);
  // On a failure the monitor goes on, and new threads will serve the hub's next clients on the
  // instance the listener keeps listening.
  Shared.EndClients(kFinalBytes, AwaitClose);
}

void ConnectionGroup::Run() {
  if (Guest != nullptr) Guest->Begin();
  for (;;) {
    if (Shared.Broken() && !Ending) EndAll();
    for (auto& c : Connections) Service(*c);
    // An identification after a read could not take the thread's own identity back.
    if (Shared.Broken() && !Ending) continue;
    for (auto& c : Connections) {
      if (c->Status.Is(ConnectionState::Lost)) Settle(*c);
    }
    for (auto& c : Connections) {
      if (c->Status.Is(ConnectionState::Gone)) Close(*c);
    }
    Connections.erase(std::remove_if(Connections.begin(), Connections.end(),
                                     [](const auto& c) { return !c->Pipe; }),
                      Connections.end());
    // New connections are served at once, before any wait.
    if (TakeUp()) continue;
    if (Ending && Connections.empty()) {
      const std::lock_guard<platform::Mutex> lock(InboxLock);
      if (Inbox.empty()) {
        InboxClosed = true;
        return;
      }
      continue;
    }

    std::vector<HANDLE> objects;
    if (!Ending) {
      objects.push_back(Shared.Quit);
      objects.push_back(Shared.Failed);
    }
    objects.push_back(Wake);
    if (Guest != nullptr && !Ending) Guest->AddObjects(objects);
    for (const auto& c : Connections) {
      if (c->Read.Pending) objects.push_back(c->Read.Event.get());
      if (c->Write.Pending) objects.push_back(c->Write.Event.get());
    }
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> until;
    if (Ending) {
      until = Deadline;
    } else {
      for (const auto& c : Connections) {
        if (c->Parked && (!until || c->ParkedUntil < *until)) until = c->ParkedUntil;
        if (c->Status.Is(ConnectionState::Waiting) && (!until || c->AdmitBy < *until)) {
          until = c->AdmitBy;
        }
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
      CloseEverything();
      return;
    }
    if (result == WAIT_FAILED) {
      // Nothing can be waited for any more: end, within the bound, and tell the window.
      Shared.Fail(waitError);
      EndAll();
      continue;
    }
    // A command's wait for its sender's name is over, or a client's for its first line.
    if (result == WAIT_TIMEOUT) continue;
    if (!Ending && (WaitForSingleObject(Shared.Quit, 0) == WAIT_OBJECT_0 ||
                    WaitForSingleObject(Shared.Failed, 0) == WAIT_OBJECT_0)) {
      EndAll();
    }
    for (auto& c : Connections) Complete(*c);
    // A client that connected is handed over (to this group too: it is taken up next round).
    if (Guest != nullptr && !Ending) Guest->Serve(result);
  }
}
