// Resources as the monitor loads them: the shared window icon, the tray icon it owns and
// destroys, and the tray menu with its pop-up and the item it greys.
#include "tests/contract/dialog_helpers.h"

namespace {

HINSTANCE Program() { return GetModuleHandleA(nullptr); }

TEST(ResourcesAndMenus, SharedIconIsTheSameEveryTime) {
  const HICON icon = LoadIconA(Program(), MAKEINTRESOURCEA(contract::kTrayIcon));
  ASSERT_NE(nullptr, icon) << GetLastError();
  EXPECT_EQ(icon, LoadIconA(Program(), MAKEINTRESOURCEA(contract::kTrayIcon)));
  EXPECT_NE(nullptr, LoadIconA(Program(), MAKEINTRESOURCEA(contract::kProgramIcon)));
  EXPECT_EQ(nullptr, LoadIconA(Program(), MAKEINTRESOURCEA(203))) << "no such icon";
}

TEST(ResourcesAndMenus, LoadedImageIsTheCallersOwnToDestroyOnce) {
  const HICON first = static_cast<HICON>(
      LoadImageA(Program(), MAKEINTRESOURCEA(contract::kTrayIcon), IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR));
  const HICON second = static_cast<HICON>(
      LoadImageA(Program(), MAKEINTRESOURCEA(contract::kTrayIcon), IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR));
  ASSERT_NE(nullptr, first) << GetLastError();
  ASSERT_NE(nullptr, second);
  EXPECT_NE(first, second) << "each load makes an icon of its own";
  EXPECT_TRUE(DestroyIcon(first));
  EXPECT_TRUE(DestroyIcon(second));
  EXPECT_EQ(nullptr, LoadImageA(Program(), MAKEINTRESOURCEA(203), IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR))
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

}  // namespace
