// Client identification of the companion pipe on the simulated machine: who may command is told
// from the client's token after a read, never from what the client says, and the thread that
// reads the token always takes its own identity back or says that it could not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/service/identification.h"
#include "win32/handles.h"
#include "win32/win32.h"
#include "win32sim/sim.h"

namespace {

constexpr char kPipe[] = "\\\\.\\pipe\\IdentificationTest";

class ClientIdentificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    sim::SetStartedByScm(true);
  }
  void TearDown() override { sim::Reset(); }
};

/// The server's end of one connected client, and the client's.
struct Connected {
  ScopedKernelHandle Server;
  ScopedKernelHandle Client;
};

/// A pipe every account may open, a client of `who` connected at `quality`, and, when `write`,
/// the client's first bytes read by the server.
Connected Connect(const sim::Identity& who, DWORD quality, bool write) {
  Connected c;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
      "D:(A;;GA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  const ScopedLocalDescriptor held(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  c.Server.reset(CreateNamedPipeA(kPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 512,
                                  512, 0, &attributes));
  EXPECT_TRUE(c.Server);
  {
    const sim::ActAs as(who);
    c.Client.reset(CreateFileA(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               quality, nullptr));
  }
  EXPECT_TRUE(c.Client) << GetLastError();
  if (!ConnectNamedPipe(c.Server.get(), nullptr)) {
    EXPECT_EQ(static_cast<DWORD>(ERROR_PIPE_CONNECTED), GetLastError());
  }
  if (write) {
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(c.Client.get(), "PING\n", 5, &written, nullptr));
    char buffer[16];
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(c.Server.get(), buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(5u, read);
  }
  return c;
}

std::string SidTextOf(const sim::Identity& who) {
  HANDLE token = nullptr;
  const sim::ActAs as(who);
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  const ScopedToken held(token);
  alignas(TOKEN_USER) unsigned char buffer[256];
  DWORD needed = 0;
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed));
  LPSTR text = nullptr;
  EXPECT_TRUE(ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text));
  const ScopedLocalText heldText(text);
  return text;
}

constexpr DWORD kIdentification = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

TEST_F(ClientIdentificationTest, WhoMayCommandIsToldFromTheClientsTokenAfterARead) {
  sim::Identity crowded = sim::InteractiveUser("crowded", 0x2300, 3, true);
  for (int group = 0; group < 300; ++group) {
    crowded.groups.push_back("S-1-5-21-1000-2000-3000-" + std::to_string(1100 + group));
  }
  struct Row {
    const char* name;
    sim::Identity who;
    DWORD quality;
    bool read;      ///< the server has read the client's first bytes
    bool withText;  ///< the system can write a SID as text (not Windows NT 4.0)
    bool identified;
    bool mayCommand;
  };
  const std::vector<Row> rows = {
      {"LocalSystem", sim::LocalSystem(0x2000), kIdentification, true, true, true, true},
      {"an administrator", sim::InteractiveUser("admin", 0x2100, 1, true), kIdentification, true,
       true, true, true},
      {"an administrator in hundreds of groups", crowded, kIdentification, true, true, true, true},
      {"an administrator's filtered token", sim::FilteredAdministrator("filtered", 0x2200, 2),
       kIdentification, true, true, true, false},
      {"an ordinary user", sim::InteractiveUser("guest", 0x2400, 4, false), kIdentification, true,
       true, true, false},
      {"an administrator before anything was read", sim::InteractiveUser("early", 0x2500, 1, true),
       kIdentification, false, true, false, false},
      {"an administrator's anonymous open", sim::InteractiveUser("masked", 0x2600, 1, true),
       SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, true, true, false, false},
      {"an administrator where no SID can be written as text",
       sim::InteractiveUser("old", 0x2700, 1, true), kIdentification, true, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Connected c = Connect(row.who, row.quality, row.read);
    ClientIdentity who;
    who.MayCommand = true;  // what an earlier client left is never kept
    who.SidText = "S-1-5-18";
    DWORD error = 0;
    EXPECT_TRUE(IdentifyClient(c.Server.get(), row.withText ? &ConvertSidToStringSidA : nullptr,
                               who, error));
    EXPECT_EQ(0u, error);
    EXPECT_EQ(row.identified, !who.Sid.empty());
    EXPECT_EQ(row.mayCommand, who.MayCommand);
    EXPECT_EQ(row.identified ? SidTextOf(row.who) : std::string(), who.SidText);
    // The thread is itself again: it holds no token of the client's.
    HANDLE token = nullptr;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    EXPECT_EQ(0, sim::LocalBlocks()) << "every block the calls made is released";
  }
}

TEST_F(ClientIdentificationTest, AThreadThatCannotTakeItsIdentityBackSaysSoAndTrustsNothing) {
  const Connected c =
      Connect(sim::InteractiveUser("admin", 0x2100, 1, true), kIdentification, true);
  sim::SetRevertToSelfFails(ERROR_NOT_ENOUGH_MEMORY);
  ClientIdentity who;
  DWORD error = 0;
  EXPECT_FALSE(IdentifyClient(c.Server.get(), &ConvertSidToStringSidA, who, error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), error);
  EXPECT_TRUE(who.Sid.empty());
  EXPECT_FALSE(who.MayCommand) << "a thread that serves as its client commands nothing";
  sim::SetRevertToSelfFails(0);
  EXPECT_TRUE(RevertToSelf());
  EXPECT_EQ(2, sim::OpenHandles().kernel) << "only the two ends are open: the token is closed";
}

}  // namespace
