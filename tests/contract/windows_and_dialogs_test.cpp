// Windows and dialogs as the monitor's framework uses them: the dialog made from the monitor's
// resource script (styles, control ids and classes), the dialog result and user value, enabling,
// showing and destroying windows, the log list box, a message box's text and caption, and the
// flags of the process's window station, by which the program tells whether anyone sees it.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "tests/contract/dialog_helpers.h"
#include "tests/contract/known_wine_differences.h"
#include "win32/threads.h"

namespace {

using contract::ClassOf;
using contract::MakePaneDialog;
using contract::OwnedWindow;
using contract::SeenMessages;
using contract::StyleOf;
using contract::TextOf;

class WindowsAndDialogs : public ::testing::Test {
 protected:
  void SetUp() override { SeenMessages::Instance().Clear(); }
};

TEST_F(WindowsAndDialogs, MonitorDialogIsMadeFromItsTemplateHidden) {
  const OwnedWindow dialog(MakePaneDialog(1234));
  ASSERT_NE(nullptr, dialog.get()) << GetLastError();
  EXPECT_EQ("#32770", ClassOf(dialog.get()));
  EXPECT_EQ("Castwick Launcher and Service Monitor", TextOf(dialog.get()));
  // WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_CENTER | DS_SETFONT | DS_3DLOOK from
  // the template, and WS_CLIPSIBLINGS, which every top-level window has.
  EXPECT_EQ(0x84CA0844u, StyleOf(dialog.get()));
  EXPECT_FALSE(IsWindowVisible(dialog.get())) << "the template has no WS_VISIBLE";

  const std::vector<contract::Seen> init = SeenMessages::Instance().Of(WM_INITDIALOG);
  ASSERT_EQ(1u, init.size());
  EXPECT_EQ(1234, init[0].lParam);
  EXPECT_EQ(reinterpret_cast<HWND>(init[0].wParam), GetDlgItem(dialog.get(), contract::kLogList))
      << "the control to get the focus: the first tab stop";
}

TEST_F(WindowsAndDialogs, MonitorDialogHasItsControlsWithTheirIdsClassesAndStyles) {
  const OwnedWindow dialog(MakePaneDialog());
  ASSERT_NE(nullptr, dialog.get()) << GetLastError();
  struct Row {
    const char* name;
    int id;
    const char* className;
    DWORD style;
    const char* text;
  };
  const Row rows[] = {
      // WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | LBS_NOTIFY (and WS_BORDER,
      // see below)
      {"log list", contract::kLogList, "ListBox", 0x50310001, ""},
      // WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER
      {"Start button", contract::kStartButton, "Button", 0x50010300, "Start Castwick Engine"},
      {"Stop button", contract::kStopButton, "Button", 0x50010300, "Stop Castwick Engine"},
      // WS_CHILD | WS_VISIBLE | SS_LEFT; -1 in the script is 65535
      {"help text", contract::kHelpText, "Static", 0x50000000,
       "Use the \"Services\" applet via the Control Panel to stop and start this program.\r\n\r\n"
       "From a DOS window enter \"ORVEL -u\" to remove this launcher and service monitor from the "
       "Service Control Manager."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const HWND control = GetDlgItem(dialog.get(), row.id);
    ASSERT_NE(nullptr, control);
    EXPECT_EQ(row.id, static_cast<int>(GetWindowLongPtrA(control, GWLP_ID)));
    EXPECT_EQ(row.className, ClassOf(control));
    // The template's bits, but for three that change on their own: the dialog manager may draw
    // WS_BORDER as a three-dimensional edge instead, and a list box sets WS_VSCROLL and WS_HSCROLL
    // only while it shows a scroll bar.
    const DWORD changing = WS_BORDER | WS_VSCROLL | WS_HSCROLL;
    EXPECT_EQ(row.style & ~changing, StyleOf(control) & ~changing);
    EXPECT_EQ(row.text, TextOf(control));
    EXPECT_TRUE(IsWindowEnabled(control));
  }
}

// The framework's set-up reports a missing control with the error code GetDlgItem leaves.
TEST_F(WindowsAndDialogs, MissingControlIsNotFoundWithAnError) {
  const OwnedWindow dialog(MakePaneDialog());
  ASSERT_NE(nullptr, dialog.get());
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_EQ(nullptr, GetDlgItem(dialog.get(), 4242));
  const DWORD error = GetLastError();
  KNOWN_WINE_DIFFERENCE(MissingControlSetsNoError,
                        EXPECT_EQ(static_cast<DWORD>(ERROR_CONTROL_ID_NOT_FOUND), error));
}

TEST_F(WindowsAndDialogs, MissingTemplateMakesNoDialog) {
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_EQ(nullptr, CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(2101), nullptr,
                                        contract::RecordingDialogProc, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND), GetLastError());
  EXPECT_TRUE(SeenMessages::Instance().Of(WM_INITDIALOG).empty());
}

TEST_F(WindowsAndDialogs, DialogKeepsTheUserValueAndAnswersWithItsResult) {
  const OwnedWindow dialog(MakePaneDialog());
  ASSERT_NE(nullptr, dialog.get());
  EXPECT_EQ(0, GetWindowLongPtrA(dialog.get(), DWLP_USER));
  EXPECT_EQ(0, SetWindowLongPtrA(dialog.get(), DWLP_USER, 0x1234));
  EXPECT_EQ(0x1234, SetWindowLongPtrA(dialog.get(), DWLP_USER, 0x5678));
  EXPECT_EQ(0x5678, GetWindowLongPtrA(dialog.get(), DWLP_USER));
  // A message the dialog procedure takes answers with the result it stored.
  EXPECT_EQ(42, SendMessageA(dialog.get(), contract::kAnswerMessage, 21, 0));
}

TEST_F(WindowsAndDialogs, EnableAndShowAnswerThePreviousState) {
  const OwnedWindow dialog(MakePaneDialog());
  ASSERT_NE(nullptr, dialog.get());
  const HWND start = GetDlgItem(dialog.get(), contract::kStartButton);
  EXPECT_FALSE(EnableWindow(start, FALSE)) << "was enabled";
  EXPECT_FALSE(IsWindowEnabled(start));
  EXPECT_TRUE(EnableWindow(start, FALSE)) << "was disabled";
  EXPECT_TRUE(EnableWindow(start, TRUE)) << "was disabled";
  EXPECT_TRUE(IsWindowEnabled(start));

  EXPECT_FALSE(ShowWindow(dialog.get(), SW_SHOW)) << "was hidden";
  EXPECT_TRUE(IsWindowVisible(dialog.get()));
  EXPECT_TRUE(IsWindowVisible(start));
  EXPECT_TRUE(BringWindowToTop(dialog.get()));
  EXPECT_TRUE(ShowWindow(dialog.get(), SW_HIDE)) << "was visible";
  EXPECT_FALSE(IsWindowVisible(dialog.get()));
  EXPECT_FALSE(IsWindowVisible(start)) << "a control of a hidden dialog is not visible";
}

// The tray menus bring their window to the foreground before they open.
TEST_F(WindowsAndDialogs, ShownDialogBecomesTheForegroundWindowUntilItGoes) {
  const HWND dialog = MakePaneDialog();
  ASSERT_NE(nullptr, dialog);
  ShowWindow(dialog, SW_SHOW);
  EXPECT_TRUE(SetForegroundWindow(dialog));
  EXPECT_EQ(dialog, GetForegroundWindow());
  ASSERT_TRUE(DestroyWindow(dialog));
  EXPECT_NE(dialog, GetForegroundWindow()) << "a destroyed window is not in the foreground";
  EXPECT_FALSE(SetForegroundWindow(dialog)) << "nor can it be brought there";
}

TEST_F(WindowsAndDialogs, DestroyedWindowGetsItsLastMessagesWhileStillValid) {
  const HWND dialog = MakePaneDialog();
  ASSERT_NE(nullptr, dialog);
  ASSERT_TRUE(DestroyWindow(dialog));
  for (const UINT message : {UINT{WM_DESTROY}, UINT{WM_NCDESTROY}}) {
    SCOPED_TRACE(message);
    const std::vector<contract::Seen> seen = SeenMessages::Instance().Of(message);
    ASSERT_EQ(1u, seen.size());
    EXPECT_TRUE(seen[0].windowValid);
  }
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_FALSE(DestroyWindow(dialog));
}

TEST_F(WindowsAndDialogs, LogListAddsCountsReadsAndDeletesLines) {
  const OwnedWindow dialog(MakePaneDialog());
  ASSERT_NE(nullptr, dialog.get());
  const HWND list = GetDlgItem(dialog.get(), contract::kLogList);
  EXPECT_EQ(0, SendMessageA(list, LB_GETCOUNT, 0, 0));
  EXPECT_EQ(0, SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("first")));
  EXPECT_EQ(1, SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("second")));
  EXPECT_EQ(2, SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("")));
  EXPECT_EQ(3, SendMessageA(list, LB_GETCOUNT, 0, 0));
  struct Row {
    WPARAM index;
    LRESULT length;
    const char* text;  // null: the buffer stays as it was
  };
  const Row rows[] = {{0, 5, "first"}, {1, 6, "second"}, {2, 0, ""}, {3, LB_ERR, nullptr}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    EXPECT_EQ(row.length, SendMessageA(list, LB_GETTEXTLEN, row.index, 0));
    char text[16] = "unchanged";
    EXPECT_EQ(row.length,
              SendMessageA(list, LB_GETTEXT, row.index, reinterpret_cast<LPARAM>(text)));
    EXPECT_STREQ(row.text != nullptr ? row.text : "unchanged", text);
  }
  EXPECT_EQ(2, SendMessageA(list, LB_DELETESTRING, 0, 0)) << "the lines left";
  EXPECT_EQ(LB_ERR, SendMessageA(list, LB_DELETESTRING, 5, 0));
  char text[16] = {};
  EXPECT_EQ(6, SendMessageA(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(text)));
  EXPECT_STREQ("second", text);
  SendMessageA(list, LB_RESETCONTENT, 0, 0);
  EXPECT_EQ(0, SendMessageA(list, LB_GETCOUNT, 0, 0)) << "every line removed";
  EXPECT_EQ(0, SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("again")));
}

TEST_F(WindowsAndDialogs, MessageBoxShowsItsTextAndCaptionUntilAnswered) {
  const std::string caption = contract::NameForThisTest("Contract ");
  std::atomic<int> answer{-1};
  platform::Thread shower([&] {
    answer = MessageBoxExA(nullptr, "The text\r\nof the box.", caption.c_str(),
                           MB_OK | MB_ICONINFORMATION, 0);
  });
  HWND box = nullptr;
  const bool shown = contract::PollUntil([&] {
    box = FindWindowA("#32770", caption.c_str());
    return box != nullptr;
  });
  if (shown) {
    EXPECT_EQ(caption, TextOf(box));
    EXPECT_EQ("The text\r\nof the box.", TextOf(GetDlgItem(box, 65535)));
    EXPECT_EQ(-1, answer.load()) << "the box waits for its answer";
    const HWND ok = GetDlgItem(box, IDOK);
    ASSERT_NE(nullptr, ok);
    PostMessageA(ok, BM_CLICK, 0, 0);
  }
  shower.join();
  ASSERT_TRUE(shown) << "no box with the caption appeared";
  EXPECT_EQ(IDOK, answer.load());
  EXPECT_EQ(nullptr, FindWindowA("#32770", caption.c_str())) << "the box has gone";
}

TEST_F(WindowsAndDialogs, YesNoMessageBoxAnswersWithTheButtonClicked) {
  for (const int button : {IDYES, IDNO}) {
    SCOPED_TRACE(button);
    const std::string caption = contract::NameForThisTest("Contract ") + std::to_string(button);
    std::atomic<int> answer{-1};
    platform::Thread shower([&] {
      answer = MessageBoxExA(nullptr, "Stop it?", caption.c_str(), MB_YESNO | MB_ICONQUESTION, 0);
    });
    HWND box = nullptr;
    const bool shown = contract::PollUntil([&] {
      box = FindWindowA("#32770", caption.c_str());
      return box != nullptr && IsWindowVisible(box);
    });
    HWND clicked = nullptr;
    if (shown) {
      EXPECT_EQ("Stop it?", TextOf(GetDlgItem(box, 65535)));
      EXPECT_NE(nullptr, GetDlgItem(box, IDYES));
      EXPECT_NE(nullptr, GetDlgItem(box, IDNO));
      EXPECT_EQ(-1, answer.load()) << "the box waits for its answer";
      clicked = GetDlgItem(box, button);
    }
    // A box that did not come up as expected is ended all the same, so the thread ends.
    if (clicked != nullptr) {
      PostMessageA(clicked, BM_CLICK, 0, 0);
    } else if (box != nullptr) {
      PostMessageA(box, WM_COMMAND, IDNO, 0);
    }
    shower.join();
    ASSERT_TRUE(shown) << "no box with the caption appeared";
    EXPECT_EQ(button, answer.load());
    EXPECT_EQ(nullptr, FindWindowA("#32770", caption.c_str())) << "the box has gone";
  }
}

TEST(WindowStations, StationOfAProgramRunByAPersonIsVisible) {
  const HWINSTA station = GetProcessWindowStation();
  ASSERT_NE(nullptr, station);
  EXPECT_EQ(station, GetProcessWindowStation()) << "the same station for the process's life";
  USEROBJECTFLAGS flags;
  std::memset(&flags, 0xAB, sizeof flags);
  DWORD needed = 0;
  ASSERT_TRUE(GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed));
  EXPECT_EQ(static_cast<DWORD>(WSF_VISIBLE), flags.dwFlags & WSF_VISIBLE);
  EXPECT_EQ(sizeof flags, needed);
}

TEST(WindowStations, FlagsAreRefusedForATooSmallBufferWithTheSizeNeeded) {
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_FALSE(GetUserObjectInformationA(GetProcessWindowStation(), UOI_FLAGS, &flags,
                                         sizeof flags - 1, &needed));
  const DWORD error = GetLastError();
  EXPECT_EQ(sizeof flags, needed) << "the size it needs is told all the same";
  KNOWN_WINE_DIFFERENCE(SmallBufferForWindowStationFlagsIsAnOverflow,
                        EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), error));
}

TEST(WindowStations, FlagsOfANullHandleAreRefused) {
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_FALSE(GetUserObjectInformationA(nullptr, UOI_FLAGS, &flags, sizeof flags, &needed));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

}  // namespace
