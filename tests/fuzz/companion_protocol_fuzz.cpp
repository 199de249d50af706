// libFuzzer target: the companion protocol on arbitrary bytes. The line reader gives the same
// lines however the stream is cut, and only lines within its bound and free of control bytes;
// every line that parses, as a command or as a server message, is the very line its message
// encodes to, and parses back to the same message; escaping round-trips both ways; one
// client's output, driven by the same bytes, stays within its bound and sends only valid lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/protocol/protocol.h"

namespace {

using namespace companion;

void Require(bool condition) {
  if (!condition) std::abort();
}

struct Read {
  std::vector<std::string> lines;
  bool failed = false;
  ProtocolError error = ProtocolError::BadValue;
};

/// Reads `stream` with a reader bounded to `maxLine`, in chunks whose sizes cycle from `seed`,
/// or in one piece when `whole`.
Read ReadStream(std::string_view stream, std::size_t maxLine, unsigned seed, bool whole = false) {
  LineReader reader(maxLine);
  Read read;
  std::size_t chunk = whole ? stream.size() : seed % 17 + 1;
  while (!stream.empty() && !read.failed) {
    std::string_view input = stream.substr(0, chunk);
    stream.remove_prefix(input.size());
    std::string line;
    for (;;) {
      const LineReader::Status status = reader.Read(input, line);
      if (status == LineReader::Status::NeedMore) break;
      if (status == LineReader::Status::Failed) {
        read.failed = true;
        read.error = reader.Error();
        break;
      }
      read.lines.push_back(line);
    }
    chunk = (chunk * 7 + seed) % 23 + 1;
  }
  return read;
}

void CheckLine(const std::string& line, std::size_t maxLine) {
  Require(line.size() + 1 <= maxLine);
  for (const char ch : line) {
    const auto byte = static_cast<unsigned char>(ch);
    Require(byte == '\t' || (byte >= 0x20 && byte != 0x7F));
  }
  if (const Parsed<Command> command = ParseClientLine(line)) {
    Require(EncodeCommand(*command.Value) == line + "\n");
  }
  if (const Parsed<ServerMessage> message = ParseServerLine(line)) {
    const std::string encoded = EncodeServerMessage(*message.Value);
    Require(encoded == line + "\n");
    const Parsed<ServerMessage> again = ParseServerLine(encoded.substr(0, encoded.size() - 1));
    Require(again && *again.Value == *message.Value);
  }
}

/// Drives one client's output with the bytes as operations; checks the bound and every line.
void DriveOutput(std::string_view ops) {
  constexpr std::size_t kBound = 300;
  HeldLog log(8);
  log.Append("Castwick monitor started");
  ClientOutput output(log, MonitorState{}, kBound);
  LineReader client(kMaxServerLineBytes);
  std::vector<ServerMessage> received;
  std::size_t text = 0;
  for (const char op : ops) {
    const auto byte = static_cast<unsigned char>(op);
    const std::string some(ops.substr(text % ops.size(), byte % 40));
    ++text;
    switch (byte % 6) {
      case 0: log.Append(some); break;
      case 1: output.Push(LogLine{some}); break;
      case 2:
        output.Push(MonitorState{(byte & 8) != 0, (byte & 16) != 0, false, true, byte});
        break;
      case 3: output.Push(Refused{Command::Stop, Refusal::Busy, some}); break;
      case 4: output.Close(Goodbye{CloseReason::MonitorEnding, some}); break;
      default: {
        std::string chunk = output.Take(log, byte);
        Require(chunk.empty() || chunk.back() == '\n');
        std::string_view input = chunk;
        std::string line;
        while (client.Read(input, line) == LineReader::Status::Line) {
          const Parsed<ServerMessage> message = ParseServerLine(line);
          Require(static_cast<bool>(message));
          received.push_back(*message.Value);
        }
        Require(!client.HasFailed() && !client.InsideLine());
      }
    }
    Require(output.PendingBytes() <= kBound);
    Require(!output.Dropped() || output.Take(log, 4096).empty());
  }
  // Whatever was received began with the greeting and the state.
  if (!received.empty()) Require(received[0] == ServerMessage(Greeting{}));
  if (received.size() > 1) Require(received[1] == ServerMessage(MonitorState{}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Two control bytes: the chunking seed and the reader's bound; then the stream.
  if (size < 2) return 0;
  const unsigned seed = data[0];
  const std::size_t maxLine = data[1] < 128 ? data[1] % 32 + 1 : kMaxClientLineBytes;
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

  // Escaping both ways.
  Require(UnescapeField(EscapeField(stream)) == std::string(stream));
  if (const auto text = UnescapeField(stream)) Require(EscapeField(*text) == stream);

  // The same lines and the same end, in any chunks.
  const Read cut = ReadStream(stream, maxLine, seed);
  const Read whole = ReadStream(stream, maxLine, seed, true);
  Require(cut.lines == whole.lines && cut.failed == whole.failed);
  Require(!cut.failed || cut.error == whole.error);
  for (const std::string& line : cut.lines) CheckLine(line, maxLine);
  for (const std::string& line : ReadStream(stream, kMaxServerLineBytes, seed).lines) {
    CheckLine(line, kMaxServerLineBytes);
  }

  DriveOutput(stream);
  return 0;
}
