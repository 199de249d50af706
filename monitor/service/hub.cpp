// The hub between the monitor window and the companion pipe's threads.
#include "monitor/service/hub.h"

#include <utility>

#include "win32/threads.h"

namespace companion {

namespace {

constexpr char kTooManyClients[] = "too many companions are connected to the monitor";
constexpr char kTooManyReadOnly[] =
    "too many companions that may only read are connected to the monitor";
constexpr char kTooManyInSession[] = "too many companions of this session are connected";
constexpr char kMonitorEnding[] = "the monitor service is ending";
constexpr char kMonitorRemoved[] =
    "the monitor service is being removed or replaced: the companion ends until the next logon";
constexpr char kPipeRestarting[] = "the monitor's pipe failed and is served again within 5 seconds";

}  // namespace

Hub::Hub(std::size_t logCapacity, HubLimits limits) : Limits(limits), Log(logCapacity) {}

void Hub::SetWaker(std::function<void()> waker) {
  const std::lock_guard<platform::Mutex> lock(WakerLock);
  Waker = std::move(waker);
}

void Hub::Wake() const {
  const std::lock_guard<platform::Mutex> lock(WakerLock);
  if (Waker) Waker();
}

Hub::Client* Hub::Find(Ticket ticket) {
  const auto it = Connected.find(ticket);
  return it == Connected.end() ? nullptr : &it->second;
}

const Hub::Client* Hub::Find(Ticket ticket) const {
  const auto it = Connected.find(ticket);
  return it == Connected.end() ? nullptr : &it->second;
}

void Hub::PublishState(const MonitorState& state) {
  {
    const std::lock_guard<platform::Mutex> lock(Lock);
    if (state == State) return;
    State = state;
    for (auto& [ticket, client] : Connected) client.Output.Push(state);
  }
  Wake();
}

void Hub::PublishLog(std::string text) {
  {
    const std::lock_guard<platform::Mutex> lock(Lock);
    for (auto& [ticket, client] : Connected) client.Output.Push(LogLine{text});
    Log.Append(std::move(text));
  }
  Wake();
}

std::optional<HandedCommand> Hub::Handed(Ticket ticket) const {
  const std::lock_guard<platform::Mutex> lock(Lock);
  const auto it = Commands.find(ticket);
  if (it == Commands.end()) return std::nullopt;
  return it->second;
}

void Hub::Reply(Ticket ticket, const std::variant<Accepted, Refused>& reply) {
  {
    const std::lock_guard<platform::Mutex> lock(Lock);
    if (Commands.erase(ticket) == 0) return;
    if (Client* client = Find(ticket)) {
      std::visit([&](const auto& r) { client->Output.Push(r); }, reply);
    }
  }
  Wake();
}

std::optional<Goodbye> Hub::OverLimit(std::optional<std::uint32_t> session, bool mayCommand,
                                      std::size_t waitingInSession) const {
  std::size_t total = 0;
  std::size_t readOnly = 0;
  std::size_t inSession = session ? waitingInSession : 0;
  for (const auto& [ticket, client] : Connected) {
    if (!client.Counted) continue;
    ++total;
    if (!client.MayCommand) ++readOnly;
    if (session && client.Session == session) ++inSession;
  }
  const std::size_t readOnlyPlaces = Limits.MaxClients > Limits.ReservedForCommanders
                                         ? Limits.MaxClients - Limits.ReservedForCommanders
                                         : 0;
  if (Ending) {
    return Removing ? Goodbye{CloseReason::MonitorRemoved, kMonitorRemoved}
                    : Goodbye{CloseReason::MonitorEnding, kMonitorEnding};
  }
  if (total >= Limits.MaxClients) return Goodbye{CloseReason::TooManyClients, kTooManyClients};
  if (session && inSession >= Limits.MaxClientsPerSession) {
    return Goodbye{CloseReason::TooManyInSession, kTooManyInSession};
  }
  if (!mayCommand && readOnly >= readOnlyPlaces) {
    return Goodbye{CloseReason::TooManyClients, kTooManyReadOnly};
  }
  return std::nullopt;
}

bool Hub::AdmitsNow(std::optional<std::uint32_t> session, std::size_t waitingInSession) const {
  const std::lock_guard<platform::Mutex> lock(Lock);
  return !OverLimit(session, false, waitingInSession) ||
         OverLimit(session, true, waitingInSession).has_value();
}

Ticket Hub::Admit(std::optional<std::uint32_t> session, bool mayCommand,
                  std::size_t waitingInSession) {
  const std::lock_guard<platform::Mutex> lock(Lock);
  const std::optional<Goodbye> refusal = OverLimit(session, mayCommand, waitingInSession);
  const Ticket ticket = NextTicket++;
  Client& client = Connected
                       .emplace(ticket, Client{ClientOutput(Log, State, Limits.MaxPendingBytes),
                                               session,
                                               false,
                                               mayCommand,
                                               false,
                                               {}})
                       .first->second;
  if (refusal) {
    client.Closing = true;
    client.Output.Close(*refusal);
  } else {
    client.Counted = true;
  }
  return ticket;
}

void Hub::Promote(Ticket ticket) {
  const std::lock_guard<platform::Mutex> lock(Lock);
  if (Client* client = Find(ticket)) client->MayCommand = true;
}

bool Hub::Counted(Ticket ticket) const {
  const std::lock_guard<platform::Mutex> lock(Lock);
  const Client* client = Find(ticket);
  return client != nullptr && client->Counted;
}

bool Hub::TakesCommands(Ticket ticket) const {
  const std::lock_guard<platform::Mutex> lock(Lock);
  const Client* client = Find(ticket);
  return client != nullptr && client->Counted && !client->Closing && !client->Output.Dropped();
}

bool Hub::Hand(Ticket ticket, HandedCommand command) {
  const std::lock_guard<platform::Mutex> lock(Lock);
  const Client* client = Find(ticket);
  if (client == nullptr || !client->Counted || client->Closing || client->Output.Dropped() ||
      Commands.count(ticket) != 0) {
    return false;
  }
  Commands.emplace(ticket, std::move(command));
  return true;
}

bool Hub::Waiting(Ticket ticket) const {
  const std::lock_guard<platform::Mutex> lock(Lock);
  return Commands.count(ticket) != 0;
}

void Hub::Answer(Ticket ticket, const std::variant<Accepted, Refused>& reply) {
  {
    const std::lock_guard<platform::Mutex> lock(Lock);
    Client* client = Find(ticket);
    if (client == nullptr) return;
    std::visit([&](const auto& r) { client->Output.Push(r); }, reply);
  }
  Wake();
}

void Hub::Fail(Ticket ticket, ProtocolError error) {
  {
    const std::lock_guard<platform::Mutex> lock(Lock);
    Client* client = Find(ticket);
    if (client == nullptr) return;
    client->Closing = true;
    // What was queued for it before the malformed line goes first: the reply to a command it sent
    // before, and that command's log lines and state, are never lost. At most what may wait for
    // one client.
    if (!client->Output.Dropped())
      client->Final += client->Output.Take(Log, Limits.MaxPendingBytes);
    client->Output.Close(InputError{error, DescribeProtocolError(error)});
  }
  Wake();
}

void Hub::EndAll(std::size_t maxBytes, bool forRemoval) {
  {
    const std::lock_guard<platform::Mutex> lock(Lock);
    Ending = true;
    Removing = forRemoval;
  }
  if (forRemoval) {
    CloseEvery(maxBytes, Goodbye{CloseReason::MonitorRemoved, kMonitorRemoved});
  } else {
    CloseEvery(maxBytes, Goodbye{CloseReason::MonitorEnding, kMonitorEnding});
  }
}

void Hub::CloseAll(std::size_t maxBytes) {
  CloseEvery(maxBytes, Goodbye{CloseReason::MonitorEnding, kPipeRestarting});
}

void Hub::CloseEvery(std::size_t maxBytes, const Goodbye& last) {
  {
    const std::lock_guard<platform::Mutex> lock(Lock);
    for (auto& [ticket, client] : Connected) {
      client.Closing = true;
      if (client.Output.Dropped()) continue;
      client.Final += client.Output.Take(Log, maxBytes);
      client.Output.Close(last);
    }
  }
  Wake();
}

std::string Hub::Take(Ticket ticket, std::size_t maxBytes) {
  const std::lock_guard<platform::Mutex> lock(Lock);
  Client* client = Find(ticket);
  if (client == nullptr) return {};
  if (!client->Final.empty()) return std::exchange(client->Final, std::string());
  return client->Output.Take(Log, maxBytes);
}

ClientStanding Hub::Standing(Ticket ticket) const {
  const std::lock_guard<platform::Mutex> lock(Lock);
  const Client* client = Find(ticket);
  if (client == nullptr) return ClientStanding::Unknown;
  if (client->Output.Dropped()) return ClientStanding::Dropped;
  if (client->Final.empty() && client->Output.Finished()) return ClientStanding::Finished;
  return ClientStanding::Open;
}

void Hub::Remove(Ticket ticket) {
  const std::lock_guard<platform::Mutex> lock(Lock);
  Connected.erase(ticket);
}

std::size_t Hub::CountedClients() const {
  const std::lock_guard<platform::Mutex> lock(Lock);
  std::size_t count = 0;
  for (const auto& [ticket, client] : Connected) count += client.Counted ? 1 : 0;
  return count;
}

std::size_t Hub::Clients() const {
  const std::lock_guard<platform::Mutex> lock(Lock);
  return Connected.size();
}

}  // namespace companion
