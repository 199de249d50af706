// Test control of the simulated window side: reset, knobs, the virtual clock, bounded waits,
// observation of what a person sees, and a person's input.
#include "win32sim/sim_user.h"

#include <algorithm>

#include "win32sim/resource_script.h"
#include "win32sim/user_state.h"

namespace sim {

using namespace detail;

namespace {

// Finds a control by id among the direct children of the dialog; the first match wins, and a child
// handle without a live window is skipped. The caller must hold state.mu, and the pointer leads
// into the shared state, so it must not be used after the lock is released.
const Window* ControlLocked(State& state, HWND dialog, int controlId) {
  const Window* parent = FindWindowLocked(state, dialog);
  if (parent == nullptr) return nullptr;
  for (HWND child : parent->children) {
    const Window* control = FindWindowLocked(state, child);
    if (control != nullptr && control->id == controlId) return control;
  }
  return nullptr;
}

/// A shown, not minimised top-level window that a person can type into or click on.
const Window* ReachableDialogLocked(State& state, HWND dialog) {
  const Window* window = FindWindowLocked(state, dialog);
  // Foreign windows are refused because they take no messages. A minimised window keeps its own
  // visible flag, so both flags have to be tested.
  if (window == nullptr || window->foreign || !window->visible || window->minimized) return nullptr;
  return window;
}

}  // namespace

void ResetUser() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  state.windows.clear();
  state.zOrder.clear();
  for (auto& [thread, queue] : state.queues) {
    // Pending sent messages are marked done before the queues are cleared, because afterwards they
    // can no longer be reached from here. The notify at the end then wakes the waiting senders,
    // which would otherwise sit out their waits.
    for (const auto& sent : queue.sent) sent->done = true;
  }
  state.queues.clear();
  state.timers.clear();
  // Setting the clock back is consistent only because the timers are cleared as well: their due
  // times are absolute, so a timer left at 5000 would stay silent for the first five virtual
  // seconds.
  state.now = 0;
  state.icons.clear();
  state.sharedIcons.clear();
  state.menus.clear();
  state.tray.clear();
  state.cursor = POINT{0, 0};
  state.menuChoices.clear();
  state.dialogCreationFails = false;
  state.dialogCreationError = 0;
  state.timerFails = false;
  state.shellRefusesAdds = false;
  state.menuLoadFails = false;
  state.trayRequests.clear();
  state.menuTracks.clear();
  state.defaultProcessed.clear();
  state.finalLines.clear();
  state.changed.notify_all();
}

// ---- The resource script ----------------------------------------------------------------------

std::string ResourceScriptError() { return ProgramResourceError(); }

// Answers a copy, so the caller may change it without touching the parsed resources.
std::optional<DialogTemplate> FindDialogTemplate(int id) {
  for (const DialogTemplate& dialog : ProgramResources().dialogs) {
    if (dialog.id == id) return dialog;
  }
  return std::nullopt;
}

std::optional<std::vector<MenuItemTemplate>> FindMenuTemplate(int id) {
  const auto& menus = ProgramResources().menus;
  const auto it = menus.find(id);
  if (it == menus.end()) return std::nullopt;
  return it->second;
}

std::vector<int> IconResourceIds() {
  std::vector<int> ids;
  for (const auto& [id, file] : ProgramResources().icons) ids.push_back(id);
  return ids;
}

std::optional<std::string> ResourceString(UINT id) {
  const auto& strings = ProgramResources().strings;
  const auto it = strings.find(id);
  if (it == strings.end()) return std::nullopt;
  return it->second;
}

// ---- Knobs ------------------------------------------------------------------------------------

void SetDialogCreationFails(bool fails, DWORD error) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  state.dialogCreationFails = fails;
  state.dialogCreationError = error;
}

void SetTimerFails(bool fails) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  state.timerFails = fails;
}

void SetShellRefusesAdds(bool refuses) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  state.shellRefusesAdds = refuses;
}

void SetMenuLoadFails(bool fails) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  state.menuLoadFails = fails;
}

void SetCursorPosition(LONG x, LONG y) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  state.cursor = POINT{x, y};
}

void ScriptMenuChoice(std::optional<UINT> itemId) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  // An empty choice takes a place in the queue like any other: queuing nothing and then 5
  // dismisses the first menu and picks item 5 in the second.
  state.menuChoices.push_back(itemId);
}

// ---- The virtual clock --------------------------------------------------------------------------

DWORD Now() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  return state.now;
}

// Steps from one due instant to the next instead of jumping to the end, so that handlers run at
// the virtual time they expect. With the clock at 0 and one timer of period 1000 due at 1000,
// advancing by 2500 stops at 1000 and 2000, then ends at 2500 with the timer due at 3000.
bool AdvanceTime(DWORD ms, std::chrono::milliseconds settle) {
  State& state = GetState();
  std::unique_lock<std::mutex> lock(state.mu);
  const DWORD target = state.now + ms;
  for (;;) {
    DWORD next = target;
    bool any = false;
    // The earliest due time is searched afresh in each round, because the wait below releases the
    // lock and a handler may set or kill timers meanwhile.
    for (const Timer& timer : state.timers) {
      // The flag is needed because next starts out equal to target: a timer due exactly at target
      // would fail the less-than test alone and never fire.
      if (timer.due <= target && (!any || timer.due < next)) {
        next = timer.due;
        any = true;
      }
    }
    if (!any) break;
    // The clock moves before anything is posted, so the message time and whatever a handler reads
    // from the clock both show this instant.
    state.now = next;
    for (Timer& timer : state.timers) {
      if (timer.due != next) continue;
      // The due time advances before the window is looked up. If a timer whose window is gone were
      // skipped first, it would stay due at this instant and the outer loop would keep finding it.
      timer.due += timer.period;
      const Window* window = FindWindowLocked(state, timer.window);
      if (window == nullptr) continue;
      // The platform keeps at most one WM_TIMER of a timer waiting.
      Queue& queue = state.queues[window->thread];
      // Window and id are both compared, since one thread's queue can hold ticks of several
      // windows and timers. A tick dropped here is not made up later, because the due time has
      // already moved on.
      const bool pending = std::any_of(queue.posted.begin(), queue.posted.end(), [&](const MSG& m) {
        return m.message == WM_TIMER && m.hwnd == timer.window && m.wParam == timer.id;
      });
      if (!pending) {
        queue.posted.push_back(MSG{timer.window, WM_TIMER, timer.id, 0, state.now, state.cursor});
      }
    }
    state.changed.notify_all();
    // The wait releases the lock, which lets the GUI threads fetch the new messages. The bound
    // applies to each instant, not to the whole call: three due instants with a settle of 10
    // seconds may take up to 30 seconds.
    if (!state.changed.wait_for(lock, settle, [&] { return IsIdleLocked(state); })) {
      return false;  // the clock stays at the instant where the GUI did not settle
    }
  }
  // Covers the rest of the interval after the last due instant. When no timer falls due at all,
  // the clock comes straight here without waiting for the GUI.
  state.now = target;
  return true;
}

bool WaitUntilIdle(std::chrono::milliseconds timeout) {
  State& state = GetState();
  std::unique_lock<std::mutex> lock(state.mu);
  // The condition is tested before any waiting, so an already idle GUI answers at once, and once
  // more at the timeout.
  return state.changed.wait_for(lock, timeout, [&] { return IsIdleLocked(state); });
}

HWND WaitForDialog(int templateId, std::chrono::milliseconds timeout) {
  State& state = GetState();
  std::unique_lock<std::mutex> lock(state.mu);
  HWND found = nullptr;
  state.changed.wait_for(lock, timeout, [&] {
    // Cleared on every check, because a dialog seen at an earlier wake-up may have been destroyed
    // since.
    found = nullptr;
    for (const auto& [key, window] : state.windows) {
      if (window.className == kDialogClass && window.templateId == templateId) found = window.handle;
    }
    return found != nullptr && IsIdleLocked(state);
  });
  // On timeout the dialog may exist while its thread is still busy, so both conditions are tested
  // again. The lock is held here, so the handle and the idle state belong to the same moment.
  return found != nullptr && IsIdleLocked(state) ? found : nullptr;
}

// ---- What a person sees ------------------------------------------------------------------------

HWND FindDialog(int templateId) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  for (const auto& [key, window] : state.windows) {
    if (window.className == kDialogClass && window.templateId == templateId) return window.handle;
  }
  return nullptr;
}

std::vector<std::string> ListBoxLines(HWND dialog, int controlId) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  const Window* control = ControlLocked(state, dialog, controlId);
  // The lines are copied under the lock. A missing dialog or control gives the same empty result
  // as an empty list box.
  return control != nullptr ? control->lines : std::vector<std::string>{};
}

std::vector<std::string> ListBoxLinesAtDestruction(int templateId, int controlId) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  // The key is the template id and control id rather than a handle, since the window no longer
  // exists when these lines are read.
  const auto it = state.finalLines.find({templateId, controlId});
  return it != state.finalLines.end() ? it->second : std::vector<std::string>{};
}

bool ControlEnabled(HWND dialog, int controlId) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  const Window* control = ControlLocked(state, dialog, controlId);
  // A missing control also answers false, so false alone does not prove that the control exists
  // and is disabled.
  return control != nullptr && control->enabled;
}

bool WindowShown(HWND window) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  const Window* found = FindWindowLocked(state, window);
  return found != nullptr && found->visible;
}

bool WindowMinimized(HWND window) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  const Window* found = FindWindowLocked(state, window);
  return found != nullptr && found->minimized;
}

HWND TopWindow() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  // The front of the list is the top of the Z order; OpenOtherProgramWindow inserts at the front
  // for the same reason.
  return state.zOrder.empty() ? nullptr : state.zOrder.front();
}

HWND OpenOtherProgramWindow() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  Window window;
  // This mark makes ReachableDialogLocked refuse the window, so clicks and key presses aimed at it
  // answer false.
  window.foreign = true;
  window.visible = true;
  window.className = "OtherProgram";
  window.handle = reinterpret_cast<HWND>(NewHandle(state));
  // Copied out first, because the handle is still needed as the map key, for the Z order and as
  // the result once the window has been moved into the map.
  const HWND handle = window.handle;
  state.windows.emplace(Key(handle), std::move(window));
  state.zOrder.insert(state.zOrder.begin(), handle);
  state.changed.notify_all();
  return handle;
}

HICON SmallIcon(HWND window) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  const Window* found = FindWindowLocked(state, window);
  return found != nullptr ? found->smallIcon : nullptr;
}

int IconResourceId(HICON icon) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  const auto it = state.icons.find(Key(icon));
  return it != state.icons.end() ? it->second.resourceId : -1;
}

int LiveIcons() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  // Shared icons are left out because callers must not destroy them; counting them would look like
  // a leak.
  return static_cast<int>(std::count_if(state.icons.begin(), state.icons.end(),
                                        [](const auto& entry) { return !entry.second.shared; }));
}

int LiveMenus() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  return static_cast<int>(state.menus.size());
}

std::vector<TimerRecord> Timers() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  // Builds a snapshot, so the caller can inspect it while the GUI threads go on changing the
  // timers.
  std::vector<TimerRecord> timers;
  for (const Timer& timer : state.timers) {
    timers.push_back(TimerRecord{timer.window, timer.id, timer.period, timer.due});
  }
  return timers;
}

std::vector<TrayIconRecord> TrayIcons() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  std::vector<TrayIconRecord> icons;
  for (const TrayIcon& icon : state.tray) {
    icons.push_back(TrayIconRecord{icon.window, icon.id, icon.callbackMessage, icon.icon, icon.tip});
  }
  return icons;
}

std::vector<TrayRequest> TrayRequests() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  return state.trayRequests;
}

std::vector<MenuTrack> MenuTracks() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  return state.menuTracks;
}

std::vector<DefaultProcessed> DefaultProcessing() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  return state.defaultProcessed;
}

// ---- What a person does ------------------------------------------------------------------------

bool ClickButton(HWND dialog, int controlId) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  if (ReachableDialogLocked(state, dialog) == nullptr) return false;
  const Window* button = ControlLocked(state, dialog, controlId);
  // The button's own state is tested besides the dialog's, as a shown dialog can hold hidden or
  // disabled buttons. Class names are compared in upper case, the form the templates use.
  if (button == nullptr || button->className != "BUTTON" || !button->enabled || !button->visible) {
    return false;
  }
  // The click goes to the button itself, not as a command to the dialog, and is handled only when
  // the owning thread fetches it; use WaitUntilIdle before checking its effect.
  return PostLocked(state, button->handle, BM_CLICK, 0, 0);
}

bool PressKey(HWND dialog, int virtualKey) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  const Window* window = ReachableDialogLocked(state, dialog);
  if (window == nullptr) return false;
  // Without a focused control the key goes to the dialog itself. It is posted rather than sent, so
  // it passes through the message loop, where IsDialogMessageA can turn Escape or Enter into a
  // command.
  const HWND target = window->focus != nullptr ? window->focus : dialog;
  return PostLocked(state, target, WM_KEYDOWN, static_cast<WPARAM>(virtualKey), 1);
}

bool PressAltF4(HWND dialog) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  const Window* window = ReachableDialogLocked(state, dialog);
  if (window == nullptr) return false;
  const HWND target = window->focus != nullptr ? window->focus : dialog;
  // Key repeat count 1 and the context bit (29): Alt is held down.
  return PostLocked(state, target, WM_SYSKEYDOWN, VK_F4, static_cast<LPARAM>(1 | (1u << 29)));
}

bool FocusControl(HWND dialog, int controlId) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  Window* window = FindWindowLocked(state, dialog);
  const Window* control = ControlLocked(state, dialog, controlId);
  if (window == nullptr || control == nullptr || !control->enabled || !control->visible) return false;
  // Focus is written directly, with no message queued, so a PressKey that follows at once already
  // goes to this control.
  window->focus = control->handle;
  return true;
}

bool SendSystemCommand(HWND window, WPARAM command) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  // There is no reachability test, unlike ClickButton, so that a hidden or minimised window can
  // still be given SC_RESTORE.
  return PostLocked(state, window, WM_SYSCOMMAND, command, 0);
}

bool PostTrayCallback(HWND window, UINT iconId, UINT mouseMessage) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mu);
  const auto it = std::find_if(state.tray.begin(), state.tray.end(), [&](const TrayIcon& icon) {
    // Both parts are compared because icon ids are chosen per window, and two windows may use the
    // same one.
    return icon.window == window && icon.id == iconId;
  });
  // A callback message of 0 means that the icon has none to deliver, so nothing is posted.
  if (it == state.tray.end() || it->callbackMessage == 0) return false;
  // For icon 1 and a right button release, wParam is 1 and lParam is WM_RBUTTONUP, 0x0205.
  return PostLocked(state, window, it->callbackMessage, iconId, static_cast<LPARAM>(mouseMessage));
}

std::optional<LRESULT> SendAndWait(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                   std::chrono::milliseconds timeout) {
  // The state lock is not taken here: holding it while waiting would keep the window's thread from
  // its queue, and it could never answer.
  return SendAcrossThreads(window, message, wParam, lParam, timeout);
}

std::optional<LRESULT> QueryEndSession(HWND window, std::chrono::milliseconds timeout) {
  // An lParam of 0 lacks ENDSESSION_LOGOFF, so the window is asked about a shutdown, not a
  // log-off. An answer of 0 is a refusal and differs from an empty result, which means no answer
  // came.
  return SendAcrossThreads(window, WM_QUERYENDSESSION, 0, 0, timeout);
}

}  // namespace sim
