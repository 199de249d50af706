// Engine operations: the running test by the engine's named event, the run-as-service setting,
// and start and stop requests through the service control manager.
#include "monitor/engine.h"

#include "monitor/names.h"
#include "monitor/process_state.h"
#include "win32/handles.h"
#include "win32/win32.h"

namespace {

/// The engine's service and the manager it was opened through. The manager handle is closed
/// after the service handle.
struct EngineServiceHandles {
  ScopedServiceHandle Manager;
  ScopedServiceHandle Service;
};

/// Opens the engine's service with only the access the caller uses, through a manager opened
/// only to connect; holds nothing when the manager or the service cannot be opened.
void OpenEngineService(EngineServiceHandles& handles, DWORD access) {
  handles.Manager.reset(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!handles.Manager) return;
  handles.Service.reset(
      OpenServiceA(handles.Manager.get(), ProcessState.ProgramContext.EngineServiceName, access));
}

}  // namespace

bool IsEngineRunning() {
  // The least access there is: the test needs only to know that the event exists, and an
  // engine whose event grants little must not look stopped (the monitor would restart it
  // every five seconds).
  const ScopedKernelHandle event(OpenEventA(SYNCHRONIZE, FALSE, kEngineRunningEventName));
  // Deliberately a refused open counts as running: only an existing event can refuse access.
  return static_cast<bool>(event) || GetLastError() == ERROR_ACCESS_DENIED;
}

bool IsRunAsService() {
  char value[10] = {};
  GetPrivateProfileStringA(kSettingsSection, kRunAsServiceKey, "No", value, sizeof value,
                           ProcessState.ProgramContext.IniPath);
  // Deliberately only the first letter counts, so "Yup" is yes and "Ja" is no.
  return value[0] == 'Y' || value[0] == 'y';
}

DWORD StartEngineService() {
  EngineServiceHandles handles;
  OpenEngineService(handles, SERVICE_START);
  if (!handles.Service) return GetLastError();
  if (StartServiceA(handles.Service.get(), 0, nullptr) == FALSE) return GetLastError();
  return ERROR_SUCCESS;
}

bool StopEngineService() {
  EngineServiceHandles handles;
  OpenEngineService(handles, SERVICE_STOP);
  if (!handles.Service) return false;
  SERVICE_STATUS status{};
  return ControlService(handles.Service.get(), SERVICE_CONTROL_STOP, &status) != FALSE;
}
