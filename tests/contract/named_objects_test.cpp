// Named events as the monitor uses them to see whether the engine runs: created, opened with each
// access the monitor asks for, case-sensitive names, and an event that goes with its last handle,
// also when the process that held it ends.
#include <atomic>
#include <string>

#include "tests/contract/known_wine_differences.h"
#include "tests/contract/service_helpers.h"
#include "win32/threads.h"

namespace {

using contract::NameForThisTest;

TEST(NamedObjects, CreatingAnExistingEventOpensItAndSaysSo) {
  const std::string name = NameForThisTest("Contract event ");
  SetLastError(77);
  const ScopedKernelHandle created(CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
  ASSERT_TRUE(created);
  EXPECT_EQ(0u, GetLastError());
  SetLastError(77);
  const ScopedKernelHandle again(CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
  ASSERT_TRUE(again);
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  EXPECT_NE(created.get(), again.get()) << "each call answers a handle of its own";
}

TEST(NamedObjects, EventOpensWithEachAccessUsedAndOnlyByItsExactName) {
  const std::string name = NameForThisTest("Contract event ");
  const ScopedKernelHandle created(CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
  ASSERT_TRUE(created);
  for (const DWORD access : {DWORD{EVENT_ALL_ACCESS}, DWORD{SYNCHRONIZE}}) {
    SCOPED_TRACE(access);
    const ScopedKernelHandle opened(OpenEventA(access, FALSE, name.c_str()));
    EXPECT_TRUE(opened) << GetLastError();
  }
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  SetLastError(contract::kLastErrorSentinel);
  const ScopedKernelHandle byLowerName(OpenEventA(EVENT_ALL_ACCESS, FALSE, lower.c_str()));
  EXPECT_FALSE(byLowerName) << "object names are case-sensitive";
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

TEST(NamedObjects, EventGoesWithItsLastHandle) {
  const std::string name = NameForThisTest("Contract event ");
  HANDLE first = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(nullptr, first);
  HANDLE second = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
  ASSERT_NE(nullptr, second);
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_TRUE(contract::EventExists(name.c_str())) << "a handle is still open";
  EXPECT_TRUE(CloseHandle(second));
  SetLastError(contract::kLastErrorSentinel);
  const ScopedKernelHandle opened(OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()));
  EXPECT_FALSE(opened);
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

TEST(NamedObjects, ClosingAHandleThatIsNotOpenFails) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, event);
  ASSERT_TRUE(CloseHandle(event));
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

// The engine's event is how the monitor sees that the engine runs: it must go when the engine's
// process ends, however it ends.
TEST(NamedObjects, EventHeldByAnotherProcessGoesWhenThatProcessEnds) {
  contract::TestService engine(NameForThisTest("Contract"));
  ASSERT_NE(nullptr, engine.get()) << engine.Error();
  ASSERT_FALSE(contract::EventExists(contract::kEngineEvent)) << "another engine runs";
  ASSERT_TRUE(StartServiceA(engine.get(), 0, nullptr)) << GetLastError();
  ASSERT_TRUE(contract::PollUntil([] { return contract::EventExists(contract::kEngineEvent); }));

  SERVICE_STATUS_PROCESS process{};
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceStatusEx(engine.get(), SC_STATUS_PROCESS_INFO,
                                   reinterpret_cast<LPBYTE>(&process), sizeof process, &needed));
  EXPECT_NE(0u, process.dwProcessId);
  const ScopedKernelHandle handle(
      OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process.dwProcessId));
  ASSERT_TRUE(handle) << GetLastError();
  ASSERT_TRUE(TerminateProcess(handle.get(), 9));
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(handle.get(), 10000));

  SetLastError(contract::kLastErrorSentinel);
  const ScopedKernelHandle event(OpenEventA(EVENT_ALL_ACCESS, FALSE, contract::kEngineEvent));
  EXPECT_FALSE(event);
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

// The engine watch's own two events: one that ends its thread (manual reset: it stays set) and
// one that hands it a new process (auto reset: one wait takes it).
TEST(NamedObjects, SetAndResetEventsAsTheirResetKindSays) {
  const ScopedKernelHandle manual(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  const ScopedKernelHandle automatic(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  ASSERT_TRUE(manual);
  ASSERT_TRUE(automatic);
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(manual.get(), 0));
  ASSERT_TRUE(SetEvent(manual.get()));
  ASSERT_TRUE(SetEvent(automatic.get()));
  for (int wait = 0; wait < 2; ++wait) {
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(manual.get(), 0))
        << "stays set";
  }
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(automatic.get(), 0));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(automatic.get(), 0))
      << "one wait took it";
  ASSERT_TRUE(ResetEvent(manual.get()));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(manual.get(), 0));
}

TEST(NamedObjects, SettingOrWaitingNeedsTheRight) {
  const std::string name = NameForThisTest("Contract event ");
  const ScopedKernelHandle created(CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
  ASSERT_TRUE(created);
  const ScopedKernelHandle waitOnly(OpenEventA(SYNCHRONIZE, FALSE, name.c_str()));
  const ScopedKernelHandle modifyOnly(OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str()));
  ASSERT_TRUE(waitOnly);
  ASSERT_TRUE(modifyOnly);
  SetLastError(0);
  EXPECT_FALSE(SetEvent(waitOnly.get()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  SetLastError(0);
  EXPECT_EQ(static_cast<DWORD>(WAIT_FAILED), WaitForSingleObject(modifyOnly.get(), 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  ASSERT_TRUE(SetEvent(modifyOnly.get()));
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(waitOnly.get(), 0));
}

TEST(NamedObjects, WaitForSeveralAnswersTheFirstSignalledOne) {
  const ScopedKernelHandle first(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  const ScopedKernelHandle second(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  const ScopedKernelHandle third(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  const HANDLE all[3] = {first.get(), second.get(), third.get()};
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForMultipleObjects(3, all, FALSE, 0));
  ASSERT_TRUE(SetEvent(third.get()));
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0 + 2), WaitForMultipleObjects(3, all, FALSE, 0));
  ASSERT_TRUE(SetEvent(second.get()));
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0 + 1), WaitForMultipleObjects(3, all, FALSE, 0))
      << "the lowest index";
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0 + 1), WaitForMultipleObjects(2, all, FALSE, 0));

  // A handle closed just now, with nothing opened since.
  const HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  const HANDLE withStale[2] = {first.get(), closed};
  SetLastError(0);
  EXPECT_EQ(static_cast<DWORD>(WAIT_FAILED), WaitForMultipleObjects(2, withStale, FALSE, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  SetLastError(0);
  EXPECT_EQ(static_cast<DWORD>(WAIT_FAILED), WaitForMultipleObjects(0, all, FALSE, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

// Another thread ends a wait without a time-out by setting one of its events: how the monitor
// ends its watch thread.
TEST(NamedObjects, EventSetByAnotherThreadEndsAWaitWithoutTimeOut) {
  const ScopedKernelHandle quit(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  const ScopedKernelHandle wake(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  ASSERT_TRUE(quit);
  ASSERT_TRUE(wake);
  std::atomic<DWORD> first{WAIT_FAILED};
  std::atomic<DWORD> second{WAIT_FAILED};
  platform::Thread waiter([&] {
    const HANDLE both[2] = {quit.get(), wake.get()};
    first = WaitForMultipleObjects(2, both, FALSE, INFINITE);
    second = WaitForMultipleObjects(2, both, FALSE, INFINITE);
  });
  ASSERT_TRUE(SetEvent(wake.get()));
  ASSERT_TRUE(contract::PollUntil([&] { return first.load() != WAIT_FAILED; }));
  ASSERT_TRUE(SetEvent(quit.get()));
  waiter.join();
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0 + 1), first.load());
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), second.load());
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(wake.get(), 0))
      << "the wait took the wake";
}

// The engine watch: the engine service's process, named by the service manager and opened for
// waiting only, ends when the process is killed and when the service is stopped through the
// service manager; a wait on it beside an event of the waiter's own answers it by its index.
TEST(NamedObjects, ServiceProcessOpenedForWaitingOnlySignalsItsEnd) {
  enum class End { Killed, StoppedByTheServiceManager };
  for (const End end : {End::Killed, End::StoppedByTheServiceManager}) {
    SCOPED_TRACE(end == End::Killed ? "killed" : "stopped by the service manager");
    contract::TestService engine(NameForThisTest("Contract"));
    ASSERT_NE(nullptr, engine.get()) << engine.Error();
    ASSERT_FALSE(contract::EventExists(contract::kEngineEvent)) << "another engine runs";
    ASSERT_TRUE(StartServiceA(engine.get(), 0, nullptr)) << GetLastError();
    ASSERT_TRUE(contract::WaitForState(engine.get(), SERVICE_RUNNING));
    // The monitor queries with this access only.
    const ScopedServiceHandle query(
        OpenServiceA(engine.manager(), engine.name().c_str(), SERVICE_QUERY_STATUS));
    ASSERT_TRUE(query) << GetLastError();
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceStatusEx(query.get(), SC_STATUS_PROCESS_INFO,
                                     reinterpret_cast<LPBYTE>(&status), sizeof status, &needed))
        << GetLastError();
    ASSERT_NE(0u, status.dwProcessId);
    const ScopedKernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId));
    ASSERT_TRUE(process) << GetLastError();
    const ScopedKernelHandle quit(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    const HANDLE both[2] = {quit.get(), process.get()};
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForMultipleObjects(2, both, FALSE, 0))
        << "it runs";
    SetLastError(0);
    EXPECT_FALSE(TerminateProcess(process.get(), 9)) << "opened for waiting only";
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());

    if (end == End::Killed) {
      const ScopedKernelHandle killer(OpenProcess(PROCESS_TERMINATE, FALSE, status.dwProcessId));
      ASSERT_TRUE(killer) << GetLastError();
      ASSERT_TRUE(TerminateProcess(killer.get(), 9));
    } else {
      SERVICE_STATUS stopped{};
      ASSERT_TRUE(ControlService(engine.get(), SERVICE_CONTROL_STOP, &stopped)) << GetLastError();
    }
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0 + 1), WaitForMultipleObjects(2, both, FALSE, 15000));
    EXPECT_FALSE(contract::EventExists(contract::kEngineEvent));
  }
}

}  // namespace

namespace {

// The companion's guard: one per session, by a mutex of the session's namespace.
TEST(NamedObjects, MutexOfTheSameNameIsOpenedAndSaysSoWhileAHandleLives) {
  const std::string name = "Local\\" + NameForThisTest("Contract mutex ");
  SetLastError(contract::kLastErrorSentinel);
  ScopedKernelHandle first(CreateMutexA(nullptr, FALSE, name.c_str()));
  ASSERT_TRUE(first) << GetLastError();
  EXPECT_EQ(0u, GetLastError());
  SetLastError(contract::kLastErrorSentinel);
  ScopedKernelHandle second(CreateMutexA(nullptr, FALSE, name.c_str()));
  ASSERT_TRUE(second) << "a handle to the existing mutex";
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  first.reset();
  second.reset();
  SetLastError(contract::kLastErrorSentinel);
  const ScopedKernelHandle again(CreateMutexA(nullptr, FALSE, name.c_str()));
  ASSERT_TRUE(again);
  EXPECT_EQ(0u, GetLastError()) << "it went with its last handle";
}

TEST(NamedObjects, MutexIsTakenByAWaitAndReleasedOnlyByItsOwner) {
  const ScopedKernelHandle mutex(CreateMutexA(nullptr, TRUE, nullptr));
  ASSERT_TRUE(mutex);
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(mutex.get(), 0))
      << "its owner takes it again";
  DWORD otherWait = WAIT_FAILED;
  BOOL otherRelease = TRUE;
  DWORD otherError = 0;
  platform::Thread other([&] {
    otherWait = WaitForSingleObject(mutex.get(), 0);
    otherRelease = ReleaseMutex(mutex.get());
    otherError = GetLastError();
  });
  other.join();
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), otherWait);
  EXPECT_FALSE(otherRelease);
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_OWNER), otherError);
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_FALSE(ReleaseMutex(mutex.get())) << "held twice, released twice";
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_OWNER), GetLastError());
  platform::Thread taker([&] {
    otherWait = WaitForSingleObject(mutex.get(), 0);
    otherRelease = ReleaseMutex(mutex.get());
  });
  taker.join();
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), otherWait);
  EXPECT_TRUE(otherRelease);
}

// A name is one object of one kind: an event and a mutex never share one.
TEST(NamedObjects, ANameIsOneObjectOfOneKind) {
  const std::string name = "Local\\" + NameForThisTest("Contract kinds ");
  const ScopedKernelHandle mutex(CreateMutexA(nullptr, FALSE, name.c_str()));
  ASSERT_TRUE(mutex) << GetLastError();
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_FALSE(ScopedKernelHandle(CreateEventA(nullptr, TRUE, FALSE, name.c_str())));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError()) << "the name is a mutex's";

  const std::string other = "Local\\" + NameForThisTest("Contract kinds, event ");
  const ScopedKernelHandle event(CreateEventA(nullptr, TRUE, FALSE, other.c_str()));
  ASSERT_TRUE(event) << GetLastError();
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_FALSE(ScopedKernelHandle(CreateMutexA(nullptr, FALSE, other.c_str())));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError()) << "the name is an event's";
}

// What a companion of another account does with the session's mutex: it opens it with the rights
// it needs only, waits for it and releases it.
TEST(NamedObjects, MutexOpensWithTheRightsAskedForByItsName) {
  const std::string name = "Local\\" + NameForThisTest("Contract open mutex ");
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_FALSE(ScopedKernelHandle(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str())));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError()) << "none yet";
  const ScopedKernelHandle created(CreateMutexA(nullptr, FALSE, name.c_str()));
  ASSERT_TRUE(created);
  const ScopedKernelHandle opened(
      OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str()));
  ASSERT_TRUE(opened) << GetLastError();
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(opened.get(), 0));
  EXPECT_TRUE(ReleaseMutex(opened.get()));
}

// An event made with a descriptor of its own: opened only with what it grants (its owner may
// always read it), and its owner is read back from a handle with READ_CONTROL.
TEST(NamedObjects, EventMadeWithADescriptorGrantsOnlyWhatItSays) {
  const std::string name = NameForThisTest("Contract guarded event ");
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
      "D:P(A;;0x100000;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const ScopedKernelHandle created(CreateEventA(&attributes, TRUE, FALSE, name.c_str()));
  LocalFree(descriptor);
  ASSERT_TRUE(created) << GetLastError();
  EXPECT_TRUE(ScopedKernelHandle(OpenEventA(SYNCHRONIZE, FALSE, name.c_str())));
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_FALSE(ScopedKernelHandle(OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str())));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_FALSE(ScopedKernelHandle(CreateEventA(nullptr, TRUE, FALSE, name.c_str())))
      << "creating it again asks for every right";
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());

  const ScopedKernelHandle readable(OpenEventA(SYNCHRONIZE | READ_CONTROL, FALSE, name.c_str()));
  ASSERT_TRUE(readable) << "its owner may read it: " << GetLastError();
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR read = nullptr;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
            GetSecurityInfo(readable.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &read));
  ASSERT_NE(nullptr, owner);
  EXPECT_TRUE(IsValidSid(owner));
  // The token's default owner: its user, or Administrators for an elevated administrator.
  HANDLE raw = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw));
  const ScopedKernelHandle token(raw);
  BYTE user[256];
  DWORD written = 0;
  ASSERT_TRUE(GetTokenInformation(token.get(), TokenUser, user, sizeof user, &written));
  PSID admins = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidA("BA", &admins));
  LPSTR ownerText = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidA(owner, &ownerText));
  KNOWN_WINE_DIFFERENCE(
      OwnerOfNewObjectsIsThePrimaryGroup,
      EXPECT_TRUE(EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user)->User.Sid) ||
                  EqualSid(owner, admins))
          << ownerText);
  LocalFree(ownerText);
  LocalFree(admins);
  LocalFree(read);

  const ScopedKernelHandle waitOnly(OpenEventA(SYNCHRONIZE, FALSE, name.c_str()));
  ASSERT_TRUE(waitOnly);
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED),
            GetSecurityInfo(waitOnly.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &read))
      << "reading the owner needs READ_CONTROL on the handle";
}

}  // namespace
