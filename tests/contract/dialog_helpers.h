// The monitor's dialog for the contract tests: made from the program's own resources (the same
// resource script the monitor is built with), with a dialog procedure that records what it got.
#pragma once

#include <mutex>
#include <vector>

#include "tests/contract/contract.h"
#include "win32/threads.h"

namespace contract {

/// Resource ids of monitor/ui/orvel.rc, written out.
inline constexpr int kPaneDialog = 2100;
inline constexpr int kLogList = 2002;
inline constexpr int kStartButton = 2003;
inline constexpr int kStopButton = 2001;
inline constexpr int kHelpText = 65535;
inline constexpr int kTrayMenu = 300;
inline constexpr int kProgramIcon = 201;
inline constexpr int kTrayIcon = 202;

/// One message a dialog procedure was called with.
struct Seen {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool windowValid;  // IsWindow answered true during the call
};

/// Every message the recording dialog procedure was called with, from any thread.
class SeenMessages {
 public:
  static SeenMessages& Instance() {
    static SeenMessages instance;
    return instance;
  }
  void Add(const Seen& seen) {
    std::lock_guard<platform::Mutex> lock(mutex_);
    seen_.push_back(seen);
  }
  void Clear() {
    std::lock_guard<platform::Mutex> lock(mutex_);
    seen_.clear();
  }
  /// The calls with this message, in order.
  std::vector<Seen> Of(UINT message) {
    std::lock_guard<platform::Mutex> lock(mutex_);
    std::vector<Seen> matching;
    for (const Seen& seen : seen_) {
      if (seen.message == message) matching.push_back(seen);
    }
    return matching;
  }

 private:
  platform::Mutex mutex_;
  std::vector<Seen> seen_;
};

/// A message of the recording procedure that it answers itself: the result is wParam * 2.
inline constexpr UINT kAnswerMessage = WM_USER + 5;

/// Records every call; handles WM_INITDIALOG (focus to the first control) and kAnswerMessage,
/// leaves everything else to default processing as the monitor's framework does.
inline INT_PTR CALLBACK RecordingDialogProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
  SeenMessages::Instance().Add(Seen{window, message, wParam, lParam, IsWindow(window) != FALSE});
  if (message == WM_INITDIALOG) return TRUE;
  if (message == kAnswerMessage) {
    SetWindowLongPtrA(window, DWLP_MSGRESULT, static_cast<LONG_PTR>(wParam * 2));
    return TRUE;
  }
  return FALSE;
}

/// The monitor's dialog, made on the calling thread with the recording procedure, destroyed by
/// the owner.
inline HWND MakePaneDialog(LPARAM initParam = 0) {
  return CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kPaneDialog), nullptr,
                            RecordingDialogProc, initParam);
}

/// Every message waiting for the calling thread, dispatched; ends with the quit message, which
/// it posts itself. Answers the messages in the order they came (the quit message last).
inline std::vector<MSG> DrainQueue() {
  PostQuitMessage(3);
  std::vector<MSG> messages;
  MSG msg{};
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    messages.push_back(msg);
    DispatchMessageA(&msg);
  }
  messages.push_back(msg);
  return messages;
}

}  // namespace contract
