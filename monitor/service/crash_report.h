// What the monitor service does when one of its threads meets an exception that nothing handles:
// one error event, a note for the next start, and the end of the process with a failure exit code,
// so that the service manager's recovery starts it again. No error window is shown.
#pragma once

#include <cstddef>

#include "win32/win32.h"

/// The exit code and exception code reported for a C++ exception that nothing caught
/// (std::terminate): a customer code, as the system's own codes never have bit 29 set.
inline constexpr DWORD kUncaughtCppException = 0xE0000001;
/// Room for the note of a crash: the role, the exception code and the address in words.
inline constexpr std::size_t kFailureNoteSize = 192;

/// Names the calling thread's role ("engine watch thread") in a crash report while the object
/// lives; `role` is a text that lives as long. At most 16 threads have a role at once: a further
/// one stays unnamed. Not copyable.
class ThreadRole {
 public:
  explicit ThreadRole(const char* role);
  ~ThreadRole();
  ThreadRole(const ThreadRole&) = delete;
  ThreadRole& operator=(const ThreadRole&) = delete;

 private:
  int Slot;  ///< the role's place, -1 when all were taken
};

/// For the service process, before its threads start: the system shows no error window
/// (SetErrorMode adds SEM_FAILCRITICALERRORS and SEM_NOGPFAULTERRORBOX), an exception that nothing
/// handles goes to ReportUnhandledException, and std::terminate is reported the same way with
/// kUncaughtCppException.
void InstallCrashReporting();

/// The filter of unhandled exceptions: writes one MSG_MONITOR_CRASHED event from the source Orvel
/// (the thread's role, "unnamed thread" without one; the exception code as 0xC0000005; the
/// address), writes the note of the crash to the settings file (key LastFailure) and ends the
/// process with the exception code as its exit code. A thread that crashes while another is
/// being reported ends the process without a second event. Answers EXCEPTION_EXECUTE_HANDLER
/// where the process goes on (only the simulated machine lets it).
LONG WINAPI ReportUnhandledException(EXCEPTION_POINTERS* exception);

/// Forgets that a crash was reported, as a freshly loaded program has it (ResetProcessState).
void ForgetReportedCrash();

/// Reads the note of the last crash from the settings file into `note` (empty when there is
/// none; a longer one is cut to size - 1 characters) and takes it away, so that it is told once.
void TakeFailureNote(char* note, std::size_t size);

/// Writes MSG_MONITOR_STARTED_AFTER_FAILURE with the crash's note.
void ReportStartAfterFailure(const char* note);
