// The dialog framework under the monitor window: the modal run, OK / Cancel / close / end of
// session handling, response tables looked up derived class first, default processing, timer
// messages from other programs, and failures to create or set up a dialog.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "monitor/ui/controls.h"
#include "monitor/ui/dialog.h"
#include "monitor/ui/resources.h"
#include "monitor/ui/resource_ids.h"
#include "tests/sim/scenario.h"

namespace {

using namespace scenario;

constexpr UINT CM_PROBE_QUIT = 7001;
constexpr UINT CM_PROBE_THROW = 7002;
constexpr UINT CM_PROBE_DEFAULT = 7003;
constexpr UINT WM_PROBE_ANSWER = WM_USER + 1;

/// A dialog on the monitor's template that counts what the framework asks of it.
class ProbeDialog : public TDialog {
 public:
  explicit ProbeDialog(bool closeAnswer = true, int missingControl = 0)
      : TDialog(nullptr, IDD_PANE), CloseAnswer(closeAnswer) {
    if (missingControl != 0) Missing = std::make_unique<TButton>(this, missingControl);
  }

  bool CanClose() override {
    ++CanCloseCalls;
    return CloseAnswer;
  }
  void CleanupWindow() override { HandleValidAtCleanup = IsWindow(GetHandle()) != FALSE; }
  const TResponseTable& GetResponseTable() const override { return Responses; }

  std::atomic<int> CanCloseCalls{0};
  std::atomic<bool> HandleValidAtCleanup{false};

 protected:
  void CmQuit() { PostQuitMessage(5); }
  void CmThrow() { throw std::runtime_error("handler failed"); }
  void CmDefault() { DefaultProcessing(); }
  LRESULT EvAnswer(WPARAM wParam, LPARAM) { return static_cast<LRESULT>(wParam) + 1; }

  static const TResponseTableEntry ResponseEntries[];
  static const TResponseTable Responses;

 private:
  bool CloseAnswer;
  std::unique_ptr<TButton> Missing;
};

const TResponseTableEntry ProbeDialog::ResponseEntries[] = {
    CommandResponse<&ProbeDialog::CmQuit>(CM_PROBE_QUIT),
    CommandResponse<&ProbeDialog::CmThrow>(CM_PROBE_THROW),
    CommandResponse<&ProbeDialog::CmDefault>(CM_PROBE_DEFAULT),
    MessageResponse<&ProbeDialog::EvAnswer>(WM_PROBE_ANSWER),
};
const TResponseTable ProbeDialog::Responses = {&TDialog::Responses, ResponseEntries,
                                               std::size(ResponseEntries)};

/// A dialog whose own table takes IDCANCEL before TDialog's entry can.
class CancelKeepingDialog : public ProbeDialog {
 public:
  const TResponseTable& GetResponseTable() const override { return Responses; }
  std::atomic<int> CancelCalls{0};

 protected:
  void CmKeepOpen() { ++CancelCalls; }
  static const TResponseTableEntry ResponseEntries[];
  static const TResponseTable Responses;
};

const TResponseTableEntry CancelKeepingDialog::ResponseEntries[] = {
    CommandResponse<&CancelKeepingDialog::CmKeepOpen>(IDCANCEL),
};
const TResponseTable CancelKeepingDialog::Responses = {&ProbeDialog::Responses, ResponseEntries,
                                                       std::size(ResponseEntries)};

/// Holds the dialog of a DialogRun: a base of its own, so that the dialog is built before the
/// run's thread starts and destroyed after that thread has ended.
template <typename Dialog>
struct DialogHolder {
  template <typename... Args>
  explicit DialogHolder(Args... args) : dialog_(args...) {
    EXPECT_EQ(nullptr, dialog_.GetHandle());
  }
  Dialog dialog_;
};

/// Runs a dialog's Execute on a thread of its own; a run left open ends with CM_PROBE_QUIT.
template <typename Dialog>
class DialogRun : private DialogHolder<Dialog>, public BackgroundRun {
 public:
  template <typename... Args>
  explicit DialogRun(Args... args)
      : DialogHolder<Dialog>(args...),
        BackgroundRun([this] { return this->dialog_.Execute(); },
                      [this] {
                        if (const HWND window = this->dialog_.GetHandle()) {
                          PostMessageA(window, WM_COMMAND, CM_PROBE_QUIT, 0);
                        }
                      }) {}

  Dialog& dialog() { return this->dialog_; }
  HWND Window() { return sim::WaitForDialog(IDD_PANE); }
};

class FrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildWorld(kWindowWorld); }
};

TEST_F(FrameworkTest, OkEndsTheRunOnlyWhenTheCloseQueryAgrees) {
  for (const bool answer : {false, true}) {
    SCOPED_TRACE(answer ? "CanClose answers true" : "CanClose answers false");
    BuildWorld(kWindowWorld);
    DialogRun<ProbeDialog> run(answer);
    const HWND window = run.Window();
    ASSERT_NE(nullptr, window) << run.Error();
    EXPECT_EQ(window, run.dialog().GetHandle());

    ASSERT_TRUE(PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0));
    if (answer) {
      ASSERT_TRUE(run.WaitForEnd());
      EXPECT_EQ(std::optional<int>(IDOK), run.Result());
      EXPECT_EQ(nullptr, run.dialog().GetHandle());
      EXPECT_TRUE(run.dialog().HandleValidAtCleanup);
    } else {
      ASSERT_TRUE(sim::WaitUntilIdle());
      EXPECT_FALSE(run.WaitForEnd(std::chrono::milliseconds(0)));
    }
    EXPECT_EQ(1, run.dialog().CanCloseCalls);
  }
}

TEST_F(FrameworkTest, CancelAndCloseEndTheRunWithoutTheCloseQuery) {
  struct Row {
    const char* name;
    UINT message;
    WPARAM wParam;
  };
  const Row rows[] = {
      {"IDCANCEL", WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED)},
      {"WM_CLOSE", WM_CLOSE, 0},
      {"close system command", WM_SYSCOMMAND, SC_CLOSE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld(kWindowWorld);
    DialogRun<ProbeDialog> run(false);
    const HWND window = run.Window();
    ASSERT_NE(nullptr, window) << run.Error();
    ASSERT_TRUE(PostMessageA(window, row.message, row.wParam, 0));
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_EQ(std::optional<int>(IDCANCEL), run.Result());
    EXPECT_EQ(0, run.dialog().CanCloseCalls);
    EXPECT_EQ(nullptr, sim::FindDialog(IDD_PANE));
  }
}

TEST_F(FrameworkTest, EndOfSessionQueryAnswersTheCloseQueryAndKeepsRunning) {
  for (const bool answer : {true, false}) {
    SCOPED_TRACE(answer ? "may end" : "may not end");
    BuildWorld(kWindowWorld);
    DialogRun<ProbeDialog> run(answer);
    const HWND window = run.Window();
    ASSERT_NE(nullptr, window) << run.Error();
    EXPECT_EQ(std::optional<LRESULT>(answer ? TRUE : FALSE), sim::QueryEndSession(window));
    EXPECT_EQ(1, run.dialog().CanCloseCalls);
    EXPECT_FALSE(run.WaitForEnd(std::chrono::milliseconds(0)));
  }
}

TEST_F(FrameworkTest, DerivedTablesAreAskedBeforeTheirBases) {
  DialogRun<CancelKeepingDialog> run;
  const HWND window = run.Window();
  ASSERT_NE(nullptr, window) << run.Error();

  ASSERT_TRUE(sim::PressKey(window, VK_ESCAPE));
  ASSERT_TRUE(sim::WaitUntilIdle());
  EXPECT_EQ(1, run.dialog().CancelCalls);
  EXPECT_FALSE(run.WaitForEnd(std::chrono::milliseconds(0)));
  // An entry of the intermediate class still answers, with its handler's result.
  EXPECT_EQ(std::optional<LRESULT>(42), sim::SendAndWait(window, WM_PROBE_ANSWER, 41, 0));
  // And TDialog's own entries below it still work.
  ASSERT_TRUE(PostMessageA(window, WM_COMMAND, IDOK, 0));
  ASSERT_TRUE(run.WaitForEnd());
  EXPECT_EQ(std::optional<int>(IDOK), run.Result());
}

TEST_F(FrameworkTest, UnmatchedMessagesAndHandlersThatDeclineGoToDefaultProcessing) {
  DialogRun<ProbeDialog> run;
  const HWND window = run.Window();
  ASSERT_NE(nullptr, window) << run.Error();
  ASSERT_TRUE(PostMessageA(window, WM_USER + 7, 3, 4));
  ASSERT_TRUE(PostMessageA(window, WM_COMMAND, CM_PROBE_DEFAULT, 0));
  ASSERT_TRUE(PostMessageA(window, WM_PROBE_ANSWER, 1, 0));
  ASSERT_TRUE(sim::WaitUntilIdle());
  std::vector<UINT> defaulted;
  for (const sim::DefaultProcessed& message : sim::DefaultProcessedMessages()) {
    if (message.window == window && message.message >= WM_COMMAND)
      defaulted.push_back(message.message);
  }
  EXPECT_EQ((std::vector<UINT>{WM_USER + 7, WM_COMMAND}), defaulted);
}

TEST_F(FrameworkTest, TimerMessagesCarryingATimerProcedureAreDropped) {
  DialogRun<ProbeDialog> run;
  const HWND window = run.Window();
  ASSERT_NE(nullptr, window) << run.Error();
  constexpr UINT kSystemTimer = 0x0118;
  struct Row {
    UINT message;
    WPARAM id;
    LPARAM procedure;
    bool reachesTheWindow;
  };
  const Row rows[] = {
      {WM_TIMER, 5, 0, true},
      {WM_TIMER, 6, 0x401000, false},
      {kSystemTimer, 7, 0x401000, false},
      {kSystemTimer, 8, 0, true},
  };
  for (const Row& row : rows) ASSERT_TRUE(PostMessageA(window, row.message, row.id, row.procedure));
  ASSERT_TRUE(sim::WaitUntilIdle());

  std::vector<WPARAM> reached;
  for (const sim::DefaultProcessed& message : sim::DefaultProcessedMessages()) {
    if (message.window == window &&
        (message.message == WM_TIMER || message.message == kSystemTimer)) {
      reached.push_back(message.wParam);
    }
  }
  std::vector<WPARAM> expected;
  for (const Row& row : rows) {
    if (row.reachesTheWindow) expected.push_back(row.id);
  }
  EXPECT_EQ(expected, reached);
  EXPECT_FALSE(run.WaitForEnd(std::chrono::milliseconds(0)));
}

TEST_F(FrameworkTest, QuitMessageEndsTheRunWithItsExitCode) {
  DialogRun<ProbeDialog> run;
  const HWND window = run.Window();
  ASSERT_NE(nullptr, window) << run.Error();
  ASSERT_TRUE(PostMessageA(window, WM_COMMAND, CM_PROBE_QUIT, 0));
  ASSERT_TRUE(run.WaitForEnd());
  EXPECT_EQ(std::optional<int>(5), run.Result());
  EXPECT_TRUE(run.dialog().HandleValidAtCleanup);
  EXPECT_EQ(nullptr, run.dialog().GetHandle());
  EXPECT_EQ(nullptr, sim::FindDialog(IDD_PANE));
}

TEST_F(FrameworkTest, FailuresRaiseAndLeaveNoWindow) {
  struct Row {
    const char* name;
    bool creationFails;
    int missingControl;
    bool handlerThrows;
    const char* message;
  };
  const Row rows[] = {
      {.name = "the dialog cannot be created",
       .creationFails = true,
       .missingControl = 0,
       .handlerThrows = false,
       .message = "error 8"},
      {.name = "a control is missing from the template",
       .creationFails = false,
       .missingControl = 4242,
       .handlerThrows = false,
       .message = "error 1421"},
      {.name = "a handler throws",
       .creationFails = false,
       .missingControl = 0,
       .handlerThrows = true,
       .message = "handler failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld(kWindowWorld);
    sim::SetDialogCreationFails(row.creationFails, 8);
    DialogRun<ProbeDialog> run(true, row.missingControl);
    if (row.handlerThrows) {
      const HWND window = run.Window();
      ASSERT_NE(nullptr, window);
      ASSERT_TRUE(PostMessageA(window, WM_COMMAND, CM_PROBE_THROW, 0));
    }
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_FALSE(run.Result().has_value());
    EXPECT_NE(std::string::npos, run.Error().find(row.message)) << run.Error();
    EXPECT_EQ(nullptr, sim::FindDialog(IDD_PANE));
    EXPECT_EQ(nullptr, run.dialog().GetHandle());
  }
}

TEST_F(FrameworkTest, OwnedIconsAndMenusAreReleasedOnceKeepingTheLastError) {
  const HINSTANCE program = GetModuleHandleA(nullptr);
  {
    TIcon icon(program, IDI_TRAY);
    ASSERT_NE(nullptr, icon.GetHandle());
    EXPECT_EQ(IDI_TRAY, sim::IconResourceId(icon.GetHandle()));
    TIcon moved(std::move(icon));
    EXPECT_EQ(nullptr, icon.GetHandle());
    TMenu menu(program, IDM_TRAY);
    ASSERT_TRUE(menu);
    TMenu other(program, IDM_TRAY);
    other = std::move(menu);  // releases other's own menu
    EXPECT_FALSE(menu);
    EXPECT_EQ(1, sim::LiveIcons());
    EXPECT_EQ(2, sim::LiveMenus());  // one bar with its pop-up
    SetLastError(77);
  }
  EXPECT_EQ(77u, GetLastError());
  EXPECT_EQ(0, sim::LiveIcons());
  EXPECT_EQ(0, sim::LiveMenus());

  const TIcon missing(program, 999);
  EXPECT_EQ(nullptr, missing.GetHandle());
  EXPECT_FALSE(TMenu(program, 999));
}

}  // namespace
