#include "monitor/common/own_session.h"

#include <cstring>

std::optional<DWORD> OwnSessionId() {
  using SessionOfProcess = BOOL(WINAPI*)(DWORD, DWORD*);
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return std::nullopt;
  const auto sessionOf = reinterpret_cast<SessionOfProcess>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel, "ProcessIdToSessionId")));
  DWORD session = 0;
  if (sessionOf == nullptr || !sessionOf(GetCurrentProcessId(), &session)) return std::nullopt;
  return session;
}

bool OwnWindowStationVisible() {
  const HWINSTA station = GetProcessWindowStation();
  if (station == nullptr) return true;
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  if (!GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return true;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

DWORD NtMajorVersion() {
  OSVERSIONINFOA version;
  std::memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT) return 0;
  return version.dwMajorVersion;
}

bool ServicesHaveTheirOwnSession() { return NtMajorVersion() >= 6; }
