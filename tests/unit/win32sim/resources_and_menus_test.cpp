// The simulated resources' controls: the program's compiled resources given and taken away, icons
// and menus made from it and tracked, and what a person picks from a pop-up menu.
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "tests/unit/win32sim/fresh_machine.h"

namespace {

using sim_test::Drain;
using sim_test::FreshMachineTest;
using sim_test::kMenu;
using sim_test::kTrayIcon;

HINSTANCE Program() { return GetModuleHandleA(nullptr); }

class ResourcesAndMenusTest : public FreshMachineTest {};

TEST_F(ResourcesAndMenusTest, ProgramHasOnlyTheResourcesItWasGiven) {
  EXPECT_EQ("", sim::ProgramResourcesError());
  EXPECT_EQ((std::vector<int>{201, 202}), sim::IconResourceIds());
  sim::Reset();
  SetLastError(0);
  EXPECT_EQ(nullptr, sim_test::MakeDialog()) << "a fresh machine's program has no resources";
  EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND), GetLastError());
  EXPECT_EQ(nullptr, LoadMenuA(Program(), MAKEINTRESOURCEA(kMenu)));
  EXPECT_FALSE(sim::FindDialogTemplate(sim_test::kDialog).has_value());
  const std::string error = sim::LoadProgramResources("/nonexistent/program.res");
  EXPECT_EQ("cannot read /nonexistent/program.res", error);
  EXPECT_EQ(error, sim::ProgramResourcesError());
}

TEST_F(ResourcesAndMenusTest, IconsAreSharedOrOwnedAndTracked) {
  const HICON shared = LoadIconA(Program(), MAKEINTRESOURCEA(kTrayIcon));
  EXPECT_EQ(kTrayIcon, sim::IconResourceId(shared));
  EXPECT_EQ(shared,
            LoadImageA(Program(), MAKEINTRESOURCEA(kTrayIcon), IMAGE_ICON, 0, 0, LR_SHARED));
  EXPECT_NE(nullptr, LoadIconA(nullptr, IDI_APPLICATION)) << "a system icon";
  EXPECT_EQ(0, sim::LiveIcons()) << "shared icons are not the program's to destroy";

  const HICON owned =
      static_cast<HICON>(LoadImageA(Program(), MAKEINTRESOURCEA(201), IMAGE_ICON, 0, 0, 0));
  EXPECT_EQ(1, sim::LiveIcons());
  EXPECT_EQ(201, sim::IconResourceId(owned));
  EXPECT_TRUE(DestroyIcon(owned));
  EXPECT_EQ(0, sim::LiveIcons());
  EXPECT_EQ(-1, sim::IconResourceId(owned));
  SetLastError(0);
  EXPECT_FALSE(DestroyIcon(owned));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_CURSOR_HANDLE), GetLastError());
  EXPECT_TRUE(DestroyIcon(shared)) << "allowed, and the shared icon stays";
  EXPECT_EQ(kTrayIcon, sim::IconResourceId(shared));
}

TEST_F(ResourcesAndMenusTest, IconIsMadeFromTheImageOfTheSizeAskedForOrTheNearest) {
  // The program's tray icon group holds 16, 20, 24, 32 and 48.
  struct Row {
    int dpi;
    int cx;
    UINT flags;
    int image;
  };
  const Row rows[] = {
      {96, 16, 0, 16},
      {96, 20, 0, 20},
      {96, 24, 0, 24},
      {96, 48, 0, 48},
      {96, 22, 0, 24},  // as near to 20 as to 24: the larger
      {96, 21, 0, 20},
      {96, 64, 0, 48},
      {96, 8, 0, 16},
      {96, 0, 0, 16},               // no size: the group's first image
      {96, 0, LR_DEFAULTSIZE, 32},  // the large icon size of the display
      {144, 0, LR_DEFAULTSIZE, 48},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.dpi) + " DPI, cx " + std::to_string(row.cx));
    sim::SetDisplayDpi(row.dpi);
    const HICON icon = static_cast<HICON>(
        LoadImageA(Program(), MAKEINTRESOURCEA(kTrayIcon), IMAGE_ICON, row.cx, row.cx, row.flags));
    ASSERT_NE(nullptr, icon);
    EXPECT_EQ(std::make_pair(row.image, row.image), sim::IconImageSize(icon));
    EXPECT_TRUE(DestroyIcon(icon));
  }
  EXPECT_EQ(std::make_pair(0, 0), sim::IconImageSize(nullptr));
}

TEST_F(ResourcesAndMenusTest, IconSizesOfTheSystemFollowTheDisplaysScale) {
  struct Row {
    int dpi, small, large;
  };
  const Row rows[] = {{96, 16, 32}, {120, 20, 40}, {144, 24, 48}, {192, 32, 64}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.dpi) + " DPI");
    sim::SetDisplayDpi(row.dpi);
    EXPECT_EQ(row.small, GetSystemMetrics(SM_CXSMICON));
    EXPECT_EQ(row.small, GetSystemMetrics(SM_CYSMICON));
    EXPECT_EQ(row.large, GetSystemMetrics(SM_CXICON));
    EXPECT_EQ(row.large, GetSystemMetrics(SM_CYICON));
  }
  EXPECT_EQ(0, GetSystemMetrics(0));
}

TEST_F(ResourcesAndMenusTest, MenusAreTrackedAndTheirLoadCanFail) {
  const HMENU menu = LoadMenuA(Program(), MAKEINTRESOURCEA(kMenu));
  EXPECT_EQ(2, sim::LiveMenus()) << "the bar and its pop-up";
  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_EQ(0, sim::LiveMenus());
  sim::SetMenuLoadFails(true);
  SetLastError(0);
  EXPECT_EQ(nullptr, LoadMenuA(Program(), MAKEINTRESOURCEA(kMenu)));
  EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND), GetLastError());
}

TEST_F(ResourcesAndMenusTest, MenuTellsWhetherItsOwnerWasInTheForegroundAndLetItGoAfter) {
  const HWND window = sim_test::MakeDialog();
  const HWND other = sim_test::MakeDialog();
  const HMENU menu = LoadMenuA(Program(), MAKEINTRESOURCEA(kMenu));
  const HMENU popup = GetSubMenu(menu, 0);
  struct Row {
    const char* name;
    HWND foreground;  // brought to the foreground before the menu, or null
    HWND postedBefore;
    HWND postedAfter;
    bool ownerForeground;
    bool nullPostedAfter;
  };
  const Row rows[] = {
      {"as the platform asks", window, nullptr, window, true, true},
      {"another window in front", other, nullptr, window, false, true},
      {"WM_NULL before the menu only", window, window, nullptr, true, false},
      {"WM_NULL to another window", window, nullptr, other, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(SetForegroundWindow(row.foreground));
    EXPECT_EQ(row.foreground, GetForegroundWindow());
    if (row.postedBefore != nullptr) PostMessageA(row.postedBefore, WM_NULL, 0, 0);
    EXPECT_TRUE(TrackPopupMenuEx(popup, TPM_RIGHTALIGN, 0, 0, window, nullptr));
    if (row.postedAfter != nullptr) PostMessageA(row.postedAfter, WM_NULL, 0, 0);
    const sim::MenuTrack track = sim::MenuTracks().back();
    EXPECT_EQ(row.ownerForeground, track.ownerForeground);
    EXPECT_EQ(row.nullPostedAfter, track.nullPostedAfter);
    Drain();
  }
  EXPECT_FALSE(SetForegroundWindow(GetDlgItem(window, sim_test::kList))) << "a control";
  DestroyWindow(window);
  EXPECT_EQ(nullptr, GetForegroundWindow()) << "it went with its window";
  EXPECT_TRUE(DestroyMenu(menu));
  DestroyWindow(other);
}

TEST_F(ResourcesAndMenusTest, PersonPicksAnAvailableItemOrNone) {
  const HWND window = sim_test::MakeDialog();
  const HMENU menu = LoadMenuA(Program(), MAKEINTRESOURCEA(kMenu));
  const HMENU popup = GetSubMenu(menu, 0);
  EnableMenuItem(popup, 2003, MF_BYCOMMAND | MF_GRAYED);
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
    EXPECT_TRUE(TrackPopupMenuEx(popup, TPM_RIGHTALIGN, 300, 200, window, nullptr));
    const sim::MenuTrack track = sim::MenuTracks().back();
    EXPECT_EQ(row.delivered, track.chosen);
    EXPECT_EQ(300, track.x);
    EXPECT_EQ(window, track.owner);
    EXPECT_EQ(static_cast<UINT>(TPM_RIGHTALIGN), track.flags);
    ASSERT_EQ(6u, track.items.size());
    EXPECT_TRUE(track.items[1].separator);
    EXPECT_TRUE(track.items[2].grayed);
    EXPECT_EQ("&Start Castwick", track.items[2].text);
    std::vector<WPARAM> commands;
    for (const MSG& msg : Drain()) {
      if (msg.message == WM_COMMAND) commands.push_back(msg.wParam);
    }
    EXPECT_EQ(row.delivered ? std::vector<WPARAM>{*row.delivered} : std::vector<WPARAM>{},
              commands);
  }
  sim::ScriptMenuChoice(3001u);
  EXPECT_EQ(3001, TrackPopupMenuEx(popup, TPM_RETURNCMD, 0, 0, window, nullptr));
  EXPECT_EQ(0, TrackPopupMenuEx(popup, TPM_RETURNCMD, 0, 0, window, nullptr))
      << "none queued: dismissed";
  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_FALSE(TrackPopupMenuEx(popup, 0, 0, 0, window, nullptr)) << "the menu is gone";
  DestroyWindow(window);
}

}  // namespace
