// The notification area as the monitor uses it: its icon added, modified and deleted in the
// record's original form, keyed by window and id.
#include <cstdio>

#include "tests/contract/dialog_helpers.h"

namespace {

/// The record in its original form (up to a 64-byte tooltip), as the monitor passes it.
NOTIFYICONDATAA Record(HWND window, UINT id, HICON icon, const char* tip) {
  NOTIFYICONDATAA record{};
  record.cbSize = NOTIFYICONDATAA_V1_SIZE;
  record.hWnd = window;
  record.uID = id;
  record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  record.uCallbackMessage = WM_USER + 100;
  record.hIcon = icon;
  std::snprintf(record.szTip, 64, "%s", tip);
  return record;
}

TEST(NotificationArea, IconIsAddedOnceModifiedAndDeletedOnce) {
  const contract::OwnedWindow dialog(contract::MakePaneDialog());
  ASSERT_NE(nullptr, dialog.get());
  const HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(contract::kTrayIcon));
  ASSERT_NE(nullptr, icon);
  struct Step {
    const char* name;
    DWORD message;
    UINT id;
    bool accepted;
  };
  const Step steps[] = {
      {"delete before any add", NIM_DELETE, 7, false},
      {"add", NIM_ADD, 7, true},
      {"add the same icon again", NIM_ADD, 7, false},
      {"modify", NIM_MODIFY, 7, true},
      {"modify an icon never added", NIM_MODIFY, 8, false},
      {"add a second icon", NIM_ADD, 8, true},
      {"delete", NIM_DELETE, 7, true},
      {"delete again", NIM_DELETE, 7, false},
      {"delete the second", NIM_DELETE, 8, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    NOTIFYICONDATAA record = Record(dialog.get(), step.id, icon, "Contract - running");
    EXPECT_EQ(step.accepted, Shell_NotifyIconA(step.message, &record) != FALSE);
  }
}

}  // namespace
