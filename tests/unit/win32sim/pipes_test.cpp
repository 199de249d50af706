// The simulated pipes as identities other than the program meet them (what Wine cannot show):
// the service's access list for users, administrators, network logons and remote callers, the
// instances only writers may add, a squatted name, the ids and sessions of each end, the
// client's account seen by an impersonating server, and a server thread blocked in a connect
// that counts as settled.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/win32sim/fresh_machine.h"
#include "win32/handles.h"

namespace {

using sim_test::FreshMachineTest;

class PipesTest : public FreshMachineTest {};

constexpr char kPath[] = "\\\\.\\pipe\\Orvel";
constexpr char kDacl[] = "D:P(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)(A;;FR;;;IU)";

ScopedKernelHandle ServiceInstance(DWORD extraOpenMode = 0) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(kDacl, SDDL_REVISION_1,
                                                                   &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  ScopedKernelHandle pipe(
      CreateNamedPipeA(kPath, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | extraOpenMode,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &attributes));
  LocalFree(descriptor);
  return pipe;
}

/// The SID of the pipe's owner as text, read through a client end ("(failed)" when it cannot be
/// read).
std::string OwnerOf(HANDLE client) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(client, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "(failed)";
  }
  LPSTR text = nullptr;
  std::string sid = ConvertSidToStringSidA(owner, &text) ? text : "(failed)";
  LocalFree(text);
  LocalFree(descriptor);
  return sid;
}

// What a client of each kind may open, and whether it may add an instance.
TEST_F(PipesTest, AccessListLetsEachCallerDoWhatItSays) {
  sim::Identity remote = sim::InteractiveUser("remote", 0x970, 0, true);
  remote.remote = true;
  sim::Identity network = sim::InteractiveUser("netadmin", 0x960, 0, true);
  network.network = true;
  struct Row {
    const char* who;
    sim::Identity identity;
    bool reads;
    bool writes;
    bool addsInstance;
  };
  const Row rows[] = {
      {"LocalSystem", sim::LocalSystem(0x900), true, true, true},
      {"administrator in session 1", sim::InteractiveUser("admin", 0x910, 1, true), true, true,
       true},
      {"user in session 2", sim::InteractiveUser("user", 0x920, 2, false), true, false, false},
      {"administrator's network logon", network, false, false, false},
      {"remote administrator", remote, false, false, false},
  };
  const sim::Identity service = sim::LocalSystem(0x800);
  ScopedKernelHandle first;
  {
    sim::ActAs acting(service);
    first = ServiceInstance(FILE_FLAG_FIRST_PIPE_INSTANCE);
    ASSERT_TRUE(first) << GetLastError();
  }
  // The service keeps instances listening; each caller opens one for reading, one for reading
  // and writing, and tries to add an instance of its own.
  std::vector<ScopedKernelHandle> held;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.who);
    for (int i = 0; i < 2; ++i) {
      sim::ActAs acting(service);
      held.push_back(ServiceInstance());
      ASSERT_TRUE(held.back());
    }
    sim::ActAs acting(row.identity);
    SetLastError(0);
    const ScopedKernelHandle reader(
        CreateFileA(kPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(row.reads, static_cast<bool>(reader));
    if (!row.reads) {
      EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    }
    SetLastError(0);
    const ScopedKernelHandle writer(
        CreateFileA(kPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(row.writes, static_cast<bool>(writer));
    if (!row.writes) {
      EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    }
    SetLastError(0);
    const ScopedKernelHandle more = ServiceInstance();
    EXPECT_EQ(row.addsInstance, static_cast<bool>(more));
    if (!row.addsInstance) {
      EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    }
  }
}

TEST_F(PipesTest, SquatterHoldingTheNameRefusesTheServicesFirstInstance) {
  const sim::Identity squatter = sim::InteractiveUser("mallory", 0x930, 1, false);
  ScopedKernelHandle squatted;
  {
    sim::ActAs acting(squatter);
    squatted.reset(CreateNamedPipeA(kPath, PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr));
    ASSERT_TRUE(squatted) << GetLastError();
  }
  sim::ActAs service(sim::LocalSystem(0x800));
  SetLastError(0);
  EXPECT_FALSE(ServiceInstance(FILE_FLAG_FIRST_PIPE_INSTANCE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  // A client that checks finds the squatter's process, and an owner that is not LocalSystem.
  const ScopedKernelHandle client(
      CreateFileA(kPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(client) << GetLastError();
  ULONG server = 0;
  ASSERT_TRUE(GetNamedPipeServerProcessId(client.get(), &server));
  EXPECT_EQ(0x930u, server);
  EXPECT_EQ(squatter.sid, OwnerOf(client.get()));
  squatted.reset();
  EXPECT_TRUE(ServiceInstance(FILE_FLAG_FIRST_PIPE_INSTANCE)) << "the name is free again";
}

TEST_F(PipesTest, ServiceOwnsItsPipeAndSeesEachClientsProcessSessionAndAccount) {
  sim::ActAs service(sim::LocalSystem(0x800));
  const ScopedKernelHandle first = ServiceInstance(FILE_FLAG_FIRST_PIPE_INSTANCE);
  ASSERT_TRUE(first);
  const sim::Identity user = sim::InteractiveUser("alice", 0x910, 2, false);
  ScopedKernelHandle client;
  {
    sim::ActAs acting(user);
    client.reset(CreateFileA(kPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    ASSERT_TRUE(client) << GetLastError();
  }
  ULONG id = 0;
  ASSERT_TRUE(GetNamedPipeClientProcessId(first.get(), &id));
  EXPECT_EQ(0x910u, id);
  ASSERT_TRUE(GetNamedPipeClientSessionId(first.get(), &id));
  EXPECT_EQ(2u, id);
  ASSERT_TRUE(GetNamedPipeServerProcessId(client.get(), &id));
  EXPECT_EQ(0x800u, id);
  EXPECT_EQ("S-1-5-32-544", OwnerOf(client.get()))
      << "Administrators own what a member creates, LocalSystem included, when it names no owner";
  SetLastError(0);
  EXPECT_FALSE(ImpersonateNamedPipeClient(first.get())) << "a reader wrote nothing to read";
  EXPECT_EQ(static_cast<DWORD>(ERROR_CANNOT_IMPERSONATE), GetLastError());

  // A writer's account comes with the first bytes the server reads from it.
  const ScopedKernelHandle second = ServiceInstance();
  ASSERT_TRUE(second);
  const sim::Identity bob = sim::InteractiveUser("bob", 0x920, 2, true);
  ScopedKernelHandle writer;
  {
    sim::ActAs acting(bob);
    writer.reset(CreateFileA(kPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    ASSERT_TRUE(writer) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writer.get(), "x", 1, &written, nullptr));
  }
  SetLastError(0);
  EXPECT_FALSE(ImpersonateNamedPipeClient(second.get())) << "written, not yet read";
  EXPECT_EQ(static_cast<DWORD>(ERROR_CANNOT_IMPERSONATE), GetLastError());
  char byte = 0;
  DWORD read = 0;
  OVERLAPPED overlapped{};
  const ScopedKernelHandle readDone(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  overlapped.hEvent = readDone.get();
  if (!ReadFile(second.get(), &byte, 1, nullptr, &overlapped)) {
    ASSERT_EQ(static_cast<DWORD>(ERROR_IO_PENDING), GetLastError());
  }
  ASSERT_TRUE(GetOverlappedResult(second.get(), &overlapped, &read, TRUE));
  ASSERT_EQ(1u, read);

  ASSERT_TRUE(ImpersonateNamedPipeClient(second.get())) << GetLastError();
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  const sim_test::Account account = sim_test::TokenAccount(token);
  EXPECT_EQ("bob", account.user);
  EXPECT_EQ("MACHINE", account.domain);
  BOOL admin = FALSE;
  PSID admins = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidA("BA", &admins));
  EXPECT_TRUE(CheckTokenMembership(token, admins, &admin));
  EXPECT_TRUE(admin);
  SetLastError(0);
  EXPECT_FALSE(ServiceInstance()) << "an identifying client's token opens nothing";
  EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_IMPERSONATION_LEVEL), GetLastError());
  CloseHandle(token);
  LocalFree(admins);
  RevertToSelf();
  EXPECT_TRUE(ServiceInstance()) << "as itself again";
}

// The owner of a new pipe: the one its creator names, if it may name that one, else its default.
TEST_F(PipesTest, OwnerIsTheOneTheCreatorMayNameOrItsDefault) {
  const sim::Identity user = sim::InteractiveUser("user", 0x920, 2, false);
  LPSTR userSid = nullptr;
  {
    sim::ActAs acting(user);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE buffer[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
    CloseHandle(token);
    ASSERT_TRUE(ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &userSid));
  }
  const std::string userOwner = userSid;
  LocalFree(userSid);
  struct Row {
    const char* name;
    sim::Identity creator;
    const char* owner;     // the descriptor's owner part
    std::string expected;  // the owner's SID, or "" when the creation is refused
  };
  const Row rows[] = {
      {"LocalSystem, naming none", sim::LocalSystem(0x800), "", "S-1-5-32-544"},
      {"LocalSystem, naming itself", sim::LocalSystem(0x800), "O:SY", "S-1-5-18"},
      {"LocalSystem, naming Administrators", sim::LocalSystem(0x800), "O:BA", "S-1-5-32-544"},
      {"an administrator, naming none", sim::InteractiveUser("admin", 0x910, 1, true), "",
       "S-1-5-32-544"},
      {"an administrator, naming LocalSystem", sim::InteractiveUser("admin", 0x910, 1, true),
       "O:SY", ""},
      {"a user, naming none", user, "", userOwner},
      {"a user, naming LocalSystem", user, "O:SY", ""},
      {"a user, naming Administrators", user, "O:BA", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::ActAs acting(row.creator);
    const std::string text = std::string(row.owner) + kDacl;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(text.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    SetLastError(0);
    const ScopedKernelHandle pipe(CreateNamedPipeA(
        kPath, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_TYPE_BYTE | PIPE_WAIT,
        PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &attributes));
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    if (row.expected.empty()) {
      EXPECT_FALSE(pipe);
      EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_OWNER), error);
    } else {
      ASSERT_TRUE(pipe) << error;
      EXPECT_EQ(row.expected, OwnerOf(pipe.get()));
    }
  }
}

TEST_F(PipesTest, ServerThreadBlockedInConnectIsSettledUntilAClientComes) {
  ScopedKernelHandle server(
      CreateNamedPipeA(kPath, PIPE_ACCESS_DUPLEX, 0, 1, 4096, 4096, 0, nullptr));
  ASSERT_TRUE(server);
  std::atomic<BOOL> connected{FALSE};
  const int waitersBefore = sim::KernelWaiters();
  std::thread listener([&] { connected = ConnectNamedPipe(server.get(), nullptr); });
  // Bounded polling until the listener is inside its wait, then until it is settled there.
  for (int i = 0; i < 500 && sim::KernelWaiters() == waitersBefore; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(waitersBefore + 1, sim::KernelWaiters());
  EXPECT_TRUE(sim::WaitUntilSettled(std::chrono::seconds(10)));
  EXPECT_FALSE(connected.load());
  const ScopedKernelHandle client(
      CreateFileA(kPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(client);
  listener.join();
  EXPECT_TRUE(connected.load());
}

}  // namespace
