// Test controls of the simulated Application event log.
#pragma once

#include <string>
#include <vector>

#include "win32sim/win32sim.h"

namespace sim {

struct LoggedEvent {
  std::string source;
  WORD type;
  WORD category;
  DWORD eventId;
  std::vector<std::string> strings;
  bool hasUserSid = false;  // a user SID was passed
  DWORD rawDataSize = 0;    // bytes of raw data passed
  /// When it was written, the source's key below
  /// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application named a message file, so
  /// that the event viewer can show the event's message (otherwise only its strings).
  bool sourceRegistered = false;
};
/// Every event written since the reset, in order.
std::vector<LoggedEvent> EventLog();
/// true: RegisterEventSourceA fails (returns null with ERROR_ACCESS_DENIED).
void SetEventSourceFails(bool fails);

}  // namespace sim
