// Shared helpers of the contract tests: the platform header the monitor includes, owners for the
// handles a test opens, bounded polling, and names private to the running test. Everything here
// uses Win32 calls only, so the same source runs against the simulated machine and real Win32.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "win32/handles.h"
#include "win32/win32.h"

namespace contract {

// ---- The machine the tests run on (tests/contract/platform_*.cpp) ------------------------------

/// Prepares the machine once, before the first test: on Windows there is nothing to do; on the
/// simulated machine the set-up installs what Windows has on disk (the program's resources, the
/// engine stand-in's program). Returns an empty text, or why the machine cannot be used.
std::string PrepareMachine();

/// True when the tests run under Wine rather than Windows or the simulated machine.
bool RunningUnderWine();

// ---- The last error ---------------------------------------------------------------------------

/// Set as the last error before a call whose effect on it a test checks: no call sets this
/// value, so a call that leaves the last error alone is told apart from one that sets it, also to
/// 0 (ERROR_SUCCESS).
inline constexpr DWORD kLastErrorSentinel = 0xDEADBEEF;

// ---- Paths --------------------------------------------------------------------------------------

/// The directory of the running program, without a trailing backslash.
inline std::string ProgramDirectory() {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string directory(path, length < sizeof path ? length : 0);
  const std::size_t slash = directory.find_last_of('\\');
  return slash == std::string::npos ? std::string() : directory.substr(0, slash);
}

/// The engine stand-in's program, which lies beside the tests' program.
inline std::string EngineProgramPath() { return ProgramDirectory() + "\\EngineStandin.exe"; }

/// The engine stand-in's program in double quotes, as an installer registers a service's image.
inline std::string QuotedEngineProgramPath() {
  std::string quoted(1, '"');
  quoted += EngineProgramPath();
  quoted += '"';
  return quoted;
}

/// The name of the event the engine stand-in holds while it runs.
inline constexpr char kEngineEvent[] = "CASTWICK RUNNING";

/// A name private to the running test: prefix and the test's own name, so that tests never meet
/// each other's services, keys, files or icons, also after a failure.
inline std::string NameForThisTest(const std::string& prefix) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return prefix + (test != nullptr ? test->name() : "Outside");
}

// ---- Waiting ------------------------------------------------------------------------------------

/// Asks `condition` every 20 ms until it holds or `bound` has passed; answers whether it held.
inline bool PollUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds bound = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// ---- Owners of what a test opens --------------------------------------------------------------

/// A window of the calling thread, destroyed when the owner goes.
class OwnedWindow {
 public:
  explicit OwnedWindow(HWND window = nullptr) : window_(window) {}
  ~OwnedWindow() {
    if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
  }
  OwnedWindow(const OwnedWindow&) = delete;
  OwnedWindow& operator=(const OwnedWindow&) = delete;
  HWND get() const { return window_; }

 private:
  HWND window_;
};

/// The class name of a window, or "" when the call fails.
inline std::string ClassOf(HWND window) {
  char name[64] = {};
  const int length = GetClassNameA(window, name, sizeof name);
  return std::string(name, length > 0 ? static_cast<std::size_t>(length) : 0);
}

/// The text of a window, or "" when the call fails.
inline std::string TextOf(HWND window) {
  char text[512] = {};
  const int length = GetWindowTextA(window, text, sizeof text);
  return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

/// The style bits of a window.
inline DWORD StyleOf(HWND window) {
  return static_cast<DWORD>(GetWindowLongPtrA(window, GWL_STYLE));
}

}  // namespace contract
