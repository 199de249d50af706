// The converter's file layer: temporary copy, text-mode input and output; one source per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "phonebook/conversion.h"

/// Size of the holders of the temporary directory and of the temporary copy's full path.
inline constexpr std::size_t TEMP_PATH_SIZE = 260;

/// Why the temporary copy could not be made: the file or directory that could not be read or
/// made, and the system's reason in its own words (one line, no line end).
struct CopyFailure {
  std::string Subject;
  std::string Reason;
};

/// Makes a new, uniquely named file in the system's directory for temporary files, and fills
/// it with a byte-for-byte copy of the file at `oldPath`; its full path goes into `tempName`
/// (always terminated). The name begins with the prefix "Port" as far as the platform takes
/// it (Windows keeps its first three letters: PorXXXX.tmp). False when no temporary directory
/// or name is to be had (a directory path that does not fit the holder included) or when the
/// copy fails; then `failure` says why, a file that was already made is deleted again and
/// `tempName` is empty: a copy that serves nothing must not leave the address book's names
/// and numbers in a shared directory.
bool MakeTempCopy(const char* oldPath, char (&tempName)[TEMP_PATH_SIZE], CopyFailure& failure);

/// Removes the temporary copy. Whether that worked is not reported.
void DeleteTempCopy(const char* tempName);

/// The temporary copy, opened for reading in text mode (see BookReader::ReadLine): a CR LF pair
/// reads as one line end and byte 26 ends the input. Other processes may read and write the file
/// meanwhile. Closed by its destructor at the latest.
class InputBook : public BookReader {
 public:
  /// Closes the file; what the closing reports is not examined.
  virtual void Close() = 0;
  /// See TextLineReader::IgnoredAfterEndMark.
  virtual std::uint64_t IgnoredAfterEndMark() const = 0;
};

/// Opens an existing file for reading; null when it does not exist or cannot be opened.
std::unique_ptr<InputBook> OpenInputBook(const char* path);

/// The new phone book file, opened for writing in text mode: every LF written reaches the file
/// as CR LF. Other processes may read and write the file meanwhile. Closed by its destructor at
/// the latest.
class OutputBook : public BookWriter {
 public:
  /// Flushes and closes the file; false when the flush or the close failed, or when an earlier
  /// write had already failed.
  virtual bool Close() = 0;
};

/// Opens `path` for writing, creating it when missing and emptying it when present; null when
/// it cannot be opened (then no file is created or changed).
std::unique_ptr<OutputBook> OpenOutputBook(const char* path);
