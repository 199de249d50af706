// The companion's state and the view derived from it.
#include "monitor/companion/model.h"

#include <algorithm>
#include <utility>

#include "monitor/protocol/names.h"

namespace companion {

namespace {

const char* CommandName(Command command) {
  switch (command) {
    case Command::Start: return "Start";
    case Command::Stop: return "Stop";
    case Command::Exit: return "Exit";
    case Command::Ping: return "Ping";
  }
  return "?";
}

void PushCapped(std::deque<std::string>& lines, std::string line, std::size_t capacity) {
  lines.push_back(std::move(line));
  while (lines.size() > capacity) lines.pop_front();
}

}  // namespace

CompanionModel::CompanionModel(std::uint32_t ownSession, std::size_t logCapacity)
    : OwnSession(ownSession), Capacity(std::max<std::size_t>(logCapacity, 1)) {}

void CompanionModel::Looked(Reach reach, bool mayCommand) {
  if (Link == LinkState::Ended) return;
  const bool wasShown = View().Shown;
  // A new look starts from nothing the last connection said.
  Greeted = false;
  State.reset();
  Incoming.reset();
  switch (reach) {
    case Reach::Connected:
      // Shown or not as before until the monitor's state says where its window is.
      ShownUntilState = wasShown;
      Link = LinkState::Connected;
      MayCommand = mayCommand;
      return;
    case Reach::ServiceStopped:
      Link = LinkState::ServiceStopped;
      Tell(kLineServiceStopped);
      return;
    case Reach::ServiceDisabled:
      Link = LinkState::ServiceDisabled;
      Tell(kLineServiceDisabled);
      return;
    case Reach::NotReachable:
      Link = LinkState::NotReachable;
      Tell(kLineNotReachable);
      return;
    case Reach::Impostor:
      Link = LinkState::Impostor;
      Tell(kLineImpostor);
      return;
    case Reach::ServiceRemoved: End(); return;
  }
}

void CompanionModel::Received(const ServerMessage& message) {
  if (Link != LinkState::Connected) return;
  if (const auto* greeting = std::get_if<Greeting>(&message)) {
    Greeted = greeting->Version == kProtocolVersion;
    if (Greeted) Incoming.emplace();
    return;
  }
  if (!Greeted) return;  // the connection thread never passes anything before a greeting
  if (const auto* state = std::get_if<MonitorState>(&message)) {
    State = *state;
  } else if (const auto* line = std::get_if<LogLine>(&message)) {
    if (Incoming) {
      PushCapped(*Incoming, line->Text, Capacity);
    } else {
      Append(line->Text);
    }
  } else if (std::holds_alternative<LogSent>(message)) {
    // Only an admitted connection sends its log: the monitor has room again.
    NoRoomStreak = 0;
    LastKnown.reset();
    if (Incoming) {
      Lines = std::move(*Incoming);
      Incoming.reset();
      ++LogGeneration;
      AppendedCount += Lines.size();
      LastTold.clear();
    }
  } else if (const auto* refused = std::get_if<Refused>(&message)) {
    // A command the monitor ran whose action did not happen is told as such, not as refused.
    switch (refused->Reason) {
      case Refusal::Failed:
        Append(std::string(CommandName(refused->Of)) +
               " through the Castwick monitor failed: " + refused->Text);
        break;
      case Refusal::NoEffect:
        Append(std::string(CommandName(refused->Of)) +
               " through the Castwick monitor did nothing: " + refused->Text);
        break;
      default:
        Append(std::string("The Castwick monitor refused ") + CommandName(refused->Of) + ": " +
               refused->Text);
        break;
    }
  }
  // ACCEPTED needs nothing: the log lines and the state it brought came before it. ERROR and BYE
  // end the connection; the connection thread reports them as Lost.
}

void CompanionModel::Lost(const std::string& reason) {
  if (Link == LinkState::Ended) return;
  Greeted = false;
  State.reset();
  Incoming.reset();
  Link = LinkState::NotReachable;
  std::string line = kLineConnectionLost;
  if (!reason.empty()) line += ": " + reason;
  Tell(line.c_str());
}

void CompanionModel::NoRoom(const std::string& reason) {
  if (Link == LinkState::Ended) return;
  if (State) LastKnown = State;
  Greeted = false;
  State.reset();
  Incoming.reset();
  Link = LinkState::NoRoom;
  ++NoRoomStreak;
  (void)reason;  // the line is the same for every limit, so that it is told once
  Tell(kLineNoRoom);
}

void CompanionModel::Note(const std::string& line) {
  if (Link != LinkState::Ended) Append(line);
}

void CompanionModel::End() { Link = LinkState::Ended; }

void CompanionModel::Take(const News& news) {
  struct Taker {
    CompanionModel& model;
    void operator()(const LookNews& look) const { model.Looked(look.Found, look.MayCommand); }
    void operator()(const ServerMessage& message) const { model.Received(message); }
    void operator()(const LostNews& lost) const { model.Lost(lost.Reason); }
    void operator()(const NoteNews& note) const { model.Note(note.Line); }
    void operator()(const ReplacedNews&) const { model.End(); }
    void operator()(const NoRoomNews& refused) const { model.NoRoom(refused.Reason); }
  };
  std::visit(Taker{*this}, news);
}

bool CompanionModel::MayAsk(Command command) const {
  if (Link != LinkState::Connected || !State || MayCommand != true) return false;
  switch (command) {
    case Command::Start: return State->StartEnabled || !State->EngineRunning;
    case Command::Stop: return State->StopEnabled || State->EngineRunning;
    case Command::Exit:
    case Command::Ping: return true;
  }
  return false;
}

CompanionView CompanionModel::View() const {
  CompanionView view;
  view.Link = Link;
  view.Ended = Link == LinkState::Ended;
  view.ReadOnly = MayCommand == false;
  const bool connected = Link == LinkState::Connected;
  const bool commands = connected && State && MayCommand == true;
  if (connected && State) {
    view.Shown = !(State->WindowStationVisible && State->SessionId == OwnSession);
  } else if (connected) {
    view.Shown = ShownUntilState;
  } else {
    view.Shown = Link != LinkState::Starting && Link != LinkState::Ended;
  }
  switch (Link) {
    case LinkState::Starting: view.Tooltip = kTipConnecting; break;
    case LinkState::Connected:
      if (!State) {
        view.Tooltip = kTipConnecting;
      } else {
        view.Tooltip = State->EngineRunning ? kTrayTipRunning : kTrayTipNotRunning;
        if (view.ReadOnly) view.Tooltip += kTipReadOnlySuffix;
      }
      break;
    case LinkState::ServiceStopped: view.Tooltip = kTipServiceStopped; break;
    case LinkState::ServiceDisabled: view.Tooltip = kTipServiceDisabled; break;
    case LinkState::NotReachable: view.Tooltip = kTipNotReachable; break;
    case LinkState::Impostor: view.Tooltip = kTipImpostor; break;
    case LinkState::NoRoom:
      if (LastKnown) {
        view.Tooltip = LastKnown->EngineRunning ? kTrayTipRunning : kTrayTipNotRunning;
        view.Tooltip += kTipNoRoomSuffix;
      } else {
        view.Tooltip = kTipNotReachable;
      }
      break;
    case LinkState::Ended: break;
  }
  if (Link == LinkState::NoRoom) {
    // 1, 2, 4, 8, then the most for as long as the streak lasts.
    view.TicksBetweenLooks = std::min(1 << std::min(NoRoomStreak - 1, 4), kMostTicksBetweenLooks);
  }
  if (commands) {
    view.StartButton = State->StartEnabled;
    view.StopButton = State->StopEnabled;
    view.StartItem = !State->EngineRunning;
    view.StopItem = State->EngineRunning;
    view.StopMonitorItem = true;
  }
  view.StartServiceItem = Link == LinkState::ServiceStopped && MayCommand != false;
  return view;
}

void CompanionModel::Append(std::string line) {
  PushCapped(Lines, std::move(line), Capacity);
  ++AppendedCount;
}

void CompanionModel::Tell(const char* line) {
  if (LastTold == line) return;
  LastTold = line;
  Append(line);
}

}  // namespace companion
