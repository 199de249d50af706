// The module against the step-by-step reference model on many random texts from small alphabets.
#include "textutil/textutil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "reference_model.h"
#include "text_buffer.h"

namespace {

// Gives the module and the reference model equal buffers with the same random text and requires
// the same text, and the same result where there is one, from both. TextSource starts from a fixed
// seed in each test, so a failing case comes back on every run, and the trace shows its inputs.
// Short texts over a few characters make matches, overlaps, empty strings and case differences
// frequent. Each draw advances the one engine, so adding or reordering draws changes all the cases
// after it.
constexpr int kCases = 200000;

/// Deterministic random texts: the same sequence on every platform and run.
class TextSource {
 public:
  explicit TextSource(std::uint32_t seed) : engine_(seed) {}

  // Takes a remainder because the standard fixes the output of mt19937 but not that of its
  // distributions, which may differ between libraries. The value lies in 0 to n - 1, and n must
  // not be zero.
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }

  std::string Text(const std::string& alphabet, std::size_t maxLength) {
    // The length runs from 0 to maxLength inclusive, so with a maximum of 3 about a quarter of the
    // patterns are empty.
    std::string text(Below(maxLength + 1), ' ');
    for (char& c : text) {
      c = alphabet[Below(alphabet.size())];
    }
    return text;
  }

 private:
  std::mt19937 engine_;
};

std::string Describe(const std::string& text, const std::string& a, const std::string& b,
                     long number) {
  return "text '" + text + "', '" + a + "', '" + b + "', " + std::to_string(number);
}

TEST(Differential, QuoteRuleCuts) {
  TextSource source(20261216);
  const std::string alphabet = "aA\",b";
  for (int i = 0; i < kCases; ++i) {
    const std::string text = source.Text(alphabet, 12);
    const std::string pattern = source.Text(alphabet, 3);
    const bool skipQuoted = source.Below(2) == 1;
    SCOPED_TRACE(Describe(text, pattern, "", skipQuoted));

    TextBuffer mine(text), theirs(text);
    CutAtFirstOccurrence(mine.data(), pattern.c_str(), skipQuoted);
    reference::CutAtFirstOccurrence(theirs.data(), pattern.c_str(), skipQuoted);
    ASSERT_EQ(theirs.str(), mine.str()) << "CutAtFirstOccurrence";

    TextBuffer mineLast(text), theirsLast(text);
    CutAtLastOccurrence(mineLast.data(), pattern.c_str(), skipQuoted);
    reference::CutAtLastOccurrence(theirsLast.data(), pattern.c_str(), skipQuoted);
    ASSERT_EQ(theirsLast.str(), mineLast.str()) << "CutAtLastOccurrence";

    TextBuffer mineDrop(text), theirsDrop(text);
    // The two results point into different buffers, so they are compared as offsets: 0 for the
    // start of the text, -1 for null.
    const long mineResult =
        mineDrop.OffsetOf(DropThroughFirstOccurrence(mineDrop.data(), pattern.c_str(), skipQuoted));
    const long theirResult = theirsDrop.OffsetOf(
        reference::DropThroughFirstOccurrence(theirsDrop.data(), pattern.c_str(), skipQuoted));
    ASSERT_EQ(theirResult, mineResult) << "DropThroughFirstOccurrence";
    ASSERT_EQ(theirsDrop.str(), mineDrop.str()) << "DropThroughFirstOccurrence";
  }
}

TEST(Differential, ReplaceAll) {
  TextSource source(7);
  const std::string alphabet = "aAb";
  for (int i = 0; i < kCases; ++i) {
    const std::string text = source.Text(alphabet, 16);
    const std::string search = source.Text(alphabet, 3);
    const std::string replacement = source.Text(alphabet, 4);
    // From a little below the text's present size to well above it.
    const int32_t capacity =
        static_cast<int32_t>(text.size()) - 3 + static_cast<int32_t>(source.Below(20));
    // An empty text gets capacities from -3 to 16, one of 16 characters gets 13 to 32. The cases
    // therefore cover negative limits, limits that stop only some of the replacements, and limits
    // that stop none.
    SCOPED_TRACE(Describe(text, search, replacement, capacity));

    // Exactly the capacity (or the text, when larger), so a write beyond it would show.
    const std::size_t size = capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
    TextBuffer mine(text, size), theirs(text, size);
    ReplaceAll(mine.data(), search.c_str(), replacement.c_str(), capacity);
    reference::ReplaceAll(theirs.data(), search.c_str(), replacement.c_str(), capacity);
    ASSERT_EQ(theirs.str(), mine.str());
  }
}

TEST(Differential, ReplaceFirst) {
  TextSource source(11);
  const std::string alphabet = "aAb";
  for (int i = 0; i < kCases; ++i) {
    const std::string text = source.Text(alphabet, 12);
    const std::string search = source.Text(alphabet, 3);
    const std::string replacement = source.Text(alphabet, 4);
    // This capacity counts characters without the terminator, hence the extra byte in the buffer
    // size. It runs from 0 to 17, while a result has at most 12 + 4 = 16 characters, so both cut
    // and complete results occur.
    const uint32_t capacity = static_cast<uint32_t>(source.Below(18));
    SCOPED_TRACE(Describe(text, search, replacement, capacity));

    const std::size_t size = capacity + 1;
    TextBuffer mine(text, size), theirs(text, size);
    const int32_t mineResult =
        ReplaceFirst(mine.data(), search.c_str(), replacement.c_str(), capacity);
    const int32_t theirResult =
        reference::ReplaceFirst(theirs.data(), search.c_str(), replacement.c_str(), capacity);
    ASSERT_EQ(theirResult, mineResult);
    ASSERT_EQ(theirs.str(), mine.str());
  }
}

TEST(Differential, RemoveBracketed) {
  TextSource source(3);
  const std::string alphabet = "()a";
  for (int i = 0; i < kCases; ++i) {
    const std::string text = source.Text(alphabet, 16);
    // Markers of one to three characters from the same alphabet, so that they overlap each
    // other and the text in every way.
    const std::string open = source.Text(alphabet, 2) + alphabet[source.Below(3)];
    // The character added after the random part keeps the marker from being empty, which would end
    // the call at once with false.
    const std::string close = source.Text(alphabet, 2) + alphabet[source.Below(3)];
    SCOPED_TRACE(Describe(text, open, close, 0));

    TextBuffer mine(text), theirs(text);
    const bool mineResult = RemoveBracketed(mine.data(), open.c_str(), close.c_str());
    const bool theirResult = reference::RemoveBracketed(theirs.data(), open.c_str(), close.c_str());
    ASSERT_EQ(theirResult, mineResult);
    ASSERT_EQ(theirs.str(), mine.str());
  }
}

TEST(Differential, RemoveBracketedSingleCharacterMarkersInLongerTexts) {
  TextSource source(5);
  // Eight of the ten characters are brackets, so nesting goes deeper and unbalanced sections are
  // more frequent than with an even alphabet.
  const std::string alphabet = "(((())))ab";
  for (int i = 0; i < kCases / 4; ++i) {
    const std::string text = source.Text(alphabet, 60);
    SCOPED_TRACE(Describe(text, "(", ")", 0));
    TextBuffer mine(text), theirs(text);
    const bool mineResult = RemoveBracketed(mine.data(), "(", ")");
    const bool theirResult = reference::RemoveBracketed(theirs.data(), "(", ")");
    ASSERT_EQ(theirResult, mineResult);
    ASSERT_EQ(theirs.str(), mine.str());
  }
}

}  // namespace
