// The companion's window: the monitor's dialog, tray icon and menu over the companion's model.
#include "monitor/companion/window.h"

#include <cstdio>
#include <iterator>

#include "monitor/common/error_text.h"
#include "monitor/protocol/names.h"
#include "monitor/ui/resource_ids.h"
#include "monitor/ui/tray_icon.h"

namespace companion {

namespace {

constexpr UINT kLookPeriodMs = 5000;

}  // namespace

const TResponseTableEntry CompanionWnd::ResponseEntries[] = {
    MessageResponse<&CompanionWnd::EvNews>(WM_COMPANION_NEWS),
    TimerResponse<&CompanionWnd::EvTimer>(),
    CommandResponse<&CompanionWnd::CmEngineStart>(CM_ENGINE_START),
    CommandResponse<&CompanionWnd::CmEngineStop>(CM_ENGINE_STOP),
    CommandResponse<&CompanionWnd::CmTrayOpen>(CM_TRAY_OPEN),
    CommandResponse<&CompanionWnd::CmCompanionExit>(CM_COMPANION_EXIT),
    CommandResponse<&CompanionWnd::CmMonitorExit>(CM_MONITOR_EXIT),
    CommandResponse<&CompanionWnd::CmServiceStart>(CM_SERVICE_START),
    CommandResponse<&CompanionWnd::CmElevate>(CM_ELEVATE),
    MessageResponse<&CompanionWnd::EvTrayNotify>(WM_TRAYNOTIFY),
    RegisteredResponse<&CompanionWnd::EvTaskbarCreated, &TaskbarCreatedMessage>(),
    SysCommandResponse<&CompanionWnd::EvSysCommand>(),
    // Taken before TDialog's own entries, which would end the run.
    CommandResponse<&CompanionWnd::HideToTray>(IDOK),
    CommandResponse<&CompanionWnd::HideToTray>(IDCANCEL),
    PlainResponse<&CompanionWnd::HideToTray>(WM_CLOSE),
};
const TResponseTable CompanionWnd::Responses = {&TDialog::Responses, ResponseEntries,
                                                std::size(ResponseEntries)};

CompanionWnd::CompanionWnd(CompanionModel& model, CompanionLink& link)
    : TDialog(nullptr, IDD_PANE),
      Model(model),
      Link(link),
      LogList(std::make_unique<TListBox>(this, IDC_LOG)),
      StartButton(std::make_unique<TButton>(this, CM_ENGINE_START)),
      StopButton(std::make_unique<TButton>(this, CM_ENGINE_STOP)),
      WindowIcon(LoadIconA(GetModule(), MAKEINTRESOURCEA(IDI_TRAY))) {
  SetShownAtStart(false);
}

CompanionWnd::~CompanionWnd() = default;

const TResponseTable& CompanionWnd::GetResponseTable() const { return Responses; }

void CompanionWnd::SetupWindow() {
  TDialog::SetupWindow();
  SendMessageTo(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(WindowIcon));
  TrayIcon = LoadTrayImage(GetModule());
  Link.SetWindow(GetHandle());
  Timer = static_cast<UINT>(SetTimer(GetHandle(), IDT_RECONNECT, kLookPeriodMs, nullptr));
  // The list is filled whole the first time.
  ShownGeneration = Model.Generation() + 1;
  Update();
}

void CompanionWnd::CleanupWindow() {
  Link.SetWindow(nullptr);
  KillTimer(GetHandle(), Timer);
  if (TrayAdded) NotifyTrayIcon(NIM_DELETE, GetHandle(), nullptr, "");
  TrayAdded = false;
}

LRESULT CompanionWnd::EvNews(WPARAM, LPARAM) {
  Update();
  return 0;
}

void CompanionWnd::Update() {
  for (const News& news : Link.TakeNews()) Model.Take(news);
  const CompanionView view = Model.View();
  if (view.Ended) {
    CloseWindow(kCompanionEnds);
  } else if (!view.Shown) {
    CloseWindow(kWindowHidden);
  } else {
    Render();
  }
}

void CompanionWnd::Render() {
  const CompanionView view = Model.View();
  RenderLog();
  StartButton->EnableWindow(view.StartButton);
  StopButton->EnableWindow(view.StopButton);
  if (!TrayAdded) {
    TrayAdded = NotifyTrayIcon(NIM_ADD, GetHandle(), TrayIcon->GetHandle(), view.Tooltip.c_str());
    if (TrayAdded) ShownTip = view.Tooltip;
  } else if (view.Tooltip != ShownTip &&
             NotifyTrayIcon(NIM_MODIFY, GetHandle(), TrayIcon->GetHandle(), view.Tooltip.c_str())) {
    ShownTip = view.Tooltip;
  }
}

void CompanionWnd::RenderLog() {
  const std::deque<std::string>& lines = Model.Log();
  const std::uint64_t added = Model.Appended() - ShownAppended;
  if (Model.Generation() != ShownGeneration || added > lines.size()) {
    LogList->ClearList();
    for (const std::string& line : lines) LogList->AddString(line.c_str());
  } else {
    for (std::size_t i = lines.size() - static_cast<std::size_t>(added); i < lines.size(); ++i) {
      LogList->AddString(lines[i].c_str());
    }
    // The model keeps as many lines as the list may hold; the oldest go first.
    while (LogList->GetCount() > static_cast<int>(lines.size())) LogList->DeleteString(0);
  }
  ShownGeneration = Model.Generation();
  ShownAppended = Model.Appended();
}

void CompanionWnd::EvTimer(UINT timerId) {
  if (timerId != Timer) {
    DefaultProcessing();
    return;
  }
  const CompanionView view = Model.View();
  if (view.Link != LinkState::Connected && ++TicksSinceLook >= view.TicksBetweenLooks) {
    TicksSinceLook = 0;
    Link.Ask(Request::Look);
  }
  if (!TrayAdded) Render();
}

void CompanionWnd::Ask(Request request, Command command) {
  if (Model.MayAsk(command)) Link.Ask(request);
}

void CompanionWnd::CmEngineStart() { Ask(Request::SendStart, Command::Start); }

void CompanionWnd::CmEngineStop() { Ask(Request::SendStop, Command::Stop); }

void CompanionWnd::CmTrayOpen() {
  ShowWindow(SW_SHOW);
  BringWindowToTop();
}

void CompanionWnd::CmCompanionExit() {
  Model.End();
  CloseWindow(kCompanionEnds);
}

void CompanionWnd::CmMonitorExit() {
  if (!Model.MayAsk(Command::Exit)) return;
  const int answer = MessageBoxExA(GetHandle(), kExitQuestion, kExitQuestionCaption,
                                   MB_YESNO | MB_ICONQUESTION, 0);
  // Asked again: the connection may have changed while the box was up.
  if (answer == IDYES) Ask(Request::SendExit, Command::Exit);
}

void CompanionWnd::CmServiceStart() {
  if (Model.View().StartServiceItem) Link.Ask(Request::StartService);
}

void CompanionWnd::CmElevate() {
  if (!Model.View().ReadOnly) return;
  char programPath[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, programPath, sizeof programPath);
  programPath[sizeof programPath - 1] = '\0';
  SHELLEXECUTEINFOA run{};
  run.cbSize = sizeof run;
  run.hwnd = GetHandle();
  run.lpVerb = "runas";
  run.lpFile = programPath;
  run.lpParameters = "-tray";
  run.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExA(&run)) return;  // the new companion takes this one's place
  const DWORD error = GetLastError();
  if (error == ERROR_CANCELLED) return;  // the operator said no at the prompt
  char reason[kErrorReasonSize];
  DescribeError(error, reason, sizeof reason);
  char line[kErrorReasonSize + 64];
  std::snprintf(line, sizeof line, "Orvel could not be started as administrator: %s (error %lu)",
                reason, static_cast<unsigned long>(error));
  Model.Note(line);
  Render();
}

LRESULT CompanionWnd::EvTrayNotify(WPARAM, LPARAM lParam) {
  switch (lParam) {
    case WM_LBUTTONDBLCLK: CmTrayOpen(); break;
    case WM_RBUTTONDOWN: ShowTrayMenu(); break;
    default: break;
  }
  return 0;
}

void CompanionWnd::EvTaskbarCreated() {
  // The new shell knows no icon of this window: an add, not a change.
  TrayAdded = false;
  Render();
}

void CompanionWnd::ShowTrayMenu() {
  const CompanionView view = Model.View();
  const TMenu menu(GetModule(), view.ReadOnly ? IDM_COMPANION_READONLY : IDM_COMPANION);
  if (!menu) return;
  const HMENU popup = GetSubMenu(menu.GetHandle(), 0);
  const auto grey = [popup](UINT id, bool enabled) {
    if (!enabled) EnableMenuItem(popup, id, MF_BYCOMMAND | MF_GRAYED);
  };
  grey(CM_ENGINE_START, view.StartItem);
  grey(CM_ENGINE_STOP, view.StopItem);
  if (!view.ReadOnly) {
    grey(CM_SERVICE_START, view.StartServiceItem);
    grey(CM_MONITOR_EXIT, view.StopMonitorItem);
  }
  POINT cursor{};
  GetCursorPos(&cursor);
  // The chosen item arrives afterwards as WM_COMMAND and takes the same way as a button. A menu
  // of a notification-area icon closes on a click elsewhere only when its owner is the
  // foreground window, and goes for good once the owner has had a message after it.
  SetForegroundWindow(GetHandle());
  TrackPopupMenuEx(popup, TPM_RIGHTALIGN, cursor.x, cursor.y, GetHandle(), nullptr);
  PostMessageA(GetHandle(), WM_NULL, 0, 0);
}

void CompanionWnd::EvSysCommand(UINT command, const POINT&) {
  if (HidesToTray(command)) {
    HideToTray();
    return;
  }
  DefaultProcessing();
}

void CompanionWnd::HideToTray() { ShowWindow(SW_HIDE); }

void RunCompanionWindows(CompanionModel& model, CompanionLink& link) {
  for (;;) {
    for (const News& news : link.TakeNews()) model.Take(news);
    const CompanionView view = model.View();
    if (view.Ended) return;
    if (view.Shown) {
      CompanionWnd window(model, link);
      window.Execute();
      continue;
    }
    // Nothing shows: no window, no timer; the connection thread's next news wakes this thread.
    WaitForSingleObject(link.NewsEvent(), INFINITE);
  }
}

}  // namespace companion
