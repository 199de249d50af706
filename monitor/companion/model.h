// The companion's state, without a platform call: what `Orvel -tray` knows of the monitor
// service (from its looks at the service and the protocol's messages) and what it therefore
// shows: whether it shows anything, the tray icon's tooltip, the mirrored log, which buttons and
// menu items apply. The window thread owns one model and feeds it in order; nothing here blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>

#include "monitor/protocol/protocol.h"

namespace companion {

/// What a look at the monitor service found.
enum class Reach {
  Connected,        ///< its pipe is open and the pipe's server is the monitor service
  ServiceStopped,   ///< registered, not running (stopped or stopping)
  ServiceDisabled,  ///< registered, not running, and its start type is disabled
  NotReachable,     ///< it runs (or could not be looked at), but its pipe cannot be used
  Impostor,         ///< the pipe's server is another process than the monitor service
  ServiceRemoved,   ///< the service manager knows no monitor service (error 1060)
};

/// The link to the monitor service as the operator is told of it.
enum class LinkState {
  Starting,         ///< no look has ended yet
  Connected,        ///< connected to the monitor service
  ServiceStopped,   ///< the monitor service is stopped
  ServiceDisabled,  ///< the monitor service is stopped and disabled
  NotReachable,     ///< the monitor service cannot be reached
  Impostor,         ///< the pipe is held by another program
  NoRoom,           ///< the monitor service has no room for this companion now (its limits)
  Ended,            ///< the companion ends (service removed, replaced, or its own Exit)
};

/// News from the connection thread, in the order it happened.
struct LookNews {
  Reach Found = Reach::NotReachable;
  bool MayCommand = false;  ///< Connected only: the pipe was opened for reading and writing
};
struct LostNews {
  std::string Reason;  ///< why, for the operator; may be empty
};
struct NoteNews {
  std::string Line;
};
/// The monitor service greeted this companion with its state, then closed the connection for
/// lack of room (too many clients, or too many from this session).
struct NoRoomNews {
  std::string Reason;  ///< the server's text, for the operator
};
/// A companion that may command has started in this session and takes this one's place.
struct ReplacedNews {};
using News = std::variant<LookNews, ServerMessage, LostNews, NoteNews, ReplacedNews, NoRoomNews>;

/// Texts the operator sees, each written once. Tooltips fit the tray record's 64 bytes.
inline constexpr char kTipConnecting[] = "Castwick - connecting to the monitor";
inline constexpr char kTipServiceStopped[] = "Castwick - monitor service stopped";
inline constexpr char kTipServiceDisabled[] = "Castwick - monitor service disabled";
inline constexpr char kTipNotReachable[] = "Castwick - monitor service not reachable";
inline constexpr char kTipImpostor[] = "Castwick - monitor pipe held by another program";
/// Appended to the running / not running tooltip of a companion that may not command.
inline constexpr char kTipReadOnlySuffix[] = " (read-only)";
/// Appended to the running / not running tooltip while the monitor has no room for the
/// companion: the state is the one its refusal told, and may have changed since.
inline constexpr char kTipNoRoomSuffix[] = " (last known; no room at the monitor)";

inline constexpr char kLineConnectionLost[] = "Connection to the Castwick monitor service lost";
inline constexpr char kLineNoRoom[] =
    "The Castwick monitor service has no room for this companion now; the state shown is the "
    "last it told, and the companion tries again less and less often, at least once a minute";

/// While the monitor has no room for the companion, the looks are spaced by its 5-second timer
/// ticks: 1, 2, 4, 8, then 12 (one minute) for as long as it lasts; 1 once a connection is made.
inline constexpr int kMostTicksBetweenLooks = 12;
inline constexpr char kLineServiceStopped[] = "The Castwick monitor service is stopped";
inline constexpr char kLineServiceDisabled[] = "The Castwick monitor service is disabled";
inline constexpr char kLineNotReachable[] = "The Castwick monitor service cannot be reached";
inline constexpr char kLineImpostor[] =
    "The pipe \\\\.\\pipe\\Orvel is held by another program; nothing it sends is shown";

/// What the companion shows, derived from the model's state.
struct CompanionView {
  /// The companion shows the monitor: its window (hidden to the tray until opened) and its tray
  /// icon exist. False while the service's own window can be seen from this session, before the
  /// first look has ended, and once the companion ends.
  bool Shown = false;
  bool Ended = false;
  LinkState Link = LinkState::Starting;
  std::string Tooltip;
  /// The window's Start and Stop buttons: enabled as the monitor's own are, for a companion that
  /// may command and is connected.
  bool StartButton = false;
  bool StopButton = false;
  /// The tray menu's Start Castwick and Stop Castwick items: as the monitor's own menu greys
  /// them (by whether the engine runs), for a companion that may command and is connected.
  bool StartItem = false;
  bool StopItem = false;
  /// The companion was refused writing (error 5): its menu offers to start it again as
  /// administrator instead of the commands.
  bool ReadOnly = false;
  /// The item that stops the monitor and the engine (EXIT), after a confirmation.
  bool StopMonitorItem = false;
  /// The item that starts the stopped (not disabled) monitor service.
  bool StartServiceItem = false;
  /// How many of the window's 5-second ticks go by between two looks while not connected.
  int TicksBetweenLooks = 1;
};

/// The companion's state. Fed by the window thread with what the connection thread reported, in
/// the order it happened; answers the view at any time. Not thread-safe.
class CompanionModel {
 public:
  /// ownSession: the companion's own session id; logCapacity: how many log lines are kept (the
  /// monitor window's limit), at least 1.
  CompanionModel(std::uint32_t ownSession, std::size_t logCapacity);

  /// A look at the service ended. Connected: the pipe is open (mayCommand: opened for reading
  /// and writing); the greeting and the rest follow as messages. ServiceRemoved ends the
  /// companion. A state that differs from the last told one adds its line to the log once.
  void Looked(Reach reach, bool mayCommand = false);
  /// A message from the server, in order, on a connection reported as Connected.
  void Received(const ServerMessage& message);
  /// The connection ended (reason: why, for the operator; may be empty). The last log stays,
  /// with one line saying the connection was lost.
  void Lost(const std::string& reason);
  /// The monitor greeted and then refused the companion for lack of room (reason: its text).
  /// The log and the state it told stay, the tooltip says that they are the last known, one
  /// line says so (once, however often the refusal comes again), and the looks are spaced out
  /// more with each refusal in a row (CompanionView::TicksBetweenLooks).
  void NoRoom(const std::string& reason);
  /// A line of the companion's own for the log (for example the result of starting the
  /// monitor service).
  void Note(const std::string& line);
  /// The companion ends: its own Exit, or a companion that may command took its place.
  void End();
  /// One piece of news: Looked, Received, Lost, Note or End as it says.
  void Take(const News& news);

  /// Asks for a command from the window or the menu: answers true when it is to be sent (the
  /// companion is connected and may command). Start and Stop also need their button or menu item
  /// to apply; the server decides in the end and refuses what its window would not do.
  bool MayAsk(Command command) const;

  CompanionView View() const;

  /// The log as it is shown now, oldest first, at most the capacity.
  const std::deque<std::string>& Log() const { return Lines; }
  /// Lines appended to the log since the model was made (those cut at the front included).
  std::uint64_t Appended() const { return AppendedCount; }
  /// Changes whenever the log is replaced as a whole (by the log of a new connection): a viewer
  /// then shows Log() afresh instead of adding the lines appended since.
  std::uint32_t Generation() const { return LogGeneration; }

 private:
  void Append(std::string line);
  /// Adds the line that tells the state, unless it is the one told last.
  void Tell(const char* line);

  std::uint32_t OwnSession;
  std::size_t Capacity;
  LinkState Link = LinkState::Starting;
  /// Whether the companion may command, once a connection has told it (kept while disconnected).
  std::optional<bool> MayCommand;
  bool Greeted = false;
  /// Whether the companion showed the monitor when the current connection was made; it stays so
  /// until the monitor's state says where the monitor's own window is.
  bool ShownUntilState = false;
  std::optional<MonitorState> State;
  /// The log of the current connection until READY; shown then in place of the last one.
  std::optional<std::deque<std::string>> Incoming;
  std::deque<std::string> Lines;
  std::uint64_t AppendedCount = 0;
  std::uint32_t LogGeneration = 0;
  /// The state line told last; told again only after a change or a fresh log.
  std::string LastTold;
  /// Refusals for lack of room in a row, since the last connection that was admitted.
  int NoRoomStreak = 0;
  /// The state the last refusal told, kept as the last known one.
  std::optional<MonitorState> LastKnown;
};

}  // namespace companion
