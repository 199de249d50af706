// One client's output: what it is sent and in which order, the log streamed as it reads and
// outside the bound, a client that stops reading dropped, and the last line of a closing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/protocol/protocol.h"

namespace {

using namespace companion;

// Takes chunks of at most `maxBytes` until nothing more comes; the lines, each with its LF.
// Checks on the way that every chunk is whole lines and within `maxBytes` unless it is one line.
std::vector<std::string> TakeAll(ClientOutput& output, const HeldLog& log, std::size_t maxBytes) {
  std::vector<std::string> lines;
  for (std::string chunk = output.Take(log, maxBytes); !chunk.empty();
       chunk = output.Take(log, maxBytes)) {
    EXPECT_EQ(chunk.back(), '\n');
    std::size_t count = 0;
    for (std::size_t start = 0; start < chunk.size();) {
      const std::size_t end = chunk.find('\n', start) + 1;
      lines.push_back(chunk.substr(start, end - start));
      start = end;
      ++count;
    }
    EXPECT_TRUE(chunk.size() <= maxBytes || count == 1) << chunk.size() << " bytes";
  }
  return lines;
}

std::vector<std::string> Lines(std::initializer_list<ServerMessage> messages) {
  std::vector<std::string> lines;
  for (const ServerMessage& m : messages) lines.push_back(EncodeServerMessage(m));
  return lines;
}

const MonitorState kState{true, false, true, false, 0};
const MonitorState kStopped{false, true, false, false, 0};

HeldLog LogOf(std::initializer_list<const char*> lines, std::size_t capacity = 10000) {
  HeldLog log(capacity);
  for (const char* line : lines) log.Append(line);
  return log;
}

TEST(HeldLog, KeepsTheLastLinesWithTheirNumbers) {
  HeldLog log(3);
  EXPECT_EQ(log.Begin(), 0u);
  EXPECT_EQ(log.End(), 0u);
  for (const char* line : {"a", "b", "c", "d", "e"}) log.Append(line);
  EXPECT_EQ(log.Begin(), 2u);
  EXPECT_EQ(log.End(), 5u);
  EXPECT_EQ(log.At(2), "c");
  EXPECT_EQ(log.At(4), "e");
}

TEST(ClientOutput, SendsGreetingStateHeldLogReadyThenChanges) {
  HeldLog log = LogOf({"Castwick monitor started", "Starting Castwick service"});
  ClientOutput output(log, kState);
  // Lines logged after the connect come as changes only, not twice.
  log.Append("Stopping Castwick service");
  EXPECT_TRUE(output.Push(LogLine{"Stopping Castwick service"}));
  EXPECT_TRUE(output.Push(kStopped));
  EXPECT_TRUE(output.Push(Accepted{Command::Stop}));
  EXPECT_TRUE(output.Push(Refused{Command::Stop, Refusal::Disabled, "Stop is greyed"}));
  const std::vector<std::string> expected =
      Lines({Greeting{}, kState, LogLine{"Castwick monitor started"},
             LogLine{"Starting Castwick service"}, LogSent{}, LogLine{"Stopping Castwick service"},
             kStopped, Accepted{Command::Stop},
             Refused{Command::Stop, Refusal::Disabled, "Stop is greyed"}});
  for (const std::size_t maxBytes :
       {std::size_t{1}, std::size_t{20}, std::size_t{64}, std::size_t{100}, kMaxServerLineBytes}) {
    SCOPED_TRACE(maxBytes);
    HeldLog copy = log;
    ClientOutput fresh = output;
    EXPECT_EQ(TakeAll(fresh, copy, maxBytes), expected);
    EXPECT_EQ(fresh.PendingBytes(), 0u);
    EXPECT_FALSE(fresh.Dropped());
    EXPECT_FALSE(fresh.Finished());
  }
}

TEST(ClientOutput, WithNothingHeldSendsReadyAtOnce) {
  const HeldLog log(10);
  ClientOutput output(log, kState);
  EXPECT_EQ(TakeAll(output, log, 4096), Lines({Greeting{}, kState, LogSent{}}));
  EXPECT_EQ(output.Take(log, 4096), "");
}

TEST(ClientOutput, StreamsTheWholeHeldLogOutsideTheBound) {
  HeldLog log(10000);
  for (int i = 0; i < 10000; ++i) log.Append("Castwick service was restarted " + std::to_string(i));
  ClientOutput output(log, kState, 200);  // a bound far smaller than the log
  std::vector<std::string> chunks;
  for (std::string chunk = output.Take(log, 4096); !chunk.empty(); chunk = output.Take(log, 4096)) {
    chunks.push_back(chunk);
    EXPECT_LE(output.PendingBytes(), 200u);
    // A change that arrives while the log streams waits behind it, within the bound.
    if (chunks.size() == 10) {
      EXPECT_TRUE(output.Push(kStopped));
    }
  }
  EXPECT_FALSE(output.Dropped());
  std::string all;
  for (const std::string& chunk : chunks) all += chunk;
  std::size_t logLines = 0;
  for (std::size_t at = all.find("LOG\t"); at != std::string::npos;
       at = all.find("LOG\t", at + 1)) {
    ++logLines;
  }
  EXPECT_EQ(logLines, 10000u);
  const std::string tail = EncodeServerMessage(LogLine{"Castwick service was restarted 9999"}) +
                           EncodeServerMessage(LogSent{}) + EncodeServerMessage(kStopped);
  ASSERT_GE(all.size(), tail.size());
  EXPECT_EQ(all.substr(all.size() - tail.size()), tail);
  EXPECT_GT(chunks.size(), 50u) << "streamed in pieces, as the client reads";
}

// Lines of the held log that go before the client has read them are skipped.
TEST(ClientOutput, SkipsHeldLinesDroppedWhileStreaming) {
  HeldLog log = LogOf({"l0", "l1", "l2", "l3", "l4"}, 5);
  ClientOutput output(log, kState);
  const std::size_t greetingAndOne = EncodeServerMessage(Greeting{}).size() +
                                     EncodeServerMessage(kState).size() +
                                     EncodeServerMessage(LogLine{"l0"}).size();
  // Greeting, state, five lines and READY, one line per take when none fits.
  EXPECT_EQ(TakeAll(output, log, 0).size(), 8u);
  // Again, this time with the log moving on after the first lines.
  ClientOutput second(log, kState);
  const std::string first = second.Take(log, greetingAndOne);
  EXPECT_EQ(first, EncodeServerMessage(Greeting{}) + EncodeServerMessage(kState) +
                       EncodeServerMessage(LogLine{"l0"}));
  for (const char* line : {"l5", "l6", "l7"}) log.Append(line);  // l0 to l2 go
  EXPECT_EQ(TakeAll(second, log, 4096), Lines({LogLine{"l3"}, LogLine{"l4"}, LogSent{}}));
}

struct BoundRow {
  const char* name;
  std::size_t bound;
  std::size_t pushes;  // of kStopped, without reading
  bool dropped;
};

TEST(ClientOutput, DropsAClientThatLetsChangesPileUp) {
  const std::size_t line = EncodeServerMessage(kStopped).size();
  const BoundRow rows[] = {
      {"nothing pushed", line, 0, false},
      {"exactly the bound", 3 * line, 3, false},
      {"one byte short", 3 * line - 1, 3, true},
      {"default bound, just within", kMaxPendingBytes, kMaxPendingBytes / line, false},
      {"default bound, one more", kMaxPendingBytes, kMaxPendingBytes / line + 1, true},
  };
  for (const BoundRow& row : rows) {
    SCOPED_TRACE(row.name);
    const HeldLog log = LogOf({"a", "b"});
    ClientOutput output(log, kState, row.bound);
    bool accepted = true;
    for (std::size_t i = 0; i < row.pushes; ++i) accepted = output.Push(kStopped);
    EXPECT_EQ(output.Dropped(), row.dropped);
    EXPECT_EQ(accepted, !row.dropped);
    EXPECT_LE(output.PendingBytes(), row.bound);
    if (row.dropped) {
      // Nothing more is written, later changes are refused, and nothing is held for it.
      EXPECT_EQ(output.Take(log, 4096), "");
      EXPECT_FALSE(output.Push(LogLine{"x"}));
      EXPECT_EQ(output.PendingBytes(), 0u);
    } else {
      EXPECT_EQ(TakeAll(output, log, 4096).size(), 5u + row.pushes);
    }
  }
}

// A client that reads keeps up for ever: what it has taken no longer counts.
TEST(ClientOutput, AReadingClientIsNeverDropped) {
  const HeldLog log(10);
  ClientOutput output(log, kState, 100);
  TakeAll(output, log, 4096);
  for (int i = 0; i < 10000; ++i) {  // some 500 kB through a bound of 100 bytes
    ASSERT_TRUE(output.Push(LogLine{"Castwick service was restarted"})) << i;
    ASSERT_TRUE(output.Push(kStopped)) << i;
    ASSERT_EQ(TakeAll(output, log, 4096).size(), 2u);
  }
}

TEST(ClientOutput, CloseSendsTheLastLineInsteadOfWhatWaits) {
  struct CloseRow {
    const char* name;
    int takenFirst;  // chunks of one line taken before the close
    std::vector<std::string> rest;
  };
  const InputError error{ProtocolError::ControlByte, "control byte in a line"};
  const CloseRow rows[] = {
      {"before the greeting went", 0, Lines({Greeting{}, kState, error})},
      {"after the greeting, before the state", 1, Lines({kState, error})},
      {"in the held log", 3, Lines({error})},
      {"after everything", 10, Lines({error})},
  };
  for (const CloseRow& row : rows) {
    SCOPED_TRACE(row.name);
    const HeldLog log = LogOf({"a", "b", "c"});
    ClientOutput output(log, kState);
    EXPECT_TRUE(output.Push(kStopped));
    for (int i = 0; i < row.takenFirst; ++i) output.Take(log, 1);
    output.Close(error);
    EXPECT_FALSE(output.Finished());
    EXPECT_EQ(output.PendingBytes(), 0u);
    // Changes after the close, and a second close, change nothing.
    EXPECT_TRUE(output.Push(LogLine{"late"}));
    output.Close(Goodbye{CloseReason::MonitorEnding, "late"});
    EXPECT_EQ(TakeAll(output, log, 4096), row.rest);
    EXPECT_TRUE(output.Finished());
    EXPECT_FALSE(output.Dropped());
  }
}

TEST(ClientOutput, ADroppedClientIsNotClosedWithALine) {
  const HeldLog log(10);
  ClientOutput output(log, kState, 10);
  EXPECT_FALSE(output.Push(kStopped));
  output.Close(Goodbye{CloseReason::MonitorEnding, "bye"});
  EXPECT_TRUE(output.Dropped());
  EXPECT_FALSE(output.Finished());
  EXPECT_EQ(output.Take(log, 4096), "");
}

}  // namespace
