// Contract tests of the seam's threads, locks and condition variables (win32/threads.h): the
// Windows builds' own types over CreateThread, critical sections and events, run under Wine, and
// on Linux the standard types they stand for, held to the same promises: a thread runs its
// function and is joined or detached, a lock excludes, and a notification reaches the threads
// that wait when it is made, none lost.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "tests/contract/contract.h"
#include "win32/threads.h"

namespace {

using contract::PollUntil;

TEST(Threads, AThreadRunsItsFunctionAndIsJoinedOrDetached) {
  int ran = 0;
  platform::Thread joined([&] { ran = 7; });
  EXPECT_TRUE(joined.joinable());
  joined.join();
  EXPECT_FALSE(joined.joinable());
  EXPECT_EQ(7, ran) << "what the thread wrote is seen after the join";

  // Moved: the new object owns the thread, the old one nothing.
  std::atomic<bool> moved{false};
  platform::Thread first([&] { moved = true; });
  platform::Thread second(std::move(first));
  EXPECT_FALSE(first.joinable());
  ASSERT_TRUE(second.joinable());
  second.join();
  EXPECT_TRUE(moved.load());

  // Detached: it runs on by itself.
  auto done = std::make_shared<std::atomic<bool>>(false);
  platform::Thread detached([done] { *done = true; });
  detached.detach();
  EXPECT_FALSE(detached.joinable());
  EXPECT_TRUE(PollUntil([&] { return done->load(); }));
}

TEST(Threads, ALockLetsOneThreadAtATimeIn) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  platform::Mutex lock;
  long counter = 0;  // guarded by lock: a lock that lets two in loses increments
  std::vector<platform::Thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        const std::lock_guard<platform::Mutex> guard(lock);
        const long seen = counter;
        counter = seen + 1;
      }
    });
  }
  for (platform::Thread& thread : threads) thread.join();
  EXPECT_EQ(static_cast<long>(kThreads) * kRounds, counter);
}

// Each notify_one after one more ticket lets one more waiter through, and notify_all every waiter:
// a notification that reached no waiter, or the same one twice, leaves a waiter behind with a
// ticket for it.
TEST(Threads, NotificationsReachTheWaitersNoneLost) {
  constexpr int kWaiters = 5;
  for (const bool all : {false, true}) {
    SCOPED_TRACE(all ? "notify_all" : "notify_one per ticket");
    platform::Mutex lock;
    platform::ConditionVariable changed;
    int waiting = 0;  // guarded by lock
    int tickets = 0;  // guarded by lock
    std::atomic<int> through{0};
    std::vector<platform::Thread> waiters;
    for (int w = 0; w < kWaiters; ++w) {
      waiters.emplace_back([&] {
        std::unique_lock<platform::Mutex> held(lock);
        ++waiting;
        changed.wait(held, [&] { return tickets > 0; });
        --tickets;
        ++through;
      });
    }
    // Once the count is read under the lock as complete, every waiter is inside its wait: each
    // gives the lock up only there.
    ASSERT_TRUE(PollUntil([&] {
      const std::lock_guard<platform::Mutex> held(lock);
      return waiting == kWaiters;
    }));
    EXPECT_EQ(0, through.load());
    if (all) {
      {
        const std::lock_guard<platform::Mutex> held(lock);
        tickets = kWaiters;
      }
      changed.notify_all();
      EXPECT_TRUE(PollUntil([&] { return through.load() == kWaiters; })) << through.load();
    } else {
      for (int n = 1; n <= kWaiters; ++n) {
        {
          const std::lock_guard<platform::Mutex> held(lock);
          ++tickets;
        }
        changed.notify_one();
        EXPECT_TRUE(PollUntil([&] { return through.load() == n; })) << n << " " << through.load();
      }
    }
    // Whatever happened, every waiter gets what it waits for, so that the threads can be joined;
    // waiters still stuck then end the run here rather than hang it.
    {
      const std::lock_guard<platform::Mutex> held(lock);
      tickets = kWaiters - through.load();
    }
    changed.notify_all();
    if (!PollUntil([&] { return through.load() == kWaiters; })) {
      ADD_FAILURE() << "waiters stay stuck after notify_all";
      std::abort();
    }
    for (platform::Thread& waiter : waiters) waiter.join();
    EXPECT_EQ(0, tickets);
  }
}

// A wait whose condition holds already returns at once, without a notification.
TEST(Threads, AWaitWhoseConditionHoldsReturnsAtOnce) {
  platform::Mutex lock;
  platform::ConditionVariable changed;
  std::unique_lock<platform::Mutex> held(lock);
  bool asked = false;
  changed.wait(held, [&] {
    asked = true;
    return true;
  });
  EXPECT_TRUE(asked);
  EXPECT_TRUE(held.owns_lock()) << "the lock is held again after the wait";
}

}  // namespace
