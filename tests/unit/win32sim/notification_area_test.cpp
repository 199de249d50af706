// The simulated notification area's controls: its icons and every request read back (the tooltip
// as the record's form bounds it), a shell that refuses icons, and the mouse over an icon.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/win32sim/fresh_machine.h"

namespace {

class NotificationAreaTest : public sim_test::FreshMachineTest {
 protected:
  void SetUp() override {
    FreshMachineTest::SetUp();
    window = sim_test::MakeDialog();
    ASSERT_NE(nullptr, window);
  }

  NOTIFYICONDATAA Record(UINT id, const char* tip,
                         DWORD cbSize = offsetof(NOTIFYICONDATAA, szTip) + 64) {
    NOTIFYICONDATAA record{};
    record.cbSize = cbSize;
    record.hWnd = window;
    record.uID = id;
    record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    record.uCallbackMessage = WM_USER + 100;
    record.hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(sim_test::kTrayIcon));
    std::memcpy(record.szTip, tip, std::min(std::strlen(tip) + 1, sizeof record.szTip));
    return record;
  }

  HWND window = nullptr;
};

TEST_F(NotificationAreaTest, IconsAndRequestsAreReadBackWithTheirTips) {
  struct Step {
    const char* name;
    DWORD message;
    UINT id;
    const char* tip;
    std::vector<std::string> tipsAfter;
  };
  const Step steps[] = {
      {"add", NIM_ADD, 1, "one", {"one"}},
      {"add of another id", NIM_ADD, 2, "two", {"one", "two"}},
      {"modify", NIM_MODIFY, 1, "uno", {"uno", "two"}},
      {"refused add", NIM_ADD, 1, "again", {"uno", "two"}},
      {"delete", NIM_DELETE, 1, "", {"two"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    NOTIFYICONDATAA record = Record(step.id, step.tip);
    Shell_NotifyIconA(step.message, &record);
    std::vector<std::string> tips;
    for (const sim::TrayIconRecord& icon : sim::TrayIcons()) tips.push_back(icon.tip);
    EXPECT_EQ(step.tipsAfter, tips);
  }
  const std::vector<sim::TrayRequest> requests = sim::TrayRequests();
  ASSERT_EQ(std::size(steps), requests.size());
  EXPECT_EQ(static_cast<DWORD>(NIM_MODIFY), requests[2].message);
  EXPECT_EQ(window, requests[2].window);
  EXPECT_EQ("uno", requests[2].tip);
  EXPECT_TRUE(requests[2].accepted);
  EXPECT_FALSE(requests[3].accepted);
}

TEST_F(NotificationAreaTest, TooltipIsReadWithinTheRecordsFormAndRefusalsAreAKnob) {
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
    EXPECT_EQ(row.accepted, Shell_NotifyIconA(NIM_ADD, &record) != FALSE);
    EXPECT_EQ(row.tipLength, sim::TrayRequests().back().tip.size());
    Shell_NotifyIconA(NIM_DELETE, &record);
  }
  sim::SetShellRefusesAdds(true);
  NOTIFYICONDATAA record = Record(8, "refused");
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &record));
  EXPECT_TRUE(sim::TrayIcons().empty());
}

TEST_F(NotificationAreaTest, MouseOverAnIconPostsItsCallbackToItsWindow) {
  EXPECT_FALSE(sim::PostTrayCallback(window, 9, WM_LBUTTONDBLCLK)) << "no icon yet";
  NOTIFYICONDATAA record = Record(9, "tip");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &record));
  ASSERT_TRUE(sim::PostTrayCallback(window, 9, WM_RBUTTONDOWN));
  const std::vector<MSG> queued = sim_test::Drain();
  ASSERT_EQ(2u, queued.size());
  EXPECT_EQ(window, queued[0].hwnd);
  EXPECT_EQ(static_cast<UINT>(WM_USER + 100), queued[0].message);
  EXPECT_EQ(9u, queued[0].wParam);
  EXPECT_EQ(WM_RBUTTONDOWN, queued[0].lParam);
}

TEST_F(NotificationAreaTest, ProgramsRunByAVerbAreRecordedAndMayBeRefused) {
  SHELLEXECUTEINFOA run{};
  run.cbSize = sizeof run;
  run.hwnd = window;
  run.lpVerb = "runas";
  run.lpFile = "C:\\Castwick\\Orvel.exe";
  run.lpParameters = "-tray";
  run.nShow = SW_SHOWNORMAL;
  EXPECT_TRUE(ShellExecuteExA(&run));
  EXPECT_GT(reinterpret_cast<uintptr_t>(run.hInstApp), 32u);

  sim::SetShellRunFails(ERROR_CANCELLED);
  SetLastError(0);
  EXPECT_FALSE(ShellExecuteExA(&run));
  EXPECT_EQ(static_cast<DWORD>(ERROR_CANCELLED), GetLastError());

  SHELLEXECUTEINFOA wrongSize = run;
  wrongSize.cbSize = sizeof run - 1;
  SetLastError(0);
  EXPECT_FALSE(ShellExecuteExA(&wrongSize));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());

  const std::vector<sim::ShellRun> runs = sim::ShellRuns();
  ASSERT_EQ(2u, runs.size()) << "a malformed record is not a request";
  for (const sim::ShellRun& recorded : runs) {
    EXPECT_EQ(window, recorded.owner);
    EXPECT_EQ("runas", recorded.verb);
    EXPECT_EQ("C:\\Castwick\\Orvel.exe", recorded.file);
    EXPECT_EQ("-tray", recorded.parameters);
    EXPECT_EQ(SW_SHOWNORMAL, recorded.show);
  }
  EXPECT_TRUE(runs[0].accepted);
  EXPECT_FALSE(runs[1].accepted);
  sim::Reset();
  EXPECT_TRUE(sim::ShellRuns().empty());
}

}  // namespace

namespace {

TEST_F(NotificationAreaTest, ShellRestartLosesEveryIconAndTellsEveryTopLevelWindow) {
  const HWND second = sim_test::MakeDialog();
  ASSERT_NE(nullptr, second);
  for (const HWND owner : {window, second}) {
    NOTIFYICONDATAA record = Record(7, "before");
    record.hWnd = owner;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &record));
  }
  const std::size_t requests = sim::TrayRequests().size();
  sim::RestartShell();
  EXPECT_TRUE(sim::TrayIcons().empty());
  EXPECT_EQ(requests, sim::TrayRequests().size()) << "nothing was asked of the shell";

  const UINT created = RegisterWindowMessageA("TaskbarCreated");
  std::vector<HWND> told;
  MSG msg{};
  PostQuitMessage(0);
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == created) told.push_back(msg.hwnd);
  }
  std::sort(told.begin(), told.end());
  std::vector<HWND> expected{window, second};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, told);

  // The new shell takes icons again.
  NOTIFYICONDATAA record = Record(7, "after");
  EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &record));
  ASSERT_EQ(1u, sim::TrayIcons().size());
  EXPECT_EQ("after", sim::TrayIcons()[0].tip);
}

}  // namespace
