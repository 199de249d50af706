#include "monitor/own_session.h"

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
