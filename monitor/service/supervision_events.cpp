// The monitor's supervision events in the Application event log: identifiers and types from
// the message table, strings in the order of each message's inserts.
#include "monitor/service/supervision_events.h"

#include <cstdio>

#include "monitor/service/pipe_terms.h"
#include "monitor/protocol/protocol.h"
#include "monitor/common/error_text.h"
#include "monitor/protocol/names.h"
#include "monitor/service/orvel_messages.h"
#include "win32/handles.h"

namespace {

struct EventKind {
  DWORD id;
  WORD type;
};

EventKind KindOf(SupervisionEvent event) {
  switch (event) {
    case SupervisionEvent::EngineRestarted:
      return {MSG_ENGINE_RESTARTED, EVENTLOG_INFORMATION_TYPE};
    case SupervisionEvent::StartRefused: return {MSG_ENGINE_START_REFUSED, EVENTLOG_ERROR_TYPE};
    case SupervisionEvent::EngineKeepsStopping:
      return {MSG_ENGINE_KEEPS_STOPPING, EVENTLOG_WARNING_TYPE};
    case SupervisionEvent::StartsRefused: return {MSG_ENGINE_STARTS_REFUSED, EVENTLOG_ERROR_TYPE};
    case SupervisionEvent::RestartsEnded: return {MSG_RESTARTS_ENDED, EVENTLOG_INFORMATION_TYPE};
    case SupervisionEvent::RestartsUnfinished:
      return {MSG_RESTARTS_UNFINISHED, EVENTLOG_WARNING_TYPE};
  }
  return {MSG_RESTARTS_UNFINISHED, EVENTLOG_WARNING_TYPE};
}

}  // namespace

void ReportSupervisionRecord(const SupervisionRecord& record, const char* engineName) {
  char restarts[16];
  char refusals[16];
  char error[16];
  char reason[kErrorReasonSize];
  std::snprintf(restarts, sizeof restarts, "%u", record.Restarts);
  std::snprintf(refusals, sizeof refusals, "%u", record.Refusals);
  std::snprintf(error, sizeof error, "%lu", static_cast<unsigned long>(record.LastError));
  DescribeError(record.LastError, reason, sizeof reason);

  LPCSTR strings[5] = {engineName};
  WORD count = 1;
  switch (record.Event) {
    case SupervisionEvent::EngineRestarted: break;
    case SupervisionEvent::StartRefused:
      strings[count++] = reason;
      strings[count++] = error;
      break;
    case SupervisionEvent::EngineKeepsStopping: strings[count++] = restarts; break;
    case SupervisionEvent::StartsRefused:
      strings[count++] = refusals;
      strings[count++] = restarts;
      strings[count++] = reason;
      strings[count++] = error;
      break;
    case SupervisionEvent::RestartsEnded:
    case SupervisionEvent::RestartsUnfinished:
      strings[count++] = restarts;
      strings[count++] = refusals;
      break;
  }

  const ScopedEventSource source(RegisterEventSourceA(nullptr, kMonitorServiceName));
  if (!source) return;
  const EventKind kind = KindOf(record.Event);
  ReportEventA(source.get(), kind.type, 0, kind.id, nullptr, count, 0, strings, nullptr);
}

namespace {

void WriteEvent(WORD type, DWORD id, WORD count, LPCSTR* strings) {
  const ScopedEventSource source(RegisterEventSourceA(nullptr, kMonitorServiceName));
  if (!source) return;
  ReportEventA(source.get(), type, 0, id, nullptr, count, 0, strings, nullptr);
}

}  // namespace

namespace {

void WriteCommandEvent(WORD type, DWORD id, const char* command, const char* account,
                       std::optional<std::uint32_t> session, const char* reason) {
  char sessionText[16] = "unknown";
  if (session)
    std::snprintf(sessionText, sizeof sessionText, "%lu", static_cast<unsigned long>(*session));
  LPCSTR strings[4] = {command, account, sessionText, reason};
  WriteEvent(type, id, reason == nullptr ? 3 : 4, strings);
}

}  // namespace

void ReportCompanionCommand(const char* command, const char* account,
                            std::optional<std::uint32_t> session, const char* refusal) {
  if (refusal == nullptr) {
    WriteCommandEvent(EVENTLOG_INFORMATION_TYPE, MSG_COMPANION_COMMAND, command, account, session,
                      nullptr);
  } else {
    WriteCommandEvent(EVENTLOG_WARNING_TYPE, MSG_COMPANION_COMMAND_REFUSED, command, account,
                      session, refusal);
  }
}

void ReportCompanionCommandWithoutEffect(const char* command, const char* account,
                                         std::optional<std::uint32_t> session, const char* reason) {
  WriteCommandEvent(EVENTLOG_WARNING_TYPE, MSG_COMPANION_COMMAND_NO_EFFECT, command, account,
                    session, reason);
}

void ReportPipeNotice(WPARAM notice, DWORD error) {
  char reason[kErrorReasonSize];
  char number[16];
  LPCSTR strings[3] = {companion::kPipeName, reason, number};
  switch (notice) {
    case kPipeImpostor: WriteEvent(EVENTLOG_ERROR_TYPE, MSG_PIPE_IMPOSTOR, 1, strings); break;
    case kPipeFailed:
      DescribeError(error, reason, sizeof reason);
      std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(error));
      WriteEvent(EVENTLOG_ERROR_TYPE, MSG_PIPE_FAILED, 3, strings);
      break;
    case kPipeServed: WriteEvent(EVENTLOG_INFORMATION_TYPE, MSG_PIPE_SERVED, 1, strings); break;
    case kPipeEnded:
      DescribeError(error, reason, sizeof reason);
      std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(error));
      WriteEvent(EVENTLOG_ERROR_TYPE, MSG_PIPE_ENDED, 3, strings);
      break;
    default: break;
  }
}

void ReportForeignEngineEvent(const char* owner, const char* engineName) {
  LPCSTR strings[3] = {kEngineRunningEventName, owner, engineName};
  WriteEvent(EVENTLOG_WARNING_TYPE, MSG_ENGINE_EVENT_FOREIGN, 3, strings);
}
