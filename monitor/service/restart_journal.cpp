// The monitor's record of engine restarts and refused starts, with its storm rules.
#include "monitor/service/restart_journal.h"

#include <utility>

bool operator==(const SupervisionRecord& a, const SupervisionRecord& b) {
  return a.Event == b.Event && a.Restarts == b.Restarts && a.Refusals == b.Refusals &&
         a.LastError == b.LastError;
}

void RestartJournal::Restarted(DWORD now) { Incident(now, false, ERROR_SUCCESS); }

void RestartJournal::StartRefused(DWORD now, DWORD error) { Incident(now, true, error); }

void RestartJournal::Incident(DWORD now, bool refused, DWORD error) {
  Tick(now);  // a series whose quiet was not seen by a tick ends first
  Held.Restarts += refused ? 0 : 1;
  Held.Refusals += refused ? 1 : 0;
  if (refused) Held.LastError = error;
  LastIncident = now;
  if (!Open) {
    Open = true;
    Incidents = 1;
    Held.Event = refused ? SupervisionEvent::StartRefused : SupervisionEvent::EngineRestarted;
  } else {
    ++Incidents;
    if (now - LastRecord < kQuietMs) return;  // counted for the series' next record
    Held.Event =
        Held.Refusals > 0 ? SupervisionEvent::StartsRefused : SupervisionEvent::EngineKeepsStopping;
  }
  Records.push_back(std::exchange(Held, SupervisionRecord{}));
  LastRecord = now;
}

void RestartJournal::Tick(DWORD now) {
  if (Open && now - LastIncident >= kQuietMs) End(SupervisionEvent::RestartsEnded);
}

void RestartJournal::Finish() {
  if (Open) End(SupervisionEvent::RestartsUnfinished);
}

void RestartJournal::End(SupervisionEvent event) {
  // A single incident was recorded in full when it happened; a storm's end is always recorded.
  if (Incidents > 1) {
    Held.Event = event;
    Records.push_back(Held);
  }
  Held = SupervisionRecord{};
  Open = false;
  Incidents = 0;
}

std::vector<SupervisionRecord> RestartJournal::TakeRecords() { return std::exchange(Records, {}); }
