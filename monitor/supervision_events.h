// Writing the monitor's supervision records to the Application event log.
#pragma once

#include "monitor/restart_journal.h"

/// Writes one event from the source Orvel for `record`, with the identifier and type of its
/// kind and its strings in the order of its message: first the engine's service name
/// `engineName`, then the counts, the system's reason and the error code as the message needs
/// them. Nothing is written when the event source cannot be registered.
void ReportSupervisionRecord(const SupervisionRecord& record, const char* engineName);
