// The simulated windows' controls: what a person sees (dialogs, their controls, the Z order,
// icons, message boxes), what a person does with the mouse, what reached default processing,
// and a dialog that cannot be made.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/win32sim/fresh_machine.h"

namespace {

using sim_test::Drain;
using sim_test::FreshMachineTest;
using sim_test::kDialog;
using sim_test::kList;
using sim_test::kStart;
using sim_test::MakeDialog;

class WindowsAndDialogsTest : public FreshMachineTest {};

TEST_F(WindowsAndDialogsTest, PersonSeesTheDialogItsControlsAndTheTopWindow) {
  const HWND dialog = MakeDialog();
  ASSERT_NE(nullptr, dialog);
  EXPECT_EQ(dialog, sim::FindDialog(kDialog));
  EXPECT_EQ(nullptr, sim::FindDialog(2101));
  EXPECT_FALSE(sim::WindowShown(dialog));
  // A hidden dialog still has its place in the Z order and can be the top window.
  EXPECT_EQ(dialog, sim::TopWindow());

  SendMessageA(GetDlgItem(dialog, kList), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("first"));
  EXPECT_EQ((std::vector<std::string>{"first"}), sim::ListBoxLines(dialog, kList));
  EXPECT_TRUE(sim::ControlEnabled(dialog, kStart));
  EnableWindow(GetDlgItem(dialog, kStart), FALSE);
  EXPECT_FALSE(sim::ControlEnabled(dialog, kStart));

  // Puts another window above the dialog, so that the next call has something to change.
  const HWND other = sim::OpenOtherProgramWindow();
  EXPECT_EQ(other, sim::TopWindow());
  ASSERT_TRUE(BringWindowToTop(GetDlgItem(dialog, kList)));
  EXPECT_EQ(dialog, sim::TopWindow()) << "a control brings its dialog to the top";

  const HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(sim_test::kTrayIcon));
  SendMessageA(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  EXPECT_EQ(icon, sim::SmallIcon(dialog));

  ShowWindow(dialog, SW_MINIMIZE);
  // Minimized still counts as shown: the two states are separate, and both hold here.
  EXPECT_TRUE(sim::WindowShown(dialog));
  EXPECT_TRUE(sim::WindowMinimized(dialog));
  DestroyWindow(dialog);
  // Looked up by template id because the handle is dead by now. The same question put to the dead
  // handle gives an empty list.
  EXPECT_EQ((std::vector<std::string>{"first"}), sim::ListBoxLinesAtDestruction(kDialog, kList));
  EXPECT_TRUE(sim::ListBoxLines(dialog, kList).empty());
}

TEST_F(WindowsAndDialogsTest, ClicksReachOnlyEnabledButtonsOfShownDialogs) {
  const HWND dialog = MakeDialog();
  EXPECT_FALSE(sim::ClickButton(dialog, kStart)) << "hidden";
  ShowWindow(dialog, SW_SHOW);
  // True means that the click was accepted, not handled: it sits in this thread's queue as a
  // BM_CLICK until Drain takes it out.
  EXPECT_TRUE(sim::ClickButton(dialog, kStart));
  EXPECT_FALSE(sim::ClickButton(dialog, kList)) << "not a button";
  EnableWindow(GetDlgItem(dialog, kStart), FALSE);
  EXPECT_FALSE(sim::ClickButton(dialog, kStart)) << "disabled";
  EXPECT_FALSE(sim::FocusControl(dialog, kStart)) << "a disabled control takes no focus";
  EXPECT_TRUE(sim::FocusControl(dialog, kList));
  EXPECT_EQ(GetDlgItem(dialog, kList), GetFocus());
  const std::vector<MSG> queued = Drain();
  // One accepted click leaves one BM_CLICK. The three refused clicks and the focus changes must
  // add nothing, or the count would be higher.
  ASSERT_EQ(2u, queued.size());
  EXPECT_EQ(static_cast<UINT>(BM_CLICK), queued[0].message);
  EXPECT_EQ(GetDlgItem(dialog, kStart), queued[0].hwnd);
  DestroyWindow(dialog);
}

TEST_F(WindowsAndDialogsTest, DefaultProcessingIsRecordedAndDoesWhatThePlatformDoes) {
  const HWND dialog = MakeDialog();
  ShowWindow(dialog, SW_SHOW);
  SendMessageA(dialog, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(sim::WindowMinimized(dialog));
  SendMessageA(dialog, WM_SYSCOMMAND, SC_RESTORE | 0x2, 0);  // the low bits are the system's
  EXPECT_FALSE(sim::WindowMinimized(dialog));
  SendMessageA(dialog, WM_SYSCOMMAND, SC_MOVE, 0);
  EXPECT_TRUE(IsWindowVisible(dialog));
  // Alt+F4 on a control closes the dialog, which a dialog takes as Cancel.
  SendMessageA(GetDlgItem(dialog, kList), WM_SYSKEYDOWN, VK_F4,
               static_cast<LPARAM>(1 | (1u << 29)));
  std::vector<UINT> defaulted;
  for (const sim::DefaultProcessed& message : sim::DefaultProcessedMessages())
    defaulted.push_back(message.message);
  // Three system commands were sent here; the fourth is the close command made from Alt+F4, which
  // in turn leads to WM_CLOSE. The key itself went to the list and is not among them.
  EXPECT_EQ(
      (std::vector<UINT>{WM_SYSCOMMAND, WM_SYSCOMMAND, WM_SYSCOMMAND, WM_SYSCOMMAND, WM_CLOSE}),
      defaulted);
  // Closing posts the Cancel command instead of sending it, so it is found in the queue.
  const std::vector<MSG> queued = Drain();
  ASSERT_EQ(2u, queued.size());
  EXPECT_EQ(static_cast<UINT>(WM_COMMAND), queued[0].message);
  EXPECT_EQ(IDCANCEL, LOWORD(queued[0].wParam));
  EXPECT_TRUE(IsWindow(dialog)) << "a dialog is only closed by its own code";
  DestroyWindow(dialog);
}

TEST_F(WindowsAndDialogsTest, WindowStationIsVisibleUnlessSetOtherwise) {
  const HWINSTA station = GetProcessWindowStation();
  ASSERT_NE(nullptr, station);
  // The second true shows that the station can be made visible again after being hidden.
  for (const bool visible : {true, false, true}) {
    SCOPED_TRACE(visible);
    sim::SetWindowStationVisible(visible);
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    ASSERT_TRUE(GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed));
    // The whole flag word is compared, so a stray extra flag fails the test as well.
    EXPECT_EQ(visible ? static_cast<DWORD>(WSF_VISIBLE) : 0u, flags.dwFlags);
    EXPECT_EQ(sizeof flags, needed);
  }
}

TEST_F(WindowsAndDialogsTest, DialogCreationCanFail) {
  sim::SetDialogCreationFails(true, ERROR_NOT_ENOUGH_MEMORY);
  // Cleared so that the code checked below can only come from the failed creation.
  SetLastError(0);
  EXPECT_EQ(nullptr, MakeDialog());
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), GetLastError());
  sim::SetDialogCreationFails(false);
  // Shows that the forced failure leaves nothing behind that would stop the next dialog.
  const HWND dialog = MakeDialog();
  EXPECT_NE(nullptr, dialog);
  DestroyWindow(dialog);
}

TEST_F(WindowsAndDialogsTest, MessageBoxesAreRecordedAndWaitUnlessAnsweredAtOnce) {
  // Without an answer set beforehand this call would block the test's own thread, with nobody left
  // to click.
  sim::AnswerMessageBoxesAtOnce(IDOK);
  EXPECT_EQ(IDOK, MessageBoxExA(nullptr, "Text", "Caption", MB_OK | MB_ICONINFORMATION, 0));
  EXPECT_EQ(nullptr, FindWindowA("#32770", "Caption")) << "answered without showing";

  sim::AnswerMessageBoxesAtOnce(std::nullopt);
  // Written by the other thread. -1 is not a button id, so it means that there is no answer yet.
  std::atomic<int> answer{-1};
  // MessageBoxExA returns only when the box is answered, so it needs a thread of its own while
  // this one plays the person.
  std::thread shower([&] { answer = MessageBoxExA(nullptr, "Second", nullptr, MB_OK, 0); });
  // The box is made first and shown after; a person reaches it only once it shows.
  HWND box = nullptr;
  // Up to 500 tries with 10 ms between them, about 5 seconds, so a box that does not appear fails
  // the test instead of hanging it.
  for (int i = 0; i < 500 && (box == nullptr || !sim::WindowShown(box)); ++i) {
    box = FindWindowA("#32770", "Error");  // a null caption is "Error"
    if (box == nullptr || !sim::WindowShown(box))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(nullptr, box);
  // Both results are taken before the join, since the box is gone once it is answered.
  const bool shown = sim::WindowShown(box);
  const bool clicked = shown && sim::ClickButton(box, IDOK);
  // Without an answer the join below would wait forever.
  if (!clicked) PostMessageA(box, WM_COMMAND, IDOK, 0);  // end the box all the same
  shower.join();
  EXPECT_TRUE(shown);
  EXPECT_TRUE(clicked);
  EXPECT_EQ(IDOK, answer.load());

  const std::vector<sim::MessageBoxRecord> boxes = sim::MessageBoxes();
  // Boxes answered at once and boxes that waited are both recorded, in the order they were opened.
  ASSERT_EQ(2u, boxes.size());
  EXPECT_EQ(nullptr, boxes[0].owner);
  EXPECT_EQ("Text", boxes[0].text);
  EXPECT_EQ("Caption", boxes[0].caption);
  // MB_OK adds nothing, so only the value of MB_ICONINFORMATION, 0x40, is left.
  EXPECT_EQ(0x40u, boxes[0].style);
  EXPECT_EQ(0, boxes[0].language);
  // The record holds the caption as shown, not the null that was passed.
  EXPECT_EQ("Error", boxes[1].caption);
  sim::Reset();
  EXPECT_TRUE(sim::MessageBoxes().empty());
}

TEST_F(WindowsAndDialogsTest, YesNoBoxAnswersOnlyWithYesOrNo) {
  sim::AnswerMessageBoxesAtOnce(std::nullopt);
  struct Row {
    const char* name;
    int button;
  };
  // Answering ends a box, so each button needs a fresh one. The join at the end of a pass keeps
  // the next search from finding the old box under the same caption.
  for (const Row& row : {Row{"Yes", IDYES}, Row{"No", IDNO}}) {
    SCOPED_TRACE(row.name);
    std::atomic<int> answer{-1};
    std::thread shower([&] {
      answer = MessageBoxExA(nullptr, "Sure?", "Question", MB_YESNO | MB_ICONQUESTION, 0);
    });
    HWND box = nullptr;
    for (int i = 0; i < 500 && (box == nullptr || !sim::WindowShown(box)); ++i) {
      box = FindWindowA("#32770", "Question");
      if (box == nullptr || !sim::WindowShown(box))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(nullptr, box);
    EXPECT_EQ(nullptr, GetDlgItem(box, IDOK)) << "no OK button";
    // No Cancel button: Escape and closing leave the box up.
    EXPECT_TRUE(sim::PressKey(box, VK_ESCAPE));
    EXPECT_TRUE(sim::PressAltF4(box));
    // Both keys must have been handled first; otherwise the checks below could pass merely because
    // nothing had happened yet.
    EXPECT_TRUE(sim::WaitUntilIdle());
    EXPECT_EQ(-1, answer.load());
    EXPECT_TRUE(IsWindow(box));
    const bool clicked = sim::ClickButton(box, row.button);
    if (!clicked) PostMessageA(box, WM_COMMAND, row.button, 0);  // end the box all the same
    shower.join();
    EXPECT_TRUE(clicked);
    EXPECT_EQ(row.button, answer.load());
  }
  // Answered at once, a Yes/No box answers what the test says.
  sim::AnswerMessageBoxesAtOnce(IDNO);
  EXPECT_EQ(IDNO, MessageBoxExA(nullptr, "Sure?", "Question", MB_YESNO, 0));
  // Record 0 is the box from the "Yes" row, which had the question icon; the one just answered had
  // none.
  EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONQUESTION), sim::MessageBoxes()[0].style);
}

}  // namespace
