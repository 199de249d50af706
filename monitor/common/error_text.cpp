// The system's description of a Win32 error code.
#include "monitor/common/error_text.h"

#include <cstdio>
#include <cstring>

void DescribeError(DWORD error, char* reason, std::size_t size) {
  if (size == 0) return;
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, reason, static_cast<DWORD>(size), nullptr);
  if (length == 0 || length >= size) {
    std::snprintf(reason, size, "%s", "Unknown error");
    return;
  }
  std::size_t end = length;
  while (end > 0 && std::strchr(" \t\r\n", reason[end - 1]) != nullptr) --end;
  reason[end] = '\0';
}
