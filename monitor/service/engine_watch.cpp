// The engine watch: the engine service's process id from the service manager, and the thread
// that waits for that process to end.
#include "monitor/service/crash_report.h"
#include "monitor/service/engine_watch.h"

#include <system_error>
#include <utility>

#include "monitor/service/process_state.h"
#include "win32/threads.h"

DWORD EngineProcessId() {
  const ScopedServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return 0;
  const ScopedServiceHandle service(OpenServiceA(
      manager.get(), ProcessState.ProgramContext.EngineServiceName, SERVICE_QUERY_STATUS));
  if (!service) return 0;
  // Windows 2000 and later; found at run time so that the program still loads on Windows NT 4.0,
  // where no process id is to be had and the engine is watched by the poll alone.
  using QueryStatusEx = BOOL(WINAPI*)(SC_HANDLE, int, LPBYTE, DWORD, LPDWORD);
  const HMODULE advapi = GetModuleHandleA("advapi32.dll");
  if (advapi == nullptr) return 0;
  const auto queryEx = reinterpret_cast<QueryStatusEx>(
      reinterpret_cast<void (*)()>(GetProcAddress(advapi, "QueryServiceStatusEx")));
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (queryEx == nullptr ||
      queryEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
              sizeof status, &needed) == FALSE) {
    return 0;
  }
  return status.dwCurrentState == SERVICE_STOPPED ? 0 : status.dwProcessId;
}

EngineWatch::EngineWatch(HWND window, UINT message) : Window(window), Message(message) {}

EngineWatch::~EngineWatch() { Stop(); }

bool EngineWatch::Start() {
  if (Thread.joinable()) return true;
  Quit.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  Wake.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  if (!Quit || !Wake) {
    Quit.reset();
    Wake.reset();
    return false;
  }
  try {
    Thread = platform::Thread([this] {
      const ThreadRole role("engine watch thread");
      Run();
    });
  } catch (const std::system_error&) {
    Quit.reset();
    Wake.reset();
    return false;
  }
  return true;
}

bool EngineWatch::Watch(DWORD processId) {
  if (!Thread.joinable() || processId == 0) return false;
  if (processId == WatchedId) return true;
  if (processId == LastEndedId) return false;
  ScopedKernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
  if (!process) return false;
  {
    const std::lock_guard<platform::Mutex> lock(Mutex);
    Pending = std::move(process);
    PendingId = processId;
  }
  SetEvent(Wake.get());
  WatchedId = processId;
  return true;
}

bool EngineWatch::Ended(DWORD processId) {
  {
    const std::lock_guard<platform::Mutex> lock(Mutex);
    if (processId == 0 || processId != ReportedId) return false;
    ReportedId = 0;
  }
  if (WatchedId == processId) WatchedId = 0;
  LastEndedId = processId;
  return true;
}

void EngineWatch::Stop() {
  if (Thread.joinable()) {
    SetEvent(Quit.get());
    Thread.join();
  }
  const std::lock_guard<platform::Mutex> lock(Mutex);
  Pending.reset();
  PendingId = 0;
  WatchedId = 0;
}

void EngineWatch::Run() {
  ScopedKernelHandle process;
  DWORD processId = 0;
  for (;;) {
    const HANDLE objects[3] = {Quit.get(), Wake.get(), process.get()};
    const DWORD count = process ? 3 : 2;
    const DWORD result = WaitForMultipleObjects(count, objects, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0) return;
    if (result == WAIT_OBJECT_0 + 1) {
      const std::lock_guard<platform::Mutex> lock(Mutex);
      if (Pending) {
        process = std::move(Pending);
        processId = std::exchange(PendingId, 0);
      }
      continue;
    }
    if (result == WAIT_OBJECT_0 + 2) {
      {
        const std::lock_guard<platform::Mutex> lock(Mutex);
        ReportedId = processId;
      }
      // The window checks the engine when this arrives; a window that is gone refuses it, and
      // then there is nothing left to tell.
      PostMessageA(Window, Message, static_cast<WPARAM>(processId), 0);
      process.reset();
      processId = 0;
      continue;
    }
    // The wait itself failed: with a process in it, drop the process (the poll goes on noticing
    // the engine's end); without one, nothing can be waited for any more.
    if (!process) return;
    process.reset();
    processId = 0;
  }
}
