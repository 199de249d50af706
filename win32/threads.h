// Threads, locks and condition variables for the monitor, our Windows tools and the tests.
//
// The Linux builds use the standard library's. The Windows builds use the small types below, over
// CreateThread, critical sections and events: their compiler's C++ library is built for the
// Windows thread model, which has no std::thread, std::mutex or std::condition_variable, and in
// return brings in no thread library that imports functions newer than Windows NT 4.0. Each type
// offers what the standard one does for the uses here, with the same names, so that
// std::lock_guard and std::unique_lock work with platform::Mutex on both.
#pragma once

#ifdef _WIN32
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <utility>

#include "win32/handles.h"
#else
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace platform {

#ifdef _WIN32

/// A lock that is not recursive: one critical section.
class Mutex {
 public:
  Mutex() noexcept { InitializeCriticalSection(&Section); }
  ~Mutex() { DeleteCriticalSection(&Section); }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() noexcept { EnterCriticalSection(&Section); }
  void unlock() noexcept { LeaveCriticalSection(&Section); }

 private:
  CRITICAL_SECTION Section;
};

/// A condition variable over one event per waiting thread. A waiter joins the queue while it still
/// holds the caller's lock, so a notification made after a change under that lock always finds
/// it; notify_one wakes the longest waiter, notify_all every waiter in the queue at that moment.
/// A wait may return without a notification (a wait on the platform that fails, or no event to
/// be had), as the standard allows: callers wait with a condition.
class ConditionVariable {
 public:
  ConditionVariable() noexcept { InitializeCriticalSection(&Guard); }
  ~ConditionVariable() { DeleteCriticalSection(&Guard); }
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void notify_one() noexcept {
    EnterCriticalSection(&Guard);
    if (Waiter* first = First) {
      Unlink(first);
      SetEvent(first->Woken.get());
    }
    LeaveCriticalSection(&Guard);
  }

  void notify_all() noexcept {
    EnterCriticalSection(&Guard);
    while (Waiter* first = First) {
      Unlink(first);
      SetEvent(first->Woken.get());
    }
    LeaveCriticalSection(&Guard);
  }

  /// Releases lock, waits for a notification and takes lock again.
  void wait(std::unique_lock<Mutex>& lock) {
    Waiter me;
    me.Woken.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!me.Woken) {
      // No event to wait on: give the other threads a moment and return as a spurious wake.
      lock.unlock();
      Sleep(1);
      lock.lock();
      return;
    }
    EnterCriticalSection(&Guard);
    me.Previous = Last;
    (Last ? Last->Next : First) = &me;
    Last = &me;
    me.Queued = true;
    LeaveCriticalSection(&Guard);

    lock.unlock();
    WaitForSingleObject(me.Woken.get(), INFINITE);
    // Still queued only when the wait itself failed: this waiter leaves the queue before its
    // record goes.
    EnterCriticalSection(&Guard);
    if (me.Queued) Unlink(&me);
    LeaveCriticalSection(&Guard);
    lock.lock();
  }

  /// Waits until ready() holds, checking it under lock before each wait.
  template <typename Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate ready) {
    while (!ready()) wait(lock);
  }

 private:
  struct Waiter {
    ScopedKernelHandle Woken;  ///< set (manual reset) by the notification that takes this waiter
    Waiter* Previous = nullptr;
    Waiter* Next = nullptr;
    bool Queued = false;
  };

  // Called with Guard held.
  void Unlink(Waiter* waiter) noexcept {
    (waiter->Previous ? waiter->Previous->Next : First) = waiter->Next;
    (waiter->Next ? waiter->Next->Previous : Last) = waiter->Previous;
    waiter->Previous = waiter->Next = nullptr;
    waiter->Queued = false;
  }

  CRITICAL_SECTION Guard;
  Waiter* First = nullptr;  ///< the longest waiter
  Waiter* Last = nullptr;
};

/// A thread that runs one function object. As with std::thread: a thread that could not start
/// throws std::system_error, and a thread object that still owns a thread when it is destroyed
/// or assigned to ends the program (join or detach it first).
class Thread {
 public:
  Thread() noexcept = default;

  template <typename Function,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<Function>, Thread>>>
  explicit Thread(Function&& function) {
    Start(std::make_unique<Body<std::decay_t<Function>>>(std::forward<Function>(function)));
  }

  ~Thread() {
    if (joinable()) std::terminate();
  }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  Thread(Thread&& other) noexcept = default;
  Thread& operator=(Thread&& other) noexcept {
    if (joinable()) std::terminate();
    Handle = std::move(other.Handle);
    return *this;
  }

  bool joinable() const noexcept { return static_cast<bool>(Handle); }

  /// Waits for the thread's end.
  void join() {
    if (!joinable()) throw std::system_error(std::make_error_code(std::errc::invalid_argument));
    WaitForSingleObject(Handle.get(), INFINITE);
    Handle.reset();
  }

  /// Lets the thread run on its own.
  void detach() {
    if (!joinable()) throw std::system_error(std::make_error_code(std::errc::invalid_argument));
    Handle.reset();
  }

 private:
  struct Task {
    virtual ~Task() = default;
    virtual void Run() = 0;
  };
  template <typename Function>
  struct Body final : Task {
    explicit Body(Function function) : Call(std::move(function)) {}
    void Run() override { Call(); }
    Function Call;
  };

  // A function that lets an exception out ends the program, as with std::thread.
  static DWORD WINAPI Entry(LPVOID parameter) noexcept {
    const std::unique_ptr<Task> task(static_cast<Task*>(parameter));
    task->Run();
    return 0;
  }

  void Start(std::unique_ptr<Task> task) {
    DWORD id = 0;
    Handle.reset(CreateThread(nullptr, 0, &Entry, task.get(), 0, &id));
    if (!Handle) {
      throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                              "CreateThread");
    }
    task.release();  // the thread owns it now
  }

  ScopedKernelHandle Handle;
};

#else

using Mutex = std::mutex;
using ConditionVariable = std::condition_variable;
using Thread = std::thread;

#endif

}  // namespace platform
