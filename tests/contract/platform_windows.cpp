// The contract tests' machine on Windows and under Wine: what the tests need is on disk already
// (the engine stand-in beside the tests' program, the resources linked into it).
#include "tests/contract/contract.h"

namespace contract {

std::string PrepareMachine() {
  const std::string engine = EngineProgramPath();
  if (GetFileAttributesA(engine.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return "the engine stand-in is missing: " + engine;
  }
  return std::string();
}

bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace contract
