// The hand-over between the companion's window thread and its connection thread.
#include "monitor/companion/link.h"

#include <stdexcept>
#include <utility>

#include "monitor/ui/resource_ids.h"
#include "win32/threads.h"

namespace companion {

namespace {

ScopedKernelHandle MakeEvent() {
  ScopedKernelHandle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  if (!event) throw std::runtime_error("the companion's link could not make its events");
  return event;
}

}  // namespace

CompanionLink::CompanionLink()
    : NewsSignal(MakeEvent()), RequestSignal(MakeEvent()), DrainedSignal(MakeEvent()) {}

std::size_t CompanionLink::Report(News news) {
  std::size_t waiting = 0;
  {
    std::lock_guard<platform::Mutex> guard(Lock);
    Waiting.push_back(std::move(news));
    waiting = Waiting.size();
    // One posted message stands for every news that comes before the window takes them.
    if (Window != nullptr && !Posted)
      Posted = PostMessageA(Window, WM_COMPANION_NEWS, 0, 0) != FALSE;
  }
  SetEvent(NewsSignal.get());
  return waiting;
}

std::vector<Request> CompanionLink::TakeRequests() {
  std::lock_guard<platform::Mutex> guard(Lock);
  return std::exchange(Requests, {});
}

bool CompanionLink::EndRequested() {
  std::lock_guard<platform::Mutex> guard(Lock);
  return Ending;
}

std::vector<News> CompanionLink::TakeNews() {
  std::vector<News> news;
  {
    std::lock_guard<platform::Mutex> guard(Lock);
    news = std::exchange(Waiting, {});
    Posted = false;
  }
  SetEvent(DrainedSignal.get());
  return news;
}

void CompanionLink::SetWindow(HWND window) {
  std::lock_guard<platform::Mutex> guard(Lock);
  Window = window;
  Posted = false;
}

void CompanionLink::Ask(Request request) {
  {
    std::lock_guard<platform::Mutex> guard(Lock);
    Requests.push_back(request);
  }
  SetEvent(RequestSignal.get());
}

void CompanionLink::RequestEnd() {
  {
    std::lock_guard<platform::Mutex> guard(Lock);
    Ending = true;
  }
  SetEvent(RequestSignal.get());
}

}  // namespace companion
