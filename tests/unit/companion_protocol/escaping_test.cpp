// The one escaping of text fields and its inverse: a table of written forms, every byte value
// against a literal reference, forms that are refused, and a round trip over random texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>

#include "monitor/protocol/protocol.h"

namespace {

using companion::EscapeField;
using companion::UnescapeField;

// The written form of one byte, spelled out independently of the implementation.
std::string ReferenceForm(unsigned byte) {
  if (byte == '\\') return "\\\\";
  if (byte == '\r') return "\\r";
  if (byte == '\n') return "\\n";
  if (byte == '\t') return "\\t";
  if (byte < 0x20 || byte == 0x7F) {
    char form[5];
    std::snprintf(form, sizeof form, "\\x%02X", byte);
    return form;
  }
  return std::string(1, static_cast<char>(byte));
}

struct FormRow {
  std::string text;
  std::string written;
};

TEST(EscapeField, WritesEachTextInItsOneForm) {
  const FormRow rows[] = {
      {"", ""},
      {"Castwick monitor started", "Castwick monitor started"},
      {"a\tb", "a\\tb"},
      {"C:\\Program Files\\Orvel", "C:\\\\Program Files\\\\Orvel"},
      {"Access is denied.\r\n", "Access is denied.\\r\\n"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x01\x1F\x7F", "\\x01\\x1F\\x7F"},
      {"\x1b[31m", "\\x1B[31m"},
      {"\\x41", "\\\\x41"},
      {"caf\xE9 \x80\xFF", "caf\xE9 \x80\xFF"},
      {"  spaces  ", "  spaces  "},
  };
  for (const FormRow& row : rows) {
    SCOPED_TRACE(row.written);
    EXPECT_EQ(EscapeField(row.text), row.written);
    EXPECT_EQ(UnescapeField(row.written), std::optional<std::string>(row.text));
  }
}

TEST(EscapeField, EveryByteValueMatchesTheReference) {
  for (unsigned byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const std::string text(1, static_cast<char>(byte));
    const std::string written = EscapeField(text);
    EXPECT_EQ(written, ReferenceForm(byte));
    EXPECT_EQ(UnescapeField(written), std::optional<std::string>(text));
    // Between two other bytes, to see that the form does not swallow its neighbours.
    const std::string framed = "a" + text + "z";
    EXPECT_EQ(UnescapeField(EscapeField(framed)), std::optional<std::string>(framed));
  }
}

TEST(EscapeField, WrittenFormHoldsNoControlByteNorSeparator) {
  std::string all;
  for (unsigned byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  for (const char ch : EscapeField(all)) {
    const auto byte = static_cast<unsigned char>(ch);
    EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << "byte " << unsigned{byte};
  }
}

TEST(UnescapeField, RefusesEveryOtherForm) {
  const std::string refused[] = {
      "\\",                    // lone backslash at the end
      "a\\",                   //
      "\\q",                   // unknown escape
      "\\N",                   // escapes are lower case
      "\\x",                   // \x without digits
      "\\x0",                  // one digit
      "\\x0g",                 // not a hex digit
      "\\x1b",                 // lower-case hex
      "\\x41",                 // A is written as itself
      "\\x80",                 // bytes 128-255 are written as themselves
      "\\x5C",                 // backslash has its short form
      "\\x09",                 // TAB has its short form
      "\\x0A",                 // LF has its short form
      "\\x0D",                 // CR has its short form
      "a\tb",                  // raw separator
      "a\nb",                  // raw LF
      "a\rb",                  // raw CR
      std::string("a\0b", 3),  // raw NUL
      "a\x7F",                 // raw DEL
      "a\x1F",                 // raw control byte
  };
  for (const std::string& field : refused) {
    SCOPED_TRACE(EscapeField(field));
    EXPECT_EQ(UnescapeField(field), std::nullopt);
  }
}

// Random texts over all byte values, with the bytes that need escaping made frequent.
TEST(EscapeField, RoundTripsRandomTexts) {
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> pick(0, 3);
  const char special[] = {'\\', '\t', '\n', '\r', 'x', '0'};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) {
      text += pick(random) == 0 ? special[static_cast<unsigned>(byte(random)) % sizeof special]
                                : static_cast<char>(byte(random));
    }
    const std::string written = EscapeField(text);
    ASSERT_EQ(UnescapeField(written), std::optional<std::string>(text)) << written;
  }
}

}  // namespace
