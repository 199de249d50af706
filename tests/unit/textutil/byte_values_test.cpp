// Every byte value against a simple rule: letter case, trims and capitalisation.
#include "textutil/textutil.h"

#include <gtest/gtest.h>

#include <string>

#include "text_buffer.h"

namespace {

// Feeds the text functions tiny texts built from the byte values 1 to 255 and takes the expected
// outcome from small local rules. The helpers work on int, so values of 128 and above stay
// positive whatever the sign of char, and Byte turns a value into a one-character string just
// before use. NUL stays out of the loops because it would end the text. Every in-place edit starts
// from its own TextBuffer, so no result carries over into the next call.
bool IsAsciiLetter(int b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

/// Two bytes are equal ignoring case when they are the same byte or the same ASCII letter.
bool SameIgnoringCase(int a, int b) { return a == b || (IsAsciiLetter(a) && (a ^ 0x20) == b); }

int Upper(int b) { return (b >= 'a' && b <= 'z') ? b - 32 : b; }
int Lower(int b) { return (b >= 'A' && b <= 'Z') ? b + 32 : b; }

std::string Byte(int b) { return std::string(1, static_cast<char>(b)); }

TEST(ByteValues, LetterCaseRuleInEverySearchAndCut) {
  for (int a = 1; a < 256; ++a) {
    for (int b = 1; b < 256; ++b) {
      SCOPED_TRACE("text byte " + std::to_string(a) + ", pattern byte " + std::to_string(b));
      const bool same = SameIgnoringCase(a, b);
      const std::string pattern = Byte(b);
      const std::string text = Byte(a);

      TextBuffer find(text);
      // Text and pattern are one byte each, so a match can only be at offset 0; OffsetOf turns a
      // null result into -1.
      ASSERT_EQ(same ? 0 : -1, find.OffsetOf(FindNoCase(find.data(), pattern.c_str())));
      TextBuffer findLast(text);
      ASSERT_EQ(same ? 0 : -1, findLast.OffsetOf(FindLastNoCase(findLast.data(), pattern.c_str())));
      TextBuffer exact(text);
      ASSERT_EQ(a == b ? 0 : -1, exact.OffsetOf(FindLast(exact.data(), pattern.c_str())));

      TextBuffer cutFirst(text);
      CutAtFirstOccurrence(cutFirst.data(), pattern.c_str(), false);
      ASSERT_EQ(same ? "" : text, cutFirst.str());
      TextBuffer cutLast(text);
      CutAtLastOccurrence(cutLast.data(), pattern.c_str(), false);
      ASSERT_EQ(same ? "" : text, cutLast.str());

      TextBuffer replaced(text, 8);
      ReplaceAll(replaced.data(), pattern.c_str(), "#", 8);
      ASSERT_EQ(same ? "#" : text, replaced.str());

      // ReplaceFirst refuses a replacement equal to the search string by the same rule.
      TextBuffer first(Byte(a), 4);
      // The text is its own search string here, so a match is certain and a result of 0 can only
      // mean refusal. With a = 'A' and b = 'a' the text stays "A"; with b = 'b' it becomes "b".
      ASSERT_EQ(same ? 0 : 1, ReplaceFirst(first.data(), Byte(a).c_str(), pattern.c_str(), 3));
      ASSERT_EQ(same ? Byte(a) : pattern, first.str());
    }
  }
}

TEST(ByteValues, TrimsTakeEveryByteButNul) {
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    const char c = static_cast<char>(b);
    // The middle byte must differ from b, or the trim would empty the text; for 'm' the text is
    // "mmnm".
    const std::string inner = b == 'm' ? "n" : "m";
    const std::string text = Byte(b) + Byte(b) + inner + Byte(b);
    const std::string chars = Byte(b);
    TextBuffer front(text);
    TrimChar(front.data(), c, 1);
    EXPECT_EQ(inner + Byte(b), front.str());
    TextBuffer back(text);
    TrimChar(back.data(), c, 0);
    EXPECT_EQ(Byte(b) + Byte(b) + inner, back.str());
    TextBuffer frontStr(text);
    TrimCharStr(frontStr.data(), chars.c_str(), 1);
    EXPECT_EQ(inner + Byte(b), frontStr.str());
    TextBuffer backStr(text);
    TrimCharStr(backStr.data(), chars.c_str(), 0);
    EXPECT_EQ(Byte(b) + Byte(b) + inner, backStr.str());
  }
}

TEST(ByteValues, TrimBlanksTakesOnlyOneToThirtyTwo) {
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    const bool blank = b <= 32;
    TextBuffer buffer(Byte(b) + "m" + Byte(b));
    TrimBlanks(buffer.data());
    EXPECT_EQ(blank ? "m" : Byte(b) + "m" + Byte(b), buffer.str());
  }
}

TEST(ByteValues, CapitalizeWordsChangesOnlyAsciiLetters) {
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    TextBuffer buffer(Byte(b) + Byte(b) + " " + Byte(b));
    CapitalizeWords(buffer.data());
    // For 'q' the text "qq q" becomes "Qq Q". A space has no letter case, so both branches give
    // the same byte for it.
    const int second = b == ' ' ? Upper(b) : Lower(b);
    EXPECT_EQ(Byte(Upper(b)) + Byte(second) + " " + Byte(Upper(b)), buffer.str());
  }
}

TEST(ByteValues, CountAndReplaceCharMatchExactBytes) {
  std::string all;
  for (int b = 1; b < 256; ++b) {
    all += Byte(b);
  }
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    const std::string text = all + all;
    EXPECT_EQ(2, CountChar(text.c_str(), static_cast<char>(b)));
    TextBuffer buffer(text);
    // The new byte must differ from b, or the change would not show. Byte b stands at index b - 1
    // of each copy of all, so 'A' (65) is replaced at 64 and 319.
    const int to = b == 1 ? 2 : 1;
    ReplaceChar(buffer.data(), static_cast<char>(b), static_cast<char>(to));
    std::string expected = text;
    expected[static_cast<std::size_t>(b - 1)] = static_cast<char>(to);
    expected[static_cast<std::size_t>(b - 1 + 255)] = static_cast<char>(to);
    EXPECT_EQ(expected, buffer.str());
  }
}

}  // namespace
