// Tests of the line conversion, its helpers, the header and the conversion loop.
#include "phonebook/conversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/phonebook/expected_header.h"

namespace {

// The conversion ends its lines with a bare LF and the tests here compare at that level; the CR
// comes in only when TextWriter passes the bytes on.
std::string HeaderLf() { return ExpectedHeader("\n"); }

TEST(PhoneBookHeader, HoldsTheEighteenLinesByteForByte) {
  std::string actual(PHONE_BOOK_HEADER, PHONE_BOOK_HEADER_LENGTH);
  EXPECT_EQ(HeaderLf(), actual);
  // The length leaves out the terminating NUL, and the equality also shows that no NUL sits inside
  // the header, where strlen would stop early.
  EXPECT_EQ(PHONE_BOOK_HEADER_LENGTH, std::strlen(PHONE_BOOK_HEADER));
}

TEST(PhoneBookSplitAt, CutsAtTheFirstSeparator) {
  struct Row {
    const char* text;
    char separator;
    const char* head;                 // the text after the call
    std::optional<std::string> rest;  // what the call gives
  };
  // A separator at the very end gives an empty rest, which is different from the null result
  // (nullopt here) for a separator that is not found. The '\0' row matters because a plain strchr
  // would match the terminator and give a rest beyond the text.
  const Row rows[] = {
      {"555,Ann Lee,Co", ',', "555", "Ann Lee,Co"},
      {"555,", ',', "555", ""},
      {",Ann", ',', "", "Ann"},
      {"no separator", ',', "no separator", std::nullopt},
      {"", ',', "", std::nullopt},
      {"Ann Lee", ' ', "Ann", "Lee"},
      {"Ann\tLee", ' ', "Ann\tLee", std::nullopt},
      {"a\xE9z", '\xE9', "a", "z"},
      {"abc", '\0', "abc", std::nullopt},
  };
  for (const Row& row : rows) {
    // The cast shows a separator such as 0xE9 as 233; where char is signed it would otherwise
    // print as a negative number.
    SCOPED_TRACE(std::string("text \"") + row.text + "\" separator " +
                 std::to_string(static_cast<unsigned char>(row.separator)));
    // SplitAt cuts by writing into the text, so each row's literal is first copied to a writable
    // buffer.
    char buffer[64];
    std::strcpy(buffer, row.text);
    char* rest = SplitAt(buffer, row.separator);
    EXPECT_STREQ(row.head, buffer);
    if (row.rest) {
      ASSERT_NE(nullptr, rest);
      EXPECT_STREQ(row.rest->c_str(), rest);
      // For "555,Ann Lee,Co" the head has 3 bytes and the comma's place is index 3, so the rest
      // must start at buffer + 4.
      EXPECT_EQ(buffer + std::strlen(row.head) + 1, rest) << "the rest stays in the caller's text";
    } else {
      EXPECT_EQ(nullptr, rest);
    }
  }
  EXPECT_EQ(nullptr, SplitAt(nullptr, ','));
}

TEST(PhoneBookHasTwoCommas, NeedsACommaAndAnotherAfterIt) {
  struct Row {
    const char* text;
    bool expected;
  };
  // The fields around the commas may be empty, so ",," is enough. Byte 0xAC is a comma (0x2C) with
  // the high bit set; a test that dropped that bit would count three commas in the last row
  // instead of one.
  const Row rows[] = {
      {"", false},      {"a", false},         {",", false},      {"a,b", false},
      {",,", true},     {"a,b,c", true},      {"a,b,c,d", true}, {"555, Ann Lee", false},
      {"a;b;c", false}, {"\xAC,\xAC", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("text \"") + row.text + "\"");
    EXPECT_EQ(row.expected, HasTwoCommas(row.text));
  }
  EXPECT_FALSE(HasTwoCommas(nullptr));
}

TEST(PhoneBookSwapNameOrder, PutsTheFamilyNameFirst) {
  struct Row {
    std::string name;
    std::string expected;
  };
  const std::string longGiven(300, 'g');
  const std::string longFamily(200, 'f');
  const Row rows[] = {
      {"Ann Lee", "Lee, Ann"},
      {"Mary Ann Lee", "Ann Lee, Mary"},
      {"Quill", "Quill"},
      {"Ann  Lee", " Lee, Ann"},
      {"", ""},
      {"Ann\tLee", "Ann\tLee"},
      {"\xC9mile Zola\xE9", "Zola\xE9, \xC9mile"},
      {longGiven + " " + longFamily, longFamily + ", " + longGiven},
      // Names of any length are reordered whole.
      {"a " + std::string(507, 'b'), std::string(507, 'b') + ", a"},
      {"a " + std::string(509, 'b'), std::string(509, 'b') + ", a"},
      {std::string(5000, 'g') + " " + std::string(3000, 'f'),
       std::string(3000, 'f') + ", " + std::string(5000, 'g')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("name \"" + row.name.substr(0, 40) + "\" of " + std::to_string(row.name.size()) +
                 " bytes");
    std::string converted = "left from before";
    std::string& result = SwapNameOrder(row.name.c_str(), converted);
    EXPECT_EQ(&result, &converted);
    EXPECT_EQ(row.expected, converted);
  }
}

TEST(PhoneBookHandleLine, ConvertsCopiesOrSkipsEachKindOfLine) {
  struct Row {
    std::string line;
    LineOutcome outcome;
    std::string written;  // the new file's line, LF included
  };
  const std::string fax509(509, '7');
  const std::string name508 = "a " + std::string(506, 'b');
  std::string longCommaComment;
  for (int i = 0; i < 1250; ++i) longCommaComment += "x,y,";
  const Row rows[] = {
      {"555-0100,Ann Lee,Lee Hardware", LineOutcome::Converted,
       "Lee, Ann\t555-0100\tLee Hardware\n"},
      {"555-0100, Ann Lee, Lee Hardware", LineOutcome::Converted,
       "Lee, Ann\t555-0100\tLee Hardware\n"},
      {"555-0100 ,Ann Lee,Lee Hardware", LineOutcome::Converted,
       "Lee, Ann\t555-0100 \tLee Hardware\n"},
      {"555-0100,Mary Ann Lee,Lee and Sons, Ltd.", LineOutcome::Converted,
       "Ann Lee, Mary\t555-0100\tLee and Sons, Ltd.\n"},
      {"555-0100,Quill,Quill Books", LineOutcome::Converted, "Quill\t555-0100\tQuill Books\n"},
      {"555-0100,Ann Lee,", LineOutcome::Converted, "Lee, Ann\t555-0100\t\n"},
      {",,", LineOutcome::Converted, "\t\t\n"},
      {"555-0100, Ann Lee", LineOutcome::Copied, "555-0100, Ann Lee\n"},
      {"Ann Lee", LineOutcome::Copied, "Ann Lee\n"},
      {"  # indented comment, with, commas", LineOutcome::Skipped, ""},
      {"\t#tab-indented", LineOutcome::Skipped, ""},
      {"#", LineOutcome::Skipped, ""},
      {"", LineOutcome::Skipped, ""},
      {" \t\r\x01 ", LineOutcome::Skipped, ""},
      // Blanks and control bytes around the line and the fields go; inner ones stay.
      {" \t555-0100,  Ann Lee\t, Lee Hardware \r", LineOutcome::Converted,
       "Lee, Ann\t555-0100\tLee Hardware\n"},
      {"  Ann Lee, x  \r", LineOutcome::Copied, "Ann Lee, x\n"},
      {"555 , Ann Lee , Co , Ltd", LineOutcome::Converted, "Lee, Ann\t555 \tCo , Ltd\n"},
      {"555,Ann  Lee,Co", LineOutcome::Converted, " Lee, Ann\t555\tCo\n"},
      {"555,Ann\tLee,Co", LineOutcome::Converted, "Ann\tLee\t555\tCo\n"},
      {"555,Ann\rLee", LineOutcome::Copied, "555,Ann\rLee\n"},
      {"x#,a b,c", LineOutcome::Converted, "b, a\tx#\tc\n"},
      // Bytes from 128 upwards at the ends of fields are never trimmed.
      {"\xA0"
       "555\xA0,\xC9mile Zola\xE9,\xFC"
       "ber\xFF",
       LineOutcome::Converted,
       "Zola\xE9, \xC9mile\t\xA0"
       "555\xA0\t\xFC"
       "ber\xFF\n"},
      {"\xFFno commas\xFF", LineOutcome::Copied, "\xFFno commas\xFF\n"},
      // A first field of any length is kept whole.
      {fax509 + ",,", LineOutcome::Converted, "\t" + fax509 + "\t\n"},
      {std::string(3000, '7') + ",,", LineOutcome::Converted,
       "\t" + std::string(3000, '7') + "\t\n"},
      {"1," + name508 + ",", LineOutcome::Converted, std::string(506, 'b') + ", a\t1\t\n"},
      // Long lines are one record each: no field is cut and no piece becomes a line.
      {"1,Ann Lee," + std::string(5000, 'c'), LineOutcome::Converted,
       "Lee, Ann\t1\t" + std::string(5000, 'c') + "\n"},
      {"#" + longCommaComment, LineOutcome::Skipped, ""},
      {std::string(600, ' ') + "#,,", LineOutcome::Skipped, ""},
      {std::string(600, 'p') + ", x", LineOutcome::Copied, std::string(600, 'p') + ", x\n"},
      {std::string(700, '\t'), LineOutcome::Skipped, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("line \"" + row.line.substr(0, 60) + "\" of " + std::to_string(row.line.size()) +
                 " bytes");
    std::string line = row.line;
    std::string out = "left from before";
    EXPECT_EQ(row.outcome, HandleLine(line.data(), out));
    EXPECT_EQ(row.written, out);
  }
}

// Gives its lines one by one, then ends or fails.
class ListReader final : public BookReader {
 public:
  ListReader(std::vector<std::string> lines, bool failAtEnd)
      : Lines(std::move(lines)), FailAtEnd(failAtEnd) {}
  ReadResult ReadLine(std::string& line) override {
    ++Reads;
    if (Next == Lines.size()) {
      line.clear();
      return FailAtEnd ? ReadResult::Failed : ReadResult::End;
    }
    line = Lines[Next++];
    return ReadResult::Line;
  }
  int Reads = 0;

 private:
  std::vector<std::string> Lines;
  std::size_t Next = 0;
  bool FailAtEnd;
};

// Records what is written and where each flush happened; fails the chosen call.
class RecordingWriter final : public BookWriter {
 public:
  int FailWriteNumber = 0;  // 1-based; 0 for never
  int FailFlushNumber = 0;
  std::string Written;
  // Size of Written at each successful flush, which shows between which lines the flush took
  // place.
  std::vector<std::size_t> FlushedAt;

  bool Write(const char* text, std::size_t length) override {
    // The count goes up on every call, so just the chosen one fails and later calls succeed again.
    // A conversion that carried on after a failure would therefore leave extra text in Written.
    // The failing call itself adds nothing.
    if (++Writes == FailWriteNumber) return false;
    Written.append(text, length);
    return true;
  }
  bool Flush() override {
    if (++Flushes == FailFlushNumber) return false;
    FlushedAt.push_back(Written.size());
    return true;
  }

 private:
  int Writes = 0;
  int Flushes = 0;
};

TEST(PhoneBookConvertBook, WritesTheHeaderThenEachLineFlushedAndCounts) {
  // Four of the nine lines are skipped (two comments, one empty, one blank). The other five count
  // as processed; three of them have two commas and also count as converted.
  const std::vector<std::string> lines = {
      "# old book", "555-0100,Ann Lee,Lee Hardware", "",         "   ",
      "Ann Lee",    "555-0101,Quill,Quill Books",    "  #x,y,z", "555-0102, Ann",
      ",,",
  };
  ListReader reader(lines, false);
  RecordingWriter writer;
  BookCounts counts;
  // Starting from 99 shows that ConvertBook sets the counts afresh instead of adding to what the
  // caller left there.
  counts.Processed = 99;
  counts.Converted = 99;

  EXPECT_EQ(ConvertStatus::Completed, ConvertBook(reader, writer, counts));
  EXPECT_EQ(5, counts.Processed);
  EXPECT_EQ(3, counts.Converted);

  const std::vector<std::string> body = {"Lee, Ann\t555-0100\tLee Hardware\n", "Ann Lee\n",
                                         "Quill\t555-0101\tQuill Books\n", "555-0102, Ann\n",
                                         "\t\t\n"};
  std::string expected = HeaderLf();
  // The first expected position lies after the first body line, so the header has no flush of its
  // own.
  std::vector<std::size_t> expectedFlushes;
  for (const std::string& line : body) {
    expected += line;
    expectedFlushes.push_back(expected.size());
  }
  EXPECT_EQ(expected, writer.Written);
  EXPECT_EQ(expectedFlushes, writer.FlushedAt) << "one flush right after each written line";
}

TEST(PhoneBookConvertBook, CountsLinesLongerThanTheOldFormatKnew) {
  struct Row {
    const char* what;
    std::vector<std::string> lines;
    std::int64_t longLines;
    std::int64_t firstLongLine;
  };
  const std::string b511(511, 'b');
  const Row rows[] = {
      {"none", {"a", b511, ""}, 0, 0},
      {"one of 512 bytes", {"a", "", b511 + "b"}, 1, 3},
      // Comments and blank lines are lines of the book too, and count where they stand.
      {"a comment and an entry", {"# x", "#" + b511, "1,A B," + b511}, 2, 2},
      {"blanks only", {std::string(600, ' '), "x"}, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ListReader reader(row.lines, false);
    RecordingWriter writer;
    BookCounts counts;
    EXPECT_EQ(ConvertStatus::Completed, ConvertBook(reader, writer, counts));
    EXPECT_EQ(static_cast<std::int64_t>(row.lines.size()), counts.Lines);
    EXPECT_EQ(row.longLines, counts.LongLines);
    EXPECT_EQ(row.firstLongLine, counts.FirstLongLine);
  }
}

TEST(PhoneBookConvertBook, EmptyOrCommentOnlyBookGivesTheHeaderAlone) {
  // One book has no lines at all and the other has only lines that are skipped; neither may add to
  // the counts or the output.
  const std::vector<std::vector<std::string>> books = {{}, {"# a", "", "\t", "  #b"}};
  for (const auto& book : books) {
    SCOPED_TRACE(std::to_string(book.size()) + " lines");
    ListReader reader(book, false);
    RecordingWriter writer;
    BookCounts counts;
    EXPECT_EQ(ConvertStatus::Completed, ConvertBook(reader, writer, counts));
    EXPECT_EQ(HeaderLf(), writer.Written);
    EXPECT_EQ(0, counts.Processed);
    EXPECT_EQ(0, counts.Converted);
  }
}

TEST(PhoneBookConvertBook, ReadFailureStopsAfterTheLinesBeforeIt) {
  // Both lines arrive before the third read fails. They stay written and counted: two processed,
  // of which only the first is converted.
  ListReader reader({"555,Ann Lee,Co", "plain"}, true);
  RecordingWriter writer;
  BookCounts counts;
  EXPECT_EQ(ConvertStatus::ReadFailed, ConvertBook(reader, writer, counts));
  EXPECT_EQ(HeaderLf() + "Lee, Ann\t555\tCo\nplain\n", writer.Written);
  EXPECT_EQ(2, counts.Processed);
  EXPECT_EQ(1, counts.Converted);
}

TEST(PhoneBookConvertBook, WriteFailureStopsAtOnce) {
  struct Row {
    const char* what;
    int failWrite;
    int failFlush;
    int expectedReads;  // lines read before the conversion stopped
    std::string expectedWritten;
  };
  const std::string header = HeaderLf();
  // The header goes out as a single Write before anything is read, so write 1 is the header with 0
  // reads, and write 2 belongs to the first line. When a flush fails, its line has already reached
  // the writer and appears in the expected text; when a write fails, it does not.
  const Row rows[] = {
      {"the header", 1, 0, 0, ""},
      {"the first line", 2, 0, 1, header},
      {"the first flush", 0, 1, 1, header + "Lee, Ann\t555\tCo\n"},
      {"the second line", 3, 0, 2, header + "Lee, Ann\t555\tCo\n"},
      {"the second flush", 0, 2, 2, header + "Lee, Ann\t555\tCo\nplain\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("failing ") + row.what);
    // The third line is there to be left unread: no row expects more than two reads, so going on
    // after a failure would raise the count.
    ListReader reader({"555,Ann Lee,Co", "plain", "556,Bo Ek,Co"}, false);
    RecordingWriter writer;
    writer.FailWriteNumber = row.failWrite;
    writer.FailFlushNumber = row.failFlush;
    BookCounts counts;
    EXPECT_EQ(ConvertStatus::WriteFailed, ConvertBook(reader, writer, counts));
    EXPECT_EQ(row.expectedReads, reader.Reads);
    EXPECT_EQ(row.expectedWritten, writer.Written);
  }
}

}  // namespace
