// The owning handle types of the platform seam: each closes its handle once, moves without
// closing, and leaves the caller's last-error value as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "win32/handles.h"
#include "win32sim/sim.h"

namespace {

// Exercises the scoped handle wrappers against the simulated machine, which counts open handles by
// kind. Each test starts from a reset simulator and gives the wrappers either live handles or a
// value the simulator does not know. The handle counts, the existence of the named event and the
// thread's last error then show whether a close took place and what it left behind.
constexpr char kEvent[] = "CASTWICK RUNNING";

class HandlesTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::Reset(); }
};

// A value no simulated call ever handed out: closing it fails and sets a last error.
template <typename Handle>
Handle Bogus() {
  // The integer is first widened to pointer size, so the cast to a pointer-like handle type fits
  // on 32-bit and 64-bit builds alike.
  return reinterpret_cast<Handle>(static_cast<uintptr_t>(0x7654320));
}

template <typename Scoped>
void ExpectClosingKeepsTheLastError() {
  // 1063 only has to differ from ERROR_INVALID_HANDLE (6), so that an error leaking out of the
  // close shows up.
  SetLastError(1063);
  { Scoped handle(Bogus<typename Scoped::Handle>()); }
  // The inner block has ended, so the destructor and its failing close have already run.
  EXPECT_EQ(1063u, GetLastError());
}

TEST_F(HandlesTest, ClosingNeverChangesTheCallersLastError) {
  // Each close below fails (the handle is unknown) and would set ERROR_INVALID_HANDLE.
  {
    SCOPED_TRACE("service handle");
    ExpectClosingKeepsTheLastError<ScopedServiceHandle>();
  }
  {
    SCOPED_TRACE("event source");
    ExpectClosingKeepsTheLastError<ScopedEventSource>();
  }
  {
    SCOPED_TRACE("kernel handle");
    ExpectClosingKeepsTheLastError<ScopedKernelHandle>();
  }
  {
    SCOPED_TRACE("icon");
    ExpectClosingKeepsTheLastError<ScopedIcon>();
  }
  {
    SCOPED_TRACE("menu");
    ExpectClosingKeepsTheLastError<ScopedMenu>();
  }
  // This is the control for the cases above: the same bogus value closed directly does fail and
  // set an error. Without it they would also pass if a failed close never touched the last error.
  EXPECT_FALSE(CloseHandle(Bogus<HANDLE>()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError()) << "the close does fail";
}

TEST_F(HandlesTest, EachKindClosesItsHandleWhenItGoesOutOfScope) {
  {
    ScopedServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    ScopedKernelHandle event(CreateEventA(nullptr, TRUE, FALSE, kEvent));
    ScopedEventSource source(RegisterEventSourceA(nullptr, "Orvel"));
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\X", &key));
    ScopedRegKey scopedKey(key);
    EXPECT_TRUE(manager && event && source && scopedKey);
    const sim::OpenHandleCounts open = sim::OpenHandles();
    EXPECT_EQ(1, open.service);
    EXPECT_EQ(1, open.kernel);
    EXPECT_EQ(1, open.eventSource);
    EXPECT_EQ(1, open.registryKey);
  }
  // The counts are fetched again because the snapshot inside the block was taken while the
  // wrappers were still alive.
  const sim::OpenHandleCounts open = sim::OpenHandles();
  EXPECT_EQ(0, open.service);
  EXPECT_EQ(0, open.kernel);
  EXPECT_EQ(0, open.eventSource);
  EXPECT_EQ(0, open.registryKey);
  EXPECT_FALSE(sim::EventExists(kEvent));
}

TEST_F(HandlesTest, NullAndInvalidHandleValueHoldNothing) {
  EXPECT_FALSE(ScopedKernelHandle());
  EXPECT_FALSE(ScopedKernelHandle(nullptr));
  EXPECT_FALSE(ScopedKernelHandle(INVALID_HANDLE_VALUE));
  EXPECT_EQ(INVALID_HANDLE_VALUE, ScopedKernelHandle(INVALID_HANDLE_VALUE).get());
  EXPECT_FALSE(ScopedServiceHandle(nullptr));
  EXPECT_FALSE(ScopedRegKey(nullptr));
  EXPECT_FALSE(ScopedEventSource(nullptr));
  EXPECT_FALSE(ScopedIcon(nullptr));
  EXPECT_FALSE(ScopedMenu(nullptr));
  EXPECT_FALSE(ScopedToken(nullptr));
  EXPECT_FALSE(ScopedLocalDescriptor(nullptr));
  EXPECT_FALSE(ScopedLocalText(nullptr));
}

TEST_F(HandlesTest, MovingHandsOverOwnershipAndClosesOnce) {
  ScopedKernelHandle first(CreateEventA(nullptr, TRUE, FALSE, kEvent));
  const HANDLE raw = first.get();
  ScopedKernelHandle second(std::move(first));
  EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): moved-from holds nothing
  EXPECT_EQ(raw, second.get());
  ScopedKernelHandle third;
  // The target is empty here, so the assignment has no handle of its own to close.
  third = std::move(second);
  EXPECT_EQ(raw, third.get());
  EXPECT_TRUE(sim::EventExists(kEvent));
  // Closing explicitly lets the event and the handle count be checked before any of the three
  // destructors run.
  third.reset();
  EXPECT_FALSE(sim::EventExists(kEvent));
  EXPECT_EQ(0, sim::OpenHandles().kernel);
}

TEST_F(HandlesTest, ReleaseGivesUpOwnershipWithoutClosing) {
  HANDLE raw = nullptr;
  {
    ScopedKernelHandle event(CreateEventA(nullptr, TRUE, FALSE, kEvent));
    raw = event.release();
    EXPECT_FALSE(event);
  }
  EXPECT_TRUE(sim::EventExists(kEvent));
  // Success here proves the handle was still open, since closing it a second time would fail.
  EXPECT_TRUE(CloseHandle(raw));
  EXPECT_FALSE(sim::EventExists(kEvent));
}

TEST_F(HandlesTest, ResettingToTheHandleHeldKeepsItOpen) {
  ScopedKernelHandle event(CreateEventA(nullptr, TRUE, FALSE, kEvent));
  const HANDLE raw = event.get();
  event.reset(raw);
  EXPECT_EQ(raw, event.get());
  EXPECT_TRUE(sim::EventExists(kEvent)) << "the handle held is not closed";
  EXPECT_EQ(1, sim::OpenHandles().kernel);
  // A move onto itself keeps it too.
  ScopedKernelHandle& same = event;
  event = std::move(same);
  EXPECT_TRUE(sim::EventExists(kEvent));
  // Another handle in its place closes the held one, once.
  event.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  EXPECT_FALSE(sim::EventExists(kEvent));
  EXPECT_EQ(1, sim::OpenHandles().kernel);
  event.reset();
  EXPECT_EQ(0, sim::OpenHandles().kernel);
}

// Memory the security calls hand out is released once by its owner, whichever call made it.
TEST_F(HandlesTest, MemoryOfTheSecurityCallsIsReleasedByItsOwner) {
  ASSERT_EQ(0, sim::LocalBlocks());
  {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
        "D:P(A;;GA;;;SY)", SDDL_REVISION_1, &descriptor, nullptr));
    const ScopedLocalDescriptor held(descriptor);
    PSID system = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidA("S-1-5-18", &system));
    const ScopedHandle<LocalMemoryTraits<void>> heldSid(system);
    LPSTR text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidA(system, &text));
    const ScopedLocalText heldText(text);
    EXPECT_STREQ("S-1-5-18", heldText.get());
    EXPECT_EQ(3, sim::LocalBlocks());
  }
  EXPECT_EQ(0, sim::LocalBlocks()) << "each block released";
  // Given up, a block stays the caller's.
  LPSTR text = nullptr;
  PSID system = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidA("S-1-5-18", &system));
  ASSERT_TRUE(ConvertSidToStringSidA(system, &text));
  LocalFree(system);
  ScopedLocalText held(text);
  LPSTR mine = held.release();
  EXPECT_EQ(1, sim::LocalBlocks());
  EXPECT_EQ(nullptr, LocalFree(mine));
  EXPECT_EQ(0, sim::LocalBlocks());
}

TEST_F(HandlesTest, ATokenIsClosedByItsOwner) {
  const int before = sim::OpenHandles().kernel;
  {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    const ScopedToken held(token);
    EXPECT_EQ(before + 1, sim::OpenHandles().kernel);
  }
  EXPECT_EQ(before, sim::OpenHandles().kernel);
}

}  // namespace
