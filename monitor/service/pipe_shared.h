// What the threads of the companion pipe share: the listener's and every connection group's view
// of the hub, the window, the end, a failure of any of them, the count of connections, and the
// one lookup worker of account names.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "monitor/service/account_names.h"
#include "monitor/service/hub.h"
#include "win32/threads.h"
#include "win32/win32.h"

/// The calls newer than the oldest system the monitor runs on, looked up at run time.
struct PipeLateCalls {
  using StringToDescriptor = BOOL(WINAPI*)(LPCSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
  using ClientSession = BOOL(WINAPI*)(HANDLE, PULONG);
  using SidToText = BOOL(WINAPI*)(PSID, LPSTR*);
  StringToDescriptor ToDescriptor = nullptr;
  ClientSession SessionOfClient = nullptr;
  SidToText TextOfSid = nullptr;

  PipeLateCalls() {
    if (const HMODULE advapi = GetModuleHandleA("advapi32.dll")) {
      ToDescriptor = reinterpret_cast<StringToDescriptor>(reinterpret_cast<void (*)()>(
          GetProcAddress(advapi, "ConvertStringSecurityDescriptorToSecurityDescriptorA")));
      TextOfSid = reinterpret_cast<SidToText>(
          reinterpret_cast<void (*)()>(GetProcAddress(advapi, "ConvertSidToStringSidA")));
    }
    if (const HMODULE kernel = GetModuleHandleA("kernel32.dll")) {
      SessionOfClient = reinterpret_cast<ClientSession>(
          reinterpret_cast<void (*)()>(GetProcAddress(kernel, "GetNamedPipeClientSessionId")));
    }
  }
};

/// Shared by the listener and the connection groups of one start of the pipe (all of them end
/// before it goes). Every member is safe to use from any of those threads.
class PipeShared {
 public:
  /// `tell`: queues a notice for the window (CompanionPipe::Tell).
  PipeShared(companion::Hub& hub, HWND window, HANDLE quit, HANDLE failed, AccountNames& names,
             const std::atomic<bool>& forRemoval, bool servedNoticeDue,
             std::function<void(WPARAM, DWORD)> tell)
      : Hub(hub),
        Window(window),
        Quit(quit),
        Failed(failed),
        ForRemoval(forRemoval),
        Names(names),
        ServedNoticeDue(servedNoticeDue),
        TellWindow(std::move(tell)) {}

  companion::Hub& Hub;
  HWND Window;
  /// Manual reset, the window's: set once, every thread ends.
  HANDLE Quit;
  /// Manual reset: set by the first thread that cannot go on; every thread ends.
  HANDLE Failed;
  /// Set by the window before it asks the end: the end is a stop for removal.
  const std::atomic<bool>& ForRemoval;
  const PipeLateCalls Calls;

  void Tell(WPARAM notice, DWORD error) { TellWindow(notice, error); }

  /// A thread cannot go on (it could not take its own identity back, or cannot wait): the first
  /// failure is kept, and every thread ends.
  void Fail(DWORD error) {
    {
      const std::lock_guard<platform::Mutex> lock(FailureLock);
      if (Failure) return;
      Failure = error;
    }
    SetEvent(Failed);
  }
  std::optional<DWORD> FailedWith() const {
    const std::lock_guard<platform::Mutex> lock(FailureLock);
    return Failure;
  }
  bool Broken() const { return FailedWith().has_value(); }

  /// The hub's clients are told the end once, by the first thread that ends: BYE after what was
  /// ready, or, on a failure, the BYE that says that the pipe is served afresh.
  void EndClients(std::size_t finalBytes, bool awaitClose) {
    {
      const std::lock_guard<platform::Mutex> lock(FailureLock);
      if (ClientsEnded) return;
      ClientsEnded = true;
    }
    if (Broken()) {
      Hub.CloseAll(finalBytes);
    } else {
      Hub.EndAll(finalBytes, awaitClose);
    }
  }

  /// The account name of `sidText` (the lookup worker is asked by one thread at a time).
  AccountNames::Answer FindName(const std::string& sidText, const std::vector<unsigned char>& sid) {
    const std::lock_guard<platform::Mutex> lock(NamesLock);
    return Names.Find(sidText, sid);
  }

  /// The first client served through its identification after an earlier start ended on an
  /// error shows that the fault is gone: true once.
  bool TakeServedNotice() { return ServedNoticeDue.exchange(false); }
  void ServedNoticeTold() { ServedNoticeDue = false; }

  // --- Instances of the pipe's name held by the monitor -------------------------------------
  /// Held while an instance is made (the listener) and while a connection's instance is closed
  /// (a group), so that the listener knows for sure whether the monitor holds any instance: only
  /// then may it make one that is not the first.
  platform::Mutex InstanceLock;
  /// Connections accepted and not yet closed, all groups together; under InstanceLock.
  std::size_t Connections = 0;

  // --- Connections waiting to be identified, by session -------------------------------------
  /// Connections of `session` that wait to be identified, not admitted yet.
  std::size_t WaitingIn(std::optional<std::uint32_t> session) const {
    if (!session) return 0;
    const std::lock_guard<platform::Mutex> lock(WaitingLock);
    const auto it = Waiting.find(*session);
    return it == Waiting.end() ? 0 : it->second;
  }
  void StartsWaiting(std::optional<std::uint32_t> session) {
    if (!session) return;
    const std::lock_guard<platform::Mutex> lock(WaitingLock);
    ++Waiting[*session];
  }
  void StopsWaiting(std::optional<std::uint32_t> session) {
    if (!session) return;
    const std::lock_guard<platform::Mutex> lock(WaitingLock);
    const auto it = Waiting.find(*session);
    if (it != Waiting.end() && --it->second == 0) Waiting.erase(it);
  }

 private:
  AccountNames& Names;
  platform::Mutex NamesLock;
  mutable platform::Mutex FailureLock;
  std::optional<DWORD> Failure;  ///< guarded by FailureLock
  bool ClientsEnded = false;     ///< guarded by FailureLock
  std::atomic<bool> ServedNoticeDue;
  std::function<void(WPARAM, DWORD)> TellWindow;
  mutable platform::Mutex WaitingLock;
  std::map<std::uint32_t, std::size_t> Waiting;  ///< guarded by WaitingLock
};
