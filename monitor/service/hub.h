// The meeting point of the monitor window and the threads that serve the companion pipe:
// the monitor's state and log as the window last published them, every connected client's
// output, the limits on clients, and the commands handed from the pipe to the window and their
// replies. Plain standard C++ with one lock; no platform call. The window thread only publishes
// and replies (each a short step under the lock, never a wait on a client); the pipe's threads
// admit clients, take their output and remove them. "The pipe thread" below is whichever of them
// serves the client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "monitor/protocol/protocol.h"
#include "win32/threads.h"

namespace companion {

/// Most clients connected at once, all sessions together: enough for the companions of a terminal
/// server of 50 users (one in each session) and of a few administrators.
inline constexpr std::size_t kMaxClients = 72;
/// Most clients connected at once from one session.
inline constexpr std::size_t kMaxClientsPerSession = 4;
/// Places of kMaxClients kept for clients that may command (LocalSystem and Administrators,
/// whose open for reading and writing succeeds): clients that may only read take at most
/// kMaxClients - kReservedForCommanders places, so that idle read-only clients of ordinary users
/// can never turn an administrator's companion away.
inline constexpr std::size_t kReservedForCommanders = 8;

/// One client's number, given at its connect; never 0 and never given twice by one hub. 64 bits:
/// a number never comes round again, however many clients come and go.
using Ticket = std::uint64_t;

/// The bounds a hub keeps.
struct HubLimits {
  std::size_t MaxClients = kMaxClients;
  std::size_t MaxClientsPerSession = kMaxClientsPerSession;
  /// Of MaxClients, the places only clients that may command take.
  std::size_t ReservedForCommanders = kReservedForCommanders;
  std::size_t MaxPendingBytes = kMaxPendingBytes;
};

/// A command the pipe thread took from a client and handed to the window.
struct HandedCommand {
  Command Of = Command::Ping;
  /// Who sent it, for the log: "DOMAIN\\user", or the account's SID in its string form while its
  /// name is not known. Nothing when the sender could not be identified: such a command is
  /// refused and nothing is carried out.
  std::optional<std::string> Account;
  /// The sender's session, when the platform tells it.
  std::optional<std::uint32_t> Session;
};

/// Where one client's connection stands, as the pipe thread needs to know it.
enum class ClientStanding {
  Open,      ///< connected; write what Take gives, read its commands
  Finished,  ///< its last line (ERROR or BYE) has been taken: close once it is written
  Dropped,   ///< it let too much output pile up: close at once, write nothing more
  Unknown,   ///< no such ticket (never admitted, or removed)
};

class Hub {
 public:
  /// `logCapacity`: how many log lines are held for clients (the window's own limit).
  explicit Hub(std::size_t logCapacity, HubLimits limits = {});
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  /// What is called, outside the lock, after each change that gives a client something to
  /// write (a state, a log line, a reply, a closing): the pipe thread's wake-up. Empty: none.
  void SetWaker(std::function<void()> waker);

  // --- The window's side --------------------------------------------------------------------

  /// The monitor's state now; sent to every client when it differs from the last one published.
  void PublishState(const MonitorState& state);
  /// A line the window logged: held (the oldest dropped beyond the capacity) and sent to every
  /// client.
  void PublishLog(std::string text);
  /// The command that the pipe thread handed for `ticket` and that waits for its reply.
  std::optional<HandedCommand> Handed(Ticket ticket) const;
  /// The reply to the command handed for `ticket`: sent to that client only (when it is still
  /// connected), and the client's next command may be handed. Ignored when no command waits.
  void Reply(Ticket ticket, const std::variant<Accepted, Refused>& reply);

  // --- The pipe thread's side ---------------------------------------------------------------

  /// A client connected: it is greeted with the state and the held log. `mayCommand`: the client
  /// was identified as one that may command (its open for writing succeeds); a client that may
  /// only read, or that could not be identified, takes no place reserved for those that may
  /// command. Over a limit (clients in total, read-only clients, or clients from `session` when
  /// the session is known), its output is the greeting, the state and BYE with the limit's
  /// reason, and it does not count against the limits.
  /// `waitingInSession`: other clients of `session` connected and not yet admitted, which count in
  /// its limit.
  Ticket Admit(std::optional<std::uint32_t> session, bool mayCommand = true,
               std::size_t waitingInSession = 0);
  /// True when a client of `session` that is not identified yet is best admitted now: as one that
  /// may only read it is within the limits, or a limit that holds for every client (the clients in
  /// all, or of its session, counting `waitingInSession` other clients of that session that wait
  /// to be identified) turns it away anyway. False: only the limit on clients that may only read
  /// stands in its way, so it is worth waiting for its first line, which may show that it may
  /// command.
  bool AdmitsNow(std::optional<std::uint32_t> session, std::size_t waitingInSession) const;
  /// A client admitted before it could be identified turned out to be one that may command: from
  /// now on it takes a place of those, and no longer one of those that may only read.
  void Promote(Ticket ticket);
  /// True when the client was admitted within the limits (and may command, when it can write).
  bool Counted(Ticket ticket) const;
  /// True when the client's commands are taken: it counts, and its output is not closing (after
  /// ERROR, BYE or being dropped, nothing more from it is acted on).
  bool TakesCommands(Ticket ticket) const;
  /// Hands a command of `ticket` to the window; false when one of its commands already waits
  /// (the pipe thread reads no further line of a client until its reply), or the client takes
  /// no commands (TakesCommands), or the ticket is unknown.
  bool Hand(Ticket ticket, HandedCommand command);
  /// True while a command of `ticket` waits for the window's reply.
  bool Waiting(Ticket ticket) const;
  /// A command the pipe thread answers itself (PING): the reply is queued at once.
  void Answer(Ticket ticket, const std::variant<Accepted, Refused>& reply);
  /// The client sent a malformed line: its output ends with ERROR, after what was queued for it
  /// (at most MaxPendingBytes of it).
  void Fail(Ticket ticket, ProtocolError error);
  /// The monitor ends: every client's output ends with BYE ending (BYE removed when it stops
  /// for its removal), after at most `maxBytes` of what was ready for it (so that the reply to
  /// an EXIT still reaches its sender), and every client admitted later gets the same BYE at
  /// once.
  void EndAll(std::size_t maxBytes, bool forRemoval = false);
  /// The pipe's thread ends on a failure and the window starts a new one: as EndAll, but with
  /// BYE ending saying so, and clients admitted later (by the new thread) are served.
  void CloseAll(std::size_t maxBytes);
  /// The next bytes to write to `ticket` (whole lines, see ClientOutput::Take); empty when
  /// nothing is ready.
  std::string Take(Ticket ticket, std::size_t maxBytes);
  ClientStanding Standing(Ticket ticket) const;
  /// The client is gone; its ticket is forgotten (a command it handed still gets carried out).
  void Remove(Ticket ticket);
  /// Clients connected now: counted ones, and all.
  std::size_t CountedClients() const;
  std::size_t Clients() const;

 private:
  struct Client {
    ClientOutput Output;
    std::optional<std::uint32_t> Session;
    bool Counted = false;
    bool MayCommand = false;
    /// Its output ends with ERROR or BYE (or it was dropped): no command of it is taken.
    bool Closing = false;
    /// Lines taken at the monitor's end, handed out before the BYE.
    std::string Final;
  };

  void Wake() const;
  /// The last line of a client of `session` admitted now, when that is over a limit. Under Lock.
  std::optional<Goodbye> OverLimit(std::optional<std::uint32_t> session, bool mayCommand,
                                   std::size_t waitingInSession = 0) const;
  void CloseEvery(std::size_t maxBytes, const Goodbye& last);
  Client* Find(Ticket ticket);
  const Client* Find(Ticket ticket) const;

  HubLimits Limits;
  mutable platform::Mutex Lock;
  std::function<void()> Waker;  ///< guarded by WakerLock, called outside Lock
  mutable platform::Mutex WakerLock;
  HeldLog Log;
  MonitorState State;
  Ticket NextTicket = 1;
  bool Ending = false;
  bool Removing = false;  ///< the end is a stop for removal
  std::map<Ticket, Client> Connected;
  std::map<Ticket, HandedCommand> Commands;
};

}  // namespace companion
