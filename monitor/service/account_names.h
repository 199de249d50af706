// The names of the accounts that send commands through the companion pipe, looked up on a thread
// of their own: LookupAccountSidA may wait a long time for a domain controller that does not
// answer, and neither the pipe's threads nor the monitor window may wait for it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/// Most names held (each under its SID); the oldest looked-up name goes beyond this.
inline constexpr std::size_t kMaxAccountNames = 64;
/// Most SIDs waiting for their lookup; a SID asked for beyond this is answered Unknown.
inline constexpr std::size_t kMaxAccountLookupsWaiting = 32;

/// Account names by SID. One thread of its own looks them up, one at a time, started at the
/// first ask; the calls of its owner never wait for a lookup. Not thread-safe for its owner
/// (one thread asks); the lookup thread's side is guarded inside.
class AccountNames {
 public:
  /// `ready` is called on the lookup thread after each lookup ends (the owner's wake-up); never
  /// after the destructor has returned.
  explicit AccountNames(std::function<void()> ready);
  /// Never waits for a lookup under way: the lookup thread ends after it, on its own.
  ~AccountNames();
  AccountNames(const AccountNames&) = delete;
  AccountNames& operator=(const AccountNames&) = delete;

  enum class Status {
    Pending,  ///< the lookup has not ended yet
    Known,    ///< Name holds "DOMAIN\\user" (or the name alone, for an account without domain)
    Unknown,  ///< the lookup failed, or could not be asked for: only the SID is known
  };
  struct Answer {
    Status Of = Status::Unknown;
    std::string Name;
  };

  /// What is known of the account of `sidText` (its SID in string form); a SID not asked for
  /// before is queued for a lookup of `sid` (its binary form), and answers Pending.
  Answer Find(const std::string& sidText, const std::vector<unsigned char>& sid);

 private:
  struct Shared;
  /// The lookup thread: takes the waiting SIDs one at a time until its owner has gone.
  static void LookUpWhileOpen(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> State;
};
