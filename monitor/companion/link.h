// What the companion's window thread and its connection thread hand each other: the news the
// connection thread reports, in order, and the requests the window thread makes of it. Neither
// side ever waits for the other while holding anything: the window thread is woken by a posted
// message (or, while it has no window, by an event), the connection thread by an event.
#pragma once

#include <mutex>
#include <vector>

#include "monitor/companion/model.h"
#include "win32/handles.h"
#include "win32/threads.h"
#include "win32/win32.h"

namespace companion {

/// What the window thread asks the connection thread to do.
enum class Request {
  Look,          ///< look at the monitor service now (and connect) unless connected
  StartService,  ///< start the stopped monitor service
  SendStart,     ///< send START
  SendStop,      ///< send STOP
  SendExit,      ///< send EXIT
};

class CompanionLink {
 public:
  /// News waiting beyond this many make the connection thread stop reading until the window
  /// thread has taken them: the log of a connection (10,000 lines) and its changes fit.
  static constexpr std::size_t kMaxWaitingNews = 32768;

  /// Creates the link's events; throws std::runtime_error when the platform has none left.
  CompanionLink();
  CompanionLink(const CompanionLink&) = delete;
  CompanionLink& operator=(const CompanionLink&) = delete;

  // ---- The connection thread's side ----

  /// Adds news; wakes the window thread (one posted WM_COMPANION_NEWS for news that come
  /// together, and the news event). Answers how many news wait now.
  std::size_t Report(News news);
  /// The requests made since the last call, oldest first.
  std::vector<Request> TakeRequests();
  /// Signalled when a request waits or the end is asked for.
  HANDLE RequestEvent() const { return RequestSignal.get(); }
  /// Signalled whenever the window thread has taken news.
  HANDLE DrainedEvent() const { return DrainedSignal.get(); }
  /// Whether the end of the connection thread has been asked for.
  bool EndRequested();

  // ---- The window thread's side ----

  /// The news reported since the last call, oldest first.
  std::vector<News> TakeNews();
  /// Signalled when news wait (for the window thread while it has no window).
  HANDLE NewsEvent() const { return NewsSignal.get(); }
  /// The window that gets WM_COMPANION_NEWS, or null while there is none.
  void SetWindow(HWND window);
  void Ask(Request request);
  /// Asks the connection thread to end (it closes its pipe and sends nothing more).
  void RequestEnd();

 private:
  platform::Mutex Lock;
  std::vector<News> Waiting;
  std::vector<Request> Requests;
  HWND Window = nullptr;
  bool Posted = false;
  bool Ending = false;
  ScopedKernelHandle NewsSignal;
  ScopedKernelHandle RequestSignal;
  ScopedKernelHandle DrainedSignal;
};

}  // namespace companion
