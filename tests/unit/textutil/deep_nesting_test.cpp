// Bracket removal on very deeply nested texts, run on a thread with a small stack.
#include "textutil/textutil.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "compat/gcc12_restrict.h"
#include "reference_model.h"
#include "text_buffer.h"

namespace {

// Runs RemoveBracketed on texts nested 20000 levels deep, on a thread whose stack is too small for
// one call per level. One test compares the result with the recursive reference model, which gets
// a thread with a far larger stack; the other uses expected strings worked out from the shape of
// the text. Results come back through variables captured by reference, which may be read once
// RunOnStack has joined the thread.
constexpr std::size_t kSmallStack = 256 * 1024;
constexpr std::size_t kLargeStack = 1024 * 1024 * 1024;  // only reserved, for the recursive model
// Against the small stack this leaves about 13 bytes for each level (262144 / 20000), less than a
// call frame needs.
constexpr int kDepth = 20000;

/// Runs `work` on a new thread with a stack of `stackBytes` and waits for it to end.
void RunOnStack(std::size_t stackBytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(0, pthread_attr_init(&attributes));
  ASSERT_EQ(0, pthread_attr_setstacksize(&attributes, stackBytes));
  pthread_t thread;
  auto start = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  // The thread gets a pointer to `work`, not a copy, so this function must not return before the
  // join while the thread runs.
  const int created =
      pthread_create(&thread, &attributes, start, const_cast<std::function<void()>*>(&work));
  // Destroying the attributes does not affect a created thread, and doing it before the check
  // covers a failed creation too.
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(0, created);
  ASSERT_EQ(0, pthread_join(thread, nullptr));
}

std::string Repeat(const std::string& piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += piece;
  }
  return text;
}

TEST(DeepNesting, TwentyThousandLevelsOnAQuarterMegabyteStack) {
  CASTWICK_GCC12_RESTRICT_BEGIN
  const struct {
    const char* name;
    std::string text;
    const char* open;
    const char* close;
  } rows[] = {
      {"balanced", "a" + Repeat("(", kDepth) + "x" + Repeat(")", kDepth) + "b", "(", ")"},
      {"one close", "a" + Repeat("(", kDepth) + ")b", "(", ")"},
      {"half closed", Repeat("(x", kDepth) + Repeat(")", kDepth / 2) + "y", "(", ")"},
      {"siblings inside", Repeat("(", kDepth) + Repeat("()", 50) + Repeat(")", kDepth), "(", ")"},
      {"overlapping markers", Repeat("((", kDepth) + Repeat("))", kDepth / 3), "((", "))"},
  };
  CASTWICK_GCC12_RESTRICT_END
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TextBuffer mine(row.text);
    bool mineResult = false;
    RunOnStack(kSmallStack,
               [&] { mineResult = RemoveBracketed(mine.data(), row.open, row.close); });

    TextBuffer theirs(row.text);
    bool theirResult = false;
    RunOnStack(kLargeStack, [&] {
      theirResult = reference::RemoveBracketed(theirs.data(), row.open, row.close);
    });
    // Also shows that the work ran: had the thread not started, both results would still be false
    // and equal.
    EXPECT_TRUE(mineResult);
    EXPECT_EQ(theirResult, mineResult);
    EXPECT_EQ(theirs.str(), mine.str());
  }
}

TEST(DeepNesting, ResultsThatFollowFromTheShape) {
  CASTWICK_GCC12_RESTRICT_BEGIN
  const struct {
    std::string text;
    const char* open;
    const char* close;
    // With two levels of "<!--", the inner removal leaves "->" before the outer close. The last
    // '-' of the outer opening marker joins it to form "-->", which ends the outer section early,
    // so the result is "<->-->>".
    std::string expected;
  } rows[] = {
      {"a" + Repeat("(", kDepth) + "x" + Repeat(")", kDepth) + "b", "(", ")", "ab"},
      {"a" + Repeat("(", kDepth) + ")b", "(", ")", "ab"},
      // Every level but the innermost keeps the last two characters of its closing marker.
      {"<" + Repeat("<!--", kDepth) + "y" + Repeat("-->", kDepth) + ">", "<!--", "-->",
       "<->" + Repeat("-->", kDepth - 1) + ">"},
      // Overlapping opening markers: one level per position; one ']' survives.
      {"a" + Repeat("[[", kDepth) + Repeat("]]", kDepth) + "b", "[[", "]]", "a]b"},
  };
  CASTWICK_GCC12_RESTRICT_END
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 8));
    TextBuffer buffer(row.text);
    bool result = false;
    RunOnStack(kSmallStack, [&] { result = RemoveBracketed(buffer.data(), row.open, row.close); });
    EXPECT_TRUE(result);
    EXPECT_EQ(row.expected, buffer.str());
  }
}

}  // namespace
