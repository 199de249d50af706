// Dialogs of the monitor's framework: a window made from a dialog resource and run modally by
// a message loop of its own, with the standard OK, Cancel, close and end-of-session handling.
#pragma once

#include <exception>

#include "monitor/ui/window.h"

/// A dialog made from a dialog resource. Execute runs it modally on the calling thread.
/// Kept behaviour: IDOK asks CanClose and ends the run with IDOK only when it answers true;
/// IDCANCEL and WM_CLOSE end it with IDCANCEL without asking; WM_QUERYENDSESSION answers
/// CanClose; everything the response tables do not take goes to default processing.
class TDialog : public TWindow {
 public:
  /// parent: owner window object or null; resourceId: the dialog template; module: whose
  /// resources hold it (null: the program itself).
  TDialog(TWindow* parent, int resourceId, HINSTANCE module = nullptr);
  ~TDialog() override;

  /// Creates the dialog window from its resource (SetupWindow runs inside), shows it (unless
  /// SetShownAtStart(false) was called) and runs
  /// the modal loop until the dialog is ended (CloseWindow, IDOK, IDCANCEL, WM_CLOSE), the
  /// thread's quit message arrives or the window is destroyed. The loop drops WM_TIMER and the
  /// system timer message (0x118) when their lParam is not null: no window of the framework
  /// sets a timer procedure, so only another program can have posted them. Then destroys the
  /// window (CleanupWindow runs while the handle is valid). Answers the code the dialog was
  /// ended with, or the quit message's exit code. Throws TXWindow when the dialog cannot be
  /// created or set up (no window is left behind), or rethrows what a handler threw.
  int Execute();

  /// Ends the modal run with retValue once the current message has been handled.
  void CloseWindow(int retValue);

  const TResponseTable& GetResponseTable() const override;

  /// The module whose resources the dialog comes from.
  HINSTANCE GetModule() const noexcept { return Module; }

 protected:
  /// IDOK: ends the run with IDOK when CanClose answers true.
  void CmOk();
  /// IDCANCEL: ends the run with IDCANCEL.
  void CmCancel();
  /// WM_CLOSE: the same as IDCANCEL.
  void EvClose();

  /// false: Execute leaves the window hidden (a window that starts in the notification area).
  void SetShownAtStart(bool shown) noexcept { ShownAtStart = shown; }

  static const TResponseTableEntry ResponseEntries[];
  static const TResponseTable Responses;

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  INT_PTR HandleDialogMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  int ResourceId;
  HINSTANCE Module;
  TWindow* ParentWindow;  ///< owner of the dialog window, or null
  bool Ended = false;
  bool ShownAtStart = true;
  int Result = 0;
  std::exception_ptr PendingError;  ///< thrown inside the dialog procedure, rethrown by Execute
};
