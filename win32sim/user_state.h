// Internal state of the simulated window side, shared by its source files: windows, per-thread
// queues, timers, icons, menus and the notification area, all under one lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "win32sim/sim_user.h"
#include "win32sim/win32sim.h"

namespace sim::detail {

inline constexpr char kDialogClass[] = "#32770";

struct Window {
  HWND handle = nullptr;
  std::thread::id thread;  ///< owner thread; none for a window of another program
  bool foreign = false;    ///< belongs to another program: takes no messages
  HWND parent = nullptr;   ///< the dialog of a control
  HWND owner = nullptr;
  int id = 0;
  int templateId = 0;      ///< dialogs: the template they were made from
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
  HWND focus = nullptr;    ///< dialogs: the control with the keyboard focus
  std::vector<HWND> children;
  std::vector<std::string> lines;  ///< list boxes
};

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

struct Icon {
  int resourceId;
  bool shared;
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

struct TrayIcon {
  HWND window;
  UINT id;
  UINT callbackMessage;
  HICON icon;
  std::string tip;
};

struct State {
  std::mutex mu;
  std::condition_variable changed;  ///< notified on every change a waiter may look for

  std::map<std::uintptr_t, Window> windows;
  std::vector<HWND> zOrder;  ///< top-level windows, top first
  std::map<std::thread::id, Queue> queues;
  std::vector<Timer> timers;
  DWORD now = 0;

  std::map<std::uintptr_t, Icon> icons;
  std::map<int, HICON> sharedIcons;  ///< resource id -> the shared icon
  std::map<std::uintptr_t, Menu> menus;
  std::vector<TrayIcon> tray;

  POINT cursor{0, 0};
  std::deque<std::optional<UINT>> menuChoices;

  bool dialogCreationFails = false;
  DWORD dialogCreationError = 0;
  bool timerFails = false;
  bool shellRefusesAdds = false;
  bool menuLoadFails = false;

  std::vector<TrayRequest> trayRequests;
  std::vector<MenuTrack> menuTracks;
  std::vector<DefaultProcessed> defaultProcessed;
  /// (dialog template, list box id) -> the lines the list box held when its dialog went
  std::map<std::pair<int, int>, std::vector<std::string>> finalLines;

  std::uintptr_t nextHandle = 0x10000;  ///< never reset: stale handles never come back
};

/// The one simulated machine's window side (never destroyed, so threads may outlive tests).
State& GetState();

/// A new handle value, distinct from every earlier one of any kind. Call with the lock held.
std::uintptr_t NewHandle(State& state);

/// Copies text into a caller's buffer of `size` characters (buffer not null, size above 0), cut
/// to fit and always terminated. Returns the characters copied, without the terminator.
int CopyTextToBuffer(const std::string& text, LPSTR buffer, int size);

inline std::uintptr_t Key(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

/// The live (not yet destroyed) window, or null. Call with the lock held.
Window* FindWindowLocked(State& state, HWND hwnd);

/// The live window, or null with the last error set to ERROR_INVALID_WINDOW_HANDLE (1400).
/// Call with the lock held.
Window* FindWindowOrFailLocked(State& state, HWND hwnd);

/// The calling thread's queue, created on first use; the queue goes when the thread ends.
/// Call with the lock held.
Queue& OwnQueueLocked(State& state);

/// Queues a posted message for the owner of a live window (or the calling thread for null).
/// Call with the lock held.
bool PostLocked(State& state, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

/// Every queue empty and every thread with a window waiting in GetMessageA. Lock held.
bool IsIdleLocked(State& state);

/// Sends a message to a window of another thread and waits at most `timeout` for the result
/// (no bound when timeout is nothing). Nothing when the window is gone or the wait timed out.
std::optional<LRESULT> SendAcrossThreads(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                         std::optional<std::chrono::milliseconds> timeout);

/// Calls the window procedure of a window's class: dialog manager, button, list box, static.
LRESULT CallWindowProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

/// Whether hInstance names the program's own resources (null counts as the program).
bool IsProgramModule(HINSTANCE instance);

}  // namespace sim::detail
