// The simulated window side's resources and shell: icons, strings, menus and pop-up tracking,
// the cursor and the notification area.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "win32sim/sim.h"
#include "win32sim/win32sim.h"

namespace {

// Exercises the tray, icon, string and menu calls against the program's own resources and compares
// the results with the records the simulation keeps. A null module name yields the handle of the
// running program, and this function supplies it to the resource calls. SetUp resets the
// simulation and creates a dialog whose window owns the tray icons and pop-up menus; Record fills
// in tray requests for it. Messages posted to that window are read back with GetMessageA after
// PostQuitMessage, so reading stops once the queue is empty.
HINSTANCE Program() { return GetModuleHandleA(nullptr); }

// TRUE for WM_INITDIALOG lets the dialog set its default focus; FALSE leaves other messages to the
// default handling.
INT_PTR CALLBACK QuietProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG ? TRUE : FALSE; }

class UserShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    window = CreateDialogParamA(Program(), MAKEINTRESOURCEA(2100), nullptr, QuietProc, 0);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override { sim::ResetUser(); }

  // Builds a complete request for the fixture's window. The default size ends after 64 bytes of
  // tip, the shorter form of the structure; callers pass another size to try other forms.
  NOTIFYICONDATAA Record(UINT id, const char* tip, DWORD cbSize = offsetof(NOTIFYICONDATAA, szTip) + 64) {
    NOTIFYICONDATAA record{};
    record.cbSize = cbSize;
    record.hWnd = window;
    record.uID = id;
    record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    record.uCallbackMessage = WM_USER + 100;
    record.hIcon = LoadIconA(Program(), MAKEINTRESOURCEA(202));
    // Copies the terminator only if it fits. A tip of 150 characters fills the whole array and
    // leaves no terminator, so the reader has to stop at the limit by itself.
    std::memcpy(record.szTip, tip, std::min(std::strlen(tip) + 1, sizeof record.szTip));
    return record;
  }

  HWND window = nullptr;
};

TEST_F(UserShellTest, NotificationAreaAddsModifiesAndDeletesByWindowAndId) {
  struct Step {
    const char* name;
    DWORD message;
    UINT id;
    const char* tip;
    bool accepted;
    std::vector<std::string> tipsAfter;
  };
  // The steps build on one another: each starts from the icons its predecessor left, so their
  // order matters.
  const Step steps[] = {
      {"delete before any add", NIM_DELETE, 1, "a", false, {}},
      {"add", NIM_ADD, 1, "one", true, {"one"}},
      {"second add of the same icon", NIM_ADD, 1, "again", false, {"one"}},
      {"add of another id", NIM_ADD, 2, "two", true, {"one", "two"}},
      {"modify", NIM_MODIFY, 1, "uno", true, {"uno", "two"}},
      {"modify of a missing icon", NIM_MODIFY, 3, "x", false, {"uno", "two"}},
      {"delete", NIM_DELETE, 1, "", true, {"two"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    NOTIFYICONDATAA record = Record(step.id, step.tip);
    EXPECT_EQ(Shell_NotifyIconA(step.message, &record) != FALSE, step.accepted);
    std::vector<std::string> tips;
    for (const sim::TrayIconRecord& icon : sim::TrayIcons()) tips.push_back(icon.tip);
    EXPECT_EQ(tips, step.tipsAfter);
  }
  // Refused requests are logged too: all seven steps count, although three of them were not
  // accepted.
  EXPECT_EQ(sim::TrayRequests().size(), std::size(steps));
  EXPECT_EQ(Shell_NotifyIconA(NIM_ADD, nullptr), FALSE);
}

TEST_F(UserShellTest, TooltipIsReadWithinTheRecordsFormAndRefusalsAreKnobs) {
  const std::string longTip(150, 't');
  struct Row {
    const char* name;
    DWORD cbSize;
    bool accepted;
    std::size_t tipLength;
  };
  const Row rows[] = {
      {"original form", offsetof(NOTIFYICONDATAA, szTip) + 64, true, 63},
      {"long-tip form", offsetof(NOTIFYICONDATAA, szTip) + 128, true, 127},
      {"too small", offsetof(NOTIFYICONDATAA, szTip) + 63, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NOTIFYICONDATAA record = Record(7, longTip.c_str(), row.cbSize);
    EXPECT_EQ(Shell_NotifyIconA(NIM_ADD, &record) != FALSE, row.accepted);
    EXPECT_EQ(sim::TrayRequests().back().tip.size(), row.tipLength);
    // Removes the icon so that the next row can add the same id again and the final check finds no
    // icons.
    Shell_NotifyIconA(NIM_DELETE, &record);
  }
  sim::SetShellRefusesAdds(true);
  NOTIFYICONDATAA record = Record(8, "refused");
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &record));
  EXPECT_TRUE(sim::TrayIcons().empty());
}

TEST_F(UserShellTest, TrayCallbackReachesTheIconsWindow) {
  EXPECT_FALSE(sim::PostTrayCallback(window, 9, WM_LBUTTONDBLCLK));  // no icon yet
  NOTIFYICONDATAA record = Record(9, "tip");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &record));
  ASSERT_TRUE(sim::PostTrayCallback(window, 9, WM_RBUTTONDOWN));
  // The quit message is delivered only after posted messages, so the callback comes out first and
  // the second GetMessageA returns FALSE instead of waiting.
  PostQuitMessage(0);
  MSG msg{};
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.hwnd, window);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 100));
  // The callback carries the icon's id here and the mouse message in lParam, under the message
  // number set in Record.
  EXPECT_EQ(msg.wParam, 9u);
  EXPECT_EQ(msg.lParam, WM_RBUTTONDOWN);
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), FALSE);
}

TEST_F(UserShellTest, IconsAreSharedOrOwnedAndTracked) {
  const HICON shared = LoadIconA(Program(), MAKEINTRESOURCEA(202));
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(LoadIconA(Program(), MAKEINTRESOURCEA(202)), shared);
  EXPECT_EQ(LoadImageA(Program(), MAKEINTRESOURCEA(202), IMAGE_ICON, 0, 0, LR_SHARED), shared);
  EXPECT_EQ(sim::IconResourceId(shared), 202);
  EXPECT_NE(LoadIconA(nullptr, IDI_APPLICATION), nullptr);

  // Without LR_SHARED each load makes a new icon that the caller must destroy. Only these are
  // counted by LiveIcons, so it reads 2 although shared icons are loaded as well.
  const HICON owned = static_cast<HICON>(LoadImageA(Program(), MAKEINTRESOURCEA(201), IMAGE_ICON, 0, 0, 0));
  const HICON second = static_cast<HICON>(LoadImageA(Program(), MAKEINTRESOURCEA(201), IMAGE_ICON, 0, 0, 0));
  ASSERT_NE(owned, nullptr);
  EXPECT_NE(owned, second);
  EXPECT_EQ(sim::LiveIcons(), 2);
  EXPECT_TRUE(DestroyIcon(owned));
  EXPECT_EQ(sim::LiveIcons(), 1);
  // A destroyed icon no longer maps to a resource, which the lookup shows as -1.
  EXPECT_EQ(sim::IconResourceId(owned), -1);
  EXPECT_FALSE(DestroyIcon(owned));
  EXPECT_TRUE(DestroyIcon(second));
  EXPECT_TRUE(DestroyIcon(shared));  // allowed, and the shared icon stays
  EXPECT_EQ(sim::IconResourceId(shared), 202);

  struct Row {
    const char* name;
    HINSTANCE module;
    int id;
    DWORD error;
  };
  const Row failures[] = {
      {"missing icon", Program(), 203, 1814},
      {"another module", reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x5550000)), 202, 1813},
  };
  for (const Row& row : failures) {
    SCOPED_TRACE(row.name);
    SetLastError(0);
    EXPECT_EQ(LoadIconA(row.module, MAKEINTRESOURCEA(row.id)), nullptr);
    EXPECT_EQ(GetLastError(), row.error);
    EXPECT_EQ(LoadImageA(row.module, MAKEINTRESOURCEA(row.id), IMAGE_ICON, 0, 0, 0), nullptr);
  }
  EXPECT_EQ(sim::LiveIcons(), 0);
}

TEST_F(UserShellTest, StringsAreCopiedWithinTheBuffer) {
  char buffer[64];
  EXPECT_EQ(LoadStringA(Program(), SC_CLOSE, buffer, sizeof buffer), 17);
  EXPECT_STREQ(buffer, "Closes the window");
  // The size includes the terminator: 7 bytes hold six characters of the text and the closing
  // zero, and the result counts the six.
  EXPECT_EQ(LoadStringA(Program(), SC_CLOSE, buffer, 7), 6);
  EXPECT_STREQ(buffer, "Closes");
  EXPECT_EQ(LoadStringA(Program(), 12345, buffer, sizeof buffer), 0);
}

TEST_F(UserShellTest, MenusLoadGreyTrackAndGo) {
  const HMENU menu = LoadMenuA(Program(), MAKEINTRESOURCEA(300));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(sim::LiveMenus(), 2);  // the bar and its pop-up
  const HMENU popup = GetSubMenu(menu, 0);
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(GetSubMenu(menu, 1), nullptr);
  EXPECT_EQ(GetSubMenu(popup, 0), nullptr);

  // Returns the state before the change: enabled here, greyed when repeated on the next line, and
  // -1 for an id that is not in the menu. The item stays greyed for the tracking below.
  EXPECT_EQ(EnableMenuItem(menu, 2003, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);  // found in the pop-up
  EXPECT_EQ(EnableMenuItem(popup, 2003, MF_BYCOMMAND | MF_GRAYED), MF_GRAYED);
  EXPECT_EQ(EnableMenuItem(popup, 4242, MF_BYCOMMAND | MF_GRAYED), -1);

  sim::SetCursorPosition(300, 200);
  POINT cursor{};
  ASSERT_TRUE(GetCursorPos(&cursor));
  EXPECT_EQ(cursor.x, 300);

  struct Row {
    const char* name;
    std::optional<UINT> choice;
    std::optional<UINT> delivered;
  };
  const Row rows[] = {
      {"an available item", 3004u, 3004u},
      {"a greyed item", 2003u, std::nullopt},
      {"a separator's id", 0u, std::nullopt},
      {"dismissed", std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::ScriptMenuChoice(row.choice);
    // Succeeds in all rows, even when nothing is chosen; whether a command was sent shows only in
    // the track record and the message queue.
    EXPECT_TRUE(TrackPopupMenuEx(popup, TPM_RIGHTALIGN, cursor.x, cursor.y, window, nullptr));
    const sim::MenuTrack track = sim::MenuTracks().back();
    EXPECT_EQ(track.chosen, row.delivered);
    EXPECT_EQ(track.x, 300);
    EXPECT_EQ(track.owner, window);
    ASSERT_EQ(track.items.size(), 6u);
    EXPECT_TRUE(track.items[2].grayed);
    EXPECT_TRUE(track.items[1].separator);
    std::vector<WPARAM> commands;
    // Ends the loop below once posted messages are used up, so a row without a command finishes
    // too.
    PostQuitMessage(0);
    MSG msg{};
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_COMMAND) commands.push_back(msg.wParam);
    }
    EXPECT_EQ(commands, row.delivered ? std::vector<WPARAM>{*row.delivered} : std::vector<WPARAM>{});
  }
  sim::ScriptMenuChoice(3001u);
  // With TPM_RETURNCMD the result is the chosen id itself and not a success flag.
  EXPECT_EQ(TrackPopupMenuEx(popup, TPM_RETURNCMD, 0, 0, window, nullptr), 3001);

  // Destroying the bar takes its pop-up along, so both counted menus go and the pop-up's handle
  // can no longer be tracked.
  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_EQ(sim::LiveMenus(), 0);
  EXPECT_FALSE(DestroyMenu(menu));
  EXPECT_FALSE(TrackPopupMenuEx(popup, 0, 0, 0, window, nullptr));

  sim::SetMenuLoadFails(true);
  EXPECT_EQ(LoadMenuA(Program(), MAKEINTRESOURCEA(300)), nullptr);
  // Switched off again so that the last load fails for its unknown id and not because of the
  // forced failure.
  sim::SetMenuLoadFails(false);
  EXPECT_EQ(LoadMenuA(Program(), MAKEINTRESOURCEA(301)), nullptr);
}

}  // namespace
