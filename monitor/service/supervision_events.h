// Writing the monitor's supervision records to the Application event log.
#pragma once

#include <cstdint>
#include <optional>

#include "monitor/service/restart_journal.h"
#include "win32/win32.h"

/// Writes one event from the source Orvel for `record`, with the identifier and type of its
/// kind and its strings in the order of its message: first the engine's service name
/// `engineName`, then the counts, the system's reason and the error code as the message needs
/// them. Nothing is written when the event source cannot be registered.
void ReportSupervisionRecord(const SupervisionRecord& record, const char* engineName);

/// Writes the event of a command taken from the companion pipe: MSG_COMPANION_COMMAND when it was
/// carried out (`refusal` null), else MSG_COMPANION_COMMAND_REFUSED with the refusal's text.
/// Strings: the command's name, the sender's account, its session ("unknown" when the platform
/// does not tell), and the refusal.
void ReportCompanionCommand(const char* command, const char* account,
                            std::optional<std::uint32_t> session, const char* refusal);

/// Writes MSG_COMPANION_COMMAND_NO_EFFECT: a command taken from the companion pipe ran and its
/// action did not happen (`reason` says why). Strings as ReportCompanionCommand's.
void ReportCompanionCommandWithoutEffect(const char* command, const char* account,
                                         std::optional<std::uint32_t> session, const char* reason);

/// Writes the event of a pipe notice: MSG_PIPE_IMPOSTOR, MSG_PIPE_FAILED or MSG_PIPE_ENDED with
/// the system's text of `error` and its number, or MSG_PIPE_SERVED; the pipe's name is the first
/// string.
void ReportPipeNotice(WPARAM notice, DWORD error);

/// Writes MSG_ENGINE_EVENT_FOREIGN: the engine's event exists but is not the engine's. Strings:
/// the event's name, its owner as the running test tells it, the engine's service name.
void ReportForeignEngineEvent(const char* owner, const char* engineName);
