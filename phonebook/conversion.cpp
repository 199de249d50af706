// The phone book conversion itself: line handling, the header and the conversion loop.
#include "phonebook/conversion.h"

#include <cstring>
#include <new>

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

std::string& SwapNameOrder(const char* name, std::string& converted) {
  const char* space = std::strchr(name, ' ');
  if (space == nullptr) {
    converted.assign(name);
    return converted;
  }
  converted.assign(space + 1);
  converted.append(", ", 2);
  converted.append(name, static_cast<std::size_t>(space - name));
  return converted;
}

LineOutcome HandleLine(char* line, std::string& out) {
  out.clear();

  TrimBlanks(line);
  if (line[0] == '\0' || line[0] == '#') return LineOutcome::Skipped;

  if (!HasTwoCommas(line)) {
    out.append(line);
    out.push_back('\n');
    return LineOutcome::Copied;
  }

  // The fax number keeps any blanks between it and the first comma.
  char* rest = SplitAt(line, ',');
  const char* faxNumber = line;

  char* name = rest;
  char* company = SplitAt(rest, ',');
  TrimBlanks(name);
  TrimBlanks(company);

  // The converted name is written straight into the line for the new file.
  SwapNameOrder(name, out);
  out.push_back('\t');
  out.append(faxNumber);
  out.push_back('\t');
  out.append(company);
  out.push_back('\n');
  return LineOutcome::Converted;
}

namespace {

ConvertStatus ConvertLines(BookReader& reader, BookWriter& writer, BookCounts& counts) {
  // Both holders keep their room from line to line: memory follows the longest line.
  std::string line;
  std::string out;
  for (;;) {
    switch (reader.ReadLine(line)) {
      case ReadResult::Line: break;
      case ReadResult::End: return ConvertStatus::Completed;
      case ReadResult::Failed: return ConvertStatus::ReadFailed;
    }
    ++counts.Lines;
    if (line.size() > OLD_LINE_MAX_BYTES && counts.LongLines++ == 0) {
      counts.FirstLongLine = counts.Lines;
    }
    LineOutcome outcome = HandleLine(line.data(), out);
    if (outcome == LineOutcome::Skipped) continue;
    ++counts.Processed;
    // Each finished line is flushed at once, so a reader of the new file sees it whole.
    if (!writer.Write(out.data(), out.size()) || !writer.Flush()) {
      return ConvertStatus::WriteFailed;
    }
    if (outcome == LineOutcome::Converted) ++counts.Converted;
  }
}

}  // namespace

ConvertStatus ConvertBook(BookReader& reader, BookWriter& writer, BookCounts& counts) {
  counts = BookCounts{};
  if (!writer.Write(PHONE_BOOK_HEADER, PHONE_BOOK_HEADER_LENGTH)) return ConvertStatus::WriteFailed;
  try {
    return ConvertLines(reader, writer, counts);
  } catch (const std::bad_alloc&) {
    // A line too long for the memory there is cannot be read whole; it is not taken in pieces.
    return ConvertStatus::ReadFailed;
  }
}
