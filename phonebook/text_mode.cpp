// Text-mode line reading and CR LF writing over raw byte streams.
#include "phonebook/text_mode.h"

bool TextLineReader::Refill() {
  if (Ended || SourceFailed) return false;
  long got = Source.Read(Block, sizeof Block);
  Position = 0;
  Filled = 0;
  if (got < 0) {
    SourceFailed = true;
    return false;
  }
  if (got == 0) {
    Ended = true;
    return false;
  }
  Filled = static_cast<std::size_t>(got);
  return true;
}

void TextLineReader::CountAfterEndMark() {
  for (;;) {
    for (; Position < Filled; ++Position) {
      ++AfterEndMark;
      if (Block[Position] != '\r' && Block[Position] != '\n') TextAfterEndMark = true;
    }
    long got = Source.Read(Block, sizeof Block);
    Position = 0;
    Filled = got > 0 ? static_cast<std::size_t>(got) : 0;
    if (Filled == 0) return;
  }
}

int TextLineReader::NextByte() {
  if (Position == Filled && !Refill()) return SourceFailed ? FAILED : END;
  unsigned char byte = static_cast<unsigned char>(Block[Position++]);
  if (byte == 26) {
    Ended = true;
    CountAfterEndMark();
    return END;
  }
  if (byte == '\r') {
    // A CR pairs with an LF that follows it, even across a block boundary. When the source
    // ends or fails right after the CR, the CR is an ordinary byte and the next call reports
    // the end or the failure.
    if (Position == Filled && !Refill()) return byte;
    if (Block[Position] == '\n') {
      ++Position;
      return '\n';
    }
  }
  return byte;
}

ReadResult TextLineReader::ReadLine(std::string& line) {
  line.clear();
  for (;;) {
    // Ordinary bytes are taken a run at a time; CR, LF and byte 26 one by one.
    std::size_t start = Position;
    while (Position < Filled && Block[Position] != '\n' && Block[Position] != '\r' &&
           Block[Position] != 26) {
      ++Position;
    }
    if (Position > start) line.append(Block + start, Position - start);

    int byte = NextByte();
    if (byte == '\n') return ReadResult::Line;
    if (byte == FAILED) {
      line.clear();
      return ReadResult::Failed;
    }
    if (byte == END) return line.empty() ? ReadResult::End : ReadResult::Line;
    line.push_back(static_cast<char>(byte));
  }
}

bool TextWriter::Write(const char* text, std::size_t length) {
  if (SinkFailed) return false;
  for (std::size_t i = 0; i < length; ++i) {
    // Room for the two bytes of a line end.
    if (Filled + 2 > sizeof Block && !Flush()) return false;
    if (text[i] == '\n') Block[Filled++] = '\r';
    Block[Filled++] = text[i];
  }
  return true;
}

bool TextWriter::Flush() {
  if (SinkFailed) return false;
  if (Filled > 0 && !Sink.WriteAll(Block, Filled)) {
    SinkFailed = true;
    return false;
  }
  Filled = 0;
  return true;
}
