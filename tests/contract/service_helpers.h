// Services for the contract tests: the manager opened as the monitor opens it, a service
// registered for one test and removed at its end, and the service's state read back.
#pragma once

#include <string>
#include <vector>

#include "tests/contract/contract.h"

namespace contract {

/// The service manager with the access the monitor asks for.
inline ScopedServiceHandle OpenManager(DWORD access = SC_MANAGER_ALL_ACCESS) {
  return ScopedServiceHandle(OpenSCManagerA(nullptr, nullptr, access));
}

/// The service's current state, or 0 when it cannot be queried.
inline DWORD StateOf(SC_HANDLE service) {
  SERVICE_STATUS status{};
  return QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

/// Bounded wait until the service reports `state`.
inline bool WaitForState(SC_HANDLE service, DWORD state,
                         std::chrono::milliseconds bound = std::chrono::seconds(15)) {
  return PollUntil([&] { return StateOf(service) == state; }, bound);
}

/// Whether the named event can be opened now (the handle is closed again at once).
inline bool EventExists(const char* name) {
  // Waiting is what every account is given on a service's event (administrators read it too).
  const ScopedKernelHandle event(OpenEventA(SYNCHRONIZE, FALSE, name));
  return static_cast<bool>(event);
}

/// The configuration of a service as QueryServiceConfigA reports it.
struct ServiceConfig {
  DWORD serviceType = 0;
  DWORD startType = 0;
  DWORD errorControl = 0;
  std::string binaryPath;
  std::string displayName;
};

inline bool QueryConfig(SC_HANDLE service, ServiceConfig* config) {
  // 8 KB is the largest buffer the call ever needs.
  std::vector<QUERY_SERVICE_CONFIGA> buffer(8192 / sizeof(QUERY_SERVICE_CONFIGA) + 1);
  DWORD needed = 0;
  if (!QueryServiceConfigA(service, buffer.data(),
                           static_cast<DWORD>(buffer.size() * sizeof(QUERY_SERVICE_CONFIGA)),
                           &needed)) {
    return false;
  }
  const QUERY_SERVICE_CONFIGA& read = buffer[0];
  config->serviceType = read.dwServiceType;
  config->startType = read.dwStartType;
  config->errorControl = read.dwErrorControl;
  config->binaryPath = read.lpBinaryPathName != nullptr ? read.lpBinaryPathName : "";
  config->displayName = read.lpDisplayName != nullptr ? read.lpDisplayName : "";
  return true;
}

/// A service registered for one test, with the engine stand-in as its program, the way the
/// installer registers a service; at its end it is stopped (when it runs) and deleted.
class TestService {
 public:
  explicit TestService(const std::string& name, DWORD startType = SERVICE_DEMAND_START)
      : name_(name), manager_(OpenManager()) {
    const std::string image = contract::QuotedEngineProgramPath();
    service_.reset(CreateServiceA(manager_.get(), name.c_str(), (name + " display").c_str(),
                                  SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, startType,
                                  SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr,
                                  nullptr, nullptr));
    error_ = service_ ? 0 : GetLastError();
  }
  ~TestService() {
    if (!service_) return;
    // A service that is still starting refuses the stop control (1061): let it finish starting
    // first, or its process (and the engine's event) would outlive the test into the next one.
    PollUntil([&] { return StateOf(service_.get()) != SERVICE_START_PENDING; },
              std::chrono::seconds(15));
    SERVICE_STATUS status{};
    if (QueryServiceStatus(service_.get(), &status) && status.dwCurrentState != SERVICE_STOPPED &&
        ControlService(service_.get(), SERVICE_CONTROL_STOP, &status)) {
      WaitForState(service_.get(), SERVICE_STOPPED);
    }
    DeleteService(service_.get());
  }
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  /// The handle from CreateServiceA (all access), or null; Error() then says why.
  SC_HANDLE get() const { return service_.get(); }
  SC_HANDLE manager() const { return manager_.get(); }
  const std::string& name() const { return name_; }
  DWORD Error() const { return error_; }

 private:
  std::string name_;
  ScopedServiceHandle manager_;
  ScopedServiceHandle service_;
  DWORD error_ = 0;
};

}  // namespace contract
