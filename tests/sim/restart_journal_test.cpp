// The storm rules of the monitor's restart records on their own: which incidents are written
// at once, which are counted for a later record, and when a storm ends.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "monitor/service/restart_journal.h"

// Shown by the test framework when a record differs (found next to the record's type).
void PrintTo(const SupervisionRecord& r, std::ostream* out) {
  *out << "{event " << static_cast<int>(r.Event) << ", restarts " << r.Restarts << ", refusals "
       << r.Refusals << ", error " << r.LastError << "}";
}

namespace {

using Kind = SupervisionEvent;

// One step fed to the journal: at `at` seconds, a restart, a refusal with `error`, a poll tick
// or the end of the monitor.
enum class Step { Restart, Refuse, Tick, Finish };
struct Input {
  double at;  // seconds
  Step step;
  DWORD error = 0;
};

constexpr DWORD kDisabled = 1058;
constexpr DWORD kTimeout = 1053;

std::vector<SupervisionRecord> Feed(const std::vector<Input>& inputs, DWORD start = 0) {
  RestartJournal journal;
  std::vector<SupervisionRecord> records;
  for (const Input& input : inputs) {
    const DWORD now = start + static_cast<DWORD>(input.at * 1000);
    switch (input.step) {
      case Step::Restart: journal.Restarted(now); break;
      case Step::Refuse: journal.StartRefused(now, input.error); break;
      case Step::Tick: journal.Tick(now); break;
      case Step::Finish: journal.Finish(); break;
    }
    for (const SupervisionRecord& record : journal.TakeRecords()) records.push_back(record);
  }
  return records;
}

// A crash loop: a restart at every 5-second poll from `from` to `to` seconds (both included).
std::vector<Input> RestartsEvery5s(double from, double to) {
  std::vector<Input> inputs;
  for (double at = from; at <= to; at += 5) inputs.push_back({at, Step::Restart});
  return inputs;
}

std::vector<Input> Then(std::vector<Input> inputs, const std::vector<Input>& more) {
  inputs.insert(inputs.end(), more.begin(), more.end());
  return inputs;
}

TEST(RestartJournal, StormRules) {
  struct Row {
    const char* name;
    std::vector<Input> inputs;
    std::vector<SupervisionRecord> expected;
  };
  const std::vector<Row> rows = {
      {"one restart is written at once and ends nothing",
       {{10, Step::Restart}, {20, Step::Tick}, {400, Step::Tick}, {500, Step::Finish}},
       {{Kind::EngineRestarted, 1, 0, 0}}},
      {"one refusal is written at once with its error",
       {{0, Step::Refuse, kDisabled}, {400, Step::Tick}},
       {{Kind::StartRefused, 0, 1, kDisabled}}},
      {"two restarts five minutes apart are two separate incidents",
       {{0, Step::Restart}, {300, Step::Tick}, {300, Step::Restart}},
       {{Kind::EngineRestarted, 1, 0, 0}, {Kind::EngineRestarted, 1, 0, 0}}},
      {"a crash loop: its first, one event at each five minutes, and its end",
       Then(RestartsEvery5s(0, 600), {{899, Step::Tick}, {900, Step::Tick}}),
       {{Kind::EngineRestarted, 1, 0, 0},
        {Kind::EngineKeepsStopping, 60, 0, 0},  // 5 s ... 300 s
        {Kind::EngineKeepsStopping, 60, 0, 0},  // 305 s ... 600 s
        {Kind::RestartsEnded, 0, 0, 0}}},
      {"the end covers what was counted since the last event",
       Then(RestartsEvery5s(0, 60), {{360, Step::Tick}}),
       {{Kind::EngineRestarted, 1, 0, 0}, {Kind::RestartsEnded, 12, 0, 0}}},
      {"refusals among restarts make an error event with the last reason",
       {{0, Step::Restart},
        {5, Step::Refuse, kDisabled},
        {10, Step::Restart},
        {100, Step::Refuse, kTimeout},
        {300, Step::Restart},
        {600, Step::Tick}},
       {{Kind::EngineRestarted, 1, 0, 0},
        {Kind::StartsRefused, 2, 2, kTimeout},
        {Kind::RestartsEnded, 0, 0, 0}}},
      {"a changed reason waits for the five minutes too",
       {{0, Step::Refuse, kDisabled},
        {5, Step::Refuse, kTimeout},
        {10, Step::Refuse, kTimeout},
        {300, Step::Refuse, kDisabled}},
       {{Kind::StartRefused, 0, 1, kDisabled}, {Kind::StartsRefused, 0, 3, kDisabled}}},
      {"the monitor ending during a storm writes what it counted",
       {{0, Step::Refuse, kDisabled},
        {5, Step::Refuse, kDisabled},
        {10, Step::Restart},
        {12, Step::Finish},
        {400, Step::Tick}},
       {{Kind::StartRefused, 0, 1, kDisabled}, {Kind::RestartsUnfinished, 1, 1, kDisabled}}},
      {"a quiet no tick saw ends the storm before the next incident",
       {{0, Step::Restart}, {5, Step::Restart}, {700, Step::Restart}},
       {{Kind::EngineRestarted, 1, 0, 0},
        {Kind::RestartsEnded, 1, 0, 0},
        {Kind::EngineRestarted, 1, 0, 0}}},
      {"a storm goes on while incidents are less than five minutes apart",
       {{0, Step::Restart},
        {299, Step::Restart},
        {598, Step::Tick},
        {598, Step::Restart},
        {897, Step::Tick},
        {898, Step::Tick}},
       {{Kind::EngineRestarted, 1, 0, 0},
        {Kind::EngineKeepsStopping, 2, 0, 0},
        {Kind::RestartsEnded, 0, 0, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.expected, Feed(row.inputs));
  }
}

TEST(RestartJournal, TickCountWrapDoesNotEndOrLengthenAStorm) {
  // The tick count wraps after 49.7 days; a storm across the wrap keeps its rules.
  const DWORD nearWrap = 0xFFFFFFFFu - 20000;  // 20 s before the wrap
  const std::vector<Input> inputs = Then(RestartsEvery5s(0, 300), {{600, Step::Tick}});
  const std::vector<SupervisionRecord> expected = {{Kind::EngineRestarted, 1, 0, 0},
                                                   {Kind::EngineKeepsStopping, 60, 0, 0},
                                                   {Kind::RestartsEnded, 0, 0, 0}};
  EXPECT_EQ(expected, Feed(inputs, nearWrap));
}

}  // namespace
