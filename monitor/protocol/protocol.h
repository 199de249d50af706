// The companion protocol: what the monitor service and `Orvel -tray` say to each other over the
// pipe \\.\pipe\Orvel, written down completely here, with its escaping, its bounded line reader,
// its parsers and encoders, and the model of one client's pending output. Plain standard C++:
// no platform call, no thread, no lock; the service's pipe threads and the companion use it.
//
// ## Transport
//
// The local named pipe \\.\pipe\Orvel in byte mode, both directions. Each direction is a
// stream of lines; a line is its fields joined by one TAB (0x09) and ended by one LF (0x0A).
// Nothing else is framed: no CR, no NUL, no length prefix. A line, its LF included, is at most
// kMaxServerLineBytes (server to client) or kMaxClientLineBytes (client to server) long.
//
// The server greets every client at once, before it has read anything. A client opened for
// reading only cannot write a byte and never speaks. A client that may command sends its first
// line at once, PING (answered like any other), without waiting for the greeting: the server can
// tell who a client is only from what it read of it.
//
// ## Fields and escaping
//
// The first field of a line is its keyword (upper-case letters). Every other field is a number,
// a token or a text:
//   - number: decimal digits, no sign, no leading zero ("0" itself is fine), at most 4294967295;
//   - flag:   "0" (no) or "1" (yes);
//   - token:  one of the lower-case words that the message lists;
//   - text:   any bytes, written through EscapeField; may be empty; always the last field.
// EscapeField writes backslash as \\, CR as \r, LF as \n, TAB (the field separator) as \t, every
// other byte 0x00-0x1F and 0x7F as \xHH with two upper-case hex digits, and every other byte
// (space, printable ASCII, 0x80-0xFF: 8-bit text in the system's code page) as itself. So no
// field ever holds a control byte, a TAB or an LF, and each text has exactly one written form:
// the reader refuses any other escape (\q, \x41, \x0A, lower-case hex, a lone backslash).
// Consequence: encoding a parsed line gives back the very same bytes.
//
// ## Server to client (version 3)
//
//   ORVEL <version:number>
//       The greeting, always the first line. Its form stays the same in every version. A client
//       that does not know the version closes the connection and reports the service as not
//       reachable (incompatible); it sends nothing first.
//   STATE <running:flag> <start:flag> <stop:flag> <visible:flag> <session:number>
//       The monitor's state: the engine runs; the Start button is enabled; the Stop button is
//       enabled; the service's window station is visible (WSF_VISIBLE); the service's session
//       id. Sent right after the greeting and again, whole, after every change.
//   LOG <text>
//       One line of the monitor's log. After the greeting and the state the server sends every
//       line it holds (up to the window's limit of 10,000), oldest first; afterwards each new
//       line as it is logged. The client keeps as many lines as the monitor window does and
//       drops its oldest line beyond that, as the window does.
//   READY
//       Every line held at the client's connect has been sent; what follows are changes. Not
//       sent on a connection that ends before (see BYE and ERROR).
//   ACCEPTED <command:token>
//       The reply to a command the monitor carried out: the monitor window ran it as its button
//       or menu item would, and its action was done (START: the engine service's start was
//       requested, or it runs already; STOP: its stop was requested; EXIT: the monitor ends).
//       The log lines and the state change it made come before this reply.
//   REFUSED <command:token> <reason:token> <text>
//       The reply to a command that was not carried out, or whose action did not happen; the
//       text says why, for the operator. reason: "disabled" (its button or menu item is greyed
//       at that moment), "ending" (the monitor is ending), "busy" (an earlier command of this
//       client still waits), "unidentified" (the server could not tell who sent it, so it did
//       nothing), "no-effect" (the monitor window ran it and it had nothing to do, for example
//       STOP while the engine does not run), "failed" (the monitor window ran it and the
//       request to the service manager failed; the text holds the system's error text and
//       number). The log lines and the state change of a command that ran come before this
//       reply, as for ACCEPTED.
//   ERROR <error:token> <text>
//       The client sent a line that is not a valid command; the server closes the connection
//       after this line and acts on nothing more from it. error: "too-long", "control-byte",
//       "bad-escape", "unknown-keyword", "field-count", "bad-value" (ProtocolError).
//   BYE <reason:token> <text>
//       The server ends the connection for another reason and closes after this line.
//       reason: "clients" (too many clients in total, or too many of those that may only read),
//       "session" (too many from the client's session), "ending" (the monitor service ends, or
//       its pipe is served afresh after a failure), "removed" (the monitor service stops for its
//       removal or its replacement by a newer version: the companion ends, and closes its end of
//       the pipe as its last act; the next logon starts it again).
//   command tokens: "start", "stop", "exit", "ping".
//
// ## Client to server (version 3)
//
//   START   the monitor's Start command (Start button, "Start Castwick").
//   STOP    the monitor's Stop command (Stop button, "Stop Castwick").
//   EXIT    the monitor's own Exit: stops the engine and ends the monitor service. (The
//           companion's Exit ends only the companion and sends nothing.)
//   PING    no effect; answered at once, to see that the server is there.
// Each command line is the keyword alone and gets exactly one reply, ACCEPTED or REFUSED, in
// the order the commands were sent; other messages may come between. Any line that is not one
// of these gets ERROR and the connection is closed.
//
// ## How the monitor service serves the pipe (monitor/service/hub.h, monitor/service/pipe.h)
//
//   - Access: the pipe's access list is D:P(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)(A;;FR;;;IU).
//     Who may open it for writing may command, and a client opened for reading only cannot send
//     a command. The server identifies each client after the first read of its bytes (the
//     platform gives the security context of the last message read, and none before; the client
//     allows SECURITY_IDENTIFICATION only): its SID, and whether it may command (LocalSystem, or
//     Administrators enabled in its token, not only for denial). A client that never writes is
//     never identified.
//     A command whose sender cannot be identified (an anonymous open, a failed impersonation, a
//     token without a usable SID) is refused "unidentified" and nothing is done. The account and
//     session of each command's sender are logged in the window and the Application log; the
//     account's name is looked up on a thread of its own, and a command waits for it at most 2
//     seconds (kAccountNameWait), after which the SID in its string form is logged instead.
//   - Clients: at most 72 at once (kMaxClients), of which 8 are kept for clients that may command
//     (kReservedForCommanders: clients that may only read, or are not identified, take at most
//     64), and at most 4 from one session (kMaxClientsPerSession, where the system tells the
//     client's session). A client is greeted at its connect while a place for one that may only
//     read is free, and takes a kept place once its first line shows that it may command; while
//     those places are all taken, it is greeted once its first line is read and it is identified,
//     or after 1 second without a line as one that may only read. Clients that wait so count in
//     their session's limit; one turned away by a limit that holds for every client (in all, or of
//     its session) is turned away at once. One over a limit gets the
//     greeting, the state and BYE "clients" or "session", and the connection is closed; it does not
//     count. Beyond 90 connections in all (kMaxPipeConnections), a new one is closed at once
//     without a line.
//   - Commands: the server reads a client's next line only after the reply to its previous
//     command, so replies come in the order of the commands and "busy" is never sent by this
//     server. PING is answered by the pipe's threads at once and not logged (it has no effect).
//     START and STOP run only while their button in the monitor window is enabled, otherwise
//     REFUSED "disabled"; EXIT runs unless the monitor is ending ("ending"). START and STOP that
//     ran are answered ACCEPTED only when their action was done, otherwise REFUSED "no-effect"
//     or "failed". A command whose sender has gone before the window took it is still carried
//     out and logged.
//   - Failures: when the pipe's threads end on an error, every client gets BYE "ending" (the text
//     says that the pipe is served afresh), the failure is logged, and the monitor window
//     starts the threads again at its next 5-second poll.
//   - The end: each client gets what was ready for it (its reply to EXIT included, up to 16 KiB)
//     and then BYE "ending"; clients that have not taken their last lines within 2 seconds are
//     closed regardless. At a stop for removal the BYE is "removed", and the server keeps each
//     connection until the client has closed its end, at most 10 seconds in all, so that the
//     service stops only once its companions have ended (or that bound is over).
//
// ## Versions
//
// kProtocolVersion is 3 (2 lacked BYE "removed"; 1 lacked the refusals "unidentified",
// "no-effect" and "failed").
// Any change to the lines above (a keyword, a field, a token, a bound)
// takes the next number. The greeting line keeps its form forever, so that every client can tell
// a version it does not know.
//
// ## Bounds
//
// A line longer than its direction's bound is an error (ERROR too-long from the server; a
// client closes). Text fields that the server writes are cut to fit (see EncodeServerMessage).
// Each client's pending changes and replies are bounded (kMaxPendingBytes); a client that lets
// more pile up, by not reading, is dropped (ClientOutput). The log held at connect is streamed
// as the client reads and does not count against that bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace companion {

/// The pipe's name.
inline constexpr char kPipeName[] = "\\\\.\\pipe\\Orvel";
/// The version this code speaks and sends in its greeting.
inline constexpr std::uint32_t kProtocolVersion = 3;
/// The one field separator.
inline constexpr char kFieldSeparator = '\t';
/// Longest line from the server, its LF included.
inline constexpr std::size_t kMaxServerLineBytes = 4096;
/// Longest line from a client, its LF included. Commands are single short keywords.
inline constexpr std::size_t kMaxClientLineBytes = 64;
/// Most bytes of changes and replies that may wait for one client.
inline constexpr std::size_t kMaxPendingBytes = 64 * 1024;

// ---------------------------------------------------------------------------------------------
// Escaping

/// The written form of `text` as a field: backslash -> \\, CR -> \r, LF -> \n, TAB -> \t, other
/// bytes 0x00-0x1F and 0x7F -> \xHH (upper-case hex), every other byte itself (0x80-0xFF
/// included). The result holds no byte below 0x20, no 0x7F, and is empty only for an empty text.
/// Example: "a\tb\\c\x01" -> "a\\tb\\\\c\\x01".
std::string EscapeField(std::string_view text);

/// The inverse of EscapeField: the text whose written form is exactly `field`, or nothing when
/// `field` is not such a form (a raw byte 0x00-0x1F or 0x7F, a lone or unknown escape, \xHH
/// with lower-case digits, or \xHH for a byte that has a shorter form or none is needed).
/// Example: "a\\tb" -> "a\tb"; "a\\x41" -> nothing (A is written as itself).
std::optional<std::string> UnescapeField(std::string_view field);

// ---------------------------------------------------------------------------------------------
// Messages

/// What can be wrong with a line received; each has its token for ERROR.
enum class ProtocolError {
  LineTooLong,     ///< "too-long": no LF within the direction's line bound
  ControlByte,     ///< "control-byte": a byte 0x00-0x1F or 0x7F in a line, TAB and LF aside
  BadEscape,       ///< "bad-escape": a text field that is not a written form (UnescapeField)
  UnknownKeyword,  ///< "unknown-keyword": the first field is no keyword of this direction
  FieldCount,      ///< "field-count": the keyword's fields are too few or too many
  BadValue,        ///< "bad-value": a number, flag or token field that is not one
};

/// The client's commands.
enum class Command { Start, Stop, Exit, Ping };

/// Why a command was not carried out.
enum class Refusal {
  Disabled,      ///< "disabled": its button or menu item is greyed at that moment
  Ending,        ///< "ending": the monitor is ending
  Busy,          ///< "busy": an earlier command of the same client still waits for its reply
  Unidentified,  ///< "unidentified": the sender could not be identified; nothing was done
  NoEffect,      ///< "no-effect": the command ran and had nothing to do
  Failed,        ///< "failed": the command ran and its request to the service manager failed
};

/// Why the server ends a connection (other than the client's malformed input).
enum class CloseReason {
  TooManyClients,    ///< "clients"
  TooManyInSession,  ///< "session"
  MonitorEnding,     ///< "ending"
  MonitorRemoved,    ///< "removed"
};

/// ORVEL: the greeting.
struct Greeting {
  std::uint32_t Version = kProtocolVersion;
  bool operator==(const Greeting&) const = default;
};

/// STATE: the monitor's state, whole.
struct MonitorState {
  bool EngineRunning = false;
  bool StartEnabled = false;
  bool StopEnabled = false;
  bool WindowStationVisible = false;
  std::uint32_t SessionId = 0;
  bool operator==(const MonitorState&) const = default;
};

/// LOG: one log line.
struct LogLine {
  std::string Text;
  bool operator==(const LogLine&) const = default;
};

/// READY: the log held at connect has been sent.
struct LogSent {
  bool operator==(const LogSent&) const = default;
};

/// ACCEPTED: a command was carried out.
struct Accepted {
  Command Of = Command::Ping;
  bool operator==(const Accepted&) const = default;
};

/// REFUSED: a command was not carried out.
struct Refused {
  Command Of = Command::Ping;
  Refusal Reason = Refusal::Disabled;
  std::string Text;
  bool operator==(const Refused&) const = default;
};

/// ERROR: the client's input was malformed; the connection ends.
struct InputError {
  ProtocolError Error = ProtocolError::BadValue;
  std::string Text;
  bool operator==(const InputError&) const = default;
};

/// BYE: the server ends the connection.
struct Goodbye {
  CloseReason Reason = CloseReason::MonitorEnding;
  std::string Text;
  bool operator==(const Goodbye&) const = default;
};

/// Any line from the server.
using ServerMessage =
    std::variant<Greeting, MonitorState, LogLine, LogSent, Accepted, Refused, InputError, Goodbye>;

/// The outcome of parsing one line: a value, or the error that the line has.
template <typename T>
struct Parsed {
  std::optional<T> Value;
  ProtocolError Error = ProtocolError::BadValue;  ///< meaningful only without a value
  explicit operator bool() const { return Value.has_value(); }
};

/// The wire token of each enumerator ("start", "disabled", "too-long", "clients", ...).
const char* TokenOf(Command command);
const char* TokenOf(Refusal reason);
const char* TokenOf(ProtocolError error);
const char* TokenOf(CloseReason reason);

/// A sentence about `error` in a client's line, for ERROR's text. Never empty.
/// Example: LineTooLong -> "line longer than 64 bytes" (kMaxClientLineBytes).
std::string DescribeProtocolError(ProtocolError error);

/// The line of a command, its LF included. Example: Command::Stop -> "STOP\n".
std::string EncodeCommand(Command command);

/// The line of a server message, its LF included, at most kMaxServerLineBytes long. A text field
/// whose written form would make the line longer is cut to the longest head that fits; the cut
/// never splits an escape (nor the two hex digits of \xHH). Every other message fits anyway.
/// Example: LogLine{"a\tb"} -> "LOG\ta\\tb\n".
std::string EncodeServerMessage(const ServerMessage& message);

/// Parses one line from a client, without its LF. Never throws; the error tells what is wrong.
/// "STOP" -> Command::Stop; "stop" -> UnknownKeyword; "STOP\tx" -> FieldCount.
Parsed<Command> ParseClientLine(std::string_view line);

/// Parses one line from the server, without its LF, by the grammar of kProtocolVersion (the
/// greeting with any version number >= 1). Never throws.
/// "STATE\t1\t0\t1\t0\t2" -> MonitorState{true, false, true, false, 2}.
Parsed<ServerMessage> ParseServerLine(std::string_view line);

// ---------------------------------------------------------------------------------------------
// Reading lines from a stream

/// Cuts a byte stream, fed in chunks of any size, into lines, holding at most one unfinished
/// line of at most `maxLineBytes - 1` bytes. A line over the bound, or holding a control byte
/// other than the TAB between fields (0x00-0x08, 0x0B-0x1F, 0x7F; CR included), is an error as
/// soon as that byte is seen, without waiting for the LF; after an error the reader stays in it
/// and gives no line again, so nothing that follows junk is taken. Escapes and fields are the
/// parsers' part.
class LineReader {
 public:
  enum class Status {
    Line,      ///< `line` holds the next line, without its LF
    NeedMore,  ///< `input` is used up without finishing a line
    Failed,    ///< the stream is malformed; Error() tells how
  };

  /// `maxLineBytes`: the longest line accepted, its LF included (at least 1).
  explicit LineReader(std::size_t maxLineBytes);

  /// Takes bytes from the front of `input` (which is advanced past them) until a line is
  /// complete, the input is used up, or the stream turns out malformed.
  Status Read(std::string_view& input, std::string& line);

  /// Why the reader failed; meaningful only after Failed.
  ProtocolError Error() const { return FailedWith; }
  bool HasFailed() const { return Broken; }
  /// True when bytes of an unfinished line are held: a stream that ends now ends inside a line.
  bool InsideLine() const { return !Partial.empty(); }

 private:
  std::size_t MaxLineBytes;
  std::string Partial;
  bool Broken = false;
  ProtocolError FailedWith = ProtocolError::BadValue;
};

// ---------------------------------------------------------------------------------------------
// Output to one client

/// The log lines the server holds for its clients: the last `capacity` lines, each numbered
/// from the first line logged (0) onwards, so that a client's place stays valid while old lines
/// go. Not thread-safe: the service guards it with the lock its pipe threads share.
class HeldLog {
 public:
  explicit HeldLog(std::size_t capacity);

  /// Appends a line, dropping the oldest beyond the capacity.
  void Append(std::string text);
  /// Number of the oldest line held (equals End() while none is held).
  std::uint64_t Begin() const { return First; }
  /// Number the next line will get.
  std::uint64_t End() const { return First + Lines.size(); }
  /// The line numbered `number`; Begin() <= number < End().
  const std::string& At(std::uint64_t number) const { return Lines[number - First]; }

 private:
  std::size_t Capacity;
  std::uint64_t First = 0;
  std::deque<std::string> Lines;
};

/// What the server has to send one client, in order: the greeting and the state at connect;
/// the log held at connect, taken from the HeldLog as the client reads; READY; then the changes
/// and replies pushed since, which wait here and are bounded. A client whose waiting changes
/// would pass the bound has stopped reading: it is marked Dropped, everything waiting is
/// released, and the server closes the connection without writing more. Take hands out whole
/// lines; the bytes handed out are the writer's (one write at a time), no longer counted here.
/// Not thread-safe: the service guards it as it guards the HeldLog.
class ClientOutput {
 public:
  /// A client connected now: greets it with `state`, and will stream the lines `log` holds now.
  ClientOutput(const HeldLog& log, const MonitorState& state,
               std::size_t maxPendingBytes = kMaxPendingBytes);

  /// A change or a reply for this client. Answers false when the client is, or is now, to be
  /// dropped; a push after Close is ignored (and answers true).
  bool Push(const std::variant<MonitorState, LogLine, Accepted, Refused>& change);

  /// Ends the connection with a last line. What was not yet handed out of the held log, READY
  /// and the waiting changes are discarded (a reconnect sends the log again); the greeting and
  /// the state, where still unsent, go first. After the last line has been taken, Finished()
  /// answers true. A second Close, or a Close of a dropped client, does nothing.
  void Close(const InputError& last);
  void Close(const Goodbye& last);

  /// The next bytes to write: whole lines, in order, as many as fit in `maxBytes`, but always at
  /// least one when one is ready (a line is at most kMaxServerLineBytes). Empty when nothing is
  /// ready, when Dropped, or once Finished. Lines of the held log that `log` dropped meanwhile are
  /// skipped. `log` must be the HeldLog given at construction.
  std::string Take(const HeldLog& log, std::size_t maxBytes);

  /// The client let too much pile up: close at once and write nothing more.
  bool Dropped() const { return WasDropped; }
  /// Close was called and its last line has been taken: close after writing it.
  bool Finished() const { return Closing && Head.empty() && Last.empty(); }
  /// Bytes of changes and replies waiting (the bounded part).
  std::size_t PendingBytes() const { return Pending; }

 private:
  void Discard();
  void CloseWith(std::string line);
  bool Append(std::string& chunk, const std::string& line, std::size_t maxBytes) const;

  std::size_t MaxPending;
  std::deque<std::string> Head;  ///< the greeting and the state, until taken
  std::uint64_t NextLogLine;
  std::uint64_t LogEnd;  ///< end of the log held at connect
  bool ReadySent = false;
  std::deque<std::string> Changes;
  std::size_t Pending = 0;
  bool WasDropped = false;
  bool Closing = false;
  std::string Last;  ///< the last line after Close, until taken
};

}  // namespace companion
