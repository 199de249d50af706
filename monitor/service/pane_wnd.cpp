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

constexpr UINT kPollPeriodMs = 5000;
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
  // Deliberately "Starting" even when the setting then forbids the start: the next line says so.
  AppendLog(IsEngineRunning() ? "Attaching to existing Castwick process"
                              : "Starting Castwick service");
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
  companion::MonitorState state;
  state.EngineRunning = IsEngineRunning();
  state.StartEnabled = IsWindowEnabled(StartButton->GetHandle()) != FALSE;
  state.StopEnabled = IsWindowEnabled(StopButton->GetHandle()) != FALSE;
  state.WindowStationVisible = StationVisible;
  state.SessionId = SessionId;
  Companion.PublishState(state);
  UpdateTrayTip();
}

void PaneWnd::UpdateTrayTip() {
  if (!ShownTip) return;
  const char* tip = IsEngineRunning() ? kTrayTipRunning : kTrayTipNotRunning;
  if (*ShownTip != tip) NotifyTray(NIM_MODIFY);
}

std::optional<DWORD> PaneWnd::StartEngine(bool* configured) {
  if (configured != nullptr) *configured = IsRunAsService();
  if (configured != nullptr ? !*configured : !IsRunAsService()) {
    AppendLog("Castwick is not configured to run as a service.");
    StartButton->EnableWindow(false);
    StopButton->EnableWindow(false);
    return std::nullopt;
  }
  std::optional<DWORD> started;
  if (!IsEngineRunning()) {
    LastStartRequest = GetTickCount();
    started = StartEngineService();
    // The poll's period starts again with every start request, so a tick always comes a whole
    // period after the last one: an engine that dies at once is tried again on the poll's beat.
    if (PollTimer != 0) SetTimer(GetHandle(), IDT_POLL, kPollPeriodMs, nullptr);
    // An engine that is still starting has no event yet: the manager answers that it runs.
    if (*started != ERROR_SUCCESS && *started != ERROR_SERVICE_ALREADY_RUNNING) {
      char reason[kErrorReasonSize];
      DescribeError(*started, reason, sizeof reason);
      char line[kErrorReasonSize + 64];
      std::snprintf(line, sizeof line, "Castwick service could not be started: %s (error %lu)",
                    reason, static_cast<unsigned long>(*started));
      AppendLog(line);
      Journal.StartRefused(GetTickCount(), *started);
      WriteJournal();
    }
  }
  AutoRestart = true;
  StartButton->EnableWindow(false);
  StopButton->EnableWindow(true);
  WatchEngine();
  return started;
}

void PaneWnd::WatchEngine() {
  if (Watch) Watch->Watch(EngineProcessId());
}

bool PaneWnd::StartAllowed() const {
  // Differences of tick counts stay right across the count's wrap after 49.7 days.
  return !LastStartRequest || GetTickCount() - *LastStartRequest >= kPollPeriodMs;
}

LRESULT PaneWnd::EvEngineEnded(WPARAM processId, LPARAM) {
  if (!Watch || !Watch->Ended(static_cast<DWORD>(processId))) return 0;
  // Deliberately nothing at all while a start request is recent: the poll's next tick, a whole
  // period after that request, checks with the same lines as ever.
  if (StartAllowed()) CheckEngine();
  return 0;
}

void PaneWnd::CheckEngine() {
  // At the system's end the engine is stopped with everything else: no restart, so no refused
  // start either.
  if (SystemEnds.load(std::memory_order_acquire)) AutoRestart = false;
  if (AutoRestart && !IsEngineRunning()) {
    // Deliberately logged before the attempt: a refused start adds its own line after this one.
    AppendLog("Castwick service was restarted");
    if (StartEngine() == std::optional<DWORD>(ERROR_SUCCESS)) Journal.Restarted(GetTickCount());
  }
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
  // Only a signal: the pipe's thread tries again when it has no instance listening. A thread
  // that ended on an error, or that could not be started, is started (again).
  if (Pipe && Pipe->Serving()) {
    Pipe->Retry();
  } else if (!Ending) {
    StartCompanionPipe();
  }
}

namespace {

/// A refusal of a command that ran and failed: the system's text of `error` and its number.
companion::Refused FailedWith(companion::Command command, const char* what, DWORD error) {
  char reason[kErrorReasonSize];
  DescribeError(error, reason, sizeof reason);
  char text[kErrorReasonSize + 96];
  std::snprintf(text, sizeof text, "%s: %s (error %lu)", what, reason,
                static_cast<unsigned long>(error));
  return companion::Refused{command, companion::Refusal::Failed, text};
}

}  // namespace

void PaneWnd::CmEngineStart() { StartCommand(); }

void PaneWnd::CmEngineStop() { StopCommand(); }

std::optional<companion::Refused> PaneWnd::StartCommand() {
  AppendLog("Castwick service starting");
  bool configured = false;
  const std::optional<DWORD> started = StartEngine(&configured);
  PublishState();
  if (!configured) {
    return companion::Refused{companion::Command::Start, companion::Refusal::NoEffect,
                              "Castwick is not configured to run as a service"};
  }
  if (started && *started != ERROR_SUCCESS && *started != ERROR_SERVICE_ALREADY_RUNNING) {
    return FailedWith(companion::Command::Start, "the Castwick service could not be started",
                      *started);
  }
  return std::nullopt;
}

std::optional<companion::Refused> PaneWnd::StopCommand() {
  if (!IsEngineRunning()) {
    return companion::Refused{companion::Command::Stop, companion::Refusal::NoEffect,
                              "the Castwick service is not running"};
  }
  AppendLog("Stopping Castwick service");
  std::optional<companion::Refused> failure;
  if (StopEngineService()) {
    AutoRestart = false;
    StartButton->EnableWindow(true);
    StopButton->EnableWindow(false);
  } else {
    const DWORD error = GetLastError();
    AppendLog("Error stopping Castwick service");
    failure =
        FailedWith(companion::Command::Stop, "the Castwick service could not be stopped", error);
  }
  PublishState();
  return failure;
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
    if (answer != IDYES || Ending) return;
  }
  CmExit();
}

void PaneWnd::CmExit() {
  if (!CanClose()) return;
  Ending = true;
  // A tray menu that is open holds the thread in its own loop, which a quit message does not
  // end: it is closed first, so that the modal run ends (a stop of the service manager may come
  // while the operator has the menu open).
  SendMessageA(GetHandle(), WM_CANCELMODE, 0, 0);
  if (StoppingForRemoval) {
    // The monitor is being removed (or replaced by a newer one): the engine goes on serving as
    // it is, unsupervised until a monitor runs again.
    AppendLog("Monitor service stopping for its removal; the Castwick service is left as it is");
    PostQuitMessage(0);
    return;
  }
  ReportStopProgress(kEngineStopWaitHintMs);
  // Deliberately two stop requests, as the program has always sent (here, then CmEngineStop while
  // the event remains); the second may be refused and logged as "Error stopping Castwick service".
  if (IsEngineRunning()) StopEngineService();
  CmEngineStop();
  PostQuitMessage(0);
}

bool PaneWnd::CanClose() {
  AutoRestart = false;
  RemoveTrayIconUntilRetry();
  return true;
}

void PaneWnd::RemoveTrayIconUntilRetry() {
  NotifyTray(NIM_DELETE);
  TrayTimer = static_cast<UINT>(SetTimer(GetHandle(), IDT_TRAY_RETRY, kTrayRetryPeriodMs, nullptr));
}

void PaneWnd::CleanupWindow() {
  // First, while the window still answers: the clients hear BYE and the thread ends.
  ReportStopProgress(kPipeEndWaitHintMs);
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
  AutoRestartBeforeQuery = AutoRestart;
  if ((static_cast<DWORD>(lParam) & ENDSESSION_LOGOFF) != 0) {
    // A log-off ends the user's session and its notification area, not the service: the
    // engine stays supervised, and the retry timer brings the icon back to the next session.
    RemoveTrayIconUntilRetry();
    return TRUE;
  }
  return CanClose() ? TRUE : FALSE;
}

LRESULT PaneWnd::EvEndSession(WPARAM ending, LPARAM) {
  if (ending == FALSE && AutoRestartBeforeQuery) AutoRestart = *AutoRestartBeforeQuery;
  AutoRestartBeforeQuery.reset();
  return 0;
}

void PaneWnd::HideToTray() { ShowWindow(SW_HIDE); }

bool PaneWnd::NotifyTray(DWORD message) {
  const char* tip = IsEngineRunning() ? kTrayTipRunning : kTrayTipNotRunning;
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
  if (!TrayAdded || Ending) return;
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
  EnableMenuItem(popup, IsEngineRunning() ? CM_ENGINE_START : CM_ENGINE_STOP,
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
  // Only what the pipe thread handed through the hub is acted on; the message itself only names
  // the client whose handed command is to be taken.
  const std::optional<companion::HandedCommand> handed = Companion.Handed(ticket);
  if (!handed) return 0;
  const companion::Command command = handed->Of;
  const char* name = CommandName(command);

  const std::string account = handed->Account.value_or(kUnidentifiedSender);
  std::string sender = account;
  if (handed->Session) sender += " in session " + std::to_string(*handed->Session);
  std::optional<companion::Refused> refusal;
  if (!handed->Account) {
    refusal = companion::Refused{command, companion::Refusal::Unidentified,
                                 "its sender could not be identified"};
  } else if (Ending) {
    refusal = companion::Refused{command, companion::Refusal::Ending, "the monitor is ending"};
  } else if (command == companion::Command::Start && !IsWindowEnabled(StartButton->GetHandle())) {
    refusal =
        companion::Refused{command, companion::Refusal::Disabled, "the Start button is disabled"};
  } else if (command == companion::Command::Stop && !IsWindowEnabled(StopButton->GetHandle())) {
    refusal =
        companion::Refused{command, companion::Refusal::Disabled, "the Stop button is disabled"};
  } else if (command == companion::Command::Ping) {
    // The pipe thread answers PING itself; one that arrives here is not a command of the window.
    refusal = companion::Refused{command, companion::Refusal::Disabled,
                                 "not a command of the monitor window"};
  }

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
  if (notice == kPipeEnded && Pipe && Pipe->Ended() && !Ending) StartCompanionPipe();
}
