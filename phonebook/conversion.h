// The phone book conversion itself: one old address book line into one new phone book line.
#pragma once

#include <cstddef>
#include <cstdint>

/// Size of the line holder: one line as read, at most 511 bytes and the terminator.
inline constexpr std::size_t LINE_SIZE = 512;
/// Longest piece of a physical line that one read takes.
inline constexpr std::size_t LINE_MAX_BYTES = LINE_SIZE - 1;
/// Size of the fax number holder. It takes the first field whole (at most 509 bytes from a
/// line), so the number is never cut.
inline constexpr std::size_t FAX_NUMBER_SIZE = LINE_SIZE;
/// Size of the name work copy and of the converted name: at most 511 bytes and the terminator.
inline constexpr std::size_t NAME_SIZE = 512;
/// Room for one line of the new file, line end included. A line of the old file yields at most
/// 509 field bytes, one extra byte from the name's reordering, two TABs and an LF (513 bytes).
inline constexpr std::size_t OUTPUT_LINE_SIZE = 1024;

/// The 18 header lines that open every new phone book file, each ending with an LF that the
/// file layer writes as CR LF.
extern const char PHONE_BOOK_HEADER[];
/// Length of PHONE_BOOK_HEADER in bytes, without its terminator.
extern const std::size_t PHONE_BOOK_HEADER_LENGTH;

/// Ends `text` at the first `separator` byte by writing the terminator over it.
/// Returns the text after the separator (possibly empty), or null when `text` is null or holds
/// no separator; then nothing changes. A NUL separator is never found.
/// Example: "555,Ann Lee" with ',' becomes "555" and the result is "Ann Lee".
char* SplitAt(char* text, char separator);

/// True when `text` holds a comma and a further comma after it. Null gives false.
bool HasTwoCommas(const char* text);

/// Writes into `converted` the trimmed `name` reordered family name first: the part after the
/// first space (byte 32 only; a TAB does not count), ", ", then the part before that space.
/// Further spaces after the first stay where they are. A name without a space, or an empty
/// name, is copied unchanged. Returns `converted`.
/// A name longer than 511 bytes is taken as its first 511 bytes, and a result longer than 511
/// bytes is cut there; neither can happen for a name taken from one line.
/// Examples: "Ann Lee" -> "Lee, Ann"; "Mary Ann Lee" -> "Ann Lee, Mary"; "Ann  Lee" -> " Lee, Ann".
char* SwapNameOrder(const char* name, char (&converted)[NAME_SIZE]);

/// What became of one line of the old file.
enum class LineOutcome {
  Skipped,    ///< empty or a comment: nothing written, nothing counted
  Copied,     ///< fewer than two commas: copied trimmed, counted as processed
  Converted,  ///< an entry: written as three TAB-separated columns, processed and converted
};

/// One line for the new file, LF included. `Text` is always terminated.
struct OutputLine {
  char Text[OUTPUT_LINE_SIZE];
  std::size_t Length;
};

/// Handles one line of the old file held in a line holder: trims it, drops it when it is empty
/// or a comment, copies it when it holds fewer than two commas, and otherwise converts
/// "fax,given family,company" into "family, given<TAB>fax<TAB>company". The line is edited in
/// place. For Copied and Converted, `out` holds the new file's line ending with an LF; for
/// Skipped it holds an empty text. Bytes 128 to 255 are never trimmed.
LineOutcome HandleLine(char (&line)[LINE_SIZE], OutputLine& out);

/// The two counts of a run.
struct BookCounts {
  std::int64_t Processed = 0;  ///< lines that are neither empty nor comments
  std::int64_t Converted = 0;  ///< lines written as three-column entries
};

/// Result of one read from the old address book.
enum class ReadResult {
  Line,    ///< a line (or a 511-byte piece of one) is in the holder, without its line end
  End,     ///< the input has ended before the first byte of a line
  Failed,  ///< the input could not be read
};

/// Source of the old address book's lines.
class BookReader {
 public:
  virtual ~BookReader() = default;
  /// Reads the next line into `line`, always terminated: bytes up to the next LF (which is
  /// consumed and not stored), at most 511 of them; a longer line is left for the next reads in
  /// pieces of 511 bytes. Input that ends after some bytes of a line gives those bytes as a
  /// line, and End on the next read.
  virtual ReadResult ReadLine(char (&line)[LINE_SIZE]) = 0;
};

/// Destination of the new phone book file.
class BookWriter {
 public:
  virtual ~BookWriter() = default;
  /// Writes `length` bytes of `text`; every LF reaches the file as the file's line end.
  /// False when the bytes could not be written.
  virtual bool Write(const char* text, std::size_t length) = 0;
  /// Hands everything written so far to the file system. False on failure.
  virtual bool Flush() = 0;
};

/// How a conversion ended.
enum class ConvertStatus {
  Completed,    ///< every line was read and written
  ReadFailed,   ///< reading the old address book failed; nothing more was written
  WriteFailed,  ///< writing or flushing the new file failed; the conversion stopped there
};

/// Writes the header, then reads `reader` to its end and writes each line's result to
/// `writer`, flushing after every line. `counts` starts at zero and holds the counts of the
/// lines handled, also when the conversion stops early.
ConvertStatus ConvertBook(BookReader& reader, BookWriter& writer, BookCounts& counts);
