// Table-driven tests of each text function's main paths, edge cases and capacities.
#include "textutil/textutil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "text_buffer.h"

namespace {

// Runs each text function over a table of rows: the row's text is copied into a fresh TextBuffer,
// the function edits or searches that copy, and the text and any result are compared with the row.
// Functions with the same signature share a checking routine that takes a function pointer; the
// others have their own loop. Returned pointers are compared as offsets, with -1 for null. Show
// writes unprintable bytes as hex so that the trace identifies the failing row, and the EXPECT
// checks let the remaining rows run.
std::string Show(const std::string& text) {
  std::string shown;
  // Reading the bytes as unsigned keeps 128-255 positive, so that both shifts and masks give an
  // index within kHex. Byte 0xe9 gives 14 and 9 and is shown as \xe9.
  for (unsigned char c : text) {
    if (c < 32 || c >= 127) {
      static const char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

struct SearchRow {
  const char* text;
  const char* pattern;
  long expected;  // offset of the result, -1 for null
};

// Needs a writable buffer even for a search, because the functions take a plain char pointer; the
// second check makes sure that nothing was written to it.
void CheckSearch(char* (*search)(char*, const char*), const SearchRow* rows, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const SearchRow& row = rows[i];
    SCOPED_TRACE(Show(row.text) + " / " + Show(row.pattern));
    TextBuffer buffer(row.text);
    EXPECT_EQ(row.expected, buffer.OffsetOf(search(buffer.data(), row.pattern)));
    EXPECT_EQ(row.text, buffer.str()) << "a search must not change the text";
  }
}

TEST(Searches, FindNoCase) {
  // '@' and '`', like '[' and '{', differ only in bit 0x20, just as the two cases of a letter do.
  // These rows fail if folding flips that bit without checking for a letter. Bytes 0xc9 and 0xe9
  // differ in the same bit and must not match either.
  const SearchRow rows[] = {
      {"xabcx", "ABC", 1},      {"abc", "", 0},       {"", "", 0},      {"ab", "abc", -1},
      {"ABCx", "abc", 0},       {"xabc", "abc", 1},   {"xyz", "a", -1}, {"aXbX", "x", 1},
      {"\xc9t\xe9", "\xe9", 2}, {"\xc9", "\xe9", -1}, {"a@b", "`", -1}, {"a[b", "{", -1},
  };
  CheckSearch(FindNoCase, rows, std::size(rows));
}

TEST(Searches, FindLast) {
  // An empty pattern matches last at the terminator, so "abc" gives 3 where FindNoCase gives 0.
  // Matches may overlap: "aa" in "aaa" is found at 1.
  const SearchRow rows[] = {
      {"abXabY", "ab", 3}, {"xabcx", "ABC", -1}, {"abc", "", 3},    {"", "", 0},
      {"ab", "abc", -1},   {"aaa", "aa", 1},     {"abc", "abc", 0}, {"abAB", "AB", 2},
  };
  CheckSearch(FindLast, rows, std::size(rows));
}

TEST(Searches, FindLastNoCase) {
  // In the row with 0xe9 and 0xc9 the later byte is no match, so the result stays at offset 0.
  const SearchRow rows[] = {
      {"xabcx", "ABC", 1},      {"ABxab", "AB", 3}, {"abc", "", 3}, {"ab", "abc", -1},
      {"\xe9\xc9x", "\xe9", 0}, {"aaa", "AA", 1},   {"q", "z", -1},
  };
  CheckSearch(FindLastNoCase, rows, std::size(rows));
}

// One expected outcome of a function that takes a single character: the text it leaves and the
// pointer it returns.
struct CharCutRow {
  const char* text;
  char ch;
  const char* expected;
  long result;  // offset of the result, -1 for null
};

void CheckCharCut(char* (*cut)(char*, char), const CharCutRow* rows, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const CharCutRow& row = rows[i];
    SCOPED_TRACE(Show(row.text) + " / " + Show(std::string(1, row.ch)));
    TextBuffer buffer(row.text);
    // The call stands in its own statement before the text is read, so the next check sees the
    // edited buffer.
    EXPECT_EQ(row.result, buffer.OffsetOf(cut(buffer.data(), row.ch)));
    EXPECT_EQ(row.expected, buffer.str());
  }
}

TEST(CharacterCuts, CutAtChar) {
  // The result is the place of the cut, which equals the new length: "a,b,c" gives 1. Looking for
  // NUL finds the terminator, so "abc" gives 3 and stays as it is. One literal is split after \xe9
  // because the following 'b' would otherwise be read as part of the hex escape.
  const CharCutRow rows[] = {
      {"a,b,c", ',', "a", 1},
      {"abc", ',', "abc", -1},
      {"abc", '\0', "abc", 3},
      {",x", ',', "", 0},
      {"a\xe9"
       "b",
       '\xe9', "a", 1},
      {"aA", 'A', "a", 1},
      {"", 'x', "", -1},
  };
  CheckCharCut(CutAtChar, rows, std::size(rows));
}

TEST(CharacterCuts, CutAtLastChar) {
  // The offset is that of the last match, so "a,b,c" is cut at 3 and keeps its first comma.
  const CharCutRow rows[] = {
      {"a,b,c", ',', "a,b", 3}, {"abc", ';', "abc", -1},         {"abc", '\0', "abc", 3},
      {"x,", ',', "x", 1},      {"\xe9\xe9", '\xe9', "\xe9", 1}, {"", 'x', "", -1},
  };
  CheckCharCut(CutAtLastChar, rows, std::size(rows));
}

TEST(CharacterCuts, DropThroughChar) {
  // The buffers are exactly as long as their texts, so a read past the terminator would show.
  const CharCutRow rows[] = {
      {"key=value", '=', "value", 0}, {"key=", '=', "", 0},    {"abc", '=', "abc", -1},
      {"abc", '\0', "abc", -1},       {"=a=b", '=', "a=b", 0}, {"", '\0', "", -1},
      {"A\xe9z", '\xe9', "z", 0},     {"aA", 'a', "A", 0},
  };
  // A successful drop returns the start of the text, offset 0, even when nothing remains, as with
  // "key=". Unlike in the two cuts, NUL counts as not found here and gives -1.
  CheckCharCut(DropThroughChar, rows, std::size(rows));
}

struct QuoteRow {
  const char* text;
  const char* pattern;
  bool skipQuoted;
  const char* expected;
};

TEST(QuoteRule, CutAtFirstOccurrence) {
  // The quote rule applies to an empty pattern too: in the text "a"bc, with its quotes, positions
  // 0 and 1 are inside, so the first match is the closing quote at 2 and "a remains.
  const QuoteRow rows[] = {
      {"\"x,y\",z", ",", true, "\"x,y\""},
      {"\"x,y\",z", ",", false, "\"x"},
      {"a\"b\"c", "\"", true, "a\"b"},    // the opening quote is inside, the closing one outside
      {"\"a,b\"", ",", true, "\"a,b\""},  // only match inside quotes
      {"a\"b,c", ",", true, "a\"b,c"},    // after an unbalanced quote nothing counts
      {"x\"b\"", "\"b", true, "x\"b\""},  // a match beginning at an opening quote is inside
      {"\"a\"b", "\"b", true, "\"a"},     // one beginning at a closing quote is outside
      {"abc", "B", false, "a"},
      {"aBc", "b", true, "a"},
      {"abc", "x", true, "abc"},
      {"abc", "", false, ""},
      {"\"a\"bc", "", true, "\"a"},
      {"ab", "abc", true, "ab"},
  };
  for (const QuoteRow& row : rows) {
    SCOPED_TRACE(Show(row.text) + " / " + Show(row.pattern) + (row.skipQuoted ? " quoted" : ""));
    TextBuffer buffer(row.text);
    CutAtFirstOccurrence(buffer.data(), row.pattern, row.skipQuoted);
    EXPECT_EQ(row.expected, buffer.str());
  }
}

TEST(QuoteRule, CutAtLastOccurrence) {
  // The text a,"b,c",d has commas at 1, 4 and 7. The last one is outside the quotes, so both
  // settings cut there. Without the final ,d the settings differ: the plain search cuts at 4, the
  // quote rule at 1.
  const QuoteRow rows[] = {
      {"C:\\dir\\prog.exe", "\\", false, "C:\\dir"},
      {"prog.exe", "\\", false, "prog.exe"},
      {"axbxc", "X", false, "axb"},
      {"ab", "abc", false, "ab"},
      {"abc", "", false, "abc"},  // the last match of an empty pattern is the terminator
      {"a,\"b,c\",d", ",", true, "a,\"b,c\""},
      {"a,\"b,c\",d", ",", false, "a,\"b,c\""},
      {"a,\"b,c\"", ",", false, "a,\"b"},
      {"a,\"b,c\"", ",", true, "a"},
      {"\"a,b\"", ",", true, "\"a,b\""},
      {"a,b\"c,d", ",", true, "a"},         // after an unbalanced quote no later match counts
      {"x\xc9y", "\xe9", false, "x\xc9y"},  // 128-255 never fold
      {"abAB", "ab", false, "ab"},
      {"", "", true, ""},
  };
  for (const QuoteRow& row : rows) {
    SCOPED_TRACE(Show(row.text) + " / " + Show(row.pattern) + (row.skipQuoted ? " quoted" : ""));
    TextBuffer buffer(row.text);
    CutAtLastOccurrence(buffer.data(), row.pattern, row.skipQuoted);
    EXPECT_EQ(row.expected, buffer.str());
  }
}

TEST(QuoteRule, DropThroughFirstOccurrence) {
  struct Row {
    const char* text;
    const char* pattern;
    bool skipQuoted;
    const char* expected;
    // True when the function returns the start of the text, false when it returns null and must
    // leave the text alone.
    bool returnsText;
  };
  // Only the text up to and including the first character of the match goes. An empty pattern
  // therefore removes one character: "abc" becomes "bc", and with the quote rule "a" in quotes
  // loses everything through its closing quote.
  const Row rows[] = {
      {"k=v,w", ",", false, "w", true},
      {"xxabyy", "ab", false, "byy", true},  // the rest of a longer match stays in front
      {"xxABYY", "ab", false, "BYY", true},
      {"", "", false, "", false},  // a match at the terminator removes nothing
      {"", "", true, "", false},
      {"\"a,b\"", ",", true, "\"a,b\"", false},
      {"\"a,b\",c", ",", true, "c", true},
      {"\"a,b\",c", ",", false, "b\",c", true},
      {"abc", "x", false, "abc", false},
      {"abc", "", false, "bc", true},
      {"\"a\"", "", true, "", true},
      {"a\"b,c", ",", true, "a\"b,c", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Show(row.text) + " / " + Show(row.pattern) + (row.skipQuoted ? " quoted" : ""));
    TextBuffer buffer(row.text);
    char* result = DropThroughFirstOccurrence(buffer.data(), row.pattern, row.skipQuoted);
    EXPECT_EQ(row.returnsText ? 0 : -1, buffer.OffsetOf(result));
    EXPECT_EQ(row.expected, buffer.str());
  }
}

TEST(Trims, TrimCharAndTrimCharStr) {
  struct Row {
    const char* text;
    const char* chars;  // TrimChar gets the first character
    int32_t side;
    const char* expected;
  };
  const Row rows[] = {
      {"xxabcxx", "x", 1, "abcxx"},
      {"xxabcxx", "x", 0, "xxabc"},
      {"xxabcxx", "x", -7, "xxabc"},  // every side but 1 trims the end
      {"xxabcxx", "x", 2, "xxabc"},
      {"xxx", "x", 1, ""},
      {"xxx", "x", 0, ""},
      {"", "x", 1, ""},
      {"", "x", 0, ""},
      {"abc", "", 1, "abc"},  // NUL trims nothing
      {"abc", "", 0, "abc"},
      {"Xxa", "x", 1, "Xxa"},  // exact bytes
      {"\xe9\xe9"
       "a\xe9",
       "\xe9", 1, "a\xe9"},  // 128-255 trim too
      {"\xe9\xe9"
       "a\xe9",
       "\xe9", 0,
       "\xe9\xe9"
       "a"},
      {"xxayy", "xy", 1, "ayy"},  // only the first character counts
      {"yyax", "xy", 0, "yya"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Show(row.text) + " / " + Show(row.chars) + " side " + std::to_string(row.side));
    TextBuffer viaChar(row.text);
    // Both functions must agree on every row. For an empty string the first character is its
    // terminator, so TrimChar gets NUL.
    TrimChar(viaChar.data(), row.chars[0], row.side);
    EXPECT_EQ(row.expected, viaChar.str());
    TextBuffer viaString(row.text);
    TrimCharStr(viaString.data(), row.chars, row.side);
    EXPECT_EQ(row.expected, viaString.str());
  }
}

TEST(Trims, TrimBlanks) {
  // Blanks are the bytes 1 to 32, so control characters such as 0x01 and 0x1f go, while 0x21, 0x7f
  // and 0xa0 stay. Blanks between other characters are kept.
  const struct {
    const char* text;
    const char* expected;
  } rows[] = {
      {"\t  a b \r\n", "a b"},
      {" \t\r\n", ""},
      {"\xa0x\xa0", "\xa0x\xa0"},
      {"", ""},
      {"abc", "abc"},
      {"\x01x\x1f", "x"},
      {" \x21 ", "\x21"},
      {"\x7f ", "\x7f"},
      {"a", "a"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Show(row.text));
    TextBuffer buffer(row.text);
    TrimBlanks(buffer.data());
    EXPECT_EQ(row.expected, buffer.str());
  }
}

TEST(Characters, CountChar) {
  // The terminator is not part of the text, so counting NUL gives 0.
  const struct {
    const char* text;
    char ch;
    int32_t expected;
  } rows[] = {
      {"a,b,,c", ',', 3}, {"a,b", '\0', 0}, {"", 'a', 0}, {"\xe9\xe9", '\xe9', 2}, {"aA", 'a', 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Show(row.text) + " / " + Show(std::string(1, row.ch)));
    TextBuffer buffer(row.text);
    EXPECT_EQ(row.expected, CountChar(buffer.data(), row.ch));
  }
}

TEST(Characters, ReplaceChar) {
  const struct {
    std::string text;
    char from;
    char to;
    // These strings are built with an explicit length because they contain NUL bytes, at which
    // construction from a plain literal would stop.
    std::string expectedBytes;  // the whole buffer, terminator included
  } rows[] = {
      {"a,b,c", ',', '\0', std::string("a\0b\0c\0", 6)},  // later pieces stay behind the text
      {"a,b", '\0', 'x', std::string("a,b\0", 4)},
      {"aAa", 'a', 'b', std::string("bAb\0", 4)},
      {"\xe9z\xe9", '\xe9', 'e', std::string("eze\0", 4)},
      {"", 'a', 'b', std::string("\0", 1)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Show(row.text));
    TextBuffer buffer(row.text);
    ReplaceChar(buffer.data(), row.from, row.to);
    // Compares the whole buffer, since str() would end at the first NUL and hide the pieces behind
    // it.
    EXPECT_EQ(row.expectedBytes, std::string(buffer.bytes().begin(), buffer.bytes().end()));
  }
}

TEST(Replacement, ReplaceAll) {
  const struct {
    const char* text;
    const char* search;
    const char* replacement;
    // Counts bytes with the terminator: "bbXbb" needs 6, so with 5 the second replacement is left
    // out.
    int32_t capacity;
    const char* expected;
  } rows[] = {
      {"aXa", "a", "bb", 6, "bbXbb"},
      {"aXa", "a", "bb", 5, "bbXa"},  // the second no longer fits
      {"Cat cat", "cat", "dog", 8, "dog dog"},
      {"a", "a", "aa", 10, "aa"},  // inserted text is not searched again
      {"aba", "a", "aba", 20, "abababa"},
      {"aaa", "a", "bb", 5, "bbaa"},
      {"aaa", "a", "bb", 3, "aaa"},    // capacity below the present size: no growth
      {"aaa", "aa", "b", 3, "ba"},     // but a shrinking replacement that fits is made
      {"aaaa", "aa", "b", 2, "aaaa"},  // and one that still does not fit is not
      {"aaaa", "aa", "a", 5, "aa"},
      {"abc", "", "x", 10, "abc"},  // empty search string
      {"abc", "b", "", 4, "ac"},
      {"aAa", "a", "b", 4, "bbb"},
      {"\xc9\xe9", "\xe9", "x", 4, "\xc9x"},
      {"ab", "abc", "x", 10, "ab"},
      {"", "a", "b", 10, ""},
      {"abab", "AB", "x", -5, "abab"},
      {"xaaay", "aa", "<>", 7, "x<>ay"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Show(row.text) + " / " + Show(row.search) + " -> " + Show(row.replacement) +
                 " capacity " + std::to_string(row.capacity));
    // The buffer is the capacity (or the text, when larger): nothing may be written beyond.
    TextBuffer buffer(row.text, row.capacity > 0 ? static_cast<std::size_t>(row.capacity) : 0);
    // Matches are taken from left to right without overlap. In "xaaay" the pair at 1 becomes "<>",
    // the search goes on at the third 'a', and "ay" remains as it was.
    ReplaceAll(buffer.data(), row.search, row.replacement, row.capacity);
    EXPECT_EQ(row.expected, buffer.str());
  }
}

TEST(Replacement, ReplaceFirst) {
  const struct {
    const char* text;
    const char* search;
    const char* replacement;
    // Counts characters without the terminator, unlike the capacity of ReplaceAll. "abc" with "b"
    // replaced by "XYZ" would be "aXYZc", five characters, so a capacity of 4 leaves "aXYZ".
    uint32_t capacity;
    const char* expected;
    // 1 when a replacement was made, even if the result was cut; 0 when there was no match or the
    // replacement was refused.
    int32_t result;
  } rows[] = {
      {"Hello World", "world", "There", 20, "Hello There", 1},
      {"abc", "abc", "ABC", 10, "abc", 0},  // equal ignoring case: refused
      {"abc", "b", "XYZ", 4, "aXYZ", 1},
      {"abc", "b", "XYZ", 2, "aX", 1},  // cut, still done
      {"abc", "", "X", 10, "Xabc", 1},
      {"abc", "", "", 10, "abc", 0},
      {"abc", "x", "y", 10, "abc", 0},
      {"abcabc", "B", "", 10, "acabc", 1},
      {"ab\xe9", "\xe9", "\xc9", 10, "ab\xc9", 1},  // 128-255 never fold: not equal
      {"abc", "abc", "", 3, "", 1},
      {"abc", "c", "de", 3, "abd", 1},
      {"abc", "B", "x", UINT32_MAX, "axc", 1},
      {"abc", "a", "b", 0, "", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Show(row.text) + " / " + Show(row.search) + " -> " + Show(row.replacement) +
                 " capacity " + std::to_string(row.capacity));
    // Exactly the room that the result needs: a longer write would show.
    TextBuffer buffer(row.text, std::string(row.expected).size() + 1);
    // With UINT32_MAX the buffer still has only four bytes, so the capacity must act as a limit
    // and not as an amount to write.
    EXPECT_EQ(row.result, ReplaceFirst(buffer.data(), row.search, row.replacement, row.capacity));
    EXPECT_EQ(row.expected, buffer.str());
  }
}

TEST(Brackets, RemoveBracketed) {
  // Markers may overlap. In "x(((y)))z" with "((" and "))" the second opening position is handled
  // first and loses "((y)", leaving "x())z"; the first position then loses "()", and "x)z"
  // remains.
  const struct {
    const char* text;
    const char* open;
    const char* close;
    const char* expected;
    bool result;
  } rows[] = {
      {"a(b)c", "(", ")", "ac", true},
      {"a(b(c)d)e", "(", ")", "ae", true},
      {"a(b(c)d(e)f)g", "(", ")", "af)g", true},  // the second nested section closes early
      {"a(b(c)d", "(", ")", "abd", true},         // the nested removal took the only close
      {"a(b", "(", ")", "a(b", false},
      {"a)b(", "(", ")", "a)b(", false},
      {"abc", "(", ")", "abc", false},
      {"", "(", ")", "", false},
      {"x<!--y-->z", "<!--", "-->", "x->z", true},  // only the close's first character goes
      {"a(b)c(d)e", "(", ")", "ac(d)e", true},
      {"((x))", "(", ")", "", true},
      {"a<<b>>c", "<<", ">>", "a>c", true},
      {"x(((y)))z", "((", "))", "x)z", true},
      {"a()b", "(", ")", "ab", true},
      {"a(b)c", "", ")", "a(b)c", false},  // empty markers
      {"a(b)c", "(", "", "a(b)c", false},
      {"aab", "aa", "ab", "b", true},  // the close is searched from inside the open
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Show(row.text) + " / " + Show(row.open) + " " + Show(row.close));
    TextBuffer buffer(row.text);
    EXPECT_EQ(row.result, RemoveBracketed(buffer.data(), row.open, row.close));
    EXPECT_EQ(row.expected, buffer.str());
  }
}

TEST(Words, CapitalizeWords) {
  // Only a space starts a new word; after a tab, a digit or a hyphen letters become small, so
  // "x\tY" gives "X\ty" and "a-b c" gives "A-b C".
  const struct {
    const char* text;
    const char* expected;
  } rows[] = {
      {"hELLO wORLD", "Hello World"},
      {" abc", " Abc"},
      {"x\tY", "X\ty"},
      {"", ""},
      {"a  b", "A  B"},
      {"\xe9\xc9 \xe9", "\xe9\xc9 \xe9"},
      {"1a b", "1a B"},
      {"a-b c", "A-b C"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Show(row.text));
    TextBuffer buffer(row.text);
    CapitalizeWords(buffer.data());
    EXPECT_EQ(row.expected, buffer.str());
  }
}

TEST(Insertion, InsertAt) {
  // A position equal to the length appends, and a larger one leaves the text unchanged: for "abc",
  // 3 gives "abcXY" and 4 does nothing. The UINT32_MAX row would catch a 32-bit sum of position
  // and length that wraps round.
  const struct {
    const char* text;
    const char* inserted;
    uint32_t position;
    const char* expected;
  } rows[] = {
      {"abc", "XY", 0, "XYabc"},        {"abc", "XY", 1, "aXYbc"}, {"abc", "XY", 3, "abcXY"},
      {"abc", "XY", 4, "abc"},          {"", "XY", 0, "XY"},       {"abc", "", 1, "abc"},
      {"abc", "XY", UINT32_MAX, "abc"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Show(row.text) + " / " + Show(row.inserted) + " at " +
                 std::to_string(row.position));
    // The room the caller must provide, and no more.
    TextBuffer buffer(row.text,
                      std::string(row.text).size() + std::string(row.inserted).size() + 1);
    InsertAt(buffer.data(), row.inserted, row.position);
    EXPECT_EQ(row.expected, buffer.str());
  }
}

}  // namespace
