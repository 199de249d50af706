// One life of the monitor service as the operator sees it from the screen and the tray, from the
// service control manager's start to the end through the tray menu or a stop request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/ui/resource_ids.h"
#include "tests/sim/scenario.h"

namespace {

using namespace scenario;

TEST(TrayServiceLife, OperatorWatchesOpensHidesAndEndsTheMonitor) {
  struct Row {
    const char* name;
    bool throughTrayMenu;  // otherwise the service control manager's stop request
  };
  const Row rows[] = {{"Exit from the tray menu", true}, {"stop request", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildWorld({.monitorRegistered = true});

    ServiceProcess process;
    const HWND window = sim::WaitForDialog(IDD_PANE);
    ASSERT_NE(nullptr, window);
    ASSERT_TRUE(sim::WaitForState(SERVICE_RUNNING));
    EXPECT_TRUE(sim::WindowShown(window));
    EXPECT_EQ((std::vector<std::string>{"Castwick monitor started", "Starting Castwick service"}),
              sim::ListBoxLines(window, IDC_LOG));
    EXPECT_TRUE(sim::EventExists(kRunningEventName));

    // The first poll tick sends the window to the tray.
    ASSERT_TRUE(sim::AdvanceTime(5000));
    EXPECT_FALSE(sim::WindowShown(window));
    ASSERT_EQ(1u, sim::TrayIcons().size());
    EXPECT_EQ("Castwick - running", sim::TrayIcons()[0].tip);

    // Open it from the tray, then close it back to the tray with the close button.
    ASSERT_TRUE(sim::PostTrayCallback(window, IDI_TRAY, WM_LBUTTONDBLCLK));
    ASSERT_TRUE(sim::WaitUntilIdle());
    EXPECT_TRUE(sim::WindowShown(window));
    ASSERT_TRUE(sim::SendSystemCommand(window, SC_CLOSE));
    ASSERT_TRUE(sim::WaitUntilIdle());
    EXPECT_FALSE(sim::WindowShown(window));
    EXPECT_FALSE(process.WaitForEnd(std::chrono::milliseconds(0)));

    if (row.throughTrayMenu) {
      // The operator answers the Exit question with Yes.
      sim::AnswerMessageBoxesAtOnce(IDYES);
      sim::ScriptMenuChoice(static_cast<UINT>(CM_EXIT));
      ASSERT_TRUE(sim::PostTrayCallback(window, IDI_TRAY, WM_RBUTTONDOWN));
    } else {
      ASSERT_TRUE(sim::SendControl(SERVICE_CONTROL_STOP));
    }
    ASSERT_TRUE(process.WaitForEnd());
    EXPECT_EQ(row.throughTrayMenu ? 1u : 0u, sim::MessageBoxes().size())
        << "the operator's Exit asks once; the service manager's stop never asks";
    EXPECT_TRUE(sim::WaitForState(SERVICE_STOPPED));
    EXPECT_FALSE(sim::EventExists(kRunningEventName));
    EXPECT_EQ(1, sim::StopRequests(kEngine));
    EXPECT_TRUE(sim::TrayIcons().empty());
    EXPECT_EQ(nullptr, sim::FindDialog(IDD_PANE));
    EXPECT_EQ(0, sim::LiveIcons());
    EXPECT_EQ(0, sim::LiveMenus());
  }
}

}  // namespace
