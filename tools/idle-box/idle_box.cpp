// IdleBox: about the smallest Win32 program with a window, one message box that waits for OK.
// scripts/bench.sh measures its idle memory and CPU time under Wine beside the monitor's, so that
// the monitor's figures can be read against what any program with a window costs there.
#include "win32/win32.h"

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
  MessageBoxA(nullptr, "This box only waits.", "Idle Box", MB_OK | MB_ICONINFORMATION);
  return 0;
}
