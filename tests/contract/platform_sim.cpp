// The contract tests' machine on Linux: the simulated machine, given what Windows has on disk
// for the tests' program - its resources (compiled from the monitor's resource script, which the
// Windows build links into contract_tests.exe) and the engine stand-in beside it, played by the
// engine model.
#include "tests/build_paths.h"
#include "tests/contract/contract.h"
#include "tests/engine_model/engine_model.h"
#include "win32sim/sim.h"

namespace contract {

std::string PrepareMachine() {
  sim::Reset();
  sim::SetModuleFileName("C:\\Castwick\\contract_tests.exe");
  // Windows 7, as the Wine prefixes of the end-to-end tests report it: the calls that Windows NT
  // 4.0 lacks are there to be checked.
  sim::SetVersion(6, 1, 7601);
  const std::string error = sim::LoadProgramResources(build_paths::kOrvelResources);
  if (!error.empty()) return "the program's resources: " + error;
  engine_model::InstallEngineProgram(EngineProgramPath());
  return std::string();
}

bool RunningUnderWine() { return false; }

}  // namespace contract
