// Contract tests of named pipes, as a service serves one and a companion in a user's session
// opens it: the access list set on the first instance and read back, further instances and the
// refusal of a first instance whose name is taken, clients that find the pipe busy or missing,
// a client opened for reading only, blocking and overlapped connects, reads and writes, a writer
// whose reader does not read, the ends of a connection, the process ids of both ends, and the
// server impersonating a client that allowed identification only.
#include <string>
#include <vector>

#include "tests/contract/contract.h"
#include "tests/contract/known_wine_differences.h"
#include "win32/threads.h"

namespace {

using contract::NameForThisTest;

// Entries are tried in order, so the denial for network logons stands before the grants. The
// system account and administrators get all rights, interactive users may only read, and P keeps
// inherited entries out. Tests below count on these four entries.
constexpr char kDacl[] = "D:P(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)(A;;FR;;;IU)";

/// A pipe path private to the running test.
std::string PipePath() { return "\\\\.\\pipe\\" + NameForThisTest("Contract."); }

/// A descriptor read from its string form, released at the end of the scope.
class StringDescriptor {
 public:
  // If the string cannot be converted, the descriptor stays null and attributes() answers null,
  // which gives the pipe the default security. The access list test would then show a different
  // list.
  explicit StringDescriptor(const char* sddl) {
    ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor_,
                                                         nullptr);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  // The conversion allocates the descriptor with LocalAlloc, so LocalFree has to release it. On
  // null it does nothing.
  ~StringDescriptor() { LocalFree(descriptor_); }
  // A copy would free the same descriptor a second time, and its attributes would point into
  // memory owned by the other object.
  StringDescriptor(const StringDescriptor&) = delete;
  StringDescriptor& operator=(const StringDescriptor&) = delete;
  // The pointer leads into this object, so it may be used only while the object lives.
  LPSECURITY_ATTRIBUTES attributes() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

/// An instance the way the service makes its first one: duplex, overlapped, byte mode, no
/// remote clients, the access list above.
ScopedKernelHandle ServiceInstance(const std::string& path, DWORD extraOpenMode,
                                   DWORD maxInstances = PIPE_UNLIMITED_INSTANCES,
                                   DWORD bufferSize = 4096) {
  // The descriptor has to live only until CreateNamedPipeA returns, because the pipe keeps
  // security information of its own.
  StringDescriptor descriptor(kDacl);
  // The caller adds FILE_FLAG_FIRST_PIPE_INSTANCE through extraOpenMode when the name must be new.
  // One size serves both directions, and the 0 after it selects the system's default time-out for
  // clients that wait with NMPWAIT_USE_DEFAULT_WAIT.
  return ScopedKernelHandle(
      CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | extraOpenMode,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       maxInstances, bufferSize, bufferSize, 0, descriptor.attributes()));
}

/// A client end the way the companion opens one.
ScopedKernelHandle Client(const std::string& path, DWORD access = GENERIC_READ | GENERIC_WRITE,
                          DWORD flags = 0) {
  // SECURITY_IDENTIFICATION counts only together with SECURITY_SQOS_PRESENT. It lets the server
  // learn who the client is but not act as the client, which the impersonation test relies on.
  return ScopedKernelHandle(CreateFileA(path.c_str(), access, 0, nullptr, OPEN_EXISTING,
                                        SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION | flags,
                                        nullptr));
}

/// An OVERLAPPED record with a manual-reset event of its own.
struct Overlapped {
  // The event is passed on in the body, after both members were initialised. In the initialiser
  // list, the record's own initialiser would come later and could not keep it.
  Overlapped() : event(CreateEventA(nullptr, TRUE, FALSE, nullptr)) { record.hEvent = event.get(); }
  // The look does not wait, and as the event is manual reset it does not clear the signal either.
  bool Signalled() const { return WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0; }
  ScopedKernelHandle event;
  OVERLAPPED record{};
};

/// Connects the instance and the client by an overlapped ConnectNamedPipe, either order.
void Connected(HANDLE server) {
  // The system writes to the record until the operation ends, so this function must not return
  // with the connect still pending.
  Overlapped connect;
  if (!ConnectNamedPipe(server, &connect.record)) {
    const DWORD error = GetLastError();
    // An overlapped connect answers FALSE even when all is well: ERROR_PIPE_CONNECTED means the
    // client came first, ERROR_IO_PENDING that it is still to come. Anything else is a real
    // failure.
    ASSERT_TRUE(error == ERROR_PIPE_CONNECTED || error == ERROR_IO_PENDING) << error;
    if (error == ERROR_IO_PENDING) {
      DWORD ignored = 0;
      // TRUE makes this wait for the client without a time-out, so one must already be on its way.
      ASSERT_TRUE(GetOverlappedResult(server, &connect.record, &ignored, TRUE));
    }
  }
}

/// The service's first instance of a pipe private to the running test (4096-byte buffers), and a
/// client end opened for reading only, as a companion that may not write opens it, connected to
/// it. Each step fails the test when its end cannot be made.
struct ReaderConnection {
  void MakeInstance() {
    // The flag asks for a name nobody else serves, so the client below cannot reach an instance of
    // some other process.
    server = ServiceInstance(path, FILE_FLAG_FIRST_PIPE_INSTANCE);
    ASSERT_TRUE(server) << GetLastError();
  }
  void ConnectReader() {
    client = Client(path, GENERIC_READ);
    ASSERT_TRUE(client) << GetLastError();
    // The client is open by now, so the connect normally finds it there and ends with
    // ERROR_PIPE_CONNECTED.
    Connected(server.get());
  }
  /// Both steps.
  void Open() {
    MakeInstance();
    // A failed ASSERT leaves only the function it stands in. Without this check the reader would
    // be connected to an instance that was never made.
    if (!::testing::Test::HasFatalFailure()) ConnectReader();
  }

  const std::string path = PipePath();
  ScopedKernelHandle server;
  ScopedKernelHandle client;
};

/// Writes all of text with a blocking or overlapped write that completes at once.
bool WriteAll(HANDLE end, const std::string& text) {
  // The record is given for both kinds of handle: an overlapped one needs it, and a blocking one
  // simply finishes the write before WriteFile returns.
  Overlapped write;
  DWORD written = 0;
  if (!WriteFile(end, text.data(), static_cast<DWORD>(text.size()), &written, &write.record)) {
    if (GetLastError() != ERROR_IO_PENDING) return false;
    // The wait keeps the record and the text alive until the system is done with them. It also
    // means that more text than the pipe can hold blocks here until the other end reads.
    if (!GetOverlappedResult(end, &write.record, &written, TRUE)) return false;
  }
  // A short count is reported as failure instead of being written on.
  return written == text.size();
}

/// Reads until `count` bytes came (or a read fails): what came.
std::string ReadBytes(HANDLE end, size_t count) {
  std::string got;
  // A byte-mode pipe keeps no borders between writes, so one read may bring less than was asked
  // for and the loop collects the rest. On a failed read the shorter text goes back, and the
  // caller sees it by comparing.
  while (got.size() < count) {
    char buffer[4096];
    Overlapped read;
    DWORD bytes = 0;
    // Asking for no more than is missing leaves later bytes in the pipe. For a count of 6 one read
    // of 6 is asked for; for 262144 each asks for 4096 at most.
    const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, count - got.size()));
    if (!ReadFile(end, buffer, want, &bytes, &read.record)) {
      if (GetLastError() != ERROR_IO_PENDING) break;
      if (!GetOverlappedResult(end, &read.record, &bytes, TRUE)) break;
    }
    got.append(buffer, bytes);
  }
  return got;
}

// The information flags choose which parts are written out, so a descriptor read with its owner
// can still be compared by its access list alone.
std::string SddlOf(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION information) {
  LPSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1,
                                                            information, &text, nullptr)) {
    // This text is no descriptor string, so a failed conversion shows up in the comparison instead
    // of passing.
    return "(failed)";
  }
  std::string copy(text);
  // The API allocated the text, so it is copied first and then given back with LocalFree.
  LocalFree(text);
  return copy;
}

// The owner of a pipe that an administrator (not LocalSystem) creates: Administrators unless the
// descriptor names an owner, the one named if the creator may name it, and LocalSystem it may
// not name (only LocalSystem itself can: the monitor service's pipe names it).
TEST(Pipes, OwnerIsAdministratorsUnlessTheCreatorNamesOneItMay) {
  struct Row {
    const char* owner;     // the owner part of the descriptor
    const char* expected;  // the owner's SID read back, or null: refused
  };
  const Row rows[] = {
      {"", "S-1-5-32-544"},
      {"O:BA", "S-1-5-32-544"},
      {"O:SY", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("owner part \"") + row.owner + "\"");
    const std::string path = PipePath();
    StringDescriptor descriptor((std::string(row.owner) + kDacl).c_str());
    ASSERT_NE(nullptr, descriptor.attributes());
    SetLastError(0);
    const ScopedKernelHandle server(
        CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0,
                         descriptor.attributes()));
    const DWORD error = GetLastError();
    if (row.expected == nullptr) {
      KNOWN_WINE_DIFFERENCE(AnyPipeOwnerMayBeNamed, EXPECT_FALSE(server));
      KNOWN_WINE_DIFFERENCE(AnyPipeOwnerMayBeNamed,
                            EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_OWNER), error));
      continue;
    }
    ASSERT_TRUE(server) << error;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR read = nullptr;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              GetSecurityInfo(server.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &read));
    LPSTR text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidA(owner, &text));
    if (*row.owner == '\0') {
      KNOWN_WINE_DIFFERENCE(PipeOwnerIsThePrimaryGroup, EXPECT_EQ(std::string(row.expected), text));
    } else {
      EXPECT_EQ(std::string(row.expected), text);
    }
    LocalFree(text);
    LocalFree(read);
  }
}

// Generic rights are mapped to the rights of files when the descriptor is given to the pipe.
TEST(Pipes, AccessListIsReadBackWithTheRightsOfFiles) {
  const std::string path = PipePath();
  const ScopedKernelHandle server = ServiceInstance(path, FILE_FLAG_FIRST_PIPE_INSTANCE);
  ASSERT_TRUE(server) << GetLastError();
  PACL dacl = nullptr;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // GetSecurityInfo answers its error directly instead of through the last error. The owner and
  // the list point into the descriptor, so they may be used only until it is freed.
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
            GetSecurityInfo(server.get(), SE_KERNEL_OBJECT,
                            DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, &owner, nullptr,
                            &dacl, nullptr, &descriptor));
  ASSERT_NE(nullptr, dacl);
  EXPECT_TRUE(IsValidSid(owner));
  // GA in the string given becomes FA, all rights of a file, while FR already is a file right and
  // stays. Order and the P flag are kept.
  KNOWN_WINE_DIFFERENCE(PipeAccessListKeepsGenericRights,
                        EXPECT_EQ("D:P(D;;FA;;;NU)(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;IU)",
                                  SddlOf(descriptor, DACL_SECURITY_INFORMATION)));
  LocalFree(descriptor);

  // The client end reads the same list.
  const ScopedKernelHandle client = Client(path, GENERIC_READ);
  ASSERT_TRUE(client) << GetLastError();
  descriptor = nullptr;
  dacl = nullptr;
  // Reading the list takes READ_CONTROL, which GENERIC_READ on a pipe includes, so even a client
  // that may only read can check whom it is talking to.
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
            GetSecurityInfo(client.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor));
  ACL_SIZE_INFORMATION size{};
  ASSERT_TRUE(GetAclInformation(dacl, &size, sizeof size, AclSizeInformation));
  // The four entries are those of kDacl: one denial and three grants.
  EXPECT_EQ(4u, size.AceCount);
  LocalFree(descriptor);
}

// The first instance stays open throughout, so the name is taken when the other two are asked for:
// one without the first-instance flag, one with it.
TEST(Pipes, FurtherInstancesNeedTheNameToBeFreeOnlyForAFirstInstance) {
  const std::string path = PipePath();
  const ScopedKernelHandle first = ServiceInstance(path, FILE_FLAG_FIRST_PIPE_INSTANCE);
  ASSERT_TRUE(first) << GetLastError();
  std::string upper = path;
  // The whole path is changed, "pipe" included: 'p' (112) becomes 112 - 97 + 65 = 80, which is
  // 'P'.
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  // Without the first-instance flag this joins the existing pipe. It takes the right to create
  // instances, which the entry for administrators includes.
  const ScopedKernelHandle second = ServiceInstance(upper, 0);
  EXPECT_TRUE(second) << "an administrator may add instances; names have no letter case: "
                      << GetLastError();

  SetLastError(contract::kLastErrorSentinel);
  // The same call worked at the top of the test. Only the existing instances make the difference,
  // so the flag tells a service that its name is already served.
  const ScopedKernelHandle squatted = ServiceInstance(path, FILE_FLAG_FIRST_PIPE_INSTANCE);
  KNOWN_WINE_DIFFERENCE(FirstPipeInstanceFlagIgnored, EXPECT_FALSE(squatted));
  KNOWN_WINE_DIFFERENCE(FirstPipeInstanceFlagIgnored,
                        EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError()));
}

// A client must tell two failures apart: no pipe of that name, where waiting is useless, and a
// pipe whose instances are all taken, where waiting can help. The same calls are made in both
// situations.
TEST(Pipes, ClientsFindThePipeMissingOrBusy) {
  const std::string path = PipePath();
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_FALSE(Client(path));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  SetLastError(contract::kLastErrorSentinel);
  // The 100 milliseconds are not used up here: with no instance of that name the call fails at
  // once.
  EXPECT_FALSE(WaitNamedPipeA(path.c_str(), 100));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());

  // A limit of one instance lets a single client make the pipe busy.
  const ScopedKernelHandle server = ServiceInstance(path, FILE_FLAG_FIRST_PIPE_INSTANCE, 1);
  ASSERT_TRUE(server) << GetLastError();
  EXPECT_TRUE(WaitNamedPipeA(path.c_str(), NMPWAIT_USE_DEFAULT_WAIT)) << "it listens";
  const ScopedKernelHandle client = Client(path);
  ASSERT_TRUE(client) << GetLastError();
  SetLastError(contract::kLastErrorSentinel);
  // The client is already connected, so this call has nothing to wait for and comes back at once.
  // FALSE with ERROR_PIPE_CONNECTED is the good outcome.
  EXPECT_FALSE(ConnectNamedPipe(server.get(), nullptr)) << "the client came first";
  EXPECT_EQ(static_cast<DWORD>(ERROR_PIPE_CONNECTED), GetLastError());

  SetLastError(contract::kLastErrorSentinel);
  EXPECT_FALSE(Client(path));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PIPE_BUSY), GetLastError());
  SetLastError(contract::kLastErrorSentinel);
  // Now the pipe exists but nobody frees the instance, so the wait runs its full 100 milliseconds
  // and ends with a time-out error instead of "not found".
  EXPECT_FALSE(WaitNamedPipeA(path.c_str(), 100));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SEM_TIMEOUT), GetLastError());
  SetLastError(contract::kLastErrorSentinel);
  // The limit set by the first instance holds for the pipe as a whole. Reaching it gives the
  // server the same error a client gets.
  EXPECT_FALSE(ServiceInstance(path, 0, 1)) << "one instance at most";
  EXPECT_EQ(static_cast<DWORD>(ERROR_PIPE_BUSY), GetLastError());
}

TEST(Pipes, ClientOpenedForReadingOnlyReadsButCannotWrite) {
  ReaderConnection pipe;
  ASSERT_NO_FATAL_FAILURE(pipe.Open());
  const HANDLE server = pipe.server.get();
  const HANDLE client = pipe.client.get();
  DWORD written = 0;
  SetLastError(contract::kLastErrorSentinel);
  // The refusal comes from the access this handle was opened with, so it holds even for a user
  // whom the list would let write.
  EXPECT_FALSE(WriteFile(client, "x", 1, &written, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());

  // Six bytes fit into the 4096-byte buffer, so the write ends although nobody has read yet.
  ASSERT_TRUE(WriteAll(server, "hello\n"));
  char peeked[4] = {};
  DWORD peekedCount = 0;
  DWORD available = 0;
  // The 7 is there to be overwritten: it shows whether the call stored a value at all.
  DWORD left = 7;
  // The buffer takes only 4 of the 6 bytes, so the count copied (4) and the count waiting (6) can
  // be told apart.
  ASSERT_TRUE(PeekNamedPipe(client, peeked, sizeof peeked, &peekedCount, &available, &left));
  EXPECT_EQ(4u, peekedCount);
  EXPECT_EQ(6u, available);
  // The value counts what is left of a message, and a byte-mode pipe has none. It is therefore 0
  // and not 6 - 4 = 2.
  KNOWN_WINE_DIFFERENCE(PeekSetsBytesLeftInByteMode, EXPECT_EQ(0u, left) << "byte mode");
  EXPECT_EQ("hello\n", ReadBytes(client, 6)) << "peeking took nothing";
}

// One connection goes through the three stages of overlapped work: pending with its event unset,
// finished with its event set, and cancelled.
TEST(Pipes, OverlappedConnectReadAndWriteSignalTheirEvents) {
  const std::string path = PipePath();
  const ScopedKernelHandle server = ServiceInstance(path, FILE_FLAG_FIRST_PIPE_INSTANCE);
  ASSERT_TRUE(server) << GetLastError();
  Overlapped connect;
  // The event is set on purpose before the call, so that finding it unset afterwards proves that
  // starting the operation resets it.
  SetEvent(connect.event.get());
  SetLastError(contract::kLastErrorSentinel);
  ASSERT_FALSE(ConnectNamedPipe(server.get(), &connect.record));
  ASSERT_EQ(static_cast<DWORD>(ERROR_IO_PENDING), GetLastError());
  EXPECT_FALSE(connect.Signalled()) << "reset when the operation starts";
  EXPECT_FALSE(HasOverlappedIoCompleted(&connect.record));

  const ScopedKernelHandle client =
      Client(path, GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
  ASSERT_TRUE(client) << GetLastError();
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(connect.event.get(), 10000));
  DWORD bytes = 7;
  // FALSE means no waiting: the event has already told that the connect is complete.
  EXPECT_TRUE(GetOverlappedResult(server.get(), &connect.record, &bytes, FALSE));

  Overlapped read;
  char buffer[16] = {};
  SetLastError(contract::kLastErrorSentinel);
  // Nothing has been written, so the read stays pending. The buffer and the record belong to the
  // system until it ends.
  ASSERT_FALSE(ReadFile(server.get(), buffer, sizeof buffer, nullptr, &read.record));
  ASSERT_EQ(static_cast<DWORD>(ERROR_IO_PENDING), GetLastError());
  SetLastError(contract::kLastErrorSentinel);
  // Asked without waiting, a running operation answers ERROR_IO_INCOMPLETE. That is no failure of
  // the read, which goes on.
  EXPECT_FALSE(GetOverlappedResult(server.get(), &read.record, &bytes, FALSE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_IO_INCOMPLETE), GetLastError());

  ASSERT_TRUE(WriteAll(client.get(), "abc"));
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(read.event.get(), 10000));
  ASSERT_TRUE(GetOverlappedResult(server.get(), &read.record, &bytes, TRUE));
  // The read asked for 16 bytes but ends with the first 3 that arrive: a byte-mode read does not
  // wait to fill its buffer.
  EXPECT_EQ(3u, bytes);
  EXPECT_EQ("abc", std::string(buffer, 3));

  // A read that nothing answers is cancelled by the thread that started it.
  Overlapped cancelled;
  ASSERT_FALSE(ReadFile(server.get(), buffer, sizeof buffer, nullptr, &cancelled.record));
  ASSERT_EQ(static_cast<DWORD>(ERROR_IO_PENDING), GetLastError());
  // CancelIo reaches only operations started by the calling thread, so it has to be called on the
  // thread that called ReadFile.
  EXPECT_TRUE(CancelIo(server.get()));
  SetLastError(contract::kLastErrorSentinel);
  // TRUE waits until the cancelled read has really ended. Only then are its buffer and record free
  // to be used again or to go out of scope.
  EXPECT_FALSE(GetOverlappedResult(server.get(), &cancelled.record, &bytes, TRUE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_OPERATION_ABORTED), GetLastError());
}

// A client that does not read never blocks the server: its write stays pending.
TEST(Pipes, WriteBeyondTheBufferStaysPendingUntilTheReaderReads) {
  ReaderConnection pipe;
  ASSERT_NO_FATAL_FAILURE(pipe.Open());
  const HANDLE server = pipe.server.get();
  const HANDLE client = pipe.client.get();
  const std::string big(256 * 1024, 'x');
  Overlapped write;
  SetLastError(contract::kLastErrorSentinel);
  ASSERT_FALSE(
      WriteFile(server, big.data(), static_cast<DWORD>(big.size()), nullptr, &write.record));
  ASSERT_EQ(static_cast<DWORD>(ERROR_IO_PENDING), GetLastError());
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(write.event.get(), 200));

  std::string got;
  platform::Thread reader([&] { got = ReadBytes(client, big.size()); });
  DWORD written = 0;
  EXPECT_TRUE(GetOverlappedResult(server, &write.record, &written, TRUE));
  reader.join();
  EXPECT_EQ(big.size(), written);
  EXPECT_EQ(big, got);
}

// One server handle goes through three clients in turn: one that leaves first, one the server
// disconnects, and one left behind when the server closes. Each way of ending has its own error.
TEST(Pipes, EachEndLearnsThatTheOtherHasGone) {
  const std::string path = PipePath();
  ScopedKernelHandle server = ServiceInstance(path, FILE_FLAG_FIRST_PIPE_INSTANCE);
  ASSERT_TRUE(server) << GetLastError();
  {
    // The client writes and goes before the server connects: the bytes still come, then the
    // end of the pipe.
    ScopedKernelHandle client = Client(path);
    ASSERT_TRUE(client) << GetLastError();
    ASSERT_TRUE(WriteAll(client.get(), "bye"));
    client.reset();
    SetLastError(contract::kLastErrorSentinel);
    EXPECT_FALSE(ConnectNamedPipe(server.get(), nullptr));
    // ERROR_NO_DATA says that a client came and has already gone. Its bytes are still in the pipe,
    // so a server must not take this for an empty connection.
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_DATA), GetLastError());
    EXPECT_EQ("bye", ReadBytes(server.get(), 3));
    char byte = 0;
    DWORD bytes = 0;
    SetLastError(contract::kLastErrorSentinel);
    // The three bytes are used up, and only now does the read report the broken pipe.
    EXPECT_FALSE(ReadFile(server.get(), &byte, 1, &bytes, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_BROKEN_PIPE), GetLastError());
    SetLastError(contract::kLastErrorSentinel);
    EXPECT_FALSE(WriteFile(server.get(), "x", 1, &bytes, nullptr));
    // Writing to a client that has gone gives ERROR_NO_DATA where reading gave ERROR_BROKEN_PIPE,
    // so code that looks for the end has to know both.
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_DATA), GetLastError());
  }
  // Disconnected, the instance listens again after ConnectNamedPipe.
  ASSERT_TRUE(DisconnectNamedPipe(server.get()));
  Overlapped listen;
  ASSERT_FALSE(ConnectNamedPipe(server.get(), &listen.record));
  ASSERT_EQ(static_cast<DWORD>(ERROR_IO_PENDING), GetLastError());
  const ScopedKernelHandle second = Client(path);
  ASSERT_TRUE(second) << GetLastError();
  DWORD bytes = 0;
  EXPECT_TRUE(GetOverlappedResult(server.get(), &listen.record, &bytes, TRUE));
  // Disconnecting cuts off a client that still holds its end. Its handle stays valid but reports
  // ERROR_PIPE_NOT_CONNECTED, not the broken pipe it would see if the server had closed its
  // handle.
  ASSERT_TRUE(DisconnectNamedPipe(server.get()));
  char byte = 0;
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_FALSE(ReadFile(second.get(), &byte, 1, &bytes, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED), GetLastError());

  // The server goes: a connected client reads what was written, then the end.
  ASSERT_FALSE(ConnectNamedPipe(server.get(), &listen.record));
  const ScopedKernelHandle third = Client(path);
  ASSERT_TRUE(third) << GetLastError();
  Connected(server.get());
  ASSERT_TRUE(WriteAll(server.get(), "end"));
  // Closing, unlike disconnecting, leaves written bytes for the client to read, so "end" still
  // arrives before the error.
  server.reset();
  EXPECT_EQ("end", ReadBytes(third.get(), 3));
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_FALSE(ReadFile(third.get(), &byte, 1, &bytes, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_BROKEN_PIPE), GetLastError());
}

using PipeIdCall = BOOL(WINAPI*)(HANDLE, PULONG);

// The function is looked up at run time, and a name that kernel32.dll does not export gives null,
// which the caller has to check. The step through a plain function pointer only changes the type,
// not the address.
PipeIdCall LookUp(const char* name) {
  return reinterpret_cast<PipeIdCall>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

// The test is server and client at once, so each question about either end must be answered with
// its own process id and its own session.
TEST(Pipes, BothEndsTellTheProcessesAndTheClientsSession) {
  const PipeIdCall clientProcess = LookUp("GetNamedPipeClientProcessId");
  const PipeIdCall clientSession = LookUp("GetNamedPipeClientSessionId");
  const PipeIdCall serverProcess = LookUp("GetNamedPipeServerProcessId");
  ASSERT_NE(nullptr, clientProcess);
  ASSERT_NE(nullptr, clientSession);
  ASSERT_NE(nullptr, serverProcess);
  ReaderConnection pipe;
  ASSERT_NO_FATAL_FAILURE(pipe.Open());
  const HANDLE server = pipe.server.get();
  const HANDLE client = pipe.client.get();
  DWORD session = 0xFFFF;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  // Either end may ask about both processes, so a companion can also learn which process serves
  // the pipe it opened.
  for (const HANDLE end : {server, client}) {
    ULONG id = 0;
    EXPECT_TRUE(serverProcess(end, &id)) << GetLastError();
    EXPECT_EQ(GetCurrentProcessId(), id);
    // Both answers are the same number here. Without going back to 0, the second check would pass
    // on what the first call left.
    id = 0;
    EXPECT_TRUE(clientProcess(end, &id)) << GetLastError();
    EXPECT_EQ(GetCurrentProcessId(), id);
  }
  ULONG clientSessionId = 0xFFFF;
  EXPECT_TRUE(clientSession(server, &clientSessionId)) << GetLastError();
  EXPECT_EQ(session, clientSessionId);
}

/// The user SID of a token, as bytes ("" when the query fails).
std::vector<BYTE> TokenUserSid(HANDLE token) {
  // A SID has at most 68 bytes, so the record and the SID behind it fit well within 256.
  BYTE buffer[256];
  DWORD written = 0;
  if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &written)) return {};
  // The pointer leads into the local buffer, so the bytes are copied out before it goes. Copied
  // bytes also compare by value, where two SID pointers would not.
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

// The client's security context comes with what the server reads from it: none before a client
// connected, nor before the server's first read of it.
TEST(Pipes, ServerImpersonatesAClientThatAllowedIdentificationOnlyOnceItReadFromIt) {
  ReaderConnection pipe;
  ASSERT_NO_FATAL_FAILURE(pipe.MakeInstance());
  const HANDLE server = pipe.server.get();
  SetLastError(contract::kLastErrorSentinel);
  KNOWN_WINE_DIFFERENCE(ImpersonationTakesTheServersToken,
                        EXPECT_FALSE(ImpersonateNamedPipeClient(server)) << "no client yet");
  RevertToSelf();
  pipe.client = Client(pipe.path);
  ASSERT_TRUE(pipe.client) << GetLastError();
  Connected(server);
  SetLastError(contract::kLastErrorSentinel);
  const BOOL beforeRead = ImpersonateNamedPipeClient(server);
  const DWORD beforeReadError = GetLastError();
  RevertToSelf();
  KNOWN_WINE_DIFFERENCE(ImpersonationTakesTheServersToken,
                        EXPECT_FALSE(beforeRead) << "nothing read from the client yet");
  KNOWN_WINE_DIFFERENCE(ImpersonationTakesTheServersToken,
                        EXPECT_EQ(static_cast<DWORD>(ERROR_CANNOT_IMPERSONATE), beforeReadError));
  ASSERT_TRUE(WriteAll(pipe.client.get(), "x"));
  ASSERT_EQ("x", ReadBytes(server, 1));

  HANDLE raw = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw));
  const ScopedKernelHandle processToken(raw);
  ASSERT_TRUE(ImpersonateNamedPipeClient(server)) << GetLastError();
  raw = nullptr;
  const BOOL opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &raw);
  const ScopedKernelHandle threadToken(opened ? raw : nullptr);
  HANDLE asClient = nullptr;
  SetLastError(contract::kLastErrorSentinel);
  const BOOL openedAsClient = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &asClient);
  const DWORD asClientError = GetLastError();
  if (openedAsClient) CloseHandle(asClient);
  RevertToSelf();
  ASSERT_TRUE(opened) << "opened as the server itself";
  EXPECT_EQ(TokenUserSid(processToken.get()), TokenUserSid(threadToken.get()))
      << "the client is this process's user";
  DWORD level = 99;
  DWORD written = 0;
  EXPECT_TRUE(GetTokenInformation(threadToken.get(), TokenImpersonationLevel, &level, sizeof level,
                                  &written));
  KNOWN_WINE_DIFFERENCE(ImpersonationTakesTheServersToken,
                        EXPECT_EQ(static_cast<DWORD>(SecurityIdentification), level));
  KNOWN_WINE_DIFFERENCE(ImpersonationTakesTheServersToken, EXPECT_FALSE(openedAsClient));
  KNOWN_WINE_DIFFERENCE(
      ImpersonationTakesTheServersToken,
      EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_IMPERSONATION_LEVEL), asClientError));
  HANDLE none = nullptr;
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &none));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_TOKEN), GetLastError()) << "reverted";
}

}  // namespace
