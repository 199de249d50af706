// Engine operations: the running test by the engine's named event and its owner, the
// run-as-service setting, and start and stop requests through the service control manager.
#include "monitor/service/engine.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "monitor/service/account_names.h"
#include "monitor/protocol/names.h"
#include "monitor/service/process_state.h"
#include "monitor/service/well_known_sids.h"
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

/// How long the name of a foreign event's owner is waited for before its SID is told instead.
constexpr std::chrono::milliseconds kOwnerNameWait{2000};

template <std::size_t N>
bool SidIs(const std::vector<unsigned char>& sid, const unsigned char (&form)[N]) {
  return SidBytesAre(sid.data(), sid.size(), form);
}

/// A SID in its string form, written from its documented binary layout (revision, count, a
/// 48-bit big-endian authority, little-endian sub-authorities), so that Windows NT 4.0, which
/// cannot convert one, writes it too.
std::string SidText(const std::vector<unsigned char>& sid) {
  if (sid.size() < 8 || sid.size() != 8 + 4 * static_cast<std::size_t>(sid[1])) return "S-?";
  unsigned long long authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | sid[i];
  char part[32];
  std::snprintf(part, sizeof part, "S-%u-%llu", static_cast<unsigned>(sid[0]), authority);
  std::string text = part;
  for (std::size_t at = 8; at < sid.size(); at += 4) {
    const unsigned long sub = sid[at] | (sid[at + 1] << 8) | (sid[at + 2] << 16) |
                              (static_cast<unsigned long>(sid[at + 3]) << 24);
    std::snprintf(part, sizeof part, "-%lu", sub);
    text += part;
  }
  return text;
}

/// Whether object names may be given a namespace ("Global\\"): Windows 2000 and later.
bool HasNamespaces() {
  OSVERSIONINFOA version;
  std::memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  return GetVersionExA(&version) && version.dwMajorVersion >= 5;
}

/// Opens the engine's event with `access`: by its plain name, which for the monitor's service
/// (session 0) is the global one where the engine's service makes it; failing that, where names
/// have namespaces, in the global namespace, for a monitor run in another session.
HANDLE OpenEngineEvent(DWORD access) {
  const HANDLE event = OpenEventA(access, FALSE, kEngineRunningEventName);
  if (event != nullptr || GetLastError() != ERROR_FILE_NOT_FOUND || !HasNamespaces()) return event;
  return OpenEventA(access, FALSE, kEngineRunningEventGlobalName);
}

/// The owner of the event behind `event` (opened with READ_CONTROL); empty when it cannot be read.
std::vector<unsigned char> OwnerOf(HANDLE event) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(event, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  const ScopedLocalDescriptor held(descriptor);
  std::vector<unsigned char> sid;
  if (owner != nullptr && IsValidSid(owner)) {
    const auto* bytes = static_cast<const unsigned char*>(owner);
    sid.assign(bytes, bytes + GetLengthSid(owner));
  }
  return sid;
}

/// Whether the engine's service reports itself running, or on its way to or from it (starting,
/// stopping, pausing): its process is there, and may hold its event before it reports running and
/// after its stop request.
bool EngineServiceRunning() {
  EngineServiceHandles handles;
  OpenEngineService(handles, SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  return handles.Service && QueryServiceStatus(handles.Service.get(), &status) &&
         status.dwCurrentState != SERVICE_STOPPED;
}

/// No event that is not the engine's is there (now): the next one found is told again. One found
/// before and not yet told is still told.
void NoForeignEvent() { ProcessState.ForeignEngineEvent.Present = false; }

/// An event whose owner is not the engine's (`owner`; empty: unreadable) decides nothing by
/// itself: the engine runs when its service says so, and otherwise the event is kept to be told.
bool JudgeForeignEvent(const std::vector<unsigned char>& owner) {
  if (EngineServiceRunning()) {
    NoForeignEvent();
    return true;
  }
  ForeignEngineEventRecord& record = ProcessState.ForeignEngineEvent;
  if (!record.Present || record.OwnerSid != owner) {
    record.OwnerSid = owner;
    record.OwnerSidText = owner.empty() ? std::string() : SidText(owner);
    record.Due = true;
    record.FoundAt = std::chrono::steady_clock::now();
  }
  record.Present = true;
  return false;
}

}  // namespace

bool IsEngineRunning() {
  // The least access that shows whose the event is: waiting (an engine whose event grants little
  // must not look stopped, the monitor would restart it every five seconds) and its owner.
  ScopedKernelHandle event(OpenEngineEvent(SYNCHRONIZE | READ_CONTROL));
  if (!event) {
    const DWORD error = GetLastError();
    // The name is held by an object of another kind (a mutex, a semaphore): the engine's event
    // cannot be there, and, as for an event that is not the engine's, its service decides.
    if (error == ERROR_INVALID_HANDLE) return JudgeForeignEvent({});
    if (error != ERROR_ACCESS_DENIED) {
      NoForeignEvent();
      return false;
    }
    // It exists, and its owner cannot be read by the monitor: the engine's service decides.
    event.reset(OpenEngineEvent(SYNCHRONIZE));
    if (!event && GetLastError() != ERROR_ACCESS_DENIED) {
      NoForeignEvent();
      return false;
    }
    event.reset();
    return JudgeForeignEvent({});
  }
  const std::vector<unsigned char> owner = OwnerOf(event.get());
  event.reset();
  // What LocalSystem creates belongs to it, or to Administrators on many versions of Windows; no
  // other account may make an object theirs.
  if (SidIs(owner, kLocalSystemSid) || SidIs(owner, kAdministratorsSid)) {
    NoForeignEvent();
    return true;
  }
  return JudgeForeignEvent(owner);
}

std::optional<std::string> TakeForeignEngineEventOwner() {
  ForeignEngineEventRecord& record = ProcessState.ForeignEngineEvent;
  if (!record.Due) return std::nullopt;
  if (record.OwnerSid.empty()) {
    record.Due = false;
    return std::string("an owner that cannot be read");
  }
  AccountNames::Answer name;
  try {
    if (!ProcessState.EventOwnerNames) {
      // Nothing to wake: the name is asked for again at the next poll.
      ProcessState.EventOwnerNames = std::make_shared<AccountNames>([] {});
    }
    name = ProcessState.EventOwnerNames->Find(record.OwnerSidText, record.OwnerSid);
  } catch (const std::bad_alloc&) {
    name.Of = AccountNames::Status::Unknown;
  }
  if (name.Of == AccountNames::Status::Pending &&
      std::chrono::steady_clock::now() - record.FoundAt < kOwnerNameWait) {
    return std::nullopt;
  }
  record.Due = false;
  if (name.Of == AccountNames::Status::Known) return name.Name + " (" + record.OwnerSidText + ")";
  return record.OwnerSidText;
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
