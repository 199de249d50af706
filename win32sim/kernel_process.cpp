// The simulated process: the machine's state, last error, platform version, module file
// name and handle, lstrcmpiA, and the recorded message box.
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "win32sim/kernel_machine.h"

namespace sim::detail {

namespace {

// Holds the state that belongs to the process as a whole and hands out the one Machine that the
// simulated calls share. The last error is kept per thread, as on the platform, so it needs no
// lock and a failure on the service thread does not disturb the dispatcher's thread. The other
// calls reach the Machine through TheMachine, which boots it on first use, and then lock it while
// they read or change it.
thread_local DWORD tLastError = 0;

// The instance handle of the program's own module (the value a loader would give it).
const HINSTANCE kProgramInstance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));

void RemoveDriveAtExit() {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  if (!machine.driveRoot.empty()) {
    // The error code overload keeps a failed removal from throwing while the process exits.
    std::error_code ignored;
    std::filesystem::remove_all(machine.driveRoot, ignored);
  }
}

}  // namespace

Machine& TheMachine() {
  // Never destroyed: threads of a failed test may still use it while the process ends.
  static Machine* machine = [] {
    auto* created = new Machine;
    std::atexit(RemoveDriveAtExit);
    return created;
  }();
  static std::once_flag booted;
  // ResetMachine is given the object directly. Calling TheMachine from inside this boot would
  // enter call_once again and deadlock.
  std::call_once(booted, [] { ResetMachine(*machine); });
  return *machine;
}

std::string Lower(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) {
    // Plain range tests keep the result independent of the C locale. Bytes outside A-Z pass
    // unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

HINSTANCE ProgramInstanceHandle() { return kProgramInstance; }

}  // namespace sim::detail

using sim::detail::Machine;
using sim::detail::TheMachine;

DWORD WINAPI GetLastError() { return sim::detail::tLastError; }

void WINAPI SetLastError(DWORD error) { sim::detail::tLastError = error; }

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA versionInfo) {
  // The caller must fill in the size first, and just the plain ANSI structure is accepted.
  if (versionInfo == nullptr || versionInfo->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  versionInfo->dwPlatformId = machine.platformId;
  versionInfo->dwMajorVersion = 4;
  if (machine.platformId == VER_PLATFORM_WIN32_WINDOWS) {
    versionInfo->dwMinorVersion = 10;  // Windows 98
    versionInfo->dwBuildNumber = 1998;
  } else {
    versionInfo->dwMinorVersion = 0;  // Windows NT 4.0
    versionInfo->dwBuildNumber = 1381;
  }
  std::memset(versionInfo->szCSDVersion, 0, sizeof versionInfo->szCSDVersion);
  return TRUE;
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  if (module != nullptr && module != sim::detail::ProgramInstanceHandle()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (fileName == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::string path;
  {
    Machine& machine = TheMachine();
    std::lock_guard<std::mutex> lock(machine.mutex);
    path = machine.moduleFileName;
  }
  // The terminator needs room as well. A path of 20 characters fits a size of 21 and returns 20.
  // With a size of 20 it is cut to 19 characters plus terminator and returns 20, so a result equal
  // to the size means truncation.
  if (path.size() >= size) {
    std::memcpy(fileName, path.data(), size - 1);
    fileName[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(fileName, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
  if (moduleName == nullptr) return sim::detail::ProgramInstanceHandle();
  std::string path;
  {
    Machine& machine = TheMachine();
    std::lock_guard<std::mutex> lock(machine.mutex);
    path = machine.moduleFileName;
  }
  const size_t slash = path.find_last_of('\\');
  const std::string file = sim::detail::Lower(slash == std::string::npos ? path : path.substr(slash + 1));
  const std::string wanted = sim::detail::Lower(moduleName);
  // The extension may be left out: both "mon" and "MON.EXE" match a module file called Mon.exe.
  if (wanted == file || (wanted + ".exe") == file) return sim::detail::ProgramInstanceHandle();
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

int WINAPI lstrcmpiA(LPCSTR first, LPCSTR second) {
  if (first == nullptr || second == nullptr) {
    // Null sorts before every string, including the empty one, and equals another null.
    if (first == second) return 0;
    return first == nullptr ? -1 : 1;
  }
  for (size_t i = 0;; ++i) {
    // Compared as unsigned bytes, so characters above 0x7F sort after ASCII ones.
    unsigned char a = static_cast<unsigned char>(first[i]);
    unsigned char b = static_cast<unsigned char>(second[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if (a != b) return a < b ? -1 : 1;
    // Reached only when both bytes are equal, so a zero here ends both strings. A shorter string
    // has already lost above, as with "ab" against "ABC".
    if (a == 0) return 0;
  }
}

int WINAPI MessageBoxExA(HWND owner, LPCSTR text, LPCSTR caption, UINT type, WORD languageId) {
  Machine& machine = TheMachine();
  std::lock_guard<std::mutex> lock(machine.mutex);
  // Nothing is shown and nobody is waited for: the call is recorded and answered with IDOK. A null
  // caption becomes "Error", the platform's default title.
  machine.messageBoxes.push_back(
      {owner, text ? text : "", caption ? caption : "Error", type, languageId});
  machine.changed.notify_all();
  return IDOK;
}
