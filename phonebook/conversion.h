// The phone book conversion itself: one old address book line into one new phone book line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// Longest line the old format was written for. A longer line is still one record, read and
/// handled whole; the run only tells how many there were.
inline constexpr std::size_t OLD_LINE_MAX_BYTES = 511;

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
/// name, is copied unchanged. Names of any length are taken whole. Returns `converted`.
/// Examples: "Ann Lee" -> "Lee, Ann"; "Mary Ann Lee" -> "Ann Lee, Mary"; "Ann  Lee" -> " Lee, Ann".
std::string& SwapNameOrder(const char* name, std::string& converted);

/// What became of one line of the old file.
enum class LineOutcome {
  Skipped,    ///< empty or a comment: nothing written, nothing counted
  Copied,     ///< fewer than two commas: copied trimmed, counted as processed
  Converted,  ///< an entry: written as three TAB-separated columns, processed and converted
};

/// Handles one line of the old file, a writable terminated text of any length: trims it, drops
/// it when it is empty or a comment, copies it when it holds fewer than two commas, and
/// otherwise converts "fax,given family,company" into "family, given<TAB>fax<TAB>company". The
/// line is edited in place. For Copied and Converted, `out` is the new file's line ending with
/// an LF; for Skipped it is empty. Bytes 128 to 255 are never trimmed; no field is ever cut.
LineOutcome HandleLine(char* line, std::string& out);

/// The counts of a run.
struct BookCounts {
  std::int64_t Processed = 0;  ///< lines that are neither empty nor comments
  std::int64_t Converted = 0;  ///< lines written as three-column entries
  std::int64_t Lines = 0;      ///< physical lines read, whatever they held
  /// Lines longer than OLD_LINE_MAX_BYTES (line end not counted), and the number (from 1) of
  /// the first of them; 0 when there was none.
  std::int64_t LongLines = 0;
  std::int64_t FirstLongLine = 0;
};

/// Result of one read from the old address book.
enum class ReadResult {
  Line,    ///< a whole line is in the holder, without its line end
  End,     ///< the input has ended before the first byte of a line
  Failed,  ///< the input could not be read
};

/// Source of the old address book's lines.
class BookReader {
 public:
  virtual ~BookReader() = default;
  /// Replaces `line` with the next physical line: every byte up to the next LF (which is
  /// consumed and not stored), however many. The holder's room grows with the longest line and
  /// is kept for the next reads. Input that ends after some bytes of a line gives those bytes
  /// as a line, and End on the next read. On End and Failed `line` is empty.
  virtual ReadResult ReadLine(std::string& line) = 0;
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
  ReadFailed,   ///< reading the old address book failed (or a line did not fit in memory);
                ///< nothing more was written
  WriteFailed,  ///< writing or flushing the new file failed; the conversion stopped there
};

/// Writes the header, then reads `reader` to its end and writes each line's result to
/// `writer`, flushing after every line. `counts` starts at zero and holds the counts of the
/// lines handled, also when the conversion stops early. Memory grows with the longest line,
/// never with the number of lines.
ConvertStatus ConvertBook(BookReader& reader, BookWriter& writer, BookCounts& counts);
