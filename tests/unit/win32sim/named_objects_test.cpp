// The simulated named objects' controls: whether an event exists, whoever holds it, the handles
// the program holds, an event that refuses to be opened, and one whose security grants only some
// rights.
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

namespace {

// Each session has its own Local namespace; Global is shared; session 0's Local is Global; a
// mutex whose descriptor refuses a caller is not opened for it.
TEST_F(NamedObjectsTest, MutexNamesLiveInTheNamespaceOfTheCallersSession) {
  const sim::Identity alice = sim::InteractiveUser("alice", 0x910, 1, false);
  const sim::Identity bob = sim::InteractiveUser("bob", 0x920, 2, true);
  const sim::Identity service = sim::LocalSystem(0x800);
  const auto create = [](const sim::Identity& who, const char* name, DWORD* error) {
    sim::ActAs acting(who);
    SetLastError(0xDEAD);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    *error = GetLastError();
    return mutex;
  };
  DWORD error = 0;
  std::vector<HANDLE> held;
  held.push_back(create(alice, "Local\\Companion", &error));
  EXPECT_EQ(0u, error);
  held.push_back(create(bob, "Local\\Companion", &error));
  EXPECT_EQ(0u, error) << "another session";
  held.push_back(create(alice, "Local\\Companion", &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), error);
  held.push_back(create(service, "Local\\Shared", &error));
  EXPECT_EQ(0u, error);
  for (HANDLE mutex : held) EXPECT_NE(nullptr, mutex);
  // The service's mutex, not a new one: LocalSystem's default lets administrators only read it.
  EXPECT_EQ(nullptr, create(bob, "Global\\Shared", &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), error) << "session 0's Local is Global";

  // An administrator's mutex that users may not open: the user sees "access denied".
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
      "D:(A;;GA;;;BA)(A;;GA;;;SY)", SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  {
    sim::ActAs acting(sim::InteractiveUser("carol", 0x930, 1, true));
    held.push_back(CreateMutexA(&attributes, FALSE, "Local\\Guarded"));
    ASSERT_NE(nullptr, held.back());
  }
  LocalFree(descriptor);
  EXPECT_EQ(nullptr, create(alice, "Local\\Guarded", &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), error);
  for (HANDLE mutex : held) CloseHandle(mutex);
  EXPECT_EQ(0, sim::OpenHandles().kernel);
}

}  // namespace
