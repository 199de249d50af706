// The two sides of the simulated machine, booted on first use and never destroyed (threads of a
// failed test may still use them while the process ends), and what both sides share.
#include "win32sim/machine.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "win32sim/kernel_side.h"
#include "win32sim/user_side.h"

namespace sim::detail {

namespace {

// A function-local static is set up once even when several threads arrive together.
KernelSide& TheKernelSide() {
  static KernelSide* const side = new KernelSide;
  return *side;
}

UserSide& TheUserSide() {
  static UserSide* const side = new UserSide;
  return *side;
}

// Registered by LockKernel after booting, so it finds a booted side. The error_code overload keeps
// a failed removal from throwing while the process exits.
void RemoveDriveAtExit() {
  Locked<KernelSide> kernel(TheKernelSide());
  if (!kernel->files.driveRoot.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(kernel->files.driveRoot, ignored);
  }
}

}  // namespace

std::uintptr_t NewHandleValue() {
  // Atomic because the two sides hold different locks. fetch_add answers the old value, so the
  // first handle is 0x10000 and the next 0x10004.
  static std::atomic<std::uintptr_t> next{0x10000};
  return next.fetch_add(4);
}

namespace {
std::atomic<std::uint64_t> steps{0};
}  // namespace

void CountStep() { steps.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t StepsCounted() { return steps.load(std::memory_order_relaxed); }

std::string Lower(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

int CopyTextToBuffer(const std::string& text, char* buffer, std::size_t size) {
  // One character is kept for the terminator: "hello" into size 4 copies "hel" and returns 3. A
  // size of 0 would wrap round here.
  const std::size_t length = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

void ResetKernelSide(KernelSide& kernel) {
  ResetFiles(kernel);
  ResetProcesses(kernel);
  ResetNamedObjects(kernel);
  ResetServiceManager(kernel);
  ResetRegistry(kernel);
  ResetEventLog(kernel);
  ResetSecurity(kernel);
  ResetPipes(kernel);
}

Locked<KernelSide> LockKernel() {
  static std::once_flag booted;
  std::call_once(booted, [] {
    // Goes to TheKernelSide directly, as calling LockKernel here would re-enter the same
    // once_flag. This lock ends with the lambda, before the one below is taken.
    Locked<KernelSide> kernel(TheKernelSide());
    ResetKernelSide(*kernel);
    std::atexit(RemoveDriveAtExit);
  });
  return Locked<KernelSide>(TheKernelSide());
}

Locked<UserSide> LockUser() { return Locked<UserSide>(TheUserSide()); }

}  // namespace sim::detail
