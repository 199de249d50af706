// The phone book conversion itself: line handling, the header and the conversion loop.
#include "phonebook/conversion.h"

#include <cstring>

#include "textutil/textutil.h"

const char PHONE_BOOK_HEADER[] =
    "# This file contains fax number entries for use with the Castwick client.  You\n"
    "# can add or remove strings from this file with a text editor if needed.\n"
    "#\n"
    "# Create entries of the form:\n"
    "#\n"
    "# Name [tab] Fax Number [tab] Company\n"
    "# Example:  Dunmore, Iris [tab] 555-1212 [tab] Harbor View Diner\n"
    "#\n"
    "# Please DO NOT include any numeric values in the description section.  Doing so\n"
    "# may throw off the parsing of such an entry.  Separate each field with a tab\n"
    "# character.\n"
    "#\n"
    "# Each client on your network can be configured to use this same fax phonebook\n"
    "# by specifying a UNC path to this file in each client's MERIDOC.INI file.  That\n"
    "# way all workstations on your network can share a common fax number file.\n"
    "#\n"
    "# Lines beginning with # are considered comments.\n"
    "\n";
const std::size_t PHONE_BOOK_HEADER_LENGTH = sizeof(PHONE_BOOK_HEADER) - 1;

char* SplitAt(char* text, char separator) {
  if (text == nullptr || separator == '\0') return nullptr;
  char* found = std::strchr(text, separator);
  if (found == nullptr) return nullptr;
  *found = '\0';
  return found + 1;
}

bool HasTwoCommas(const char* text) {
  if (text == nullptr) return false;
  const char* first = std::strchr(text, ',');
  return first != nullptr && std::strchr(first + 1, ',') != nullptr;
}

namespace {

// Copies at most `size - 1` bytes of `text` into `buffer` and terminates it; returns the length.
std::size_t CopyBounded(char* buffer, std::size_t size, const char* text) {
  std::size_t length = 0;
  while (length + 1 < size && text[length] != '\0') ++length;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return length;
}

// Appends to a fixed buffer, never past its end; the text stays terminated.
class Appender {
 public:
  Appender(char* buffer, std::size_t size) : Buffer(buffer), Size(size) { Buffer[0] = '\0'; }
  void Add(const char* text, std::size_t length) {
    std::size_t room = Size - 1 - Length;
    if (length > room) length = room;
    std::memcpy(Buffer + Length, text, length);
    Length += length;
    Buffer[Length] = '\0';
  }
  void Add(const char* text) { Add(text, std::strlen(text)); }
  void Add(char byte) { Add(&byte, 1); }
  std::size_t Used() const { return Length; }

 private:
  char* Buffer;
  std::size_t Size;
  std::size_t Length = 0;
};

}  // namespace

char* SwapNameOrder(const char* name, char (&converted)[NAME_SIZE]) {
  char work[NAME_SIZE];
  CopyBounded(work, sizeof work, name);
  const char* family = SplitAt(work, ' ');
  if (family == nullptr) {
    CopyBounded(converted, sizeof converted, work);
    return converted;
  }
  Appender result(converted, sizeof converted);
  result.Add(family);
  result.Add(", ", 2);
  result.Add(work);
  return converted;
}

LineOutcome HandleLine(char (&line)[LINE_SIZE], OutputLine& out) {
  Appender text(out.Text, sizeof out.Text);
  out.Length = 0;

  TrimBlanks(line);
  if (line[0] == '\0' || line[0] == '#') return LineOutcome::Skipped;

  if (!HasTwoCommas(line)) {
    text.Add(line);
    text.Add('\n');
    out.Length = text.Used();
    return LineOutcome::Copied;
  }

  // The fax number keeps any blanks between it and the first comma.
  char* rest = SplitAt(line, ',');
  char faxNumber[FAX_NUMBER_SIZE];
  CopyBounded(faxNumber, sizeof faxNumber, line);

  char* name = rest;
  char* company = SplitAt(rest, ',');
  TrimBlanks(name);
  char convertedName[NAME_SIZE];
  SwapNameOrder(name, convertedName);
  TrimBlanks(company);

  text.Add(convertedName);
  text.Add('\t');
  text.Add(faxNumber);
  text.Add('\t');
  text.Add(company);
  text.Add('\n');
  out.Length = text.Used();
  return LineOutcome::Converted;
}

ConvertStatus ConvertBook(BookReader& reader, BookWriter& writer, BookCounts& counts) {
  counts = BookCounts{};
  if (!writer.Write(PHONE_BOOK_HEADER, PHONE_BOOK_HEADER_LENGTH)) return ConvertStatus::WriteFailed;

  char line[LINE_SIZE];
  OutputLine out;
  for (;;) {
    switch (reader.ReadLine(line)) {
      case ReadResult::Line: break;
      case ReadResult::End: return ConvertStatus::Completed;
      case ReadResult::Failed: return ConvertStatus::ReadFailed;
    }
    LineOutcome outcome = HandleLine(line, out);
    if (outcome == LineOutcome::Skipped) continue;
    ++counts.Processed;
    // Each finished line is flushed at once, so a reader of the new file sees it whole.
    if (!writer.Write(out.Text, out.Length) || !writer.Flush()) return ConvertStatus::WriteFailed;
    if (outcome == LineOutcome::Converted) ++counts.Converted;
  }
}
