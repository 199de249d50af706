// Where one connection of the companion pipe stands, and the steps it may take: one state,
// never a set of flags that could contradict each other. Plain C++, no platform call.
#pragma once

namespace companion {

enum class ConnectionState {
  /// Connected, not yet admitted by the hub: it waits to be identified by its first line (or for
  /// that wait to be over).
  Waiting,
  /// Admitted: its output is written and its commands are read.
  Open,
  /// Admitted, its input refused (malformed, or over a limit): nothing more is read or taken from
  /// it, and what the hub has for it is still written.
  Refused,
  /// The client went while one of its commands waited for the window, or with commands still to
  /// be read: nothing more is written to it, and what it wrote is still taken, one command after
  /// the other, as if it had stayed.
  Leaving,
  /// Its client closed its end or an operation failed, and it is not yet decided whether what it
  /// wrote is still to be taken (then Leaving) or not (then Gone).
  Lost,
  /// Closed, or to be closed at once. Final: nothing brings it back.
  Gone,
};

/// True when a connection in `from` may step to `to`.
constexpr bool MayStep(ConnectionState from, ConnectionState to) {
  using S = ConnectionState;
  switch (from) {
    case S::Waiting: return to == S::Open || to == S::Gone;
    case S::Open: return to == S::Refused || to == S::Lost || to == S::Gone;
    case S::Refused: return to == S::Lost || to == S::Gone;
    case S::Leaving: return to == S::Lost || to == S::Gone;
    case S::Lost: return to == S::Leaving || to == S::Gone;
    case S::Gone: return false;
  }
  return false;
}

/// One connection's state, changed only along MayStep.
class ConnectionStatus {
 public:
  ConnectionState Now() const { return State; }
  /// The state it was in before it was lost (what it was doing when its client went).
  ConnectionState BeforeLost() const { return LostFrom; }
  /// Steps to `to`; false, and the state kept, when that step is not allowed.
  bool StepTo(ConnectionState to) {
    if (!MayStep(State, to)) return false;
    if (to == ConnectionState::Lost) LostFrom = State;
    State = to;
    return true;
  }
  bool Is(ConnectionState state) const { return State == state; }

 private:
  ConnectionState State = ConnectionState::Waiting;
  ConnectionState LostFrom = ConnectionState::Waiting;
};

}  // namespace companion
