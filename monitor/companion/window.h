// The companion's window (Orvel -tray): the monitor window's own dialog resource, tray icon and
// menu, showing what the companion's model holds: the mirrored log, the buttons as the monitor's
// are, the state in the tooltip. It exists only while the companion shows the monitor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "monitor/companion/link.h"
#include "monitor/companion/model.h"
#include "monitor/ui/controls.h"
#include "monitor/ui/dialog.h"
#include "monitor/ui/resources.h"
#include "win32/win32.h"

namespace companion {

/// How a run of the companion's window ended.
enum CompanionWindowEnd : int {
  kWindowHidden =
      100,  ///< the model no longer shows the monitor: the window goes, the companion waits
  kCompanionEnds = 101,  ///< the companion ends (its Exit, the service removed, replaced)
};

/// The companion's window, a dialog made from IDD_PANE. It starts hidden in the tray; Open and
/// a double-click show it; Escape, Enter, close and minimise hide it again. Run on the window
/// thread by RunCompanionWindows; feeds the model with what the link reports and asks the link
/// for the commands the operator gives.
class CompanionWnd : public TDialog {
 public:
  CompanionWnd(CompanionModel& model, CompanionLink& link);
  ~CompanionWnd() override;

  void SetupWindow() override;
  void CleanupWindow() override;
  const TResponseTable& GetResponseTable() const override;

 protected:
  /// WM_COMPANION_NEWS: takes the link's news into the model and shows the result.
  LRESULT EvNews(WPARAM, LPARAM);
  /// The 5-second timer: asks for a look while not connected; puts back a refused tray icon.
  void EvTimer(UINT timerId);
  void CmEngineStart();
  void CmEngineStop();
  /// Open (menu) and double-click: shows the window on top.
  void CmTrayOpen();
  /// Exit: ends the companion only; nothing is sent to the monitor.
  void CmCompanionExit();
  /// Stops the monitor and the engine (EXIT) after the operator confirms it.
  void CmMonitorExit();
  /// Starts the stopped monitor service.
  void CmServiceStart();
  /// Starts the companion again as administrator (the system's elevation prompt).
  void CmElevate();
  LRESULT EvTrayNotify(WPARAM wParam, LPARAM lParam);
  /// The shell started again ("TaskbarCreated"): the icon is gone with the shell before it, and
  /// is added again with the tooltip of now (a refused add is tried again at the timer).
  void EvTaskbarCreated();
  void EvSysCommand(UINT command, const POINT& point);
  void HideToTray();

  static const TResponseTableEntry ResponseEntries[];
  static const TResponseTable Responses;

 private:
  /// Takes waiting news into the model; then ends the run when the model no longer shows the
  /// monitor, or brings the window up to date.
  void Update();
  /// The log list, buttons and tooltip as the model's view has them.
  void Render();
  void RenderLog();
  void ShowTrayMenu();
  void Ask(Request request, Command command);

  CompanionModel& Model;
  CompanionLink& Link;
  std::unique_ptr<TListBox> LogList;
  std::unique_ptr<TButton> StartButton;
  std::unique_ptr<TButton> StopButton;
  HICON WindowIcon = nullptr;
  std::unique_ptr<TIcon> TrayIcon;
  UINT Timer = 0;
  /// Timer ticks since the last look was asked for while not connected.
  int TicksSinceLook = 0;
  bool TrayAdded = false;
  std::string ShownTip;
  /// How much of the model's log the list shows: its generation and the count appended then.
  std::uint32_t ShownGeneration = 0;
  std::uint64_t ShownAppended = 0;
};

/// The companion's window thread: shows the monitor through a CompanionWnd while the model says
/// so, and otherwise waits, without any window, for the link's news; returns once the model has
/// ended. Throws TXWindow when the window cannot be made.
void RunCompanionWindows(CompanionModel& model, CompanionLink& link);

}  // namespace companion
