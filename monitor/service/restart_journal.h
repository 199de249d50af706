// What the monitor records in the Application event log about its restarts of the engine, so
// that an operator who never sees the monitor window can follow them, without a restart storm
// flooding the log. Plain logic on the platform's tick count: no window, no platform call.
#pragma once

#include <vector>

#include "win32/win32.h"

/// The kinds of supervision events.
enum class SupervisionEvent {
  EngineRestarted,      ///< first of a series: the poll restarted a stopped engine (information)
  StartRefused,         ///< first of a series: a start request was refused (error)
  EngineKeepsStopping,  ///< later in a series: restarts only since the previous event (warning)
  StartsRefused,        ///< later in a series: refusals among them (error)
  RestartsEnded,        ///< five minutes without restart or refusal ended the series (information)
  RestartsUnfinished,   ///< the monitor ended during a series (warning)
};

/// One event to write: its kind and what it covers since the previous event of its series.
struct SupervisionRecord {
  SupervisionEvent Event;
  unsigned Restarts;  ///< accepted restarts covered (this one included)
  unsigned Refusals;  ///< refused starts covered (this one included)
  DWORD LastError;    ///< the error of the last refusal covered; 0 when none is covered
};

bool operator==(const SupervisionRecord& a, const SupervisionRecord& b);

/// Turns the monitor's restarts and refused starts into event records. A series (a storm)
/// begins with an incident while none is open and lasts while incidents follow each other
/// within five minutes. Its first incident is recorded at once; later ones are counted, and an
/// incident five minutes or more after the series' last record is recorded with everything
/// counted since, so a series writes at most one event per five minutes. A series of more than
/// one incident always ends with a record: after five minutes without an incident (seen by
/// Tick) or when the monitor ends (Finish). Times are tick counts in milliseconds; differences
/// are taken modulo 2^32, so the count's wrap after 49.7 days does no harm.
class RestartJournal {
 public:
  /// Length of the quiet that ends a series, and the least distance between two records.
  static constexpr DWORD kQuietMs = 5 * 60 * 1000;

  /// The poll found the engine stopped and its start request was accepted.
  void Restarted(DWORD now);
  /// A start request was refused with `error` (at set-up, by the Start command or by the poll).
  void StartRefused(DWORD now, DWORD error);
  /// A poll tick: ends the open series after five minutes without an incident.
  void Tick(DWORD now);
  /// The monitor ends: ends the open series.
  void Finish();
  /// The records made since the last call, oldest first.
  std::vector<SupervisionRecord> TakeRecords();

 private:
  void Incident(DWORD now, bool refused, DWORD error);
  void End(SupervisionEvent event);

  bool Open = false;
  unsigned Incidents = 0;  ///< in the open series
  DWORD LastIncident = 0;
  DWORD LastRecord = 0;
  SupervisionRecord Held{};  ///< counted since the series' last record
  std::vector<SupervisionRecord> Records;
};
