// The monitor window: engine supervision, the log list, the buttons, the tray icon and its menu,
// and the window's visibility.
#include "monitor/pane_wnd.h"

#include <cstddef>
#include <cstdio>
#include <iterator>

#include "monitor/engine.h"
#include "monitor/error_text.h"
#include "monitor/names.h"
#include "monitor/process_state.h"
#include "monitor/resource_ids.h"
#include "monitor/service_host.h"
#include "monitor/supervision_events.h"

namespace {

constexpr UINT kPollPeriodMs = 5000;
constexpr UINT kTrayRetryPeriodMs = 10000;

// The tray record is passed in its original form (NOTIFYICONDATAA_V1_SIZE), which ends with a
// 64-byte tooltip; later platform versions appended fields and lengthened the tooltip, and tell
// the forms apart by cbSize.
constexpr std::size_t kTrayTipSize = 64;
static_assert(sizeof(NOTIFYICONDATAA{}.szTip) >= kTrayTipSize);

}  // namespace

const TResponseTableEntry PaneWnd::ResponseEntries[] = {
    CommandResponse<&PaneWnd::CmEngineStart>(CM_ENGINE_START),
    CommandResponse<&PaneWnd::CmEngineStop>(CM_ENGINE_STOP),
    CommandResponse<&PaneWnd::CmExit>(CM_EXIT),
    TimerResponse<&PaneWnd::EvTimer>(),
    CommandResponse<&PaneWnd::CmTrayOpen>(CM_TRAY_OPEN),
    MessageResponse<&PaneWnd::EvTrayNotify>(WM_TRAYNOTIFY),
    SysCommandResponse<&PaneWnd::EvSysCommand>(),
    // Taken before TDialog's own entries, which would end the modal run.
    CommandResponse<&PaneWnd::HideToTray>(IDOK),
    CommandResponse<&PaneWnd::HideToTray>(IDCANCEL),
    PlainResponse<&PaneWnd::HideToTray>(WM_CLOSE),
    MessageResponse<&PaneWnd::EvQueryEndSession>(WM_QUERYENDSESSION),
    MessageResponse<&PaneWnd::EvEndSession>(WM_ENDSESSION),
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
  TrayIcon = std::make_unique<TIcon>(GetModule(), IDI_TRAY);
  AppendLog("Castwick monitor started");
  // Deliberately "Starting" even when the setting then forbids the start: the next line says so.
  AppendLog(IsEngineRunning() ? "Attaching to existing Castwick process"
                              : "Starting Castwick service");
  StartEngine();
  PollTimer = static_cast<UINT>(SetTimer(GetHandle(), IDT_POLL, kPollPeriodMs, nullptr));
}

std::optional<DWORD> PaneWnd::StartEngine() {
  if (!IsRunAsService()) {
    AppendLog("Castwick is not configured to run as a service.");
    StartButton->EnableWindow(false);
    StopButton->EnableWindow(false);
    return std::nullopt;
  }
  std::optional<DWORD> started;
  if (!IsEngineRunning()) {
    started = StartEngineService();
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
  return started;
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
  if (AutoRestart && !IsEngineRunning()) {
    // Deliberately logged before the attempt: a refused start adds its own line after this one.
    AppendLog("Castwick service was restarted");
    if (StartEngine() == std::optional<DWORD>(ERROR_SUCCESS)) Journal.Restarted(GetTickCount());
  }
  Journal.Tick(GetTickCount());
  WriteJournal();
}

void PaneWnd::CmEngineStart() {
  AppendLog("Castwick service starting");
  StartEngine();
}

void PaneWnd::CmEngineStop() {
  if (!IsEngineRunning()) return;
  AppendLog("Stopping Castwick service");
  if (StopEngineService()) {
    AutoRestart = false;
    StartButton->EnableWindow(true);
    StopButton->EnableWindow(false);
  } else {
    AppendLog("Error stopping Castwick service");
  }
}

void PaneWnd::CmExit() {
  if (!CanClose()) return;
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
  NOTIFYICONDATAA record{};
  record.cbSize = NOTIFYICONDATAA_V1_SIZE;
  record.hWnd = GetHandle();
  record.uID = IDI_TRAY;
  record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  record.uCallbackMessage = WM_TRAYNOTIFY;
  record.hIcon = TrayIcon != nullptr ? TrayIcon->GetHandle() : nullptr;
  std::snprintf(record.szTip, kTrayTipSize, "%s",
                IsEngineRunning() ? kTrayTipRunning : kTrayTipNotRunning);
  return Shell_NotifyIconA(message, &record) != FALSE;
}

bool PaneWnd::ReAddTrayIcon() {
  NotifyTray(NIM_DELETE);
  return NotifyTray(NIM_ADD);
}

void PaneWnd::AppendLog(const char* text) {
  LogList->AddString(text);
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
  // The chosen item arrives afterwards as WM_COMMAND and takes the same way as a button.
  TrackPopupMenuEx(popup, TPM_RIGHTALIGN, cursor.x, cursor.y, GetHandle(), nullptr);
}

void PaneWnd::EvSysCommand(UINT command, const POINT&) {
  const UINT kind = command & 0xFFF0;  // the low four bits are the system's own
  if (kind == SC_MINIMIZE || kind == SC_CLOSE) {
    HideToTray();
    return;
  }
  DefaultProcessing();
}
