// Test controls of the simulated windows and dialogs: what a person sees on the screen (windows,
// their controls, message boxes), what a person does with the mouse, and what reached default
// processing. Every function here is thread-safe; none blocks without a bound.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "win32sim/win32sim.h"

namespace sim {

// ---- What a person sees ----------------------------------------------------------------------

/// Bounded wait until a dialog made from template id exists and its thread waits in
/// GetMessageA with nothing queued; answers the dialog, or null when the program took no step
/// for `timeout` (a ProgressBound).
HWND WaitForDialog(int templateId, std::chrono::milliseconds timeout = std::chrono::seconds(10));
/// The live dialog made from template id, or null.
HWND FindDialog(int templateId);
std::vector<std::string> ListBoxLines(HWND dialog, int controlId);
/// The lines a list box held when the last dialog made from templateId was destroyed.
std::vector<std::string> ListBoxLinesAtDestruction(int templateId, int controlId);
bool ControlEnabled(HWND dialog, int controlId);
bool WindowShown(HWND window);
bool WindowMinimized(HWND window);
/// The top-level window on top of the Z order, or null.
HWND TopWindow();
/// Opens a window of another program on top of the Z order (it takes no messages); for
/// checking that a window is brought to the top.
HWND OpenOtherProgramWindow();
/// The icon the window was given with WM_SETICON ICON_SMALL, or null.
HICON SmallIcon(HWND window);

struct MessageBoxRecord {
  HWND owner;
  std::string text;
  std::string caption;
  UINT style;
  WORD language;
};
/// Every MessageBoxExA shown since the reset, in order.
std::vector<MessageBoxRecord> MessageBoxes();
/// An answer: every message box from now on is answered with it at once (no window shows), as
/// by a person who clicks at once. Nothing: each box waits for a click (the default).
void AnswerMessageBoxesAtOnce(std::optional<int> answer);

struct DefaultProcessed {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
/// The messages that the dialog procedure left to the dialog manager's default processing, in
/// order (what the platform did with them, seen from outside).
std::vector<DefaultProcessed> DefaultProcessedMessages();

/// Whether the process's window station can be seen (WSF_VISIBLE, the default): false plays a
/// process whose windows nobody sees, such as a service that is not interactive.
void SetWindowStationVisible(bool visible);
/// The display's scale in dots per inch (96 at a fresh boot: 100 %; 120: 125 %; 144: 150 %),
/// as the system metrics of icon sizes tell it (GetSystemMetrics).
void SetDisplayDpi(int dpi);

/// true: CreateDialogParamA fails (null, the given last error), as when the dialog cannot be made.
void SetDialogCreationFails(bool fails, DWORD error = ERROR_RESOURCE_NAME_NOT_FOUND);

// ---- What a person does with the mouse ------------------------------------------------------
// Each input is queued for the GUI thread and the call returns at once; false when a person
// could not do it (no such window or control, hidden, minimised or disabled).

/// Clicks a push button of a shown dialog; refused when the button is disabled.
bool ClickButton(HWND dialog, int controlId);
/// Moves the keyboard focus to a control (as a click or Tab would).
bool FocusControl(HWND dialog, int controlId);

}  // namespace sim
