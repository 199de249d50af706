// The monitor service's report of an unhandled exception, the roles of its threads, and the note
// that tells the next start of the crash.
#include "monitor/service/crash_report.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "monitor/protocol/names.h"
#include "monitor/service/orvel_messages.h"
#include "monitor/service/process_state.h"
#include "win32/handles.h"

namespace {

// Threads with a role, looked up by thread id. Fixed places without a lock: a crashed thread may
// have left any lock held, and the filter reads them without allocating.
constexpr int kRoleSlots = 16;
struct RoleSlot {
  std::atomic<DWORD> Thread{0};
  std::atomic<const char*> Role{nullptr};
};
RoleSlot RoleSlots[kRoleSlots];

const char* RoleOfThisThread() {
  const DWORD thread = GetCurrentThreadId();
  for (const RoleSlot& slot : RoleSlots) {
    if (slot.Thread.load(std::memory_order_acquire) == thread) {
      return slot.Role.load(std::memory_order_acquire);
    }
  }
  return "unnamed thread";
}

std::atomic<bool> CrashBeingReported{false};

// Writes the event and the note, then ends the process with `code`.
void ReportCrashAndEnd(DWORD code, const void* address) {
  if (!CrashBeingReported.exchange(true)) {
    const char* role = RoleOfThisThread();
    char codeText[16];
    char addressText[32];
    std::snprintf(codeText, sizeof codeText, "0x%08lX", static_cast<unsigned long>(code));
    std::snprintf(addressText, sizeof addressText, "0x%0*llX", static_cast<int>(2 * sizeof address),
                  static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(address)));
    {
      const ScopedEventSource source(RegisterEventSourceA(nullptr, kMonitorServiceName));
      if (source) {
        LPCSTR strings[3] = {role, codeText, addressText};
        ReportEventA(source.get(), EVENTLOG_ERROR_TYPE, 0, MSG_MONITOR_CRASHED, nullptr, 3, 0,
                     strings, nullptr);
      }
    }
    const char* iniPath = ProcessState.ProgramContext.IniPath;
    if (iniPath[0] != '\0') {
      char note[kFailureNoteSize];
      std::snprintf(note, sizeof note, "its %s ended on the exception %s at the address %s.", role,
                    codeText, addressText);
      WritePrivateProfileStringA(kSettingsSection, kLastFailureKey, note, iniPath);
    }
  }
  // Not ExitProcess: the crashed thread may hold locks that the process's orderly end would
  // wait for.
  TerminateProcess(GetCurrentProcess(), code);
}

[[noreturn]] void ReportTerminate() {
  ReportCrashAndEnd(kUncaughtCppException, nullptr);
  std::abort();
}

}  // namespace

ThreadRole::ThreadRole(const char* role) : Slot(-1) {
  const DWORD thread = GetCurrentThreadId();
  // Only the thread itself reads its place (the filter runs on the thread that crashed), so the
  // role written after the place is taken is always seen.
  for (int i = 0; i < kRoleSlots; ++i) {
    DWORD free = 0;
    RoleSlot& slot = RoleSlots[i];
    if (slot.Thread.compare_exchange_strong(free, thread, std::memory_order_acq_rel)) {
      slot.Role.store(role, std::memory_order_release);
      Slot = i;
      return;
    }
  }
}

ThreadRole::~ThreadRole() {
  if (Slot >= 0) RoleSlots[Slot].Thread.store(0, std::memory_order_release);
}

void InstallCrashReporting() {
  const UINT mode = SetErrorMode(0);
  SetErrorMode(mode | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(ReportUnhandledException);
  std::set_terminate(ReportTerminate);
}

LONG WINAPI ReportUnhandledException(EXCEPTION_POINTERS* exception) {
  DWORD code = 0;
  const void* address = nullptr;
  if (exception != nullptr && exception->ExceptionRecord != nullptr) {
    code = exception->ExceptionRecord->ExceptionCode;
    address = exception->ExceptionRecord->ExceptionAddress;
  }
  ReportCrashAndEnd(code, address);
  return EXCEPTION_EXECUTE_HANDLER;
}

void ForgetReportedCrash() { CrashBeingReported.store(false); }

void TakeFailureNote(char* note, std::size_t size) {
  note[0] = '\0';
  const char* iniPath = ProcessState.ProgramContext.IniPath;
  if (iniPath[0] == '\0' || size == 0) return;
  GetPrivateProfileStringA(kSettingsSection, kLastFailureKey, "", note, static_cast<DWORD>(size),
                           iniPath);
  if (note[0] != '\0')
    WritePrivateProfileStringA(kSettingsSection, kLastFailureKey, nullptr, iniPath);
}

void ReportStartAfterFailure(const char* note) {
  const ScopedEventSource source(RegisterEventSourceA(nullptr, kMonitorServiceName));
  if (!source) return;
  LPCSTR strings[1] = {note};
  ReportEventA(source.get(), EVENTLOG_WARNING_TYPE, 0, MSG_MONITOR_STARTED_AFTER_FAILURE, nullptr,
               1, 0, strings, nullptr);
}
