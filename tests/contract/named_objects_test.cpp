// Named events as the monitor uses them to see whether the engine runs: created, opened with each
// access the monitor asks for, case-sensitive names, and an event that goes with its last handle,
// also when the process that held it ends.
#include <string>

#include "tests/contract/service_helpers.h"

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

}  // namespace
