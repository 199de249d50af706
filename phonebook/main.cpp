// Dovetrim: converts an old comma-separated address book into the new phone book file.
#include <cstdint>
#include <cstdio>

#include "phonebook/book_files.h"
#include "phonebook/conversion.h"

namespace {

void Say(const char* text) { std::fputs(text, stdout); }

// Writes a count in decimal: no sign, no leading zeros or blanks, no separators.
void SayCount(std::int64_t count) {
  char digits[24];
  std::size_t next = sizeof digits;
  digits[--next] = '\0';
  std::uint64_t value = count < 0 ? 0 : static_cast<std::uint64_t>(count);
  do {
    digits[--next] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  Say(digits + next);
}

// What the user should know about the old book beyond the counts; the new file is not changed
// by it. Each note is one line; an empty line follows them.
void SayNotes(const BookCounts& counts, std::uint64_t ignoredAfterEndMark) {
  if (counts.LongLines == 0 && ignoredAfterEndMark == 0) return;
  if (counts.LongLines > 0) {
    // The old tool cut such lines into pieces of 511 bytes; each is one record here.
    Say("Note: ");
    SayCount(counts.LongLines);
    Say(counts.LongLines == 1 ? " line was" : " lines were");
    Say(" longer than 511 bytes, each taken whole as one record; the first is line ");
    SayCount(counts.FirstLongLine);
    Say(".\n");
  }
  if (ignoredAfterEndMark > 0) {
    Say("Note: ");
    SayCount(static_cast<std::int64_t>(ignoredAfterEndMark));
    Say(ignoredAfterEndMark == 1 ? " byte" : " bytes");
    Say(" after the end-of-file mark (byte 26, Ctrl-Z) ");
    Say(ignoredAfterEndMark == 1 ? "was" : "were");
    Say(" not read.\n");
  }
  Say("\n");
}

int Abort() {
  Say("Program aborting...\n\n");
  return -1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    Say("Dovetrim v1.0      Usage: Dovetrim old.pbf new.pbf\n\n");
    Say("This program ports the old address book file format to\n");
    Say("the new address book file format for Castwick.\n\n");
    return -1;
  }
  const char* oldPath = argv[1];
  const char* newPath = argv[2];

  // Every read is from the copy, so converting a file onto itself loses nothing when the new
  // file is emptied.
  char tempName[TEMP_PATH_SIZE];
  CopyFailure failure;
  if (!MakeTempCopy(oldPath, tempName, failure)) {
    Say("Could not create a temp file!\n");
    Say(failure.Subject.c_str());
    Say(": ");
    Say(failure.Reason.c_str());
    Say("\n");
    return Abort();
  }

  // Until the new file is opened nothing has been changed, so the copy serves nothing: it goes
  // at once, with the address book's names and numbers in it.
  std::unique_ptr<InputBook> input = OpenInputBook(tempName);
  if (!input) {
    DeleteTempCopy(tempName);
    Say("ERROR:     Could not open input file.!\n");
    return Abort();
  }
  std::unique_ptr<OutputBook> output = OpenOutputBook(newPath);
  if (!output) {
    input->Close();
    DeleteTempCopy(tempName);
    Say("ERROR:     Could not open output file.!\n");
    return Abort();
  }

  BookCounts counts;
  ConvertStatus status = ConvertBook(*input, *output, counts);
  std::uint64_t ignored = input->IgnoredAfterEndMark();
  input->Close();
  if (!output->Close() && status == ConvertStatus::Completed) status = ConvertStatus::WriteFailed;

  // After a failure the new file may be incomplete (and, converted in place, the old entries
  // would be gone), so the copy stays where the user is told to find it.
  if (status != ConvertStatus::Completed) {
    Say(status == ConvertStatus::ReadFailed ? "ERROR:     Could not read input file.!\n"
                                            : "ERROR:     Could not write output file.!\n");
    Say("The old address book is kept in ");
    Say(tempName);
    Say(".\n");
    return Abort();
  }

  Say("\nProcessing complete.\n");
  SayCount(counts.Processed);
  Say("  records processed.\n");
  SayCount(counts.Converted);
  Say(" records converted.\n\n");
  SayNotes(counts, ignored);
  DeleteTempCopy(tempName);
  return 0;
}
