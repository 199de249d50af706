// Account names looked up on a thread of their own.
#include "monitor/service/crash_report.h"
#include "monitor/service/account_names.h"

#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "win32/threads.h"
#include "win32/win32.h"

struct AccountNames::Shared {
  platform::Mutex Lock;
  platform::ConditionVariable Work;
  bool Closed = false;
  bool Started = false;
  bool StartFailed = false;
  std::function<void()> Ready;
  std::map<std::string, Answer> Names;
  std::deque<std::string> Order;  ///< the SIDs of Names, oldest first
  std::deque<std::pair<std::string, std::vector<unsigned char>>> Waiting;
};

namespace {

AccountNames::Answer LookUp(std::vector<unsigned char> sid) {
  char name[256];
  char domain[256];
  DWORD nameSize = sizeof name;
  DWORD domainSize = sizeof domain;
  SID_NAME_USE use{};
  if (!LookupAccountSidA(nullptr, sid.data(), name, &nameSize, domain, &domainSize, &use)) {
    return {AccountNames::Status::Unknown, {}};
  }
  name[sizeof name - 1] = '\0';
  domain[sizeof domain - 1] = '\0';
  std::string account = domain;
  if (!account.empty()) account += '\\';
  account += name;
  return {AccountNames::Status::Known, account};
}
}  // namespace

AccountNames::AccountNames(std::function<void()> ready) : State(std::make_shared<Shared>()) {
  State->Ready = std::move(ready);
}

AccountNames::~AccountNames() {
  const std::lock_guard<platform::Mutex> lock(State->Lock);
  State->Closed = true;
  State->Ready = nullptr;
  State->Work.notify_all();
}

AccountNames::Answer AccountNames::Find(const std::string& sidText,
                                        const std::vector<unsigned char>& sid) {
  const std::lock_guard<platform::Mutex> lock(State->Lock);
  if (const auto known = State->Names.find(sidText); known != State->Names.end()) {
    return known->second;
  }
  if (State->StartFailed || State->Waiting.size() >= kMaxAccountLookupsWaiting) return {};
  if (!State->Started) {
    try {
      platform::Thread([shared = State] {
        const ThreadRole role("account-name lookup thread");
        LookUpWhileOpen(shared);
      }).detach();
    } catch (const std::system_error&) {
      State->StartFailed = true;
      return {};
    }
    State->Started = true;
  }
  State->Names[sidText] = Answer{Status::Pending, {}};
  State->Order.push_back(sidText);
  // The oldest names go first; a SID whose lookup has not ended stays (there are far fewer of
  // them than places).
  for (auto it = State->Order.begin();
       State->Names.size() > kMaxAccountNames && it != State->Order.end();) {
    const auto entry = State->Names.find(*it);
    if (entry->second.Of == Status::Pending) {
      ++it;
      continue;
    }
    State->Names.erase(entry);
    it = State->Order.erase(it);
  }
  State->Waiting.emplace_back(sidText, sid);
  State->Work.notify_one();
  return {Status::Pending, {}};
}

void AccountNames::LookUpWhileOpen(const std::shared_ptr<Shared>& shared) {
  std::unique_lock<platform::Mutex> lock(shared->Lock);
  for (;;) {
    shared->Work.wait(lock, [&] { return shared->Closed || !shared->Waiting.empty(); });
    if (shared->Closed) return;
    auto [sidText, sid] = std::move(shared->Waiting.front());
    shared->Waiting.pop_front();
    lock.unlock();
    const Answer answer = LookUp(std::move(sid));
    lock.lock();
    if (const auto entry = shared->Names.find(sidText); entry != shared->Names.end()) {
      entry->second = answer;
    }
    if (shared->Ready) shared->Ready();
  }
}
