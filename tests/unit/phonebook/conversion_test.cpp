// Tests of the line conversion, its helpers, the header and the conversion loop.
#include "phonebook/conversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/phonebook/expected_header.h"

namespace {

// Puts `text` into a line holder as a read would leave it.
void Fill(char (&line)[LINE_SIZE], const std::string& text) {
  // The strict bound leaves one byte for the NUL, so the longest text that fits is LINE_SIZE - 1
  // bytes. A failed ASSERT_LT returns from this function alone, before the copy could run past the
  // holder.
  ASSERT_LT(text.size(), LINE_SIZE);
  std::memcpy(line, text.data(), text.size());
  line[text.size()] = '\0';
}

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
  // Together these make a name of 501 bytes and a result of 502, so both long parts must come
  // through whole.
  const std::string longGiven(300, 'g');
  const std::string longFamily(200, 'f');
  // The cut is at the first space and only there: "Mary Ann Lee" moves "Mary" to the end, and of
  // two spaces the second stays at the front of the result. A tab does not separate names, and a
  // name without a space comes back unchanged, with no comma added.
  const Row rows[] = {
      {"Ann Lee", "Lee, Ann"},
      {"Mary Ann Lee", "Ann Lee, Mary"},
      {"Quill", "Quill"},
      {"Ann  Lee", " Lee, Ann"},
      {"", ""},
      {"Ann\tLee", "Ann\tLee"},
      {"\xC9mile Zola\xE9", "Zola\xE9, \xC9mile"},
      {longGiven + " " + longFamily, longFamily + ", " + longGiven},
      // The longest name a line can hold with a space: the result grows by one byte and fits.
      {"a " + std::string(507, 'b'), std::string(507, 'b') + ", a"},
      // Longer than any line can give: the result is cut to the holder, never past it.
      {"a " + std::string(509, 'b'), std::string(509, 'b') + ", "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("name \"" + row.name.substr(0, 40) + "\" of " + std::to_string(row.name.size()) +
                 " bytes");
    char converted[NAME_SIZE];
    // The holder starts without any NUL, so a result that was not terminated would show up as
    // trailing X bytes rather than pass by luck.
    std::memset(converted, 'X', sizeof converted);
    char* result = SwapNameOrder(row.name.c_str(), converted);
    EXPECT_EQ(result, converted);
    EXPECT_EQ(row.expected, std::string(converted));
  }
}

TEST(PhoneBookHandleLine, ConvertsCopiesOrSkipsEachKindOfLine) {
  struct Row {
    std::string line;
    LineOutcome outcome;
    std::string written;  // the new file's line, LF included
  };
  // A full line has 511 bytes: 509 digits and two commas here, or "1,", the 508 bytes of name508
  // and a closing comma.
  const std::string fax509(509, '7');
  const std::string name508 = "a " + std::string(506, 'b');
  // The line is trimmed first, so an indented # still marks a comment and a line of blanks counts
  // as empty. The name and company are then trimmed, but a blank between the fax number and its
  // comma stays, as in "555-0100 ,". Only the first two commas separate fields; later ones belong
  // to the company. A line with fewer than two commas is copied in its trimmed form.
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
      // The longest first field a line can hold is kept whole.
      {fax509 + ",,", LineOutcome::Converted, "\t" + fax509 + "\t\n"},
      // The longest output a line can produce.
      {"1," + name508 + ",", LineOutcome::Converted, std::string(506, 'b') + ", a\t1\t\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("line \"" + row.line.substr(0, 60) + "\"");
    char line[LINE_SIZE];
    Fill(line, row.line);
    OutputLine out;
    // Stale text and a wrong length go in on purpose: even a skipped line must leave an empty,
    // terminated text with length 0, so that a caller cannot write out the previous line again.
    std::memset(out.Text, 'X', sizeof out.Text);
    out.Length = 12345;
    EXPECT_EQ(row.outcome, HandleLine(line, out));
    EXPECT_EQ(row.written, std::string(out.Text, out.Length));
    EXPECT_EQ(std::strlen(out.Text), out.Length) << "the line is terminated after its length";
  }
}

// Gives its lines one by one, then ends or fails.
class ListReader final : public BookReader {
 public:
  ListReader(std::vector<std::string> lines, bool failAtEnd)
      : Lines(std::move(lines)), FailAtEnd(failAtEnd) {}
  // Next stays put once the list is used up, so every further call gives the same End or Failed
  // result with an empty line.
  ReadResult ReadLine(char (&line)[LINE_SIZE]) override {
    ++Reads;
    if (Next == Lines.size()) {
      line[0] = '\0';
      return FailAtEnd ? ReadResult::Failed : ReadResult::End;
    }
    Fill(line, Lines[Next++]);
    return ReadResult::Line;
  }
  // Counts calls, including the one that gives the end or the failure, not just the lines handed
  // out.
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
