// The simulated security's controls: the program's own identity, a thread acting as another
// process's identity (its process, session, account and groups, as the token calls see them),
// nesting, and what the local heap holds.
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/win32sim/fresh_machine.h"

namespace {

using sim_test::FreshMachineTest;

class SecurityTest : public FreshMachineTest {};

// What the token calls report for the calling thread's process.
struct Seen {
  DWORD processId = 0;
  DWORD sessionId = 0xFFFFFFFF;
  std::string user;
  std::string domain;
  bool administrators = false;
  bool interactive = false;
  bool network = false;
  bool elevated = false;
};

bool Member(const char* sidText) {
  PSID sid = nullptr;
  EXPECT_TRUE(ConvertStringSidToSidA(sidText, &sid));
  BOOL member = FALSE;
  EXPECT_TRUE(CheckTokenMembership(nullptr, sid, &member));
  LocalFree(sid);
  return member != FALSE;
}

Seen SeenByTheCaller() {
  Seen seen;
  seen.processId = GetCurrentProcessId();
  EXPECT_TRUE(ProcessIdToSessionId(seen.processId, &seen.sessionId));
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  const sim_test::Account account = sim_test::TokenAccount(token);
  seen.user = account.user;
  seen.domain = account.domain;
  DWORD written = 0;
  TOKEN_ELEVATION elevation{};
  EXPECT_TRUE(GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &written));
  seen.elevated = elevation.TokenIsElevated != 0;
  CloseHandle(token);
  seen.administrators = Member("BA");
  seen.interactive = Member("IU");
  seen.network = Member("NU");
  return seen;
}

TEST_F(SecurityTest, ProgramIsAnInteractiveAdministratorOrLocalSystemAsAService) {
  Seen program = SeenByTheCaller();
  EXPECT_EQ(0x100u, program.processId);
  EXPECT_EQ("Administrator", program.user);
  EXPECT_EQ("MACHINE", program.domain);
  EXPECT_TRUE(program.administrators && program.interactive && program.elevated);
  EXPECT_FALSE(program.network);

  sim::SetStartedByScm(true);
  sim::SetSessionId(0);
  Seen service = SeenByTheCaller();
  EXPECT_EQ("SYSTEM", service.user);
  EXPECT_EQ("NT AUTHORITY", service.domain);
  EXPECT_TRUE(service.administrators);
  EXPECT_FALSE(service.interactive);
}

TEST_F(SecurityTest, ThreadActsAsEachIdentityForItsScope) {
  struct Row {
    const char* what;
    sim::Identity identity;
    bool administrators;
    bool interactive;
    bool network;
  };
  sim::Identity remoteAdmin = sim::InteractiveUser("Remote", 0x950, 3, true);
  remoteAdmin.remote = true;
  const Row rows[] = {
      {"service", sim::LocalSystem(0x900), true, false, false},
      {"user in session 1", sim::InteractiveUser("alice", 0x910, 1, false), false, true, false},
      {"administrator in session 2", sim::InteractiveUser("bob", 0x920, 2, true), true, true,
       false},
      {"remote administrator", remoteAdmin, true, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    {
      sim::ActAs acting(row.identity);
      const Seen seen = SeenByTheCaller();
      EXPECT_EQ(row.identity.processId, seen.processId);
      EXPECT_EQ(row.identity.sessionId, seen.sessionId);
      EXPECT_EQ(row.identity.user, seen.user);
      EXPECT_EQ(row.identity.domain, seen.domain);
      EXPECT_EQ(row.administrators, seen.administrators);
      EXPECT_EQ(row.administrators, seen.elevated);
      EXPECT_EQ(row.interactive, seen.interactive);
      EXPECT_EQ(row.network, seen.network);
    }
    EXPECT_EQ(0x100u, GetCurrentProcessId()) << "back to the program";
  }
}

TEST_F(SecurityTest, IdentitiesNestAndStayWithTheirThread) {
  sim::ActAs service(sim::LocalSystem(0x900));
  {
    sim::ActAs user(sim::InteractiveUser("carol", 0x930, 1, false));
    EXPECT_EQ(0x930u, GetCurrentProcessId());
    DWORD other = 0;
    std::thread([&] { other = GetCurrentProcessId(); }).join();
    EXPECT_EQ(0x100u, other) << "another thread acts as the program";
  }
  EXPECT_EQ(0x900u, GetCurrentProcessId());
  DWORD session = 7;
  EXPECT_TRUE(ProcessIdToSessionId(0x930, &session)) << "a process that has acted is known";
  EXPECT_EQ(1u, session);
}

TEST_F(SecurityTest, UsersKeepTheirSidsAndDifferFromEachOther) {
  const sim::Identity first = sim::InteractiveUser("dave", 0x940, 1, false);
  const sim::Identity again = sim::InteractiveUser("Dave", 0x944, 2, false);
  const sim::Identity other = sim::InteractiveUser("erin", 0x948, 1, false);
  EXPECT_EQ(first.sid, again.sid) << "account names are case-insensitive";
  EXPECT_NE(first.sid, other.sid);
  EXPECT_EQ(0u, first.sid.rfind("S-1-5-21-", 0));
}

TEST_F(SecurityTest, ProgramIdentityCanBeSet) {
  sim::SetProgramIdentity(sim::InteractiveUser("frank", 0, 2, false));
  const Seen seen = SeenByTheCaller();
  EXPECT_EQ(0x100u, seen.processId) << "the program keeps its process";
  EXPECT_EQ(2u, seen.sessionId);
  EXPECT_EQ("frank", seen.user);
  EXPECT_FALSE(seen.administrators);
  sim::Reset();
  EXPECT_EQ("Administrator", sim::ProgramIdentity().user);
}

TEST_F(SecurityTest, LocalBlocksAreCountedUntilReleased) {
  const int before = sim::LocalBlocks();
  LPSTR text = nullptr;
  PSID sid = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidA("SY", &sid));
  ASSERT_TRUE(ConvertSidToStringSidA(sid, &text));
  EXPECT_EQ(before + 2, sim::LocalBlocks());
  EXPECT_EQ(nullptr, LocalFree(text));
  EXPECT_EQ(nullptr, LocalFree(sid));
  EXPECT_EQ(before, sim::LocalBlocks());
  int local = 0;
  SetLastError(0);
  EXPECT_EQ(&local, LocalFree(&local)) << "not a block of the local heap";
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

}  // namespace

namespace {

std::string DirectoryDacl(const char* path) {
  std::string name = path;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoA(&name[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "(failed)";
  }
  LPSTR text = nullptr;
  EXPECT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorA(
      descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
  std::string copy(text);
  LocalFree(text);
  LocalFree(descriptor);
  return copy;
}

TEST_F(SecurityTest, DirectoriesHaveAdministratorsOnlyUntilATestSaysOtherwise) {
  EXPECT_EQ("D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", DirectoryDacl("C:\\Castwick"));
  ASSERT_TRUE(sim::SetPathSecurity("c:\\castwick\\", "D:AI(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)"));
  EXPECT_EQ("D:AI(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)", DirectoryDacl("C:\\Castwick"));
  EXPECT_FALSE(sim::SetPathSecurity("C:\\Castwick", "D:(bad)"));
  EXPECT_EQ("(failed)", DirectoryDacl("C:\\Nowhere"));
  EXPECT_EQ(0, sim::LocalBlocks());
}

/// The attributes the token's groups list for Administrators; nothing when they list it not.
std::optional<DWORD> AdministratorsAttributes() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  std::vector<BYTE> buffer(4096);
  DWORD written = 0;
  EXPECT_TRUE(GetTokenInformation(token, TokenGroups, buffer.data(),
                                  static_cast<DWORD>(buffer.size()), &written));
  CloseHandle(token);
  PSID admins = nullptr;
  EXPECT_TRUE(ConvertStringSidToSidA("BA", &admins));
  std::optional<DWORD> found;
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    if (EqualSid(groups->Groups[i].Sid, admins)) found = groups->Groups[i].Attributes;
  }
  LocalFree(admins);
  return found;
}

// An administrator who is not elevated runs with a filtered token (what Wine cannot play: every
// Wine process is an elevated administrator): Administrators is listed only for denial, so the
// token is no member of it, not elevated, and a deny entry for Administrators still refuses it
// while an allow entry for them does not admit it.
TEST_F(SecurityTest, AFilteredAdministratorHoldsAdministratorsOnlyForDenial) {
  struct Row {
    const char* name;
    sim::Identity who;
    std::optional<DWORD> attributes;  // of Administrators in the token's groups
    bool member;
    bool elevated;
  };
  const Row rows[] = {
      {"elevated", sim::InteractiveUser("admin", 0x700, 1, true),
       SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED, true, true},
      {"filtered", sim::FilteredAdministrator("admin", 0x710, 1), SE_GROUP_USE_FOR_DENY_ONLY, false,
       false},
      {"a user", sim::InteractiveUser("user", 0x720, 1, false), std::nullopt, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::ActAs as(row.who);
    EXPECT_EQ(row.attributes, AdministratorsAttributes());
    const Seen seen = SeenByTheCaller();
    EXPECT_EQ(row.member, seen.administrators);
    EXPECT_EQ(row.elevated, seen.elevated);
    EXPECT_TRUE(seen.interactive);
  }
  // Deny entries apply to a group held for denial; allow entries do not.
  struct Access {
    const char* sddl;
    bool filteredOpens;
  };
  const Access accesses[] = {
      {"D:(A;;GA;;;BA)", false},
      {"D:(D;;GA;;;BA)(A;;GA;;;WD)", false},
      {"D:(A;;GA;;;WD)", true},
  };
  for (const Access& access : accesses) {
    SCOPED_TRACE(access.sddl);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(access.sddl, SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE made = CreateEventA(&attributes, TRUE, FALSE, "Global\\Guarded");
    LocalFree(descriptor);
    ASSERT_NE(nullptr, made);
    {
      sim::ActAs as(sim::FilteredAdministrator("admin", 0x710, 1));
      HANDLE opened = OpenEventA(SYNCHRONIZE, FALSE, "Global\\Guarded");
      EXPECT_EQ(access.filteredOpens, opened != nullptr);
      if (opened != nullptr) CloseHandle(opened);
    }
    CloseHandle(made);
  }
}

}  // namespace
