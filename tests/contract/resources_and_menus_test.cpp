// Resources as the monitor loads them: the shared window icon, the tray icon it owns and
// destroys, and the tray menu with its pop-up and the item it greys.
#include <atomic>

#include "tests/contract/dialog_helpers.h"
#include "win32/threads.h"

namespace {

// Loads icons and menus by number from the running program's own module, whose handle this
// function supplies to each test. The icon tests tell a shared handle from one the caller must
// destroy. The menu tests work on the pop-up inside the loaded menu, which belongs to that menu
// and goes with it, so only the outer handle is destroyed. The last test shows the pop-up for real
// and needs a second thread to close it.
HINSTANCE Program() { return GetModuleHandleA(nullptr); }

TEST(ResourcesAndMenus, SharedIconIsTheSameEveryTime) {
  const HICON icon = LoadIconA(Program(), MAKEINTRESOURCEA(contract::kTrayIcon));
  ASSERT_NE(nullptr, icon) << GetLastError();
  // LoadIconA hands out a shared icon, so this test destroys none of its handles.
  EXPECT_EQ(icon, LoadIconA(Program(), MAKEINTRESOURCEA(contract::kTrayIcon)));
  EXPECT_NE(nullptr, LoadIconA(Program(), MAKEINTRESOURCEA(contract::kProgramIcon)));
  EXPECT_EQ(nullptr, LoadIconA(Program(), MAKEINTRESOURCEA(203))) << "no such icon";
}

TEST(ResourcesAndMenus, LoadedImageIsTheCallersOwnToDestroyOnce) {
  // LR_SHARED is not given, so each call makes a new icon. Sizes of 0 without LR_DEFAULTSIZE take
  // the resource's own size.
  const HICON first = static_cast<HICON>(LoadImageA(
      Program(), MAKEINTRESOURCEA(contract::kTrayIcon), IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR));
  const HICON second = static_cast<HICON>(LoadImageA(
      Program(), MAKEINTRESOURCEA(contract::kTrayIcon), IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR));
  ASSERT_NE(nullptr, first) << GetLastError();
  ASSERT_NE(nullptr, second);
  EXPECT_NE(first, second) << "each load makes an icon of its own";
  EXPECT_TRUE(DestroyIcon(first));
  EXPECT_TRUE(DestroyIcon(second));
  EXPECT_EQ(nullptr,
            LoadImageA(Program(), MAKEINTRESOURCEA(203), IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR))
      << "no such icon";
}

TEST(ResourcesAndMenus, TrayMenuHasItsPopUpWithTheCommands) {
  const HMENU menu = LoadMenuA(Program(), MAKEINTRESOURCEA(contract::kTrayMenu));
  ASSERT_NE(nullptr, menu) << GetLastError();
  const HMENU popup = GetSubMenu(menu, 0);
  ASSERT_NE(nullptr, popup);
  EXPECT_EQ(nullptr, GetSubMenu(menu, 1));
  EXPECT_EQ(nullptr, GetSubMenu(popup, 0)) << "a command item has no pop-up";
  const UINT expected[] = {3001, 0, 2003, 2001, 0, 3004};  // 0: separators
  // Must stop the test on a mismatch, because the loop runs to the menu's count and indexes
  // expected with it.
  ASSERT_EQ(static_cast<int>(std::size(expected)), GetMenuItemCount(popup));
  for (int i = 0; i < GetMenuItemCount(popup); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i], GetMenuItemID(popup, i));
  }
  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_FALSE(DestroyMenu(menu)) << "destroyed already";
}

TEST(ResourcesAndMenus, GreyingAnItemAnswersItsPreviousState) {
  const HMENU menu = LoadMenuA(Program(), MAKEINTRESOURCEA(contract::kTrayMenu));
  ASSERT_NE(nullptr, menu);
  const HMENU popup = GetSubMenu(menu, 0);
  // The answer is the item's earlier state, not success: MF_ENABLED is 0, so a first greying
  // returns 0, a repeated one MF_GRAYED, and a missing item -1.
  EXPECT_EQ(static_cast<BOOL>(MF_ENABLED), EnableMenuItem(popup, 2003, MF_BYCOMMAND | MF_GRAYED));
  EXPECT_NE(0u, GetMenuState(popup, 2003, MF_BYCOMMAND) & MF_GRAYED);
  EXPECT_EQ(0u, GetMenuState(popup, 2001, MF_BYCOMMAND) & MF_GRAYED);
  EXPECT_EQ(static_cast<BOOL>(MF_GRAYED), EnableMenuItem(popup, 2003, MF_BYCOMMAND | MF_GRAYED));
  EXPECT_EQ(-1, EnableMenuItem(popup, 4242, MF_BYCOMMAND | MF_GRAYED)) << "no such item";
  // By command the search also looks into the menu's pop-ups.
  EXPECT_EQ(static_cast<BOOL>(MF_ENABLED), EnableMenuItem(menu, 2001, MF_BYCOMMAND | MF_GRAYED));
  EXPECT_NE(0u, GetMenuState(popup, 2001, MF_BYCOMMAND) & MF_GRAYED);
  EXPECT_TRUE(DestroyMenu(menu));
}

// The monitor opens the tray menu and takes the chosen item as a command afterwards; a menu
// closed without a choice returns and leaves no command.
TEST(ResourcesAndMenus, PopUpMenuClosedWithoutAChoiceLeavesNoCommand) {
  const contract::OwnedWindow dialog(contract::MakePaneDialog());
  ASSERT_NE(nullptr, dialog.get());
  ShowWindow(dialog.get(), SW_SHOW);
  const HMENU menu = LoadMenuA(Program(), MAKEINTRESOURCEA(contract::kTrayMenu));
  ASSERT_NE(nullptr, menu);
  std::atomic<bool> tracking{true};
  // A person who closes any pop-up menu that shows with Escape.
  platform::Thread person([&] {
    contract::PollUntil([&] {
      if (const HWND shown = FindWindowA("#32768", nullptr))
        PostMessageA(shown, WM_KEYDOWN, VK_ESCAPE, 0);
      return !tracking;
    });
  });
  const BOOL chosen = TrackPopupMenuEx(GetSubMenu(menu, 0), TPM_RIGHTALIGN | TPM_RETURNCMD, 100,
                                       100, dialog.get(), nullptr);
  tracking = false;
  person.join();
  EXPECT_EQ(0, chosen) << "no item was chosen";
  contract::SeenMessages::Instance().Clear();
  contract::DrainQueue();
  for (const contract::Seen& command : contract::SeenMessages::Instance().Of(WM_COMMAND)) {
    EXPECT_GT(HIWORD(command.wParam), 1) << "a command arrived: " << LOWORD(command.wParam);
  }
  EXPECT_TRUE(DestroyMenu(menu));
}

}  // namespace
