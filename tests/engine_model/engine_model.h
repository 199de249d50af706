// A model of the Castwick engine for the simulated machine: the program that plays the engine
// service on Linux, as tools/engine-standin plays it under Wine. Installed into the simulated
// machine by the tests' set-up; the machine itself knows nothing of the engine.
//
// Like the stand-in, the engine holds the named event "CASTWICK RUNNING" while it runs, reports
// start-pending and running when started, and when stopped closes its event, reports stopped and
// ends. A behaviour per service lets a test make it refuse, linger or answer slowly.
#pragma once

#include <chrono>
#include <string>

#include "win32sim/sim.h"

namespace engine_model {

/// The event the engine holds while it runs; written out here, apart from the monitor's own
/// constant, so that a changed name in the monitor fails the scenarios.
inline constexpr char kRunningEventName[] = "CASTWICK RUNNING";
/// Where an earlier installation put the engine's program.
inline constexpr char kDefaultImagePath[] = "C:\\Castwick\\engine.exe";

/// How the engine of one service answers the service manager.
struct EngineBehaviour {
  bool startSucceeds =
      true;  // false: its process fails to start, StartServiceA fails with startError
  DWORD startError = ERROR_SERVICE_REQUEST_TIMEOUT;
  bool stopSucceeds = true;  // false: it accepts no stop control (ControlService fails with
                             // ERROR_INVALID_SERVICE_CONTROL)
  bool keepsEventAfterStop =
      false;  // true: it reports stopped but its process lingers with the event
};

/// Installs the engine's program at imagePath, without registering a service (for tests that
/// register the service themselves through the service manager).
void InstallEngineProgram(const std::string& imagePath = kDefaultImagePath);

/// Registers service `name` as an earlier installation of the engine did (stopped, the given
/// start type), with the engine's program at imagePath and the default behaviour.
void AddEngineService(const std::string& name, DWORD startType = SERVICE_AUTO_START,
                      const std::string& imagePath = kDefaultImagePath);

/// The behaviour of the engine of service `name`: from its next start, and at once for the
/// controls a running engine accepts.
void SetEngineBehaviour(const std::string& name, const EngineBehaviour& behaviour);

/// The engine runs already, started by someone else (at boot): not counted as a start request.
void StartEngineNow(const std::string& name);

/// The engine's process ends by itself (crash or end): its event goes, the service manager
/// reports the service stopped.
void StopEngineByItself(const std::string& name);

/// true: a stop control to an engine does not return (the caller of ControlService waits, at
/// most 10 s) until this is set false again, as an engine slow to take the request.
void HoldEngineStopRequests(bool hold);
/// Bounded wait until a stop control is waiting because of HoldEngineStopRequests.
bool WaitForHeldStopRequest(std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace engine_model
