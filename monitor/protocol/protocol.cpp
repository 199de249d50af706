// The companion protocol: escaping, line reader, parsers, encoders and one client's output.
#include "monitor/protocol/protocol.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

namespace companion {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

/// The short escape letter of a byte that has one, else 0.
char ShortEscape(unsigned char byte) {
  switch (byte) {
    case '\\': return '\\';
    case '\r': return 'r';
    case '\n': return 'n';
    case '\t': return 't';
    default: return 0;
  }
}

/// Length of the written form of one byte.
std::size_t EscapedLength(unsigned char byte) {
  if (ShortEscape(byte) != 0) return 2;
  return IsControl(byte) ? 4 : 1;
}

void AppendEscaped(std::string& out, unsigned char byte) {
  if (const char letter = ShortEscape(byte); letter != 0) {
    out += '\\';
    out += letter;
  } else if (IsControl(byte)) {
    out += "\\x";
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
  } else {
    out += static_cast<char>(byte);
  }
}

int HexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;  // lower case is not the written form
}

// Wire tokens, indexed by enumerator.
constexpr std::array<const char*, 4> kCommandKeywords = {"START", "STOP", "EXIT", "PING"};
constexpr std::array<const char*, 4> kCommandTokens = {"start", "stop", "exit", "ping"};
constexpr std::array<const char*, 6> kRefusalTokens = {"disabled",     "ending",    "busy",
                                                       "unidentified", "no-effect", "failed"};
constexpr std::array<const char*, 6> kErrorTokens = {
    "too-long", "control-byte", "bad-escape", "unknown-keyword", "field-count", "bad-value"};
constexpr std::array<const char*, 4> kCloseTokens = {"clients", "session", "ending", "removed"};

template <typename Enum, std::size_t N>
std::optional<Enum> FromToken(const std::array<const char*, N>& tokens, std::string_view field) {
  for (std::size_t i = 0; i < N; ++i) {
    if (field == tokens[i]) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

template <typename Enum, std::size_t N>
const char* ToToken(const std::array<const char*, N>& tokens, Enum value) {
  const auto index = static_cast<std::size_t>(value);
  return index < N ? tokens[index] : "?";
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find(kFieldSeparator, start);
    if (tab == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

std::optional<std::uint32_t> ParseNumber(std::string_view field) {
  if (field.empty() || field.size() > 10 || (field.size() > 1 && field[0] == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char digit : field) {
    if (digit < '0' || digit > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(digit - '0');
  }
  if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<bool> ParseFlag(std::string_view field) {
  if (field == "1") return true;
  if (field == "0") return false;
  return std::nullopt;
}

const char* FlagOf(bool value) { return value ? "1" : "0"; }

/// Fields of a line, written: the fixed ones, then an optional text that is cut to fit.
std::string Line(std::initializer_list<std::string_view> fixed, const std::string* text = nullptr) {
  std::string line;
  for (const std::string_view field : fixed) {
    if (!line.empty()) line += kFieldSeparator;
    line += field;
  }
  if (text != nullptr) {
    line += kFieldSeparator;
    // Room for the text's written form: the bound less the fixed fields and the LF.
    const std::size_t room = kMaxServerLineBytes - 1 - line.size();
    std::size_t used = 0;
    for (const char ch : *text) {
      const auto byte = static_cast<unsigned char>(ch);
      used += EscapedLength(byte);
      if (used > room) break;
      AppendEscaped(line, byte);
    }
  }
  line += '\n';
  return line;
}

/// The failure result for a parse.
template <typename T>
Parsed<T> Fail(ProtocolError error) {
  Parsed<T> result;
  result.Error = error;
  return result;
}

template <typename T>
Parsed<ServerMessage> Ok(T message) {
  Parsed<ServerMessage> result;
  result.Value = ServerMessage(std::move(message));
  return result;
}

/// Parses a server line whose keyword is known, with its fields after the keyword.
Parsed<ServerMessage> ParseServerFields(std::string_view keyword,
                                        const std::vector<std::string_view>& f) {
  const auto count = [&](std::size_t wanted) { return f.size() == wanted + 1; };
  const auto text = [&](std::size_t i) { return UnescapeField(f[i]); };
  using P = Parsed<ServerMessage>;
  if (keyword == "ORVEL") {
    if (!count(1)) return Fail<ServerMessage>(ProtocolError::FieldCount);
    const auto version = ParseNumber(f[1]);
    if (!version || *version == 0) return Fail<ServerMessage>(ProtocolError::BadValue);
    return Ok(Greeting{*version});
  }
  if (keyword == "STATE") {
    if (!count(5)) return Fail<ServerMessage>(ProtocolError::FieldCount);
    const auto running = ParseFlag(f[1]), start = ParseFlag(f[2]), stop = ParseFlag(f[3]),
               visible = ParseFlag(f[4]);
    const auto session = ParseNumber(f[5]);
    if (!running || !start || !stop || !visible || !session) {
      return Fail<ServerMessage>(ProtocolError::BadValue);
    }
    return Ok(MonitorState{*running, *start, *stop, *visible, *session});
  }
  if (keyword == "LOG") {
    if (!count(1)) return Fail<ServerMessage>(ProtocolError::FieldCount);
    auto line = text(1);
    if (!line) return Fail<ServerMessage>(ProtocolError::BadEscape);
    return Ok(LogLine{std::move(*line)});
  }
  if (keyword == "READY") {
    if (!count(0)) return Fail<ServerMessage>(ProtocolError::FieldCount);
    return Ok(LogSent{});
  }
  if (keyword == "ACCEPTED") {
    if (!count(1)) return Fail<ServerMessage>(ProtocolError::FieldCount);
    const auto command = FromToken<Command>(kCommandTokens, f[1]);
    if (!command) return Fail<ServerMessage>(ProtocolError::BadValue);
    return Ok(Accepted{*command});
  }
  if (keyword == "REFUSED") {
    if (!count(3)) return Fail<ServerMessage>(ProtocolError::FieldCount);
    const auto command = FromToken<Command>(kCommandTokens, f[1]);
    const auto reason = FromToken<Refusal>(kRefusalTokens, f[2]);
    if (!command || !reason) return Fail<ServerMessage>(ProtocolError::BadValue);
    auto why = text(3);
    if (!why) return Fail<ServerMessage>(ProtocolError::BadEscape);
    return Ok(Refused{*command, *reason, std::move(*why)});
  }
  if (keyword == "ERROR") {
    if (!count(2)) return Fail<ServerMessage>(ProtocolError::FieldCount);
    const auto error = FromToken<ProtocolError>(kErrorTokens, f[1]);
    if (!error) return Fail<ServerMessage>(ProtocolError::BadValue);
    auto why = text(2);
    if (!why) return Fail<ServerMessage>(ProtocolError::BadEscape);
    return Ok(InputError{*error, std::move(*why)});
  }
  if (keyword == "BYE") {
    if (!count(2)) return Fail<ServerMessage>(ProtocolError::FieldCount);
    const auto reason = FromToken<CloseReason>(kCloseTokens, f[1]);
    if (!reason) return Fail<ServerMessage>(ProtocolError::BadValue);
    auto why = text(2);
    if (!why) return Fail<ServerMessage>(ProtocolError::BadEscape);
    return Ok(Goodbye{*reason, std::move(*why)});
  }
  return P{std::nullopt, ProtocolError::UnknownKeyword};
}

}  // namespace

// --- Escaping --------------------------------------------------------------------------------

std::string EscapeField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) AppendEscaped(out, static_cast<unsigned char>(ch));
  return out;
}

std::optional<std::string> UnescapeField(std::string_view field) {
  std::string text;
  text.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto byte = static_cast<unsigned char>(field[i]);
    if (IsControl(byte)) return std::nullopt;
    if (byte != '\\') {
      text += static_cast<char>(byte);
      continue;
    }
    if (++i == field.size()) return std::nullopt;
    switch (field[i]) {
      case '\\': text += '\\'; break;
      case 'r': text += '\r'; break;
      case 'n': text += '\n'; break;
      case 't': text += '\t'; break;
      case 'x': {
        if (field.size() - i < 3) return std::nullopt;
        const int high = HexValue(field[i + 1]), low = HexValue(field[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const auto value = static_cast<unsigned char>(high * 16 + low);
        // Only a control byte without a short escape is written as \xHH.
        if (!IsControl(value) || ShortEscape(value) != 0) return std::nullopt;
        text += static_cast<char>(value);
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return text;
}

// --- Messages --------------------------------------------------------------------------------

const char* TokenOf(Command command) { return ToToken(kCommandTokens, command); }
const char* TokenOf(Refusal reason) { return ToToken(kRefusalTokens, reason); }
const char* TokenOf(ProtocolError error) { return ToToken(kErrorTokens, error); }
const char* TokenOf(CloseReason reason) { return ToToken(kCloseTokens, reason); }

std::string DescribeProtocolError(ProtocolError error) {
  switch (error) {
    case ProtocolError::LineTooLong:
      return "line longer than " + std::to_string(kMaxClientLineBytes) + " bytes";
    case ProtocolError::ControlByte: return "control byte in a line";
    case ProtocolError::BadEscape: return "invalid escape in a text";
    case ProtocolError::UnknownKeyword: return "unknown command";
    case ProtocolError::FieldCount: return "wrong number of fields";
    case ProtocolError::BadValue: return "invalid field value";
  }
  return "malformed line";
}

std::string EncodeCommand(Command command) {
  return std::string(ToToken(kCommandKeywords, command)) + '\n';
}

std::string EncodeServerMessage(const ServerMessage& message) {
  struct Encoder {
    std::string operator()(const Greeting& m) const {
      return Line({"ORVEL", std::to_string(m.Version)});
    }
    std::string operator()(const MonitorState& m) const {
      return Line({"STATE", FlagOf(m.EngineRunning), FlagOf(m.StartEnabled), FlagOf(m.StopEnabled),
                   FlagOf(m.WindowStationVisible), std::to_string(m.SessionId)});
    }
    std::string operator()(const LogLine& m) const { return Line({"LOG"}, &m.Text); }
    std::string operator()(const LogSent&) const { return Line({"READY"}); }
    std::string operator()(const Accepted& m) const { return Line({"ACCEPTED", TokenOf(m.Of)}); }
    std::string operator()(const Refused& m) const {
      return Line({"REFUSED", TokenOf(m.Of), TokenOf(m.Reason)}, &m.Text);
    }
    std::string operator()(const InputError& m) const {
      return Line({"ERROR", TokenOf(m.Error)}, &m.Text);
    }
    std::string operator()(const Goodbye& m) const {
      return Line({"BYE", TokenOf(m.Reason)}, &m.Text);
    }
  };
  return std::visit(Encoder{}, message);
}

Parsed<Command> ParseClientLine(std::string_view line) {
  const std::vector<std::string_view> fields = SplitFields(line);
  const auto command = FromToken<Command>(kCommandKeywords, fields[0]);
  if (!command) return Fail<Command>(ProtocolError::UnknownKeyword);
  if (fields.size() != 1) return Fail<Command>(ProtocolError::FieldCount);
  Parsed<Command> result;
  result.Value = *command;
  return result;
}

Parsed<ServerMessage> ParseServerLine(std::string_view line) {
  const std::vector<std::string_view> fields = SplitFields(line);
  return ParseServerFields(fields[0], fields);
}

// --- Line reader -----------------------------------------------------------------------------

LineReader::LineReader(std::size_t maxLineBytes)
    : MaxLineBytes(std::max<std::size_t>(maxLineBytes, 1)) {}

LineReader::Status LineReader::Read(std::string_view& input, std::string& line) {
  if (Broken) return Status::Failed;
  while (!input.empty()) {
    const auto byte = static_cast<unsigned char>(input.front());
    input.remove_prefix(1);
    if (byte == '\n') {
      line = std::move(Partial);
      Partial.clear();
      return Status::Line;
    }
    // TAB separates fields; every other control byte is junk. A line that would already be
    // over its bound with the LF still to come is too long.
    const bool junk = IsControl(byte) && byte != static_cast<unsigned char>(kFieldSeparator);
    if (junk || Partial.size() + 2 > MaxLineBytes) {
      Broken = true;
      FailedWith = junk ? ProtocolError::ControlByte : ProtocolError::LineTooLong;
      Partial.clear();
      Partial.shrink_to_fit();
      return Status::Failed;
    }
    Partial += static_cast<char>(byte);
  }
  return Status::NeedMore;
}

// --- Held log and client output --------------------------------------------------------------

HeldLog::HeldLog(std::size_t capacity) : Capacity(capacity) {}

void HeldLog::Append(std::string text) {
  Lines.push_back(std::move(text));
  while (Lines.size() > Capacity) {
    Lines.pop_front();
    ++First;
  }
}

ClientOutput::ClientOutput(const HeldLog& log, const MonitorState& state,
                           std::size_t maxPendingBytes)
    : MaxPending(maxPendingBytes),
      Head{EncodeServerMessage(Greeting{}), EncodeServerMessage(state)},
      NextLogLine(log.Begin()),
      LogEnd(log.End()) {}

bool ClientOutput::Push(const std::variant<MonitorState, LogLine, Accepted, Refused>& change) {
  if (WasDropped) return false;
  if (Closing) return true;
  std::string line = std::visit([](const auto& m) { return EncodeServerMessage(m); }, change);
  if (Pending + line.size() > MaxPending) {
    WasDropped = true;
    Discard();
    Head.clear();
    return false;
  }
  Pending += line.size();
  Changes.push_back(std::move(line));
  return true;
}

void ClientOutput::Discard() {
  NextLogLine = LogEnd;
  ReadySent = true;
  Changes.clear();
  Changes.shrink_to_fit();
  Pending = 0;
}

void ClientOutput::CloseWith(std::string line) {
  if (WasDropped || Closing) return;
  Closing = true;
  Discard();
  Last = std::move(line);
}

void ClientOutput::Close(const InputError& last) { CloseWith(EncodeServerMessage(last)); }
void ClientOutput::Close(const Goodbye& last) { CloseWith(EncodeServerMessage(last)); }

bool ClientOutput::Append(std::string& chunk, const std::string& line, std::size_t maxBytes) const {
  if (!chunk.empty() && chunk.size() + line.size() > maxBytes) return false;
  chunk += line;
  return true;
}

std::string ClientOutput::Take(const HeldLog& log, std::size_t maxBytes) {
  std::string chunk;
  if (WasDropped) return chunk;
  while (!Head.empty()) {
    if (!Append(chunk, Head.front(), maxBytes)) return chunk;
    Head.pop_front();
  }
  NextLogLine = std::max(NextLogLine, log.Begin());
  while (NextLogLine < LogEnd) {
    if (!Append(chunk, EncodeServerMessage(LogLine{log.At(NextLogLine)}), maxBytes)) {
      return chunk;
    }
    ++NextLogLine;
  }
  if (!ReadySent) {
    if (!Append(chunk, EncodeServerMessage(LogSent{}), maxBytes)) return chunk;
    ReadySent = true;
  }
  while (!Changes.empty()) {
    if (!Append(chunk, Changes.front(), maxBytes)) return chunk;
    Pending -= Changes.front().size();
    Changes.pop_front();
  }
  if (!Last.empty() && Append(chunk, Last, maxBytes)) {
    Last.clear();
  }
  return chunk;
}

}  // namespace companion
