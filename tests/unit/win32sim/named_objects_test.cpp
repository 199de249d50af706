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

// Checks how long named kernel objects exist and who may open them, with events first and mutexes
// last. A name lasts as long as some process has a handle to it, be it the test itself or
// HoldingProgram, which runs as a registered service. The two tests of refused access create the
// event first and then set a control that limits later opens. The mutex test switches callers with
// sim::ActAs and keeps its handles open to the end, because a closed one could free a name that a
// later step must find taken.
class NamedObjectsTest : public FreshMachineTest {};

/// A program that holds an event while it runs.
class HoldingProgram : public sim::ServiceProgram {
 public:
  // Filled by Start so that the test can end the process later; it is empty until the service has
  // been started.
  std::optional<sim::ServiceProcess> process;
  DWORD Start(const sim::ServiceProcess& started) override {
    process = started;
    // Held before the running status is reported, so the service never shows as running without
    // its event.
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
  // Exit drops the program's own handle, which leaves the one opened above as the last.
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
  // Affects opening only: the handle in created stays valid and keeps the event in existence, so
  // the failure below is a refusal and not a missing name.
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
  // Every right asked for must be granted: EVENT_ALL_ACCESS includes SYNCHRONIZE but is still
  // refused, because it asks for more.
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
  // Open until now so that the refused rows met an existing event. With the last handle closed,
  // even the granted SYNCHRONIZE fails, and with a different error.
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

// Events live in the namespaces mutexes live in (what Wine cannot show: one session there): a
// session's own names apart from another session's, session 0's the global ones.
TEST_F(NamedObjectsTest, EventNamesLiveInTheNamespaceOfTheCallersSession) {
  const sim::Identity alice = sim::InteractiveUser("alice", 0x910, 1, true);
  const sim::Identity bob = sim::InteractiveUser("bob", 0x920, 2, true);
  const sim::Identity service = sim::LocalSystem(0x800);
  struct Row {
    const char* name;
    const sim::Identity* who;
    const char* object;
    DWORD error;
  };
  const Row rows[] = {
      {"alice's own", &alice, "Local\\Signal", 0},
      {"bob's own, another session", &bob, "Signal", 0},
      {"alice's again, unqualified", &alice, "Signal", ERROR_ALREADY_EXISTS},
      {"the service's", &service, "Signal", 0},
  };
  std::vector<HANDLE> held;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::ActAs acting(*row.who);
    SetLastError(0xDEAD);
    held.push_back(CreateEventA(nullptr, TRUE, FALSE, row.object));
    EXPECT_NE(nullptr, held.back());
    EXPECT_EQ(row.error, GetLastError());
  }
  {
    sim::ActAs acting(bob);
    HANDLE global = OpenEventA(SYNCHRONIZE, FALSE, "Global\\Signal");
    EXPECT_NE(nullptr, global) << "the service's, from a session";
    if (global != nullptr) CloseHandle(global);
  }
  {
    sim::ActAs acting(sim::InteractiveUser("carol", 0x930, 3, true));
    SetLastError(0);
    EXPECT_EQ(nullptr, OpenEventA(SYNCHRONIZE, FALSE, "Signal")) << "session 3 has none";
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  }
  for (HANDLE event : held) CloseHandle(event);
}

// An object made without a descriptor takes the default of its creator's token, as on Windows:
// its owner, and an access list that admits the creator and SYSTEM (an administrator's: the
// Administrators; LocalSystem's lets Administrators read and wait only).
TEST_F(NamedObjectsTest, AnEventWithoutADescriptorTakesItsCreatorsDefault) {
  const sim::Identity user = sim::InteractiveUser("user", 0x910, 1, false);
  const sim::Identity filtered = sim::FilteredAdministrator("filtered", 0x915, 1);
  const sim::Identity admin = sim::InteractiveUser("admin", 0x920, 1, true);
  const sim::Identity other = sim::InteractiveUser("other", 0x930, 1, false);
  const sim::Identity system = sim::LocalSystem(0x800);
  struct Row {
    const char* name;
    const sim::Identity* creator;
    std::string owner;
    bool adminMayModify;  // another, elevated administrator may set it
    bool adminMayWait;    // and may wait for it and read its owner
    bool otherMayWait;    // another user may wait for it
  };
  const Row rows[] = {
      {"a user's", &user, user.sid, false, false, false},
      {"a filtered administrator's", &filtered, filtered.sid, false, false, false},
      {"an administrator's", &admin, "S-1-5-32-544", true, true, false},
      {"LocalSystem's", &system, "S-1-5-32-544", false, true, false},
  };
  const sim::Identity otherAdmin = sim::InteractiveUser("admin2", 0x940, 1, true);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HANDLE made = nullptr;
    {
      sim::ActAs acting(*row.creator);
      made = CreateEventA(nullptr, TRUE, FALSE, "Global\\Default");
      ASSERT_NE(nullptr, made);
      PSID owner = nullptr;
      PSECURITY_DESCRIPTOR descriptor = nullptr;
      ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
                GetSecurityInfo(made, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                nullptr, nullptr, &descriptor));
      LPSTR text = nullptr;
      ASSERT_TRUE(ConvertSidToStringSidA(owner, &text));
      EXPECT_EQ(row.owner, text);
      LocalFree(text);
      LocalFree(descriptor);
    }
    const auto opens = [](const sim::Identity& who, DWORD access) {
      sim::ActAs acting(who);
      HANDLE opened = OpenEventA(access, FALSE, "Global\\Default");
      if (opened != nullptr) CloseHandle(opened);
      return opened != nullptr;
    };
    EXPECT_EQ(row.adminMayModify, opens(otherAdmin, EVENT_MODIFY_STATE));
    EXPECT_EQ(row.adminMayWait, opens(otherAdmin, SYNCHRONIZE | READ_CONTROL));
    EXPECT_EQ(row.otherMayWait, opens(other, SYNCHRONIZE));
    EXPECT_TRUE(opens(system, EVENT_ALL_ACCESS)) << "SYSTEM always";
    {
      sim::ActAs acting(*row.creator);
      CloseHandle(made);
    }
  }
}

}  // namespace
