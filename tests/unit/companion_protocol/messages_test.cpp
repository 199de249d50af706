// The lines of both directions: each message's exact line, lines that parse to it, lines that are
// refused with their error, and text fields cut to the line bound.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <variant>

#include "monitor/protocol/protocol.h"

namespace companion {

// Shown by the test framework when a message differs.
void PrintTo(const ServerMessage& message, std::ostream* out) {
  *out << EscapeField(EncodeServerMessage(message));
}

}  // namespace companion

namespace {

using namespace companion;

struct CommandRow {
  Command command;
  std::string line;  // with its LF
};

TEST(ClientCommands, EncodeAndParseEachCommand) {
  const CommandRow rows[] = {
      {Command::Start, "START\n"},
      {Command::Stop, "STOP\n"},
      {Command::Exit, "EXIT\n"},
      {Command::Ping, "PING\n"},
  };
  for (const CommandRow& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(EncodeCommand(row.command), row.line);
    const Parsed<Command> parsed = ParseClientLine(row.line.substr(0, row.line.size() - 1));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed.Value, row.command);
  }
}

struct BadLineRow {
  std::string line;  // without its LF
  ProtocolError error;
};

TEST(ClientCommands, RefuseEveryOtherLine) {
  const BadLineRow rows[] = {
      {"", ProtocolError::UnknownKeyword},
      {"stop", ProtocolError::UnknownKeyword},
      {"Stop", ProtocolError::UnknownKeyword},
      {" STOP", ProtocolError::UnknownKeyword},
      {"STOP ", ProtocolError::UnknownKeyword},
      {"STOPP", ProtocolError::UnknownKeyword},
      {"RESTART", ProtocolError::UnknownKeyword},
      {"LOG\tx", ProtocolError::UnknownKeyword},  // a server message is no command
      {"ACCEPTED\tstop", ProtocolError::UnknownKeyword},
      {"\tSTOP", ProtocolError::UnknownKeyword},
      {"STOP\t", ProtocolError::FieldCount},
      {"STOP\tnow", ProtocolError::FieldCount},
      {"START\t\t", ProtocolError::FieldCount},
  };
  for (const BadLineRow& row : rows) {
    SCOPED_TRACE(EscapeField(row.line));
    const Parsed<Command> parsed = ParseClientLine(row.line);
    EXPECT_FALSE(parsed);
    EXPECT_EQ(parsed.Error, row.error);
  }
}

struct MessageRow {
  ServerMessage message;
  std::string line;  // with its LF
};

TEST(ServerMessages, EncodeAndParseEachMessage) {
  const MessageRow rows[] = {
      {Greeting{}, "ORVEL\t3\n"},
      {Greeting{4294967295u}, "ORVEL\t4294967295\n"},
      {MonitorState{true, false, true, false, 0}, "STATE\t1\t0\t1\t0\t0\n"},
      {MonitorState{false, true, false, true, 4294967295u}, "STATE\t0\t1\t0\t1\t4294967295\n"},
      {LogLine{"Castwick monitor started"}, "LOG\tCastwick monitor started\n"},
      {LogLine{""}, "LOG\t\n"},
      {LogLine{"Error 5:\tAccess is denied.\r\n"}, "LOG\tError 5:\\tAccess is denied.\\r\\n\n"},
      {LogSent{}, "READY\n"},
      {Accepted{Command::Start}, "ACCEPTED\tstart\n"},
      {Accepted{Command::Stop}, "ACCEPTED\tstop\n"},
      {Accepted{Command::Exit}, "ACCEPTED\texit\n"},
      {Accepted{Command::Ping}, "ACCEPTED\tping\n"},
      {Refused{Command::Stop, Refusal::Disabled, "Stop is not available"},
       "REFUSED\tstop\tdisabled\tStop is not available\n"},
      {Refused{Command::Start, Refusal::Ending, ""}, "REFUSED\tstart\tending\t\n"},
      {Refused{Command::Exit, Refusal::Busy, "wait"}, "REFUSED\texit\tbusy\twait\n"},
      {Refused{Command::Stop, Refusal::Unidentified, "who?"},
       "REFUSED\tstop\tunidentified\twho?\n"},
      {Refused{Command::Stop, Refusal::NoEffect, "idle"}, "REFUSED\tstop\tno-effect\tidle\n"},
      {Refused{Command::Start, Refusal::Failed, "Access is denied.\r\n (error 5)"},
       "REFUSED\tstart\tfailed\tAccess is denied.\\r\\n (error 5)\n"},
      {InputError{ProtocolError::LineTooLong, "line longer than 64 bytes"},
       "ERROR\ttoo-long\tline longer than 64 bytes\n"},
      {InputError{ProtocolError::ControlByte, "x"}, "ERROR\tcontrol-byte\tx\n"},
      {InputError{ProtocolError::BadEscape, "x"}, "ERROR\tbad-escape\tx\n"},
      {InputError{ProtocolError::UnknownKeyword, "x"}, "ERROR\tunknown-keyword\tx\n"},
      {InputError{ProtocolError::FieldCount, "x"}, "ERROR\tfield-count\tx\n"},
      {InputError{ProtocolError::BadValue, "x"}, "ERROR\tbad-value\tx\n"},
      {Goodbye{CloseReason::TooManyClients, "16 clients"}, "BYE\tclients\t16 clients\n"},
      {Goodbye{CloseReason::TooManyInSession, "4"}, "BYE\tsession\t4\n"},
      {Goodbye{CloseReason::MonitorEnding, "bye\\"}, "BYE\tending\tbye\\\\\n"},
      {Goodbye{CloseReason::MonitorRemoved, "until the next logon"},
       "BYE\tremoved\tuntil the next logon\n"},
  };
  for (const MessageRow& row : rows) {
    SCOPED_TRACE(EscapeField(row.line));
    EXPECT_EQ(EncodeServerMessage(row.message), row.line);
    const Parsed<ServerMessage> parsed = ParseServerLine(row.line.substr(0, row.line.size() - 1));
    ASSERT_TRUE(parsed) << TokenOf(parsed.Error);
    EXPECT_EQ(*parsed.Value, row.message);
  }
}

TEST(ServerMessages, RefuseMalformedLines) {
  const BadLineRow rows[] = {
      {"", ProtocolError::UnknownKeyword},
      {"orvel\t1", ProtocolError::UnknownKeyword},
      {"HELLO\t1", ProtocolError::UnknownKeyword},
      {"STOP", ProtocolError::UnknownKeyword},  // a command is no server message
      {"ORVEL", ProtocolError::FieldCount},
      {"ORVEL\t1\t2", ProtocolError::FieldCount},
      {"ORVEL\t0", ProtocolError::BadValue},
      {"ORVEL\t01", ProtocolError::BadValue},
      {"ORVEL\t+1", ProtocolError::BadValue},
      {"ORVEL\t-1", ProtocolError::BadValue},
      {"ORVEL\t", ProtocolError::BadValue},
      {"ORVEL\t4294967296", ProtocolError::BadValue},
      {"ORVEL\t99999999999", ProtocolError::BadValue},
      {"ORVEL\t1 ", ProtocolError::BadValue},
      {"STATE\t1\t0\t1\t0", ProtocolError::FieldCount},
      {"STATE\t1\t0\t1\t0\t2\t3", ProtocolError::FieldCount},
      {"STATE\t2\t0\t1\t0\t2", ProtocolError::BadValue},
      {"STATE\t1\t0\t1\tyes\t2", ProtocolError::BadValue},
      {"STATE\t1\t0\t1\t0\t", ProtocolError::BadValue},
      {"STATE\t1\t0\t1\t0\t00", ProtocolError::BadValue},
      {"LOG", ProtocolError::FieldCount},
      {"LOG\ta\tb", ProtocolError::FieldCount},
      {"LOG\ta\\qb", ProtocolError::BadEscape},
      {"LOG\ta\\", ProtocolError::BadEscape},
      {"LOG\t\\x41", ProtocolError::BadEscape},
      {"READY\t", ProtocolError::FieldCount},
      {"ACCEPTED", ProtocolError::FieldCount},
      {"ACCEPTED\tSTOP", ProtocolError::BadValue},
      {"ACCEPTED\trestart", ProtocolError::BadValue},
      {"REFUSED\tstop\tdisabled", ProtocolError::FieldCount},
      {"REFUSED\tstop\tgreyed\tx", ProtocolError::BadValue},
      {"REFUSED\tstop\tdisabled\t\\z", ProtocolError::BadEscape},
      {"ERROR\ttoo-long", ProtocolError::FieldCount},
      {"ERROR\ttruncated\tx", ProtocolError::BadValue},
      {"ERROR\tbad-value\t\\x7f", ProtocolError::BadEscape},
      {"BYE\tending", ProtocolError::FieldCount},
      {"BYE\tlater\tx", ProtocolError::BadValue},
      {"BYE\tending\tx\ty", ProtocolError::FieldCount},
  };
  for (const BadLineRow& row : rows) {
    SCOPED_TRACE(EscapeField(row.line));
    const Parsed<ServerMessage> parsed = ParseServerLine(row.line);
    EXPECT_FALSE(parsed);
    EXPECT_EQ(parsed.Error, row.error) << TokenOf(parsed.Error);
  }
}

// A text whose written form passes the line bound is cut to the longest head of whole escapes
// that fits; the line still parses, to that head.
TEST(ServerMessages, CutTextsToTheLineBound) {
  const std::string longest(kMaxServerLineBytes - 5, 'a');  // "LOG", TAB, text, LF
  struct CutRow {
    const char* name;
    std::string text;
    std::string kept;
  };
  const CutRow rows[] = {
      {"fits exactly", longest, longest},
      {"one byte over", longest + "b", longest},
      {"far over", std::string(100000, 'z'), std::string(kMaxServerLineBytes - 5, 'z')},
      {"two-byte escape at the edge", longest.substr(1) + "\n", longest.substr(1)},
      {"four-byte escape at the edge", longest.substr(2) + "\x01", longest.substr(2)},
      {"escape that just fits", longest.substr(4) + "\x01", longest.substr(4) + "\x01"},
  };
  for (const CutRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string line = EncodeServerMessage(LogLine{row.text});
    EXPECT_LE(line.size(), kMaxServerLineBytes);
    ASSERT_EQ(line.back(), '\n');
    const Parsed<ServerMessage> parsed = ParseServerLine(line.substr(0, line.size() - 1));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed.Value, ServerMessage(LogLine{row.kept}));
  }
  // Messages with fields before the text are cut the same way.
  // "ERROR", TAB, "bad-value", TAB: 16 bytes; with the LF that leaves an odd 4079 for the
  // text, so 2039 whole \t fit and the line ends one byte short of the bound.
  const std::string error =
      EncodeServerMessage(InputError{ProtocolError::BadValue, std::string(9000, '\t')});
  EXPECT_EQ(error.size(), kMaxServerLineBytes - 1);
  const Parsed<ServerMessage> parsed = ParseServerLine(error.substr(0, error.size() - 1));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed.Value,
            ServerMessage(InputError{ProtocolError::BadValue, std::string(2039, '\t')}));
}

TEST(ServerMessages, ErrorTextsNameTheirError) {
  for (int e = 0; e <= static_cast<int>(ProtocolError::BadValue); ++e) {
    const auto error = static_cast<ProtocolError>(e);
    SCOPED_TRACE(TokenOf(error));
    EXPECT_FALSE(DescribeProtocolError(error).empty());
    // Sent as the reply's text, the line parses back to the same error.
    const InputError reply{error, DescribeProtocolError(error)};
    const std::string line = EncodeServerMessage(reply);
    const Parsed<ServerMessage> parsed = ParseServerLine(line.substr(0, line.size() - 1));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed.Value, ServerMessage(reply));
  }
  EXPECT_EQ(DescribeProtocolError(ProtocolError::LineTooLong), "line longer than 64 bytes");
}

}  // namespace
