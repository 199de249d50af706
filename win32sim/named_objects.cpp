// Simulated named objects (kernel32): events and the kernel handles of every process, shared by
// name across the processes of the machine; an object lives while any handle to it is open.
#include "win32sim/kernel_side.h"

namespace sim::detail {

int AcquireNamedEvent(KernelSide& kernel, const std::string& name, bool* existed) {
  const auto it = kernel.objects.namedEvents.find(name);
  *existed = it != kernel.objects.namedEvents.end();
  if (*existed) return it->second;
  const int id = kernel.objects.nextObject++;
  KernelObject event;
  event.name = name;
  kernel.objects.objects[id] = event;
  kernel.objects.namedEvents[name] = id;
  return id;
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
    if (!object->second.name.empty()) kernel.objects.namedEvents.erase(object->second.name);
    kernel.objects.objects.erase(object);
  }
  return true;
}

}  // namespace sim::detail

using namespace sim::detail;

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES /*attributes*/, BOOL manualReset,
                           BOOL initialState, LPCSTR name) {
  Locked<KernelSide> kernel = LockKernel();
  int id = 0;
  bool existed = false;
  if (name != nullptr && name[0] != '\0') {
    id = AcquireNamedEvent(*kernel, name, &existed);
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

HANDLE WINAPI OpenEventA(DWORD desiredAccess, BOOL /*inheritHandle*/, LPCSTR name) {
  Locked<KernelSide> kernel = LockKernel();
  if (name == nullptr || name[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto it = kernel->objects.namedEvents.find(name);
  if (it == kernel->objects.namedEvents.end()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (kernel->objects.eventAccessDenied ||
      (desiredAccess & ~static_cast<DWORD>(EVENT_ALL_ACCESS)) != 0 ||
      (desiredAccess & ~kernel->objects.eventGrantedAccess) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return reinterpret_cast<HANDLE>(
      NewKernelHandle(*kernel, it->second, kProgramProcessId, desiredAccess));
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
