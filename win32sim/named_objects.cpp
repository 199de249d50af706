// Simulated named objects (kernel32): events and the kernel handles of every process, shared by
// name across the processes of the machine; an object lives while any handle to it is open.
#include <functional>
#include <thread>

#include "win32sim/kernel_side.h"

namespace sim::detail {

std::string ObjectKey(const std::string& name, DWORD session) {
  if (name.compare(0, 7, "Global\\") == 0) return "G\\" + name.substr(7);
  const std::string bare = name.compare(0, 6, "Local\\") == 0 ? name.substr(6) : name;
  return session == 0 ? "G\\" + bare : "S" + std::to_string(session) + "\\" + bare;
}

int AcquireNamedEvent(KernelSide& kernel, const std::string& key,
                      std::shared_ptr<const SecurityDescriptor> security, bool* existed) {
  const auto it = kernel.objects.named.find(key);
  *existed = it != kernel.objects.named.end();
  if (*existed) return it->second;
  const int id = kernel.objects.nextObject++;
  KernelObject event;
  event.name = key;
  event.security = std::move(security);
  kernel.objects.objects[id] = event;
  kernel.objects.named[key] = id;
  return id;
}

namespace {

// How the generic rights of an event map to its own.
constexpr GENERIC_MAPPING kEventMapping = {STANDARD_RIGHTS_READ | EVENT_QUERY_STATE,
                                           STANDARD_RIGHTS_WRITE | EVENT_MODIFY_STATE,
                                           STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, EVENT_ALL_ACCESS};

}  // namespace

std::shared_ptr<const SecurityDescriptor> DefaultEventSecurity(const sim::Identity& creator) {
  auto security = std::make_shared<SecurityDescriptor>();
  DWORD error = 0;
  AssignSecurity(nullptr, DefaultObjectSecurity(creator), creator, kEventMapping, security.get(),
                 &error);
  return security;
}

std::uintptr_t NewKernelHandle(KernelSide& kernel, int object, DWORD owner, DWORD access) {
  const std::uintptr_t handle = NewHandleValue();
  kernel.objects.handles[handle] = KernelHandle{object, owner, access};
  ++kernel.objects.objects.at(object).references;
  return handle;
}

bool CloseKernelHandle(KernelSide& kernel, std::uintptr_t handle) {
  const auto it = kernel.objects.handles.find(handle);
  if (it == kernel.objects.handles.end()) return false;
  const int id = it->second.object;
  kernel.objects.handles.erase(it);
  const auto object = kernel.objects.objects.find(id);
  if (object->second.references == 1 && (object->second.kind == KernelObject::Kind::PipeServer ||
                                         object->second.kind == KernelObject::Kind::PipeClient)) {
    PipeEndClosed(kernel, id);
  }
  if (--object->second.references == 0) {
    if (!object->second.name.empty()) kernel.objects.named.erase(object->second.name);
    kernel.objects.objects.erase(object);
  }
  return true;
}

}  // namespace sim::detail

using namespace sim::detail;

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                           LPCSTR name) {
  SecurityDescriptor given;
  const bool hasGiven = attributes != nullptr && attributes->lpSecurityDescriptor != nullptr;
  if (hasGiven && !ReadSecurityDescriptor(attributes->lpSecurityDescriptor, &given)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return nullptr;
  }
  Locked<KernelSide> kernel = LockKernel();
  const std::shared_ptr<const TokenData> token = EffectiveToken(*kernel);
  int id = 0;
  bool existed = false;
  if (name != nullptr && name[0] != '\0') {
    const std::string key = ObjectKey(name, token->identity.sessionId);
    const auto found = kernel->objects.named.find(key);
    if (found != kernel->objects.named.end()) {
      const KernelObject& object = kernel->objects.objects.at(found->second);
      // A name is one object of one kind.
      if (object.kind != KernelObject::Kind::Event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      if (object.security != nullptr &&
          !AccessGranted(*object.security, token->identity, EVENT_ALL_ACCESS, kEventMapping)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
    }
    auto security = std::make_shared<SecurityDescriptor>();
    DWORD error = 0;
    if (found == kernel->objects.named.end() &&
        !AssignSecurity(hasGiven ? &given : nullptr, DefaultObjectSecurity(token->identity),
                        token->identity, kEventMapping, security.get(), &error)) {
      SetLastError(error);
      return nullptr;
    }
    id = AcquireNamedEvent(*kernel, key, security, &existed);
  } else {
    id = kernel->objects.nextObject++;
    kernel->objects.objects[id] = KernelObject{};
  }
  if (!existed) {
    kernel->objects.objects.at(id).signalled = initialState != FALSE;
    kernel->objects.objects.at(id).manualReset = manualReset != FALSE;
  }
  const std::uintptr_t handle = NewKernelHandle(*kernel, id, kProgramProcessId, EVENT_ALL_ACCESS);
  kernel.Changed();
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return reinterpret_cast<HANDLE>(handle);
}

namespace {

// What OpenEventA and OpenMutexA share: the object NAME in the caller's session namespace, which
// must be of KIND, opened with the rights asked for (generic ones mapped by MAPPING; none beyond
// ALL_ACCESS) as its descriptor grants them to the caller; `refused`, given the mapped rights,
// adds a test's own refusal. Answers the new handle, or null with the last error set.
HANDLE OpenNamedObject(Locked<KernelSide>& kernel, DWORD desiredAccess, LPCSTR name,
                       KernelObject::Kind kind, const GENERIC_MAPPING& mapping, DWORD allAccess,
                       const std::function<bool(DWORD)>& refused) {
  if (name == nullptr || name[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::shared_ptr<const TokenData> token = EffectiveToken(*kernel);
  const auto it = kernel->objects.named.find(ObjectKey(name, token->identity.sessionId));
  if (it == kernel->objects.named.end()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  const KernelObject& object = kernel->objects.objects.at(it->second);
  if (object.kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  MapGenericMask(&desiredAccess, const_cast<GENERIC_MAPPING*>(&mapping));
  desiredAccess &=
      ~static_cast<DWORD>(GENERIC_ALL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE);
  if (refused(desiredAccess) || (desiredAccess & ~allAccess) != 0 ||
      (object.security != nullptr &&
       !AccessGranted(*object.security, token->identity, desiredAccess, mapping))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return reinterpret_cast<HANDLE>(
      NewKernelHandle(*kernel, it->second, kProgramProcessId, desiredAccess));
}

}  // namespace

HANDLE WINAPI OpenEventA(DWORD desiredAccess, BOOL /*inheritHandle*/, LPCSTR name) {
  Locked<KernelSide> kernel = LockKernel();
  const NamedObjectsState& objects = kernel->objects;
  return OpenNamedObject(kernel, desiredAccess, name, KernelObject::Kind::Event, kEventMapping,
                         EVENT_ALL_ACCESS, [&objects](DWORD access) {
                           return objects.eventAccessDenied ||
                                  (access & ~objects.eventGrantedAccess) != 0;
                         });
}

namespace {

// Sets an event's state through a handle that needs EVENT_MODIFY_STATE.
BOOL SetEventState(HANDLE event, bool signalled) {
  Locked<KernelSide> kernel = LockKernel();
  const auto it = kernel->objects.handles.find(reinterpret_cast<std::uintptr_t>(event));
  if (it == kernel->objects.handles.end() ||
      kernel->objects.objects.at(it->second.object).kind != KernelObject::Kind::Event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if ((it->second.access & EVENT_MODIFY_STATE) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  kernel->objects.objects.at(it->second.object).signalled = signalled;
  kernel.Changed();
  return TRUE;
}

}  // namespace

BOOL WINAPI SetEvent(HANDLE event) { return SetEventState(event, true); }

BOOL WINAPI ResetEvent(HANDLE event) { return SetEventState(event, false); }

namespace {

// How the generic rights of a mutex map to its own.
constexpr GENERIC_MAPPING kMutexMapping = {STANDARD_RIGHTS_READ | MUTANT_QUERY_STATE,
                                           STANDARD_RIGHTS_WRITE,
                                           STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, MUTEX_ALL_ACCESS};

}  // namespace

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name) {
  SecurityDescriptor given;
  const bool hasGiven = attributes != nullptr && attributes->lpSecurityDescriptor != nullptr;
  if (hasGiven && !ReadSecurityDescriptor(attributes->lpSecurityDescriptor, &given)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return nullptr;
  }
  Locked<KernelSide> kernel = LockKernel();
  const std::shared_ptr<const TokenData> token = EffectiveToken(*kernel);
  std::string key;
  if (name != nullptr && name[0] != '\0') {
    key = ObjectKey(name, token->identity.sessionId);
    const auto existing = kernel->objects.named.find(key);
    if (existing != kernel->objects.named.end()) {
      const KernelObject& object = kernel->objects.objects.at(existing->second);
      if (object.kind != KernelObject::Kind::Mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      if (object.security != nullptr &&
          !AccessGranted(*object.security, token->identity, MUTEX_ALL_ACCESS, kMutexMapping)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      const std::uintptr_t handle =
          NewKernelHandle(*kernel, existing->second, kProgramProcessId, MUTEX_ALL_ACCESS);
      SetLastError(ERROR_ALREADY_EXISTS);
      return reinterpret_cast<HANDLE>(handle);
    }
  }
  const SecurityDescriptor fallback = DefaultObjectSecurity(token->identity);
  auto security = std::make_shared<SecurityDescriptor>();
  DWORD error = 0;
  if (!AssignSecurity(hasGiven ? &given : nullptr, fallback, token->identity, kMutexMapping,
                      security.get(), &error)) {
    SetLastError(error);
    return nullptr;
  }
  const int id = kernel->objects.nextObject++;
  KernelObject mutex;
  mutex.kind = KernelObject::Kind::Mutex;
  mutex.name = key;
  mutex.security = security;
  if (initialOwner != FALSE) {
    mutex.owner = std::this_thread::get_id();
    mutex.holds = 1;
  }
  kernel->objects.objects[id] = mutex;
  if (!key.empty()) kernel->objects.named[key] = id;
  const std::uintptr_t handle = NewKernelHandle(*kernel, id, kProgramProcessId, MUTEX_ALL_ACCESS);
  kernel.Changed();
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<HANDLE>(handle);
}

HANDLE WINAPI OpenMutexA(DWORD desiredAccess, BOOL /*inheritHandle*/, LPCSTR name) {
  Locked<KernelSide> kernel = LockKernel();
  const HANDLE handle =
      OpenNamedObject(kernel, desiredAccess, name, KernelObject::Kind::Mutex, kMutexMapping,
                      MUTEX_ALL_ACCESS, [](DWORD) { return false; });
  if (handle != nullptr) SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL WINAPI ReleaseMutex(HANDLE mutex) {
  Locked<KernelSide> kernel = LockKernel();
  const auto it = kernel->objects.handles.find(reinterpret_cast<std::uintptr_t>(mutex));
  if (it == kernel->objects.handles.end() ||
      kernel->objects.objects.at(it->second.object).kind != KernelObject::Kind::Mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  KernelObject& object = kernel->objects.objects.at(it->second.object);
  if (object.holds == 0 || object.owner != std::this_thread::get_id()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  if (--object.holds == 0) object.owner = std::thread::id();
  kernel.Changed();
  return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE object) {
  Locked<KernelSide> kernel = LockKernel();
  const auto it = kernel->objects.handles.find(reinterpret_cast<std::uintptr_t>(object));
  if (it == kernel->objects.handles.end() || it->second.owner != kProgramProcessId) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  CloseKernelHandle(*kernel, it->first);
  kernel.Changed();
  return TRUE;
}
