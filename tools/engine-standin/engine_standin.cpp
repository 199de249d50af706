// A stand-in for the Castwick engine service: holds the event "CASTWICK RUNNING" while it runs.
//
// Command line:
//   EngineStandin                    run as the service (the Service Control Manager starts it so)
//   EngineStandin install [NAME]     register the service NAME (default "Castwick"),
//                                    automatic start
//   EngineStandin remove [NAME]      delete the service NAME
//
// As a service it reports start-pending, creates the named event, reports running and waits.
// The stop control makes it close the event and report stopped. When its process is killed the
// kernel closes the event handle, so the event disappears with it, as it does with the engine.
// Every control and status report is appended to EngineStandin.log beside the program.
#include <cstdio>
#include <cstring>

#include "monitor/protocol/names.h"
#include "tools/engine-standin/engine_service.h"
#include "win32/win32.h"

namespace {

/// The log's path: the program's own path with its file name replaced. False when the path
/// does not fit.
bool LogPathBesideProgram(char* path, DWORD size) {
  const DWORD length = GetModuleFileNameA(nullptr, path, size);
  if (length == 0 || length >= size) return false;
  char* name = std::strrchr(path, '\\');
  name = name == nullptr ? path : name + 1;
  constexpr char kLogName[] = "EngineStandin.log";
  if (static_cast<DWORD>(name - path) + sizeof kLogName > size) return false;
  std::memcpy(name, kLogName, sizeof kLogName);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    char log_path[MAX_PATH];
    return RunEngineStandinService(LogPathBesideProgram(log_path, sizeof log_path) ? log_path
                                                                                   : nullptr);
  }
  const char* name = argc >= 3 ? argv[2] : kDefaultEngineServiceName;
  if (argc <= 3 && std::strcmp(argv[1], "install") == 0) return InstallEngineStandin(name);
  if (argc <= 3 && std::strcmp(argv[1], "remove") == 0) return RemoveEngineStandin(name);
  std::fprintf(stderr, "usage: EngineStandin [install|remove [SERVICE-NAME]]\n");
  return 2;
}
