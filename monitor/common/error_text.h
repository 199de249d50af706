// The system's description of a Win32 error code, as the monitor shows it in its messages, its
// log list and its events: "<reason> (error <n>)".
#pragma once

#include <cstddef>

#include "win32/win32.h"

/// Room for the system's description of an error code with its terminator. The system's texts
/// for the codes the monitor meets are far shorter.
inline constexpr std::size_t kErrorReasonSize = 256;

/// Writes the system's text for the Win32 error code `error` into `reason` (capacity `size`,
/// at least 1), as FormatMessageA gives it from the system's message table with inserts
/// ignored, with the trailing blanks, tabs, CR and LF removed; always terminated. A code the
/// system has no text for, or whose text does not fit, gives "Unknown error". The text is never
/// cut. Example: 5 -> "Access is denied."
void DescribeError(DWORD error, char* reason, std::size_t size);
