// The monitor window: supervises the Castwick engine (start sequence, 5-second poll with
// restart, the Start, Stop and Exit commands), keeps the log list and the buttons, owns the
// notification-area icon with its menu, and hides to the tray instead of minimising or closing.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "monitor/framework/controls.h"
#include "monitor/framework/dialog.h"
#include "monitor/framework/resources.h"
#include "monitor/restart_journal.h"
#include "win32/win32.h"

/// The log list keeps at most this many lines: adding one more removes the oldest.
inline constexpr int kLogLineLimit = 10000;

/// The monitor window, a dialog made from resource IDD_PANE. The service host constructs it,
/// runs it with Execute on the service thread and destroys it afterwards. Only GetHandle may
/// be used from another thread (to post CM_EXIT to the window).
///
/// Unlike a plain TDialog, it never ends on Escape (IDCANCEL), Enter (IDOK) or WM_CLOSE: those
/// hide it to the tray, as Close and Minimize do. It ends only by the Exit command (the tray
/// menu, or the service manager's stop through the service host) or with the session.
class PaneWnd : public TDialog {
 public:
  /// Builds the object and its control objects and loads the window icon; no window exists
  /// until Execute.
  explicit PaneWnd(TWindow* parent = nullptr);
  /// Destroys the control objects and the tray icon's image.
  ~PaneWnd() override;

  /// Binds the controls, reports the service running, sets the small icon, creates the tray
  /// icon's image, writes the first log lines, runs the start sequence and sets the poll timer.
  void SetupWindow() override;
  const TResponseTable& GetResponseTable() const override;
  /// Disarms the restart, removes the tray icon and sets the tray retry timer; answers true.
  bool CanClose() override;
  /// Kills both timers and removes the tray icon while the window handle is still valid, and
  /// records the end of a restart storm that is still open.
  void CleanupWindow() override;

 protected:
  /// The start sequence: without the run-as-service setting, logs that and disables both
  /// buttons; otherwise starts the engine when it does not run (a refused start is logged and
  /// recorded), arms the restart, disables Start and enables Stop. Answers the start request's
  /// result (ERROR_SUCCESS when accepted), or nothing when no start was requested.
  std::optional<DWORD> StartEngine();
  void CmEngineStart();
  void CmEngineStop();
  void CmExit();
  void EvTimer(UINT timerId);
  /// Passes the tray icon record with NIM_ADD or NIM_DELETE to the shell; true when accepted.
  bool NotifyTray(DWORD message);
  /// Removes the tray icon, then adds it again; answers whether the add was accepted.
  bool ReAddTrayIcon();
  /// Shows the window and brings it to the top of the Z order.
  void CmTrayOpen();
  /// The tray icon's callback: a double-click (lParam WM_LBUTTONDBLCLK) opens the window, the
  /// right button's press (WM_RBUTTONDOWN) opens the tray menu; other mouse messages do
  /// nothing. wParam (the icon's id) is not examined. Answers 0.
  LRESULT EvTrayNotify(WPARAM wParam, LPARAM lParam);
  /// Minimise and close (low four bits ignored) hide the window and are consumed; every other
  /// system command goes to default processing.
  void EvSysCommand(UINT command, const POINT& point);
  /// Escape (IDCANCEL), Enter (IDOK) and WM_CLOSE: hides the window to the tray; the monitor
  /// goes on.
  void HideToTray();
  /// Windows asks whether the session may end. At a log-off (ENDSESSION_LOGOFF in lParam) the
  /// service outlives the session: the tray icon is removed and the retry timer set, restart
  /// stays as it is. At shutdown the close query disarms restart. Both answer TRUE.
  LRESULT EvQueryEndSession(WPARAM wParam, LPARAM lParam);
  /// The session ends (wParam TRUE) or not after all (FALSE): then restart is armed or disarmed
  /// again as it was before the query.
  LRESULT EvEndSession(WPARAM wParam, LPARAM lParam);

  static const TResponseTableEntry ResponseEntries[];
  static const TResponseTable Responses;

 private:
  /// Appends a line to the log list, removing the oldest line beyond kLogLineLimit.
  void AppendLog(const char* text);
  /// Loads the tray menu, greys the command that does not apply, opens it at the cursor and
  /// destroys it once it has closed. Does nothing when the menu cannot be loaded.
  void ShowTrayMenu();
  /// Removes the tray icon and sets the tray retry timer, which puts it back.
  void RemoveTrayIconUntilRetry();
  /// Writes the supervision records the journal has made to the Application event log.
  void WriteJournal();

  UINT PollTimer = 0;
  UINT TrayTimer = 0;
  /// True until the window's first poll tick, which hides the window and clears it.
  bool FirstPollTick = true;
  bool AutoRestart = false;
  bool TrayAdded = false;
  std::unique_ptr<TListBox> LogList;
  std::unique_ptr<TButton> StartButton;
  std::unique_ptr<TButton> StopButton;
  HICON WindowIcon = nullptr;
  std::unique_ptr<TIcon> TrayIcon;
  RestartJournal Journal;
  /// AutoRestart as it was when the session's end was queried, until WM_ENDSESSION.
  std::optional<bool> AutoRestartBeforeQuery;
};
