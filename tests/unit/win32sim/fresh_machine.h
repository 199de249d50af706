// The starting point of the simulated machine's own tests: a fresh machine whose program has the
// monitor's compiled resources (the dialog 2100, the menu 300, the icons 201 and 202).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/build_paths.h"
#include "win32sim/sim.h"
#include "win32sim/win32sim.h"

namespace sim_test {

inline constexpr int kDialog = 2100;
inline constexpr int kList = 2002;
inline constexpr int kStart = 2003;
inline constexpr int kStop = 2001;
inline constexpr int kMenu = 300;
inline constexpr int kTrayIcon = 202;
inline constexpr int kProgramIcon = 201;

inline void FreshMachine() {
  sim::Reset();
  sim::SetModuleFileName("C:\\Castwick\\Orvel.exe");
  EXPECT_EQ("", sim::LoadProgramResources(build_paths::kOrvelResources));
}

/// Tests that start from a fresh machine and leave no window behind.
class FreshMachineTest : public ::testing::Test {
 protected:
  void SetUp() override { FreshMachine(); }
  void TearDown() override { sim::Reset(); }
};

inline INT_PTR CALLBACK QuietDialogProc(HWND, UINT msg, WPARAM, LPARAM) {
  return msg == WM_INITDIALOG ? TRUE : FALSE;
}

/// The monitor's dialog, made on the calling thread with a procedure that leaves everything to
/// default processing.
inline HWND MakeDialog() {
  return CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kDialog), nullptr,
                            QuietDialogProc, 0);
}

/// Every message waiting for the calling thread, ending with the quit message, which it posts.
inline std::vector<MSG> Drain() {
  PostQuitMessage(3);
  std::vector<MSG> messages;
  MSG msg{};
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) messages.push_back(msg);
  messages.push_back(msg);
  return messages;
}

}  // namespace sim_test
