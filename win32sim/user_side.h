// The user side of the simulated machine (internal to win32sim): user32's and shell32's areas,
// each with its state struct, under one lock (see machine.h for the shape both sides share).
// The simulated calls of an area live in the area's own file, its test controls in
// control/<area>.cpp.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "win32sim/machine.h"
#include "win32sim/resource_file.h"
#include "win32sim/sim.h"

namespace sim::detail {

// ---- Windows and dialogs ------------------------------------------------------------------------

/// Class names as the platform registers them.
inline constexpr char kDialogClass[] = "#32770";
inline constexpr char kButtonClass[] = "Button";
inline constexpr char kListBoxClass[] = "ListBox";
inline constexpr char kStaticClass[] = "Static";

struct Window {
  HWND handle = nullptr;
  std::thread::id thread;  ///< owner thread; none for a window of another program
  bool foreign = false;    ///< belongs to another program: takes no messages
  HWND parent = nullptr;   ///< the dialog of a control
  HWND owner = nullptr;
  int id = 0;
  int templateId = 0;  ///< dialogs: the template they were made from (0: a message box)
  std::string className;
  std::string text;
  DWORD style = 0;
  DWORD exStyle = 0;
  bool enabled = true;
  bool visible = false;
  bool minimized = false;
  bool destroying = false;
  DLGPROC dialogProc = nullptr;
  LONG_PTR msgResult = 0;
  LONG_PTR user = 0;
  LONG_PTR userData = 0;
  HICON smallIcon = nullptr;
  HICON bigIcon = nullptr;
  HWND focus = nullptr;  ///< dialogs: the control with the keyboard focus
  std::vector<HWND> children;
  std::vector<std::string> lines;  ///< list boxes
};

struct WindowsState {
  std::map<std::uintptr_t, Window> windows;
  std::vector<HWND> zOrder;  ///< top-level windows, top first
  std::vector<sim::DefaultProcessed> defaultProcessed;
  /// (dialog template, list box id) -> the lines the list box held when its dialog went
  std::map<std::pair<int, int>, std::vector<std::string>> finalLines;
  std::vector<sim::MessageBoxRecord> messageBoxes;
  std::optional<int> messageBoxAnswer;  ///< set: boxes are answered with it at once
  bool dialogCreationFails = false;
  DWORD dialogCreationError = 0;
  bool stationVisible = true;  ///< the process's window station can be seen (WSF_VISIBLE)
  HWND foreground = nullptr;   ///< the foreground window (SetForegroundWindow)
  int displayDpi = 96;         ///< the display's scale, in dots per inch (sim::SetDisplayDpi)
};

// ---- Messages -----------------------------------------------------------------------------------

/// A message sent from another thread, waiting to be handled by the owner thread.
struct SentMessage {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
};

struct Queue {
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quitCode = 0;
  bool waiting = false;  ///< blocked in GetMessageA with nothing to do
};

struct Timer {
  HWND window;
  UINT_PTR id;
  UINT period;
  DWORD due;
};

struct MessagesState {
  std::map<std::thread::id, Queue> queues;
  std::vector<Timer> timers;
  DWORD now = 0;
  POINT cursor{0, 0};
  bool timerFails = false;
};

// ---- Resources and menus ------------------------------------------------------------------------

struct Icon {
  int resourceId;
  bool shared;
  int width = 0;  ///< of the group's image it was made from
  int height = 0;
};

struct MenuItem {
  UINT id = 0;
  std::string text;
  bool separator = false;
  UINT state = 0;  ///< MF_GRAYED, MF_DISABLED bits
  HMENU popup = nullptr;
};

struct Menu {
  std::vector<MenuItem> items;
};

struct ResourcesState {
  std::shared_ptr<const ProgramResources> program;  ///< the program's resources; null: none
  std::string programError;
  std::map<std::uintptr_t, Icon> icons;
  std::map<int, HICON> sharedIcons;  ///< resource id -> the shared icon
  std::map<std::uintptr_t, Menu> menus;
  std::deque<std::optional<UINT>> menuChoices;
  std::vector<sim::MenuTrack> menuTracks;
  bool menuLoadFails = false;
};

// ---- Notification area --------------------------------------------------------------------------

struct TrayIcon {
  HWND window;
  UINT id;
  UINT callbackMessage;
  HICON icon;
  std::string tip;
};

struct NotificationAreaState {
  std::vector<TrayIcon> icons;
  std::vector<sim::TrayRequest> requests;
  bool refusesAdds = false;
  /// shell32's other part: programs run by a verb, and the error that refuses them.
  std::vector<sim::ShellRun> runs;
  DWORD runError = 0;
};

// ---- The side -----------------------------------------------------------------------------------

struct UserSide {
  std::mutex mutex;
  std::condition_variable changed;  ///< notified on every change a waiter may look for

  MessagesState messages;
  WindowsState windows;
  ResourcesState resources;
  NotificationAreaState notificationArea;
};

/// The user side with its lock held.
Locked<UserSide> LockUser();

/// Each area back to a freshly booted machine; called by sim::Reset with the side locked.
void ResetMessages(UserSide& user);
void ResetWindows(UserSide& user);
void ResetResources(UserSide& user);
void ResetNotificationArea(UserSide& user);

// ---- Between the areas (side locked unless said otherwise) -----------------------------------

inline std::uintptr_t Key(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

/// The live (not yet destroyed) window, or null.
Window* FindWindowLocked(UserSide& user, HWND hwnd);
/// The live window, or null with the last error set to ERROR_INVALID_WINDOW_HANDLE.
Window* FindWindowOrFailLocked(UserSide& user, HWND hwnd);
/// The live window if it is a shown, not minimised top-level window of this program that a
/// person can type into or click on; otherwise null.
const Window* ReachableDialogLocked(UserSide& user, HWND dialog);
/// The control with this id of a dialog, or null.
Window* DialogControlLocked(UserSide& user, HWND dialog, int controlId);

/// The calling thread's queue, created on first use; the queue goes when the thread ends.
Queue& OwnQueueLocked(UserSide& user);
/// Queues a posted message for the owner of a live window (or the calling thread for null).
bool PostLocked(UserSide& user, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
/// Every queue empty and every thread with a window waiting in GetMessageA; the queue and the
/// windows of `except` (a thread that asks, and so cannot wait for itself) aside.
bool IsIdleLocked(UserSide& user, std::thread::id except = {});
/// What keeps the machine from being idle (IsIdleLocked, with the same `except`), for the message
/// of a wait that ran out: each thing followed by "; ", or "" when it is idle.
std::string WhatIsNotIdleLocked(const UserSide& user, std::thread::id except = {});
/// Drops a window's timers and queued messages and releases senders waiting for it.
void ForgetWindowsLocked(UserSide& user, const std::vector<HWND>& gone);

/// Sends a message to a window of another thread and waits at most `timeout` for the result
/// (no bound when timeout is nothing). Nothing when the window is gone or the wait timed out.
/// Takes the lock itself.
std::optional<LRESULT> SendAcrossThreads(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                         std::optional<std::chrono::milliseconds> timeout);

/// Calls the window procedure of a window's class: dialog manager, button, list box, static.
/// Takes the lock itself as needed; call it without the lock.
LRESULT CallWindowProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

/// Whether hInstance names the program's own resources (null counts as the program).
bool IsProgramModule(HINSTANCE instance);

}  // namespace sim::detail
