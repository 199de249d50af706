// The monitor window: runs the supervision of the Castwick engine (supervisor.h: the start
// sequence, the 5-second poll with restart, the Start, Stop and Exit commands) on its timers and
// commands and renders it in the log list and the buttons, owns the notification-area icon with
// its menu, and hides to the tray instead of minimising or closing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "monitor/ui/controls.h"
#include "monitor/ui/dialog.h"
#include "monitor/ui/resources.h"
#include "monitor/service/hub.h"
#include "monitor/service/engine_watch.h"
#include "monitor/protocol/names.h"
#include "monitor/service/restart_journal.h"
#include "monitor/service/supervisor.h"
#include "win32/win32.h"

class CompanionPipe;

/// The monitor window, a dialog made from resource IDD_PANE. The service host constructs it,
/// runs it with Execute on the service thread and destroys it afterwards. Only GetHandle and
/// CompanionHub may be used from another thread (to post CM_EXIT to the window; to serve the
/// companions).
///
/// What to do about the engine is its supervisor's to decide; the window routes its timers,
/// buttons, menu items and companion commands there and shows what it did: the log lines, the
/// buttons' enabled states, the tray menu's greyed item and the tooltip. It publishes its state
/// and every log line to its companion hub and serves the companion pipe from its set-up to its
/// clean-up. Commands from the pipe arrive as WM_COMPANION_COMMAND and run the handler of the
/// button or menu item, only while the supervisor has that control enabled.
///
/// Unlike a plain TDialog, it never ends on Escape (IDCANCEL), Enter (IDOK) or WM_CLOSE: those
/// hide it to the tray, as Close and Minimize do. It ends only by the Exit command (the tray
/// menu, or the service manager's stop through the service host) or with the session.
class PaneWnd : public TDialog, private supervision::Surface {
 public:
  /// Builds the object and its control objects and loads the window icon; no window exists
  /// until Execute.
  explicit PaneWnd(TWindow* parent = nullptr);
  /// Destroys the control objects and the tray icon's image.
  ~PaneWnd() override;

  /// Binds the controls, reports the service running, sets the small icon, creates the tray
  /// icon's image, writes the first log lines, runs the start sequence, sets the poll timer,
  /// with the poll set starts the engine watch, publishes the state and starts the companion pipe.
  void SetupWindow() override;
  const TResponseTable& GetResponseTable() const override;
  /// Disarms the restart, removes the tray icon and sets the tray retry timer; answers true.
  bool CanClose() override;
  /// Ends the companion pipe (BYE to every client) and the engine watch, kills both timers and
  /// removes the tray icon while the window handle is still valid, and records the end of a
  /// restart storm that is still open.
  void CleanupWindow() override;

  /// The hub that mirrors this window to the companion pipe's clients. Thread-safe.
  companion::Hub& CompanionHub() { return Companion; }
  /// The window's companion pipe; null before its set-up.
  CompanionPipe* CompanionPipeServed() { return Pipe.get(); }

  /// The system is shutting down (the service manager's shutdown or pre-shutdown notice): from
  /// now on the window restarts nothing, whatever the engine does, as the system stops it too.
  /// Thread-safe; the service host calls it on the dispatcher's thread before it asks the window
  /// to end.
  void SystemEnding() noexcept { SystemEnds.store(true, std::memory_order_release); }

 protected:
  /// The start sequence (Supervisor::StartSequence): without the run-as-service setting, logs
  /// that and disables both buttons; otherwise starts the engine when it does not run (a refused
  /// start is logged and recorded), arms the restart, disables Start and enables Stop.
  void StartEngine();
  void CmEngineStart();
  void CmEngineStop();
  /// The Start and Stop commands, as the buttons run them (Supervisor::Start and Stop), then the
  /// state published, answering what came of them: nothing when their action was done (Start:
  /// the engine's start was requested, or it runs already; Stop: its stop was requested),
  /// otherwise the refusal a companion's command gets ("no-effect" or "failed", with the reason).
  std::optional<companion::Refused> StartCommand();
  std::optional<companion::Refused> StopCommand();
  /// The Exit command's steps: the close query, an open menu closed, the engine stopped
  /// (Supervisor::Exit: its stop, then the Stop command's steps), the modal run ended. A
  /// companion's Exit (asked in its session) runs them directly.
  void CmExit();
  /// CM_EXIT: the service manager's stop (StopFromServiceManager) runs the Exit command's steps
  /// at once; the tray menu's Exit first asks the Exit question in a box with No as the
  /// default, and No (or a box that could not be shown) changes nothing. While the question is
  /// open a further Exit of the menu is ignored; a stop that ended the monitor meanwhile is not
  /// run again after the answer.
  void CmExitCommand();
  void EvTimer(UINT timerId);
  /// The engine watch saw the engine's process (id in wParam) end: runs the poll's check at once,
  /// unless the last start request was less than a poll period ago (the poll, which restarts
  /// its period at every start request, then checks when that period is over). A message about
  /// any other process is ignored. Answers 0.
  LRESULT EvEngineEnded(WPARAM processId, LPARAM lParam);
  /// Passes the tray icon record with NIM_ADD, NIM_MODIFY or NIM_DELETE to the shell, with the
  /// tooltip of the engine's state now; true when accepted. Keeps ShownTip as the shell has it.
  bool NotifyTray(DWORD message);
  /// The shell started again (its registered message "TaskbarCreated"): the icons of the shell
  /// before it are gone. Once the icon was first added and unless the monitor is ending, adds it
  /// again, with the tooltip of now; a refused add sets the tray retry timer, and an accepted
  /// one ends a retry that was waiting.
  void EvTaskbarCreated();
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

  /// A command a companion sent (wParam and lParam: the two halves of the client's ticket, whose
  /// handed command in the hub is taken). Logs it with its sender in the window and the event
  /// log, then runs the handler of its button or menu item when its sender was identified, that
  /// control is enabled now and the monitor is not ending, and replies through the hub after the
  /// lines and the state change the handler made: ACCEPTED when the action was done, otherwise
  /// the handler's refusal (logged too); otherwise replies with the refusal. Answers 0.
  LRESULT EvCompanionCommand(WPARAM wParam, LPARAM lParam);
  /// The pipe told notices: each one it queued (CompanionPipe::TakeNotices; what the message
  /// carries is not looked at, any program of the desktop may post one) is logged in the window
  /// and the event log; the thread's end only once until the pipe is served again. Answers 0.
  LRESULT EvCompanionPipe(WPARAM wParam, LPARAM lParam);

  static const TResponseTableEntry ResponseEntries[];
  static const TResponseTable Responses;

 private:
  /// Sends the monitor's state as the supervisor has it to the hub (which passes it on only when
  /// it changed), and brings the tray icon's tooltip in step with the engine's state.
  void PublishState();
  /// While the icon is in the shell and its tooltip no longer says the engine's state, changes
  /// it (NIM_MODIFY); a refused change is tried again at the next state published.
  void UpdateTrayTip();
  /// Creates and starts the companion pipe (`afterEnd`: in place of one whose thread ended on an
  /// error). A failure is logged (once until it succeeds) and the monitor goes on; the poll tries
  /// again.
  void StartCompanionPipe();
  /// Appends a line to the log list, removing the oldest line beyond kLogLineLimit.
  void AppendLog(const char* text);
  /// Loads the tray menu, greys the command that does not apply, opens it at the cursor and
  /// destroys it once it has closed. Does nothing when the menu cannot be loaded.
  void ShowTrayMenu();
  /// Removes the tray icon and sets the tray retry timer, which puts it back.
  void RemoveTrayIconUntilRetry();
  /// Writes the supervision records the journal has made to the Application event log.
  void WriteJournal();
  /// The poll's check of the engine (Supervisor::Poll): while restart is armed, an engine that
  /// does not run is logged as restarted and started again; then the journal's records are
  /// written and the state is published to the companions.
  void CheckEngine();
  /// Tells, once, an engine event that the running test found not to be the engine's: in the
  /// log and the event log.
  void TellForeignEngineEvent();
  /// Logs and reports one notice the companion pipe told.
  void TellPipeNotice(WPARAM notice, DWORD error);
  /// Hands the engine's current process, if the service manager names one, to the engine watch.
  void WatchEngine();

  /// The engine's operations (engine.h, engine_watch.h) as supervision asks for them; the
  /// process to wait on is the engine service's process id.
  class ServiceEngine final : public supervision::Engine {
   public:
    bool Running() override;
    bool Configured() override;
    supervision::Started Start() override;
    std::optional<std::uint32_t> Stop() override;
    std::uint64_t Process() override;
    std::string Describe(std::uint32_t error) override;
  };
  /// The platform's tick count.
  class TickClock final : public supervision::Clock {
   public:
    std::uint32_t Now() override;
  };

  // What supervision shows and records: the log list, the buttons, the poll's period, the restart
  // journal and the engine watch.
  void Log(const std::string& line) override;
  void ShowButtons(bool startEnabled, bool stopEnabled) override;
  void StartRequested() override;
  void StartRefused(std::uint32_t error) override;
  void Restarted() override;
  bool CanWatch() override;
  void WatchProcess(std::uint64_t process) override;

  UINT PollTimer = 0;
  UINT TrayTimer = 0;
  /// True until the window's first poll tick, which hides the window and clears it.
  bool FirstPollTick = true;
  bool TrayAdded = false;
  /// The tooltip of the icon as the shell has it; empty while the icon is not in the shell.
  std::optional<std::string> ShownTip;
  std::unique_ptr<TListBox> LogList;
  std::unique_ptr<TButton> StartButton;
  std::unique_ptr<TButton> StopButton;
  HICON WindowIcon = nullptr;
  std::unique_ptr<TIcon> TrayIcon;
  RestartJournal Journal;
  /// The Exit question's box is open.
  bool AskingExit = false;
  /// Set by SystemEnding from another thread: restarts are disarmed for good.
  std::atomic<bool> SystemEnds{false};
  /// Whether this window's station can be seen, and the session of this process: fixed for the
  /// life of the window, read at its set-up.
  bool StationVisible = true;
  DWORD SessionId = 0;
  /// The companion pipe could not be started, and that has been logged.
  bool PipeStartFailed = false;
  /// The pipe's threads ended on an error, and that has been logged: not again until the pipe is
  /// served again.
  bool PipeEndLogged = false;
  companion::Hub Companion{kLogLineLimit};
  std::unique_ptr<CompanionPipe> Pipe;
  /// Waits on the engine's process; without it (it could not start) the poll alone notices.
  std::unique_ptr<EngineWatch> Watch;
  ServiceEngine EngineOperations;
  TickClock Ticks;
  /// Decides what is done about the engine, and holds the restart's arming, the buttons' states
  /// and whether the monitor is ending.
  supervision::Supervisor Supervision{EngineOperations, Ticks, *this};
};
