// Test controls of the simulated windows and dialogs: what a person sees and does with the mouse,
// message boxes, default processing; and the windows at a fresh boot.
#include "win32sim/user_side.h"

namespace sim::detail {

void ResetWindows(UserSide& user) { user.windows = WindowsState{}; }

const Window* ReachableDialogLocked(UserSide& user, HWND dialog) {
  const Window* window = FindWindowLocked(user, dialog);
  if (window == nullptr || window->foreign || !window->visible || window->minimized) return nullptr;
  return window;
}

}  // namespace sim::detail

namespace sim {

using namespace detail;

namespace {

HWND FindDialogLocked(UserSide& user, int templateId) {
  for (const auto& [key, window] : user.windows.windows) {
    if (window.className == kDialogClass && window.templateId == templateId) return window.handle;
  }
  return nullptr;
}

}  // namespace

// ---- What a person sees ----------------------------------------------------------------------

HWND WaitForDialog(int templateId, std::chrono::milliseconds timeout) {
  Locked<UserSide> user = LockUser();
  const auto ready = [&] {
    return FindDialogLocked(*user, templateId) != nullptr && IsIdleLocked(*user);
  };
  ProgressBound bound(timeout);
  return user.WaitWhileProgressing(bound, ready) ? FindDialogLocked(*user, templateId) : nullptr;
}

HWND FindDialog(int templateId) {
  Locked<UserSide> user = LockUser();
  return FindDialogLocked(*user, templateId);
}

std::vector<std::string> ListBoxLines(HWND dialog, int controlId) {
  Locked<UserSide> user = LockUser();
  const Window* control = DialogControlLocked(*user, dialog, controlId);
  return control != nullptr ? control->lines : std::vector<std::string>{};
}

std::vector<std::string> ListBoxLinesAtDestruction(int templateId, int controlId) {
  const Locked<UserSide> user = LockUser();
  const auto it = user->windows.finalLines.find({templateId, controlId});
  return it != user->windows.finalLines.end() ? it->second : std::vector<std::string>{};
}

bool ControlEnabled(HWND dialog, int controlId) {
  Locked<UserSide> user = LockUser();
  const Window* control = DialogControlLocked(*user, dialog, controlId);
  return control != nullptr && control->enabled;
}

bool WindowShown(HWND window) {
  Locked<UserSide> user = LockUser();
  const Window* found = FindWindowLocked(*user, window);
  return found != nullptr && found->visible;
}

bool WindowMinimized(HWND window) {
  Locked<UserSide> user = LockUser();
  const Window* found = FindWindowLocked(*user, window);
  return found != nullptr && found->minimized;
}

HWND TopWindow() {
  const Locked<UserSide> user = LockUser();
  return user->windows.zOrder.empty() ? nullptr : user->windows.zOrder.front();
}

HWND OpenOtherProgramWindow() {
  Locked<UserSide> user = LockUser();
  Window window;
  window.foreign = true;
  window.visible = true;
  window.className = "OtherProgram";
  window.handle = reinterpret_cast<HWND>(NewHandleValue());
  const HWND handle = window.handle;
  user->windows.windows.emplace(Key(handle), std::move(window));
  user->windows.zOrder.insert(user->windows.zOrder.begin(), handle);
  user.Changed();
  return handle;
}

HICON SmallIcon(HWND window) {
  Locked<UserSide> user = LockUser();
  const Window* found = FindWindowLocked(*user, window);
  return found != nullptr ? found->smallIcon : nullptr;
}

std::vector<MessageBoxRecord> MessageBoxes() { return LockUser()->windows.messageBoxes; }

void AnswerMessageBoxesAtOnce(std::optional<int> answer) {
  LockUser()->windows.messageBoxAnswer = answer;
}

void SetWindowStationVisible(bool visible) { LockUser()->windows.stationVisible = visible; }

void SetDisplayDpi(int dpi) { LockUser()->windows.displayDpi = dpi; }

std::vector<DefaultProcessed> DefaultProcessedMessages() {
  return LockUser()->windows.defaultProcessed;
}

void SetDialogCreationFails(bool fails, DWORD error) {
  Locked<UserSide> user = LockUser();
  user->windows.dialogCreationFails = fails;
  user->windows.dialogCreationError = error;
}

// ---- What a person does with the mouse ------------------------------------------------------

bool ClickButton(HWND dialog, int controlId) {
  Locked<UserSide> user = LockUser();
  if (ReachableDialogLocked(*user, dialog) == nullptr) return false;
  const Window* button = DialogControlLocked(*user, dialog, controlId);
  if (button == nullptr || button->className != kButtonClass || !button->enabled ||
      !button->visible) {
    return false;
  }
  return PostLocked(*user, button->handle, BM_CLICK, 0, 0);
}

bool FocusControl(HWND dialog, int controlId) {
  Locked<UserSide> user = LockUser();
  Window* window = FindWindowLocked(*user, dialog);
  const Window* control = DialogControlLocked(*user, dialog, controlId);
  if (window == nullptr || control == nullptr || !control->enabled || !control->visible)
    return false;
  window->focus = control->handle;
  return true;
}

}  // namespace sim
