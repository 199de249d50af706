// The simulated named objects' controls: whether an event exists, whoever holds it, the handles
// the program holds, an event that refuses to be opened, and one whose security grants only some
// rights.
#include <memory>
#include <optional>
#include <string>

#include "tests/unit/win32sim/fresh_machine.h"

namespace {

using sim_test::FreshMachineTest;

class NamedObjectsTest : public FreshMachineTest {};

/// A program that holds an event while it runs.
class HoldingProgram : public sim::ServiceProgram {
 public:
  std::optional<sim::ServiceProcess> process;
  DWORD Start(const sim::ServiceProcess& started) override {
    process = started;
    started.HoldEvent("Held elsewhere");
    started.ReportStatus(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
    return 0;
  }
  void Control(const sim::ServiceProcess&, DWORD) override {}
};

TEST_F(NamedObjectsTest, EventExistsWhileAnyProcessHoldsAHandle) {
  EXPECT_FALSE(sim::EventExists("Ours"));
  HANDLE ours = CreateEventA(nullptr, TRUE, FALSE, "Ours");
  EXPECT_TRUE(sim::EventExists("Ours"));
  EXPECT_FALSE(sim::EventExists("ours")) << "names are case-sensitive";
  EXPECT_EQ(1, sim::OpenHandles().kernel);
  CloseHandle(ours);
  EXPECT_FALSE(sim::EventExists("Ours"));
  EXPECT_EQ(0, sim::OpenHandles().kernel);

  auto program = std::make_shared<HoldingProgram>();
  sim::InstallServiceProgram("C:\\Programs\\Holder.exe", program);
  sim::RegisterService("Holder", SERVICE_DEMAND_START, "C:\\Programs\\Holder.exe");
  ASSERT_EQ(0u, sim::StartServiceFromOutside("Holder"));
  EXPECT_TRUE(sim::EventExists("Held elsewhere"));
  EXPECT_EQ(0, sim::OpenHandles().kernel) << "another process's handle is not the program's";
  HANDLE opened = OpenEventA(SYNCHRONIZE, FALSE, "Held elsewhere");
  ASSERT_NE(nullptr, opened);
  program->process->Exit(0);
  EXPECT_TRUE(sim::EventExists("Held elsewhere")) << "our handle keeps it";
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(0x7654320)));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  EXPECT_TRUE(CloseHandle(opened));
  EXPECT_FALSE(sim::EventExists("Held elsewhere"));
}

TEST_F(NamedObjectsTest, OpeningAnEventCanBeDenied) {
  HANDLE created = CreateEventA(nullptr, TRUE, FALSE, "Guarded");
  sim::SetEventAccessDenied(true);
  SetLastError(0);
  EXPECT_EQ(nullptr, OpenEventA(EVENT_ALL_ACCESS, FALSE, "Guarded"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  sim::SetEventAccessDenied(false);
  HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, "Guarded");
  EXPECT_NE(nullptr, opened);
  CloseHandle(opened);
  CloseHandle(created);
}

TEST_F(NamedObjectsTest, OpeningAnEventAsksForRightsItsSecurityGrants) {
  HANDLE created = CreateEventA(nullptr, TRUE, FALSE, "Guarded");
  sim::SetEventGrantedAccess(SYNCHRONIZE);
  struct Row {
    DWORD desired;
    bool opened;
  };
  const Row rows[] = {{SYNCHRONIZE, true}, {EVENT_MODIFY_STATE, false}, {EVENT_ALL_ACCESS, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.desired);
    SetLastError(0);
    HANDLE opened = OpenEventA(row.desired, FALSE, "Guarded");
    EXPECT_EQ(row.opened, opened != nullptr);
    if (opened != nullptr) {
      CloseHandle(opened);
    } else {
      EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    }
  }
  CloseHandle(created);
  EXPECT_EQ(nullptr, OpenEventA(SYNCHRONIZE, FALSE, "Guarded"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError())
      << "a missing event is not found";
}

}  // namespace
