// Test control of the simulated machine's window side: what a person at the screen sees and
// does (windows, buttons, keys, the notification area, the tray menu, the cursor), the
// virtual clock that drives window timers, and waits for the GUI thread to settle.
// Every function here is thread-safe; none blocks without a bound.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "win32sim/types.h"
#include "win32sim/user.h"

namespace sim {

/// Puts the window side back to a freshly booted machine: no windows, timers, icons or menus,
/// virtual time 0, cursor at (0, 0), an empty notification area that accepts icons, no
/// scripted menu choices, every knob off, every queue dropped (senders still waiting are
/// released). Call it only while no simulated GUI thread runs.
void ResetUser();

// ---- The resource script ----------------------------------------------------------------------

/// One control of a dialog template.
struct ControlTemplate {
  int id;
  std::string className;  // upper case: "LISTBOX", "BUTTON", "STATIC"
  std::string text;
  DWORD style;
  DWORD exStyle;
  int x, y, cx, cy;
};
struct DialogTemplate {
  int id;
  DWORD style;
  DWORD exStyle;
  int x, y, cx, cy;
  std::string caption;
  int fontSize;
  std::string fontName;
  std::vector<ControlTemplate> controls;
};
struct MenuItemTemplate {
  bool separator;
  UINT id;
  std::string text;
  std::vector<MenuItemTemplate> popup;  // the items of a pop-up ("POPUP")
  bool isPopup;
};
/// Parse error of the program's resource script, empty when it was read without fault.
std::string ResourceScriptError();
std::optional<DialogTemplate> FindDialogTemplate(int id);
/// The top-level items of menu resource id.
std::optional<std::vector<MenuItemTemplate>> FindMenuTemplate(int id);
std::vector<int> IconResourceIds();
std::optional<std::string> ResourceString(UINT id);

// ---- Knobs ------------------------------------------------------------------------------------

/// true: CreateDialogParamA fails (null, the given last error), as when the dialog cannot be made.
void SetDialogCreationFails(bool fails, DWORD error = 1814 /* ERROR_RESOURCE_NAME_NOT_FOUND */);
/// true: SetTimer answers 0.
void SetTimerFails(bool fails);
/// true: the shell refuses NIM_ADD (no notification area yet, or after log-off).
void SetShellRefusesAdds(bool refuses);
/// true: LoadMenuA fails with ERROR_RESOURCE_NAME_NOT_FOUND.
void SetMenuLoadFails(bool fails);
void SetCursorPosition(LONG x, LONG y);
/// What the person picks from the next pop-up menu opened with TrackPopupMenuEx: an item id,
/// or nothing (the menu is dismissed). Choices queue up, one per menu; with none queued the
/// menu is dismissed. A greyed or disabled item cannot be picked: the menu closes without one.
void ScriptMenuChoice(std::optional<UINT> itemId);

// ---- The virtual clock --------------------------------------------------------------------------

/// Virtual milliseconds since the reset.
DWORD Now();
/// Moves the virtual clock forward. At each instant when timers fall due, WM_TIMER is posted
/// for each of them (at most one waiting per timer, as the platform coalesces them) and the
/// GUI threads are given time to handle them (WaitUntilIdle) before the clock moves on.
/// false when the GUI did not become idle within `settle` at some instant; the clock then
/// stays at that instant.
bool AdvanceTime(DWORD ms, std::chrono::milliseconds settle = std::chrono::seconds(10));
/// Bounded wait until no message is waiting in any queue and every thread that owns a
/// window waits in GetMessageA. false on timeout.
bool WaitUntilIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10));
/// Bounded wait until a dialog made from template id exists and its thread waits in
/// GetMessageA with nothing queued; answers the dialog, or null on timeout.
HWND WaitForDialog(int templateId, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// ---- What a person sees ------------------------------------------------------------------------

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
/// The resource id an icon was loaded from, or -1 for an unknown or destroyed icon.
int IconResourceId(HICON icon);
/// Icons made by LoadImageA without LR_SHARED that have not been destroyed.
int LiveIcons();
/// Menus made by LoadMenuA that have not been destroyed.
int LiveMenus();

struct TimerRecord {
  HWND window;
  UINT_PTR id;
  UINT period;
  DWORD due;  // virtual time of the next WM_TIMER
};
std::vector<TimerRecord> Timers();

struct TrayIconRecord {
  HWND window;
  UINT id;
  UINT callbackMessage;
  HICON icon;
  std::string tip;
};
/// Icons in the notification area now.
std::vector<TrayIconRecord> TrayIcons();
struct TrayRequest {
  DWORD message;  // NIM_ADD, NIM_MODIFY, NIM_DELETE
  DWORD cbSize;
  HWND window;
  UINT id;
  UINT flags;
  UINT callbackMessage;
  HICON icon;
  std::string tip;  // as the shell read it (bounded by cbSize's form)
  bool accepted;
  DWORD time;  // virtual time of the request
};
/// Every Shell_NotifyIconA call since the reset, in order.
std::vector<TrayRequest> TrayRequests();

struct MenuItemState {
  UINT id;
  std::string text;
  bool separator;
  bool grayed;
  bool disabled;
};
struct MenuTrack {
  std::vector<MenuItemState> items;  // as they were when the menu opened
  UINT flags;
  int x, y;
  HWND owner;
  std::optional<UINT> chosen;  // what reached the owner, if anything
};
/// Every TrackPopupMenuEx call since the reset, in order.
std::vector<MenuTrack> MenuTracks();

struct DefaultProcessed {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
/// Messages that reached default processing (the dialog procedure left them), in order.
std::vector<DefaultProcessed> DefaultProcessing();

// ---- What a person does ------------------------------------------------------------------------
// Each input is queued for the GUI thread as the platform would deliver it and the call
// returns at once; false when a person could not do it (no such window, hidden, disabled).

/// Clicks a push button of a shown dialog; refused when the button is disabled.
bool ClickButton(HWND dialog, int controlId);
/// A key press (VK_ESCAPE, VK_RETURN) to the focused control of a shown dialog.
bool PressKey(HWND dialog, int virtualKey);
/// Alt+F4 on a shown dialog.
bool PressAltF4(HWND dialog);
/// Moves the keyboard focus to a control (as a click or Tab would).
bool FocusControl(HWND dialog, int controlId);
/// A system command (title-bar buttons, system menu) to a window, shown or not.
bool SendSystemCommand(HWND window, WPARAM command);
/// Mouse activity over the tray icon (hWnd, uID): its callback message with the icon id and
/// the mouse message. false when no such icon is in the notification area.
bool PostTrayCallback(HWND window, UINT iconId, UINT mouseMessage);
/// Sends a message to a window from the calling (test) thread and waits, within the bound, for
/// the window's thread to answer it; nothing when it did not.
std::optional<LRESULT> SendAndWait(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
/// Windows asks whether the session may end (WM_QUERYENDSESSION, sent): the window's answer,
/// or nothing when the window did not answer within the timeout.
std::optional<LRESULT> QueryEndSession(HWND window, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace sim
