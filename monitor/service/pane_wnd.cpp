// The monitor window: engine supervision, the log list, the buttons, the tray icon and its menu,
// and the window's visibility.
#include "monitor/service/crash_report.h"
#include "monitor/service/pane_wnd.h"

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string>

#include "monitor/service/pipe.h"
#include "monitor/service/engine.h"
#include "monitor/common/error_text.h"
#include "monitor/protocol/names.h"
#include "monitor/common/own_session.h"
#include "monitor/service/process_state.h"
#include "monitor/ui/resource_ids.h"
#include "monitor/service/host.h"
#include "monitor/service/supervision_events.h"
#include "monitor/ui/tray_icon.h"

namespace {

constexpr UINT kPollPeriodMs = supervision::Supervisor::kPollPeriodMs;
constexpr UINT kTrayRetryPeriodMs = 10000;

/// The account logged for a command whose sender could not be identified.
constexpr char kUnidentifiedSender[] = "an unidentified client";

const char* CommandName(companion::Command command) {
  switch (command) {
    case companion::Command::Start: return "Start";
    case companion::Command::Stop: return "Stop";
    case companion::Command::Exit: return "Exit";
    case companion::Command::Ping: return "Ping";
  }
  return "?";
}

/// Whether a Stop command did anything: one that found the engine not running did nothing at all
/// (no line, no change), and then the state is not published either.
bool StopDidSomething(const std::optional<companion::Refused>& outcome) {
  return !outcome || outcome->Reason != companion::Refusal::NoEffect;
}

}  // namespace

const TResponseTableEntry PaneWnd::ResponseEntries[] = {
    CommandResponse<&PaneWnd::CmEngineStart>(CM_ENGINE_START),
    CommandResponse<&PaneWnd::CmEngineStop>(CM_ENGINE_STOP),
    CommandResponse<&PaneWnd::CmExitCommand>(CM_EXIT),
    TimerResponse<&PaneWnd::EvTimer>(),
    CommandResponse<&PaneWnd::CmTrayOpen>(CM_TRAY_OPEN),
    MessageResponse<&PaneWnd::EvTrayNotify>(WM_TRAYNOTIFY),
    MessageResponse<&PaneWnd::EvEngineEnded>(WM_ENGINE_ENDED),
    SysCommandResponse<&PaneWnd::EvSysCommand>(),
    // Taken before TDialog's own entries, which would end the modal run.
    CommandResponse<&PaneWnd::HideToTray>(IDOK),
    CommandResponse<&PaneWnd::HideToTray>(IDCANCEL),
    PlainResponse<&PaneWnd::HideToTray>(WM_CLOSE),
    MessageResponse<&PaneWnd::EvQueryEndSession>(WM_QUERYENDSESSION),
    MessageResponse<&PaneWnd::EvEndSession>(WM_ENDSESSION),
    MessageResponse<&PaneWnd::EvCompanionCommand>(WM_COMPANION_COMMAND),
    MessageResponse<&PaneWnd::EvCompanionPipe>(WM_COMPANION_PIPE),
    RegisteredResponse<&PaneWnd::EvTaskbarCreated, &TaskbarCreatedMessage>(),
};
const TResponseTable PaneWnd::Responses = {&TDialog::Responses, ResponseEntries,
                                           std::size(ResponseEntries)};

PaneWnd::PaneWnd(TWindow* parent)
    : TDialog(parent, IDD_PANE),
      LogList(std::make_unique<TListBox>(this, IDC_LOG)),
      StartButton(std::make_unique<TButton>(this, CM_ENGINE_START)),
      StopButton(std::make_unique<TButton>(this, CM_ENGINE_STOP)),
      WindowIcon(LoadIconA(GetModule(), MAKEINTRESOURCEA(IDI_TRAY))) {}

PaneWnd::~PaneWnd() = default;

const TResponseTable& PaneWnd::GetResponseTable() const { return Responses; }

void PaneWnd::SetupWindow() {
  TDialog::SetupWindow();
  ReportServiceStatus(SERVICE_RUNNING, 0, 0);
  SendMessageTo(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(WindowIcon));
  TrayIcon = LoadTrayImage(GetModule());
  StationVisible = OwnWindowStationVisible();
  SessionId = OwnSessionId().value_or(0);
  AppendLog("Castwick monitor started");
  if (const char* note = ProcessState.LastFailureNote; note[0] != '\0') {
    char line[kFailureNoteSize + 64];
    std::snprintf(line, sizeof line, "Castwick monitor started again after a failure: %s", note);
    AppendLog(line);
    ReportStartAfterFailure(note);
  }
  Supervision.AnnounceStart();
  TellForeignEngineEvent();
  StartEngine();
  PollTimer = static_cast<UINT>(SetTimer(GetHandle(), IDT_POLL, kPollPeriodMs, nullptr));
  // The watch only hastens what the poll does: a death within a period of the last start waits
  // for the poll's next tick, so without the poll there is no watch either.
  if (PollTimer != 0) {
    Watch = std::make_unique<EngineWatch>(GetHandle(), WM_ENGINE_ENDED);
    if (Watch->Start()) {
      WatchEngine();
    } else {
      Watch.reset();
    }
  }
  PublishState();
  StartCompanionPipe();
}

void PaneWnd::StartCompanionPipe() {
  if (!Pipe) Pipe = std::make_unique<CompanionPipe>(Companion, GetHandle());
  if (!Pipe->Start()) {
    const DWORD error = GetLastError();
    if (PipeStartFailed) return;
    PipeStartFailed = true;
    char reason[kErrorReasonSize];
    DescribeError(error, reason, sizeof reason);
    char line[kErrorReasonSize + 128];
    std::snprintf(line, sizeof line,
                  "Companion pipe %s could not be served: %s (error %lu); trying again every 5 "
                  "seconds",
                  companion::kPipeName, reason, static_cast<unsigned long>(error));
    AppendLog(line);
    ReportPipeNotice(kPipeFailed, error);
    return;
  }
  PipeStartFailed = false;
}

void PaneWnd::PublishState() {
  companion::MonitorState state = Supervision.State();
  state.WindowStationVisible = StationVisible;
  state.SessionId = SessionId;
  Companion.PublishState(state);
  UpdateTrayTip();
}

void PaneWnd::UpdateTrayTip() {
  if (!ShownTip) return;
  if (*ShownTip != Supervision.TrayTip()) NotifyTray(NIM_MODIFY);
}

void PaneWnd::StartEngine() { Supervision.StartSequence(); }

bool PaneWnd::ServiceEngine::Running() { return IsEngineRunning(); }

bool PaneWnd::ServiceEngine::Configured() { return IsRunAsService(); }

supervision::Started PaneWnd::ServiceEngine::Start() {
  const DWORD error = StartEngineService();
  if (error == ERROR_SUCCESS) return {supervision::StartAnswer::Accepted, 0};
  if (error == ERROR_SERVICE_ALREADY_RUNNING)
    return {supervision::StartAnswer::AlreadyRunning, error};
  return {supervision::StartAnswer::Refused, error};
}

std::optional<std::uint32_t> PaneWnd::ServiceEngine::Stop() {
  if (StopEngineService()) return std::nullopt;
  return static_cast<std::uint32_t>(GetLastError());
}

std::uint64_t PaneWnd::ServiceEngine::Process() { return EngineProcessId(); }

std::string PaneWnd::ServiceEngine::Describe(std::uint32_t error) {
  char reason[kErrorReasonSize];
  DescribeError(static_cast<DWORD>(error), reason, sizeof reason);
  return reason;
}

std::uint32_t PaneWnd::TickClock::Now() { return static_cast<std::uint32_t>(GetTickCount()); }

void PaneWnd::Log(const std::string& line) { AppendLog(line.c_str()); }

void PaneWnd::ShowButtons(bool startEnabled, bool stopEnabled) {
  StartButton->EnableWindow(startEnabled);
  StopButton->EnableWindow(stopEnabled);
}

void PaneWnd::StartRequested() {
  if (PollTimer != 0) SetTimer(GetHandle(), IDT_POLL, kPollPeriodMs, nullptr);
}

void PaneWnd::StartRefused(std::uint32_t error) {
  Journal.StartRefused(GetTickCount(), static_cast<DWORD>(error));
  WriteJournal();
}

void PaneWnd::Restarted() { Journal.Restarted(GetTickCount()); }

bool PaneWnd::CanWatch() { return Watch != nullptr; }

void PaneWnd::WatchProcess(std::uint64_t process) {
  if (Watch) Watch->Watch(static_cast<DWORD>(process));
}

void PaneWnd::WatchEngine() {
  if (CanWatch()) WatchProcess(EngineOperations.Process());
}

LRESULT PaneWnd::EvEngineEnded(WPARAM processId, LPARAM) {
  if (!Watch || !Watch->Ended(static_cast<DWORD>(processId))) return 0;
  // Deliberately nothing at all while a start request is recent: the poll's next tick, a whole
  // period after that request, checks with the same lines as ever.
  if (Supervision.StartAllowed()) CheckEngine();
  return 0;
}

void PaneWnd::CheckEngine() {
  Supervision.Poll(SystemEnds.load(std::memory_order_acquire));
  TellForeignEngineEvent();
  Journal.Tick(GetTickCount());
  WriteJournal();
  PublishState();
}

void PaneWnd::TellForeignEngineEvent() {
  const std::optional<std::string> owner = TakeForeignEngineEventOwner();
  if (!owner) return;
  const std::string line = std::string("The event ") + kEngineRunningEventName +
                           " is not the Castwick engine's (its owner is " + *owner +
                           "): the engine counts as not running";
  AppendLog(line.c_str());
  ReportForeignEngineEvent(owner->c_str(), ProcessState.ProgramContext.EngineServiceName);
}

void PaneWnd::EvTimer(UINT timerId) {
  if (timerId == TrayTimer) {
    if (ReAddTrayIcon()) KillTimer(GetHandle(), TrayTimer);
    return;
  }
  if (timerId != PollTimer) {
    DefaultProcessing();
    return;
  }
  // Deliberately hides the window even when the operator has opened it since: the first tick is
  // when the monitor goes to the tray.
  if (FirstPollTick) {
    FirstPollTick = false;
    ShowWindow(SW_HIDE);
  }
  if (!TrayAdded) TrayAdded = ReAddTrayIcon();
  CheckEngine();
  // An engine started by someone else, or whose process the manager named only late, is
  // watched from the next tick on.
  if (Watch && !Watch->Watching() && IsEngineRunning()) WatchEngine();
  // Only a signal: the pipe's listener tries again when it has no instance listening. A pipe
  // whose threads ended on an error, or could not be started, is started (again).
  if (Pipe && Pipe->Serving()) {
    Pipe->Retry();
  } else if (!Supervision.Ending()) {
    StartCompanionPipe();
  }
}

void PaneWnd::CmEngineStart() { StartCommand(); }

void PaneWnd::CmEngineStop() { StopCommand(); }

std::optional<companion::Refused> PaneWnd::StartCommand() {
  std::optional<companion::Refused> outcome = Supervision.Start();
  PublishState();
  return outcome;
}

std::optional<companion::Refused> PaneWnd::StopCommand() {
  std::optional<companion::Refused> outcome = Supervision.Stop();
  if (StopDidSomething(outcome)) PublishState();
  return outcome;
}

void PaneWnd::CmExitCommand() {
  if (!StopFromServiceManager) {
    // The box's own message loop runs meanwhile: the service manager's stop may end the
    // monitor while the question is open.
    if (AskingExit) return;
    AskingExit = true;
    const int answer = MessageBoxExA(GetHandle(), kExitQuestion, kExitQuestionCaption,
                                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, 0);
    AskingExit = false;
    if (answer != IDYES || Supervision.Ending()) return;
  }
  CmExit();
}

void PaneWnd::CmExit() {
  if (!CanClose()) return;
  // A tray menu that is open holds the thread in its own loop, which a quit message does not
  // end: it is closed first, so that the modal run ends (a stop of the service manager may come
  // while the operator has the menu open).
  SendMessageA(GetHandle(), WM_CANCELMODE, 0, 0);
  const bool forRemoval = StoppingForRemoval;
  if (!forRemoval) ReportStopProgress(kEngineStopWaitHintMs);
  const std::optional<companion::Refused> stopped = Supervision.Exit(forRemoval);
  if (!forRemoval && StopDidSomething(stopped)) PublishState();
  PostQuitMessage(0);
}

bool PaneWnd::CanClose() {
  Supervision.Disarm();
  RemoveTrayIconUntilRetry();
  return true;
}

void PaneWnd::RemoveTrayIconUntilRetry() {
  NotifyTray(NIM_DELETE);
  TrayTimer = static_cast<UINT>(SetTimer(GetHandle(), IDT_TRAY_RETRY, kTrayRetryPeriodMs, nullptr));
}

void PaneWnd::CleanupWindow() {
  // First, while the window still answers: the clients hear BYE and the thread ends.
  static_assert(kPipeEndWaitHintMs > kPipeEndBound.count() &&
                kPipeEndForRemovalWaitHintMs > kPipeEndForRemovalBound.count());
  ReportStopProgress(StoppingForRemoval ? kPipeEndForRemovalWaitHintMs : kPipeEndWaitHintMs);
  if (Pipe) Pipe->Stop(StoppingForRemoval);
  Pipe.reset();
  ReportStopProgress(kRecordsWaitHintMs);
  if (Watch) Watch->Stop();
  KillTimer(GetHandle(), PollTimer);
  KillTimer(GetHandle(), TrayTimer);
  NotifyTray(NIM_DELETE);
  Journal.Finish();
  WriteJournal();
}

void PaneWnd::WriteJournal() {
  for (const SupervisionRecord& record : Journal.TakeRecords()) {
    ReportSupervisionRecord(record, ProcessState.ProgramContext.EngineServiceName);
  }
}

LRESULT PaneWnd::EvQueryEndSession(WPARAM, LPARAM lParam) {
  Supervision.SessionEndQueried();
  if ((static_cast<DWORD>(lParam) & ENDSESSION_LOGOFF) != 0) {
    // A log-off ends the user's session and its notification area, not the service: the
    // engine stays supervised, and the retry timer brings the icon back to the next session.
    RemoveTrayIconUntilRetry();
    return TRUE;
  }
  return CanClose() ? TRUE : FALSE;
}

LRESULT PaneWnd::EvEndSession(WPARAM ending, LPARAM) {
  Supervision.SessionEndAnswered(ending != FALSE);
  return 0;
}

void PaneWnd::HideToTray() { ShowWindow(SW_HIDE); }

bool PaneWnd::NotifyTray(DWORD message) {
  const char* tip = Supervision.TrayTip();
  const bool accepted = NotifyTrayIcon(message, GetHandle(),
                                       TrayIcon != nullptr ? TrayIcon->GetHandle() : nullptr, tip);
  if (message == NIM_DELETE) {
    ShownTip.reset();
  } else if (accepted) {
    ShownTip = tip;
  }
  return accepted;
}

void PaneWnd::EvTaskbarCreated() {
  // Before the first tick the poll adds the icon; once the monitor is ending it stays away.
  if (!TrayAdded || Supervision.Ending()) return;
  if (ReAddTrayIcon()) {
    if (TrayTimer != 0) KillTimer(GetHandle(), TrayTimer);
  } else {
    RemoveTrayIconUntilRetry();
  }
}

bool PaneWnd::ReAddTrayIcon() {
  NotifyTray(NIM_DELETE);
  return NotifyTray(NIM_ADD);
}

void PaneWnd::AppendLog(const char* text) {
  LogList->AddString(text);
  Companion.PublishLog(text);
  // A restart storm writes a line every five seconds for as long as the service runs, so the
  // list keeps only the newest lines instead of growing for the life of the service.
  if (LogList->GetCount() > kLogLineLimit) LogList->DeleteString(0);
}

void PaneWnd::CmTrayOpen() {
  ShowWindow(SW_SHOW);
  BringWindowToTop();
}

LRESULT PaneWnd::EvTrayNotify(WPARAM, LPARAM lParam) {
  switch (lParam) {
    case WM_LBUTTONDBLCLK: CmTrayOpen(); break;
    case WM_RBUTTONDOWN: ShowTrayMenu(); break;
    default: break;
  }
  return 0;
}

void PaneWnd::ShowTrayMenu() {
  const TMenu menu(GetModule(), IDM_TRAY);
  if (!menu) return;
  const HMENU popup = GetSubMenu(menu.GetHandle(), 0);
  POINT cursor{};
  GetCursorPos(&cursor);
  EnableMenuItem(
      popup,
      Supervision.MenuGreys() == companion::Command::Start ? CM_ENGINE_START : CM_ENGINE_STOP,
      MF_BYCOMMAND | MF_GRAYED);
  // The chosen item arrives afterwards as WM_COMMAND and takes the same way as a button. A menu
  // of a notification-area icon closes on a click elsewhere only when its owner is the
  // foreground window, and goes for good once the owner has had a message after it.
  SetForegroundWindow(GetHandle());
  TrackPopupMenuEx(popup, TPM_RIGHTALIGN, cursor.x, cursor.y, GetHandle(), nullptr);
  PostMessageA(GetHandle(), WM_NULL, 0, 0);
}

void PaneWnd::EvSysCommand(UINT command, const POINT&) {
  if (HidesToTray(command)) {
    HideToTray();
    return;
  }
  DefaultProcessing();
}

LRESULT PaneWnd::EvCompanionCommand(WPARAM wParam, LPARAM lParam) {
  const companion::Ticket ticket = TicketOfMessage(wParam, lParam);
  // Only what a pipe thread handed through the hub is acted on; the message itself only names
  // the client whose handed command is to be taken.
  const std::optional<companion::HandedCommand> handed = Companion.Handed(ticket);
  if (!handed) return 0;
  const companion::Command command = handed->Of;
  const char* name = CommandName(command);

  const std::string account = handed->Account.value_or(kUnidentifiedSender);
  std::string sender = account;
  if (handed->Session) sender += " in session " + std::to_string(*handed->Session);
  const std::optional<companion::Refused> refusal =
      Supervision.Refusal(command, handed->Account.has_value());
  if (refusal) {
    const std::string line =
        "Companion command " + std::string(name) + " from " + sender + " refused: " + refusal->Text;
    AppendLog(line.c_str());
    ReportCompanionCommand(name, account.c_str(), handed->Session, refusal->Text.c_str());
    Companion.Reply(ticket, *refusal);
    return 0;
  }
  const std::string line = "Companion command " + std::string(name) + " from " + sender;
  AppendLog(line.c_str());
  std::optional<companion::Refused> outcome;
  switch (command) {
    case companion::Command::Start: outcome = StartCommand(); break;
    case companion::Command::Stop: outcome = StopCommand(); break;
    case companion::Command::Exit: CmExit(); break;
    case companion::Command::Ping: break;
  }
  PublishState();
  if (outcome) {
    // It ran and its action did not happen: the window's log has the lines the handler wrote,
    // then this one; the sender hears why.
    const std::string result =
        "Companion command " + std::string(name) + " from " + sender +
        (outcome->Reason == companion::Refusal::Failed ? " failed: " : " did nothing: ") +
        outcome->Text;
    AppendLog(result.c_str());
    ReportCompanionCommandWithoutEffect(name, account.c_str(), handed->Session,
                                        outcome->Text.c_str());
    Companion.Reply(ticket, *outcome);
    return 0;
  }
  ReportCompanionCommand(name, account.c_str(), handed->Session, nullptr);
  Companion.Reply(ticket, companion::Accepted{command});
  return 0;
}

LRESULT PaneWnd::EvCompanionPipe(WPARAM, LPARAM) {
  // The message only wakes the window: any program of the desktop may post one, so what is told
  // is taken from the pipe.
  if (!Pipe) return 0;
  for (const CompanionPipe::Notice& notice : Pipe->TakeNotices())
    TellPipeNotice(notice.Of, notice.Error);
  return 0;
}

void PaneWnd::TellPipeNotice(WPARAM notice, DWORD error) {
  char line[kErrorReasonSize + 128];
  switch (notice) {
    case kPipeImpostor:
      std::snprintf(line, sizeof line,
                    "Companion pipe %s is held by another process; trying again every 5 seconds",
                    companion::kPipeName);
      break;
    case kPipeFailed: {
      char reason[kErrorReasonSize];
      DescribeError(error, reason, sizeof reason);
      std::snprintf(line, sizeof line,
                    "Companion pipe %s could not be created: %s (error %lu); trying again every 5 "
                    "seconds",
                    companion::kPipeName, reason, static_cast<unsigned long>(error));
      break;
    }
    case kPipeServed:
      PipeEndLogged = false;
      std::snprintf(line, sizeof line, "Companion pipe %s is served again", companion::kPipeName);
      break;
    case kPipeEnded: {
      // Once until the pipe is served again: a fault that stays would end each new thread.
      if (PipeEndLogged) return;
      PipeEndLogged = true;
      char reason[kErrorReasonSize];
      DescribeError(error, reason, sizeof reason);
      std::snprintf(line, sizeof line,
                    "Companion pipe %s stopped being served: %s (error %lu); starting it again "
                    "every 5 seconds",
                    companion::kPipeName, reason, static_cast<unsigned long>(error));
      break;
    }
    default: return;
  }
  AppendLog(line);
  ReportPipeNotice(notice, error);
  // The first end of a streak: the next thread starts at once, on the instance the ended one kept
  // listening. After that only at each poll, so that a fault that stays cannot keep the window
  // starting threads.
  if (notice == kPipeEnded && Pipe && Pipe->Ended() && !Supervision.Ending()) StartCompanionPipe();
}
