// The bounded line reader: the same lines whatever the chunks, the bound exactly, control bytes
// at once, and nothing taken after an error.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "monitor/protocol/protocol.h"

namespace {

using companion::LineReader;
using companion::ProtocolError;
using Status = LineReader::Status;

// What a reader made of a stream: its lines, and how it ended.
struct Outcome {
  std::vector<std::string> lines;
  bool failed = false;
  ProtocolError error = ProtocolError::BadValue;
  bool insideLine = false;
  bool operator==(const Outcome& o) const {  // the error counts only when failed
    return lines == o.lines && failed == o.failed && (!failed || error == o.error) &&
           insideLine == o.insideLine;
  }
};

void PrintTo(const Outcome& o, std::ostream* out) {
  *out << "{" << o.lines.size() << " lines";
  for (const std::string& line : o.lines) *out << " [" << companion::EscapeField(line) << "]";
  *out << (o.failed ? ", failed " : ", ok ") << (o.failed ? companion::TokenOf(o.error) : "")
       << (o.insideLine ? ", inside a line" : "") << "}";
}

// Feeds `stream` in chunks of `chunk` bytes (the last may be shorter) to one reader.
Outcome ReadInChunks(std::string_view stream, std::size_t chunk, std::size_t maxLine) {
  LineReader reader(maxLine);
  Outcome outcome;
  for (std::size_t at = 0; at < stream.size() && !outcome.failed; at += chunk) {
    std::string_view input = stream.substr(at, chunk);
    std::string line;
    for (;;) {
      const Status status = reader.Read(input, line);
      if (status == Status::Line) {
        outcome.lines.push_back(line);
      } else {
        if (status == Status::Failed) {
          outcome.failed = true;
          outcome.error = reader.Error();
        }
        break;
      }
    }
  }
  outcome.insideLine = reader.InsideLine();
  return outcome;
}

struct ReaderRow {
  const char* name;
  std::string stream;
  std::size_t maxLine;
  Outcome expected;
};

std::string Repeat(char ch, std::size_t n) { return std::string(n, ch); }

TEST(LineReader, CutsStreamsIntoLinesWhateverTheChunks) {
  const ReaderRow rows[] = {
      {"empty stream", "", 64, {}},
      {"one line", "PING\n", 64, {{"PING"}}},
      {"empty lines", "\n\n", 64, {{"", ""}}},
      {"several lines", "START\nSTOP\nEXIT\n", 64, {{"START", "STOP", "EXIT"}}},
      {"unfinished last line", "STOP\nST", 64, {{"STOP"}, false, ProtocolError{}, true}},
      {"bytes 128-255 and blanks", "a \xE9\xFF\n", 64, {{"a \xE9\xFF"}}},
      {"longest line", Repeat('a', 7) + "\n", 8, {{Repeat('a', 7)}}},
      {"one byte too long", Repeat('a', 8) + "\n", 8, {{}, true, ProtocolError::LineTooLong}},
      {"too long after a good line",
       "ok\n" + Repeat('a', 9),
       8,
       {{"ok"}, true, ProtocolError::LineTooLong}},
      {"NUL", std::string("ST\0OP\n", 6), 64, {{}, true, ProtocolError::ControlByte}},
      {"CR LF", "STOP\r\n", 64, {{}, true, ProtocolError::ControlByte}},
      {"DEL", "STOP\x7F\n", 64, {{}, true, ProtocolError::ControlByte}},
      {"escape byte", "\x1b[2J\n", 64, {{}, true, ProtocolError::ControlByte}},
      {"nothing after junk",
       "PING\nP\x01NG\nSTOP\nEXIT\n",
       64,
       {{"PING"}, true, ProtocolError::ControlByte}},
      {"TAB is a plain byte here", "LOG\tx\n", 64, {{"LOG\tx"}}},
  };
  for (const ReaderRow& row : rows) {
    for (std::size_t chunk = 1; chunk <= row.stream.size() + 1; ++chunk) {
      SCOPED_TRACE(std::string(row.name) + ", chunks of " + std::to_string(chunk));
      EXPECT_EQ(ReadInChunks(row.stream, chunk, row.maxLine), row.expected);
    }
  }
}

TEST(LineReader, FailsOnTheBoundWithoutWaitingForTheLineEnd) {
  LineReader reader(8);
  std::string_view input = "abcdefgh-and-much-more";
  std::string line;
  EXPECT_EQ(reader.Read(input, line), Status::Failed);
  EXPECT_EQ(reader.Error(), ProtocolError::LineTooLong);
  // It stopped at the byte that broke the bound: the 8th, which leaves no room for the LF.
  EXPECT_EQ(input, "-and-much-more");
  EXPECT_FALSE(reader.InsideLine());
}

TEST(LineReader, StaysFailed) {
  LineReader reader(64);
  std::string_view junk("\0", 1);
  std::string line;
  ASSERT_EQ(reader.Read(junk, line), Status::Failed);
  std::string_view good = "PING\n";
  EXPECT_EQ(reader.Read(good, line), Status::Failed);
  EXPECT_TRUE(reader.HasFailed());
  EXPECT_EQ(reader.Error(), ProtocolError::ControlByte);
}

TEST(LineReader, StopsAtEachLineAndKeepsTheRestOfTheInput) {
  LineReader reader(64);
  std::string_view input = "START\nSTO";
  std::string line;
  ASSERT_EQ(reader.Read(input, line), Status::Line);
  EXPECT_EQ(line, "START");
  EXPECT_EQ(input, "STO");
  EXPECT_EQ(reader.Read(input, line), Status::NeedMore);
  EXPECT_TRUE(input.empty());
  EXPECT_TRUE(reader.InsideLine());
  std::string_view rest = "P\n";
  ASSERT_EQ(reader.Read(rest, line), Status::Line);
  EXPECT_EQ(line, "STOP");
  EXPECT_FALSE(reader.InsideLine());
}

}  // namespace
