// Windows start-up of Orvel: builds the argument vector (element 0 is the program's full path
// as the platform reports it, the rest are the command-line words as the C run-time split
// them) and makes MonitorMain's result the exit code.
#include <cstdlib>
#include <vector>

#include "monitor/install/entry.h"
#include "win32/win32.h"

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
  char programPath[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, programPath, sizeof programPath);
  programPath[sizeof programPath - 1] = '\0';

  // The run-time's own vector: words separated by blanks or tabs, double quotes group a word.
  // Its element 0 is the word typed for the program, which is replaced by the module path.
  std::vector<char*> arguments;
  arguments.push_back(programPath);
  for (int i = 1; i < __argc; ++i) arguments.push_back(__argv[i]);
  arguments.push_back(nullptr);
  return MonitorMain(static_cast<int>(arguments.size() - 1), arguments.data());
}
