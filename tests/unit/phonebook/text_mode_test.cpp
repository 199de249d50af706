// Tests of the text-mode line reader and the CR LF writer.
#include "phonebook/text_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// Hands out its bytes in pieces of a chosen size; optionally fails once a number of bytes
// has been handed out.
class MemorySource final : public ByteSource {
 public:
  MemorySource(std::string bytes, std::size_t pieceSize, std::size_t failAfter = std::string::npos)
      : Bytes(std::move(bytes)), PieceSize(pieceSize), FailAfter(failAfter) {}
  long Read(char* buffer, std::size_t capacity) override {
    ++Reads;
    std::size_t limit = std::min(Bytes.size(), FailAfter);
    if (Next == limit) return FailAfter == std::string::npos || Next < FailAfter ? 0 : -1;
    std::size_t count = std::min({capacity, PieceSize, limit - Next});
    Bytes.copy(buffer, count, Next);
    Next += count;
    return static_cast<long>(count);
  }
  int Reads = 0;

 private:
  std::string Bytes;
  std::size_t PieceSize;
  std::size_t FailAfter;
  std::size_t Next = 0;
};

struct ReadOutcome {
  std::vector<std::string> Lines;
  ReadResult Last;
};

// Reads lines until the end or a failure (bounded, so that a reader that never ends fails
// the test instead of hanging it).
ReadOutcome ReadAll(BookReader& reader) {
  ReadOutcome outcome{{}, ReadResult::Line};
  std::string line = "left from before";
  for (int i = 0; i < 1000; ++i) {
    outcome.Last = reader.ReadLine(line);
    if (outcome.Last != ReadResult::Line) {
      EXPECT_EQ("", line) << "nothing is left in the holder at the end or on a failure";
      break;
    }
    outcome.Lines.push_back(line);
  }
  return outcome;
}

std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text.substr(0, 40)) {
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      out += "\\x" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
    }
  }
  return out + (text.size() > 40 ? "... (" + std::to_string(text.size()) + " bytes)" : "");
}

TEST(PhoneBookTextLineReader, ReadsLinesAsATextModeStream) {
  struct Row {
    std::string input;
    std::vector<std::string> lines;
  };
  const std::string b510(510, 'b');
  const std::string b511(511, 'b');
  const Row rows[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"\n\n", {"", ""}},
      {"\r\n\r\n", {"", ""}},
      {"last line", {"last line"}},
      {"a\nlast", {"a", "last"}},
      // A CR without an LF after it is an ordinary byte.
      {"a\rb\n", {"a\rb"}},
      {"a\r\r\nb", {"a\r", "b"}},
      {"a\r", {"a\r"}},
      {"\r", {"\r"}},
      // Byte 26 ends the input; nothing after it is read.
      {"ab\x1A"
       "cd\nef\n",
       {"ab"}},
      {"a\n\x1A\nb\n", {"a"}},
      {"\x1A"
       "abc",
       {}},
      {"a\r\x1A"
       "b",
       {"a\r"}},
      {"a\r\n\x1A", {"a"}},
      // Bytes from 128 upwards are ordinary, 0x9A and 0x8D included.
      {"\xFF\x80\x9A\x8D\n", {"\xFF\x80\x9A\x8D"}},
      // Each physical line is read whole, whatever its length; its line end is the only end.
      {b511 + "\n", {b511}},
      {b511 + "\r\n", {b511}},
      {b511, {b511}},
      {b510 + "\n", {b510}},
      {b510 + "\r\n", {b510}},
      {b510 + "\rx\n", {b510 + "\rx"}},
      {b511 + "b\n", {b511 + "b"}},
      {std::string(600, 'c') + "\n", {std::string(600, 'c')}},
      {std::string(1022, 'd'), {std::string(1022, 'd')}},
      {std::string(1022, 'd') + "\n" + b511, {std::string(1022, 'd'), b511}},
      // Longer than a block of the source, with a CR LF that falls on the block's edge.
      {std::string(65535, 'e') + "\r\n" + std::string(70000, 'f') + "\r\n",
       {std::string(65535, 'e'), std::string(70000, 'f')}},
      {std::string(200000, 'g') + "\x1A" + "h", {std::string(200000, 'g')}},
      // A NUL byte is kept in the line; the line's text ends there for whoever reads it so.
      {std::string("x\0y\nz\n", 6), {std::string("x\0y", 3), "z"}},
  };
  // Small pieces put every CR, LF and byte 26 at the edge of a block somewhere.
  const std::size_t pieceSizes[] = {1, 2, 3, 7, 100000};
  for (const Row& row : rows) {
    for (std::size_t pieceSize : pieceSizes) {
      SCOPED_TRACE("input \"" + Printable(row.input) + "\" in pieces of " +
                   std::to_string(pieceSize));
      MemorySource source(row.input, pieceSize);
      auto reader = std::make_unique<TextLineReader>(source);
      ReadOutcome outcome = ReadAll(*reader);
      EXPECT_EQ(row.lines, outcome.Lines);
      EXPECT_EQ(ReadResult::End, outcome.Last);
      std::string line;
      EXPECT_EQ(ReadResult::End, reader->ReadLine(line)) << "the end is lasting";
    }
  }
}

TEST(PhoneBookTextLineReader, ReadFailureIsReportedAndLasts) {
  struct Row {
    std::string input;
    std::size_t failAfter;
    std::vector<std::string> lines;  // read before the failure
  };
  const Row rows[] = {
      {"ab\ncd\n", 0, {}},
      {"ab\ncd\n", 3, {"ab"}},
      // A line cut short by the failure is not handed out.
      {"ab\ncd\n", 4, {"ab"}},
      {"ab\r\n", 3, {}},
      {"a\nb\r", 4, {"a"}},
  };
  for (const Row& row : rows) {
    for (std::size_t pieceSize : {1, 2, 100000}) {
      SCOPED_TRACE("input \"" + Printable(row.input) + "\" failing after " +
                   std::to_string(row.failAfter) + " bytes, pieces of " +
                   std::to_string(pieceSize));
      MemorySource source(row.input, pieceSize, row.failAfter);
      auto reader = std::make_unique<TextLineReader>(source);
      ReadOutcome outcome = ReadAll(*reader);
      EXPECT_EQ(row.lines, outcome.Lines);
      EXPECT_EQ(ReadResult::Failed, outcome.Last);
      std::string line;
      EXPECT_EQ(ReadResult::Failed, reader->ReadLine(line));
    }
  }
}

TEST(PhoneBookTextLineReader, CountsWhatFollowsByte26WhenItIsMoreThanLineEnds) {
  struct Row {
    std::string input;
    std::uint64_t ignored;
  };
  const Row rows[] = {
      {"", 0},
      {"a\nb\n", 0},
      {"a\n\x1A", 0},
      // Only line ends after the mark are not worth a word.
      {"a\n\x1A\r\n", 0},
      {"a\n\x1A\n\n\r", 0},
      {"a\x1A"
       "b",
       1},
      {"a\n\x1A\r\nb\r\n", 5},
      {"ab\x1A"
       "cd\nef\n",
       6},
      {"\x1A\x1A", 1},
      // Made in place: a literal put in front of a string draws GCC 12's false -Wrestrict.
      {[] {
         std::string input(150001, 'z');
         input[0] = '\x1A';
         return input;
       }(),
       150000},
  };
  for (const Row& row : rows) {
    for (std::size_t pieceSize : {1, 3, 100000}) {
      SCOPED_TRACE("input \"" + Printable(row.input) + "\" in pieces of " +
                   std::to_string(pieceSize));
      MemorySource source(row.input, pieceSize);
      auto reader = std::make_unique<TextLineReader>(source);
      EXPECT_EQ(ReadResult::End, ReadAll(*reader).Last);
      EXPECT_EQ(row.ignored, reader->IgnoredAfterEndMark());
    }
  }
}

TEST(PhoneBookTextLineReader, ReadsTheSourceInLargeBlocks) {
  std::string input;
  for (int i = 0; i < 20000; ++i) input += "555-0100,Ann Lee,Lee Hardware\r\n";
  MemorySource source(input, std::string::npos);
  auto reader = std::make_unique<TextLineReader>(source);
  ReadOutcome outcome = ReadAll(*reader);
  ASSERT_EQ(ReadResult::Line, outcome.Last) << "stopped by the bound of 1000 lines";
  // 1000 lines of 31 bytes fit in one block.
  EXPECT_EQ(1, source.Reads);
}

// Collects what reaches it; fails every call once a byte count would be passed.
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(std::size_t failBeyond = std::string::npos) : FailBeyond(failBeyond) {}
  bool WriteAll(const char* bytes, std::size_t length) override {
    ++Calls;
    if (FailBeyond != std::string::npos && Bytes.size() + length > FailBeyond) return false;
    Bytes.append(bytes, length);
    return true;
  }
  std::string Bytes;
  int Calls = 0;

 private:
  std::size_t FailBeyond;
};

TEST(PhoneBookTextWriter, TurnsEveryLfIntoCrLf) {
  struct Row {
    std::vector<std::string> writes;
    std::string expected;
  };
  std::string many;
  std::string manyExpected;
  for (int i = 0; i < 9000; ++i) {
    many += "abcdef\n";
    manyExpected += "abcdef\r\n";
  }
  const Row rows[] = {
      {{}, ""},
      {{"a\n"}, "a\r\n"},
      {{"\n", "\n"}, "\r\n\r\n"},
      {{"x\ry", "\r\n"}, "x\ry\r\r\n"},
      {{"\xFF\n\x1A"}, "\xFF\r\n\x1A"},
      // More than one block, with line ends falling at its edge.
      {{many}, manyExpected},
      {{std::string(16383, 'z') + "\n\n"}, std::string(16383, 'z') + "\r\n\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.writes.size()) + " writes, expecting \"" +
                 Printable(row.expected) + "\"");
    MemorySink sink;
    auto writer = std::make_unique<TextWriter>(sink);
    for (const std::string& text : row.writes) EXPECT_TRUE(writer->Write(text.data(), text.size()));
    EXPECT_TRUE(writer->Flush());
    EXPECT_EQ(row.expected, sink.Bytes);
  }
}

TEST(PhoneBookTextWriter, HandsBytesOverOnlyOnFlushWhileTheyFit) {
  MemorySink sink;
  auto writer = std::make_unique<TextWriter>(sink);
  EXPECT_TRUE(writer->Flush());
  EXPECT_EQ(0, sink.Calls) << "nothing to flush, nothing handed over";
  ASSERT_TRUE(writer->Write("one\n", 4));
  ASSERT_TRUE(writer->Write("two\n", 4));
  EXPECT_EQ(0, sink.Calls);
  ASSERT_TRUE(writer->Flush());
  EXPECT_EQ(1, sink.Calls) << "one hand-over per flush";
  EXPECT_EQ("one\r\ntwo\r\n", sink.Bytes);
}

TEST(PhoneBookTextWriter, SinkFailureFailsEveryLaterCall) {
  struct Row {
    const char* what;
    std::size_t failBeyond;
    std::size_t written;  // bytes of text given to one Write call
    bool writeSucceeds;   // whether that Write itself succeeds
  };
  const Row rows[] = {
      {"on the flush", 3, 10, true},
      {"while a large write spills", 100, 40000, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MemorySink sink(row.failBeyond);
    auto writer = std::make_unique<TextWriter>(sink);
    std::string text(row.written, 'q');
    EXPECT_EQ(row.writeSucceeds, writer->Write(text.data(), text.size()));
    EXPECT_FALSE(writer->Flush());
    EXPECT_FALSE(writer->Write("x\n", 2));
    EXPECT_FALSE(writer->Flush());
  }
}

}  // namespace
