// Simulated processes (kernel32): the last error of each thread and the system's texts of error
// codes, the tick count, the platform version, the program's module and the functions looked up
// in kernel32.dll, the session of a process, lstrcmpiA, and the other
// processes of the machine (those the service manager starts for services), which can be opened,
// ended and waited for.
#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <utility>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "win32sim/code_page.h"
#include "win32sim/kernel_side.h"
#include "win32sim/user_side.h"

namespace sim::detail {

namespace {

thread_local DWORD tLastError = 0;

// Keeps the kernel side's record of a thread that waits on kernel objects for as long as the
// thread lives, so that a test can tell a waiter that is busy between two waits from one that
// is blocked.
class WaiterRegistration {
 public:
  /// Makes sure the calling thread's record goes when the thread ends (the side may be locked).
  static void Register() { tRegistration.registered_ = true; }
  ~WaiterRegistration() {
    if (registered_) LockKernel()->waiters.erase(std::this_thread::get_id());
  }

 private:
  static thread_local WaiterRegistration tRegistration;
  bool registered_ = false;
};
thread_local WaiterRegistration WaiterRegistration::tRegistration;

// The instance handle of the program's own module (the value a loader would give it).
const HINSTANCE kProgramInstance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));
// The module handle of the system's kernel32.dll, loaded in every process.
const HMODULE kSystemLibrary = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x77E00000));
// The system's advapi32.dll, loaded in every process that imports from it (every program here).
const HMODULE kAdvapiLibrary = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x77D00000));

// The file name part of a Windows path.
std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process a kernel handle refers to, or null (with ERROR_INVALID_HANDLE) for anything else.
const KernelObject* ProcessObject(KernelSide& kernel, HANDLE handle, DWORD* access) {
  const auto it = kernel.objects.handles.find(reinterpret_cast<uintptr_t>(handle));
  if (it != kernel.objects.handles.end()) {
    const KernelObject& object = kernel.objects.objects.at(it->second.object);
    if (object.kind == KernelObject::Kind::Process) {
      *access = it->second.access;
      return &object;
    }
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

bool ProcessEnded(const KernelSide& kernel, DWORD processId) {
  const auto it = kernel.processes.others.find(processId);
  return it == kernel.processes.others.end() || it->second.ended;
}

struct SystemText {
  DWORD code;
  const char* text;
};

// The codes the simulated machine's calls set and that the monitor may show, with the system's
// texts for them (as documented with the system error codes), each ending with CR LF as the
// platform's message table holds it.
constexpr SystemText kSystemTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY,
     "Not enough memory resources are available to process this command.\r\n"},
    {ERROR_INVALID_DATA, "The data is invalid.\r\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {ERROR_SERVICE_REQUEST_TIMEOUT,
     "The service did not respond to the start or control request in a timely fashion.\r\n"},
    {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running.\r\n"},
    {ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service.\r\n"},
    {ERROR_SERVICE_DISABLED,
     "The service cannot be started, either because it is disabled or because it has no enabled "
     "devices associated with it.\r\n"},
    {ERROR_SERVICE_DOES_NOT_EXIST,
     "The specified service does not exist as an installed service.\r\n"},
    {ERROR_SERVICE_CANNOT_ACCEPT_CTRL,
     "The service cannot accept control messages at this time.\r\n"},
    {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started.\r\n"},
    {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
     "The service process could not connect to the service controller.\r\n"},
    {ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion.\r\n"},
    {ERROR_SERVICE_EXISTS, "The specified service already exists.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long.\r\n"},
    {ERROR_NO_UNICODE_TRANSLATION,
     "No mapping for the Unicode character exists in the target multi-byte code page.\r\n"},
    {ERROR_DUPLICATE_SERVICE_NAME,
     "The name is already in use as either a service name or a service display name.\r\n"},
    {ERROR_CANCELLED, "The operation was canceled by the user.\r\n"},
    {RPC_S_SERVER_UNAVAILABLE, "The RPC server is unavailable.\r\n"},
};

const char* FindSystemText(DWORD code) {
  for (const SystemText& entry : kSystemTexts) {
    if (entry.code == code) return entry.text;
  }
  return nullptr;
}

}  // namespace

HINSTANCE ProgramInstanceHandle() { return kProgramInstance; }

HMODULE SystemLibraryHandle() { return kSystemLibrary; }

void CreateProgramDirectory(KernelSide& kernel) {
  DWORD error = 0;
  const std::string hostPath =
      ResolveHostPath(kernel.files.driveRoot, kernel.processes.moduleFileName, &error);
  if (hostPath.empty()) return;
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path(), ignored);
}

DWORD StartOtherProcess(KernelSide& kernel, const std::string& serviceKey) {
  const DWORD id = kernel.processes.nextProcessId;
  kernel.processes.nextProcessId += 4;
  kernel.processes.others[id] = OtherProcess{serviceKey, false, 0};
  return id;
}

bool HandleSignalled(const KernelSide& kernel, uintptr_t handle) {
  const auto entry = kernel.objects.handles.find(handle);
  if (entry == kernel.objects.handles.end()) return true;  // closed meanwhile: end the wait
  const KernelObject& target = kernel.objects.objects.at(entry->second.object);
  if (target.kind == KernelObject::Kind::Mutex) {
    // Free, or held by the thread that asks (which may take it again).
    return target.holds == 0 || target.owner == std::this_thread::get_id();
  }
  return target.kind == KernelObject::Kind::Process ? ProcessEnded(kernel, target.processId)
                                                    : target.signalled;
}

bool WaitersSettledLocked(const KernelSide& kernel,
                          const std::set<std::thread::id>& waitingForMessages) {
  for (const auto& [thread, waiter] : kernel.waiters) {
    // A thread that waits for messages instead (in GetMessageA) has settled as well.
    if (!waiter.blocked && waitingForMessages.count(thread) != 0) continue;
    if (!waiter.blocked) return false;
    if (waiter.ready && waiter.ready(kernel)) return false;
    for (const uintptr_t handle : waiter.handles) {
      if (HandleSignalled(kernel, handle)) return false;
    }
  }
  return true;
}

bool WaitInsideCall(Locked<KernelSide>& kernel, DWORD milliseconds,
                    const std::function<bool(const KernelSide&)>& done) {
  WaiterRegistration::Register();
  KernelWaiter& self = kernel->waiters[std::this_thread::get_id()];
  const auto holds = [&] { return done(*kernel); };
  if (milliseconds == 0) return holds();  // a look, not a wait: it never counts as settled
  self.blocked = true;
  self.handles.clear();
  self.ready = done;
  kernel.Changed();  // a test may wait for this thread to settle
  bool satisfied = true;
  if (milliseconds == INFINITE) {
    kernel.Wait(holds);
  } else {
    satisfied = kernel.WaitFor(std::chrono::milliseconds(milliseconds), holds);
  }
  KernelWaiter& after = kernel->waiters[std::this_thread::get_id()];
  after.blocked = false;
  after.ready = nullptr;
  if (satisfied) CountStep();
  return satisfied;
}

void EndOtherProcess(KernelSide& kernel, DWORD processId, DWORD exitCode) {
  const auto it = kernel.processes.others.find(processId);
  if (it == kernel.processes.others.end() || it->second.ended) return;
  it->second.ended = true;
  it->second.exitCode = exitCode;
  std::vector<uintptr_t> held;
  for (const auto& [handle, entry] : kernel.objects.handles) {
    if (entry.owner == processId) held.push_back(handle);
  }
  for (const uintptr_t handle : held) CloseKernelHandle(kernel, handle);
  ServiceProcessEnded(kernel, processId);
}

}  // namespace sim::detail

using namespace sim::detail;

DWORD WINAPI GetLastError() { return tLastError; }

void WINAPI SetLastError(DWORD error) { tLastError = error; }

// The virtual clock lives on the user side, where it drives window timers; only that side's lock
// is taken, so a caller holding neither lock keeps the lock order.
DWORD WINAPI GetTickCount() { return LockUser()->messages.now; }

DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID /*source*/, DWORD messageId, DWORD languageId,
                            LPSTR buffer, DWORD size, va_list* /*arguments*/) {
  if (flags != (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS) || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (languageId != 0) {
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return 0;
  }
  const char* text = FindSystemText(messageId);
  if (text == nullptr) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  const std::size_t length = std::strlen(text);
  if (length + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text, length + 1);
  return static_cast<DWORD>(length);
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA versionInfo) {
  if (versionInfo == nullptr || versionInfo->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const Locked<KernelSide> kernel = LockKernel();
  versionInfo->dwPlatformId = kernel->processes.platformId;
  versionInfo->dwMajorVersion = 4;
  if (kernel->processes.platformId == VER_PLATFORM_WIN32_WINDOWS) {
    versionInfo->dwMinorVersion = 10;  // Windows 98
    versionInfo->dwBuildNumber = 1998;
  } else {
    versionInfo->dwMajorVersion = kernel->processes.majorVersion;
    versionInfo->dwMinorVersion = kernel->processes.minorVersion;
    versionInfo->dwBuildNumber = kernel->processes.buildNumber;
  }
  std::memset(versionInfo->szCSDVersion, 0, sizeof versionInfo->szCSDVersion);
  return TRUE;
}

namespace {

// What GetModuleFileNameA and GetModuleFileNameW share: only the program's own module, and the
// path cut to the buffer (terminated, ERROR_INSUFFICIENT_BUFFER, the buffer's size answered) as
// Windows XP and later do.
template <typename Char>
DWORD CopyModulePath(HMODULE module, Char* fileName, DWORD size,
                     const std::basic_string<Char>& path) {
  if (module != nullptr && module != ProgramInstanceHandle()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (fileName == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() >= size) {
    std::copy_n(path.data(), size - 1, fileName);
    fileName[size - 1] = Char{};
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy_n(path.c_str(), path.size() + 1, fileName);
  return static_cast<DWORD>(path.size());
}

}  // namespace

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  return CopyModulePath(module, fileName, size, LockKernel()->processes.moduleFileName);
}

DWORD WINAPI GetCurrentThreadId() {
  // Ids of live threads never collide: each thread takes the next number at its first call.
  static std::atomic<DWORD> next{0x100};
  thread_local const DWORD id = next.fetch_add(4);
  return id;
}

UINT WINAPI SetErrorMode(UINT mode) {
  Locked<KernelSide> kernel = LockKernel();
  return std::exchange(kernel->processes.errorMode, mode);
}

LPTOP_LEVEL_EXCEPTION_FILTER WINAPI
SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  Locked<KernelSide> kernel = LockKernel();
  return std::exchange(kernel->processes.exceptionFilter, filter);
}

DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  return CopyModulePath(module, fileName, size, LockKernel()->processes.moduleFileNameWide);
}

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide,
                               int wideSize) {
  if (codePage != CP_ACP || flags != 0 || text == nullptr || length < -1 || wideSize < 0 ||
      (wideSize > 0 && wide == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string ansi =
      length == -1 ? std::string(text, std::strlen(text) + 1) : std::string(text, length);
  const std::u16string converted = FromAnsi(ansi);
  const int needed = static_cast<int>(converted.size());
  if (wideSize == 0) return needed;
  if (needed > wideSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(converted.begin(), converted.end(), wide);
  return needed;
}

DWORD WINAPI GetCurrentProcessId() { return ActingIdentity(*LockKernel()).processId; }

BOOL WINAPI ProcessIdToSessionId(DWORD processId, DWORD* sessionId) {
  const Locked<KernelSide> kernel = LockKernel();
  DWORD session = 0;
  if (!SessionOfProcess(*kernel, processId, &session)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (sessionId == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  *sessionId = session;
  return TRUE;
}

// Every block is zeroed (LMEM_FIXED leaves the contents undefined, which zeros are too).
HLOCAL WINAPI LocalAlloc(UINT /*flags*/, std::size_t bytes) {
  const std::vector<BYTE> zeros(bytes);
  return NewLocalBlock(*LockKernel(), zeros.data(), bytes);
}

HLOCAL WINAPI LocalFree(HLOCAL memory) {
  if (memory == nullptr) return nullptr;
  {
    Locked<KernelSide> kernel = LockKernel();
    if (kernel->processes.localBlocks.erase(memory) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return memory;
    }
  }
  std::free(memory);
  return nullptr;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
  if (module != ProgramInstanceHandle() && module != SystemLibraryHandle() &&
      module != kAdvapiLibrary) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // The calls of kernel32.dll and advapi32.dll that programs look up because older systems lack
  // them.
  struct Export {
    HMODULE module;
    const char* name;
    void (*address)();
    DWORD sinceMajorVersion = 0;  ///< of the NT family; 0: every version the machine models
  };
  static const Export kExports[] = {
      {kSystemLibrary, "ProcessIdToSessionId", reinterpret_cast<void (*)()>(&ProcessIdToSessionId)},
      {kSystemLibrary, "GetNamedPipeClientProcessId",
       reinterpret_cast<void (*)()>(&GetNamedPipeClientProcessId)},
      {kSystemLibrary, "GetNamedPipeClientSessionId",
       reinterpret_cast<void (*)()>(&GetNamedPipeClientSessionId)},
      {kSystemLibrary, "GetNamedPipeServerProcessId",
       reinterpret_cast<void (*)()>(&GetNamedPipeServerProcessId)},
      {kAdvapiLibrary, "ConvertStringSecurityDescriptorToSecurityDescriptorA",
       reinterpret_cast<void (*)()>(&ConvertStringSecurityDescriptorToSecurityDescriptorA)},
      {kAdvapiLibrary, "QueryServiceStatusEx", reinterpret_cast<void (*)()>(&QueryServiceStatusEx)},
      {kAdvapiLibrary, "ConvertSidToStringSidA",
       reinterpret_cast<void (*)()>(&ConvertSidToStringSidA)},
      {kAdvapiLibrary, "ChangeServiceConfig2A",
       reinterpret_cast<void (*)()>(&ChangeServiceConfig2A), 5},
      {kAdvapiLibrary, "QueryServiceConfig2A", reinterpret_cast<void (*)()>(&QueryServiceConfig2A),
       5},
      {kAdvapiLibrary, "RegisterServiceCtrlHandlerExA",
       reinterpret_cast<void (*)()>(&RegisterServiceCtrlHandlerExA), 5},
  };
  const DWORD major = LockKernel()->processes.majorVersion;
  if (procName != nullptr && !IS_INTRESOURCE(procName) &&
      LockKernel()->processes.missingExports.count(procName) == 0) {
    for (const Export& entry : kExports) {
      if (entry.module != module || std::strcmp(procName, entry.name) != 0) continue;
      if (major >= entry.sinceMajorVersion) return reinterpret_cast<FARPROC>(entry.address);
      break;
    }
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
  if (moduleName == nullptr) return ProgramInstanceHandle();
  std::string wanted = Lower(FileNameOf(moduleName));
  // A name without an extension names a DLL; a trailing point says that it has none.
  if (!wanted.empty() && wanted.back() == '.') {
    wanted.pop_back();
  } else if (wanted.find('.') == std::string::npos) {
    wanted += ".dll";
  }
  if (wanted == Lower(FileNameOf(LockKernel()->processes.moduleFileName)))
    return ProgramInstanceHandle();
  if (wanted == "kernel32.dll") return SystemLibraryHandle();
  if (wanted == "advapi32.dll") return kAdvapiLibrary;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

int WINAPI lstrcmpiA(LPCSTR first, LPCSTR second) {
  if (first == nullptr || second == nullptr) {
    if (first == second) return 0;
    return first == nullptr ? -1 : 1;
  }
  for (size_t i = 0;; ++i) {
    unsigned char a = static_cast<unsigned char>(first[i]);
    unsigned char b = static_cast<unsigned char>(second[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return 0;
  }
}

HANDLE WINAPI OpenProcess(DWORD desiredAccess, BOOL /*inheritHandle*/, DWORD processId) {
  Locked<KernelSide> kernel = LockKernel();
  if (kernel->processes.others.count(processId) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int object = 0;
  for (const auto& [id, candidate] : kernel->objects.objects) {
    if (candidate.kind == KernelObject::Kind::Process && candidate.processId == processId)
      object = id;
  }
  if (object == 0) {
    object = kernel->objects.nextObject++;
    KernelObject process;
    process.kind = KernelObject::Kind::Process;
    process.processId = processId;
    kernel->objects.objects[object] = process;
  }
  return reinterpret_cast<HANDLE>(
      NewKernelHandle(*kernel, object, kProgramProcessId, desiredAccess));
}

BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode) {
  Locked<KernelSide> kernel = LockKernel();
  if (process == GetCurrentProcess()) {
    if (!kernel->processes.terminatedWith) kernel->processes.terminatedWith = exitCode;
    kernel.Changed();
    return TRUE;
  }
  DWORD access = 0;
  const KernelObject* object = ProcessObject(*kernel, process, &access);
  if (object == nullptr) return FALSE;
  if ((access & PROCESS_TERMINATE) == 0 || ProcessEnded(*kernel, object->processId)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  EndOtherProcess(*kernel, object->processId, exitCode);
  kernel.Changed();
  RunDueRecovery(kernel);
  return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &object, FALSE, milliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                    DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr || waitAll != FALSE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  Locked<KernelSide> kernel = LockKernel();
  std::vector<uintptr_t> waited;
  for (DWORD i = 0; i < count; ++i) {
    const auto it = kernel->objects.handles.find(reinterpret_cast<uintptr_t>(handles[i]));
    if (it == kernel->objects.handles.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if ((it->second.access & SYNCHRONIZE) == 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return WAIT_FAILED;
    }
    waited.push_back(it->first);
  }
  const auto firstSignalled = [&]() -> std::optional<DWORD> {
    for (DWORD i = 0; i < count; ++i) {
      if (HandleSignalled(*kernel, waited[i])) return i;
    }
    return std::nullopt;
  };
  WaiterRegistration::Register();
  KernelWaiter& self = kernel->waiters[std::this_thread::get_id()];
  const auto done = [&] { return firstSignalled().has_value(); };
  bool satisfied = true;
  if (milliseconds == 0) {
    // A look, not a wait: the thread goes on at once, so it never counts as settled here (it
    // is known as a waiter from now on, busy until it waits).
    satisfied = done();
  } else {
    self.blocked = true;
    self.handles = waited;
    kernel.Changed();  // a test may wait for this thread to settle
    if (milliseconds == INFINITE) {
      kernel.Wait(done);
    } else {
      satisfied = kernel.WaitFor(std::chrono::milliseconds(milliseconds), done);
    }
    KernelWaiter& after = kernel->waiters[std::this_thread::get_id()];
    after.blocked = false;
    after.handles.clear();
    if (satisfied) CountStep();
  }
  if (!satisfied) return WAIT_TIMEOUT;
  const DWORD index = *firstSignalled();
  const auto entry = kernel->objects.handles.find(waited[index]);
  if (entry != kernel->objects.handles.end()) {
    KernelObject& target = kernel->objects.objects.at(entry->second.object);
    if (target.kind == KernelObject::Kind::Event && !target.manualReset) target.signalled = false;
    if (target.kind == KernelObject::Kind::Mutex) {
      target.owner = std::this_thread::get_id();
      ++target.holds;
    }
  }
  return WAIT_OBJECT_0 + index;
}
