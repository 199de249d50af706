// The simulated Application event log (advapi32): event sources of the local computer and the
// events written through them.
#include "win32sim/kernel_side.h"

using namespace sim::detail;

// ---- Application event log ---------------------------------------------------------------------

HANDLE WINAPI RegisterEventSourceA(LPCSTR serverName, LPCSTR sourceName) {
  Locked<KernelSide> kernel = LockKernel();
  if (serverName != nullptr && serverName[0] != '\0') {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  if (sourceName == nullptr || sourceName[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (kernel->eventLog.sourceFails) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const uintptr_t handle = NewHandleValue();
  kernel->eventLog.sources[handle] = sourceName;
  return reinterpret_cast<HANDLE>(handle);
}

BOOL WINAPI ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid,
                         WORD numStrings, DWORD dataSize, LPCSTR* strings, LPVOID rawData) {
  Locked<KernelSide> kernel = LockKernel();
  auto it = kernel->eventLog.sources.find(reinterpret_cast<uintptr_t>(eventLog));
  if (it == kernel->eventLog.sources.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const bool knownType = type == EVENTLOG_SUCCESS || type == EVENTLOG_ERROR_TYPE ||
                         type == EVENTLOG_WARNING_TYPE || type == EVENTLOG_INFORMATION_TYPE ||
                         type == 0x0008 /* audit success */ || type == 0x0010 /* audit failure */;
  if (!knownType || (numStrings != 0 && strings == nullptr) ||
      (dataSize != 0 && rawData == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  sim::LoggedEvent event{it->second, type, category, eventId, {}};
  for (WORD i = 0; i < numStrings; ++i) {
    event.strings.push_back(strings[i] != nullptr ? strings[i] : "");
  }
  event.hasUserSid = userSid != nullptr;
  event.rawDataSize = dataSize;
  const auto key = kernel->registry.keys.find(
      Lower("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + it->second));
  event.sourceRegistered = key != kernel->registry.keys.end() &&
                           key->second.values.count(Lower("EventMessageFile")) != 0;
  kernel->eventLog.events.push_back(event);
  kernel.Changed();
  return TRUE;
}

BOOL WINAPI DeregisterEventSource(HANDLE eventLog) {
  Locked<KernelSide> kernel = LockKernel();
  if (kernel->eventLog.sources.erase(reinterpret_cast<uintptr_t>(eventLog)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
