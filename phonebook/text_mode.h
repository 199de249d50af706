// Text-mode line reading and CR LF writing over raw byte streams, for streams without a text mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "phonebook/conversion.h"

/// A raw stream of bytes to read from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  /// Reads up to `capacity` (> 0) bytes into `buffer`. Returns how many were read, 0 at the end
  /// of the stream, or a negative value when reading failed.
  virtual long Read(char* buffer, std::size_t capacity) = 0;
};

/// A raw stream of bytes to write to.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  /// Writes all `length` bytes of `bytes`; false when they could not all be written.
  virtual bool WriteAll(const char* bytes, std::size_t length) = 0;
};

/// Reads lines from a byte source as a text-mode stream does: a CR LF pair arrives as one LF,
/// a CR not followed by LF is an ordinary byte, and byte 26 ends the input (nothing after it is
/// taken as text; the bytes there are only counted). Reads the source in large blocks; apart
/// from the line holder, which grows with the longest line, its memory does not depend on the
/// input.
class TextLineReader final : public BookReader {
 public:
  explicit TextLineReader(ByteSource& source) : Source(source) {}
  TextLineReader(const TextLineReader&) = delete;
  TextLineReader& operator=(const TextLineReader&) = delete;

  /// See BookReader::ReadLine. A failure of the source while a line is being read gives
  /// Failed, and so does every later read.
  ReadResult ReadLine(std::string& line) override;

  /// How many bytes followed the byte 26 that ended the input, when any of them was something
  /// other than CR or LF; 0 when the input had no byte 26, or only line ends after it. The
  /// bytes are counted when the byte 26 is met; a read failure there ends the count.
  std::uint64_t IgnoredAfterEndMark() const { return TextAfterEndMark ? AfterEndMark : 0; }

 private:
  static constexpr int END = -1;
  static constexpr int FAILED = -2;

  /// The next byte as text mode delivers it (0 to 255), END or FAILED.
  int NextByte();
  /// Refills the block; false at the end of the source or when reading failed.
  bool Refill();
  /// Counts the bytes from Position to the end of the source, which text mode does not read.
  void CountAfterEndMark();

  ByteSource& Source;
  bool Ended = false;
  bool SourceFailed = false;
  std::uint64_t AfterEndMark = 0;
  bool TextAfterEndMark = false;
  std::size_t Position = 0;
  std::size_t Filled = 0;
  char Block[64 * 1024];
};

/// Writes text to a byte sink with every LF turned into CR LF. Bytes are collected in a block
/// and handed to the sink when the block is full or on Flush; a sink failure is kept, so that
/// every later Write and Flush fails too.
class TextWriter final : public BookWriter {
 public:
  explicit TextWriter(ByteSink& sink) : Sink(sink) {}
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  bool Write(const char* text, std::size_t length) override;
  bool Flush() override;

 private:
  ByteSink& Sink;
  bool SinkFailed = false;
  std::size_t Filled = 0;
  char Block[16 * 1024];
};
