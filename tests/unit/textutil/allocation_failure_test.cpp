// Working buffers that cannot be allocated: the out-of-memory exception reaches the caller and
// the text is unchanged. The global allocation functions are replaced here to fail on request.
#include "textutil/textutil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "text_buffer.h"

namespace {

// Counts down allocations while armed; the allocation that brings it to zero fails.
long g_failAfter = -1;

void* Allocate(std::size_t size) {
  if (g_failAfter >= 0 && g_failAfter-- == 0) {
    throw std::bad_alloc();
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

/// Makes the 1st, 2nd, ... allocation of `call` fail in turn until a run completes. Every failed
/// run must throw std::bad_alloc and leave every byte of the buffer as it was. Returns the number
/// of failed runs and the completed run's buffer.
int FailEachAllocation(const std::string& text, std::size_t size,
                       const std::function<void(char*)>& call, std::string* completed) {
  for (int failures = 0; failures < 16; ++failures) {
    TextBuffer buffer(text, size);
    const std::vector<char> before = buffer.bytes();
    bool threw = false;
    g_failAfter = failures;
    try {
      call(buffer.data());
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    g_failAfter = -1;
    if (!threw) {
      *completed = buffer.str();
      return failures;
    }
    EXPECT_EQ(before, buffer.bytes()) << "allocation " << failures << " failed";
  }
  ADD_FAILURE() << "the call never completed";
  return -1;
}

TEST(AllocationFailure, ReplaceFirstLeavesTextUnchanged) {
  const struct {
    const char* text;
    const char* search;
    const char* replacement;
    uint32_t capacity;
    const char* expected;
  } rows[] = {
      {"Hello World", "world", "There", 20, "Hello There"},
      {"abc", "b", "XYZ", 4, "aXYZ"},
      {"abc", "", "X", 10, "Xabc"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    std::string completed;
    const int failures = FailEachAllocation(
        row.text, row.capacity + 1,
        [&](char* text) {
          EXPECT_EQ(1, ReplaceFirst(text, row.search, row.replacement, row.capacity));
        },
        &completed);
    EXPECT_GE(failures, 1) << "the working buffer must come from the heap";
    EXPECT_EQ(row.expected, completed);
  }
}

TEST(AllocationFailure, InsertAtLeavesTextUnchanged) {
  const struct {
    const char* text;
    const char* inserted;
    uint32_t position;
    const char* expected;
  } rows[] = {
      {"abc", "XY", 0, "XYabc"},
      {"abc", "XY", 3, "abcXY"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    std::string completed;
    const int failures = FailEachAllocation(
        row.text, 8, [&](char* text) { InsertAt(text, row.inserted, row.position); }, &completed);
    EXPECT_GE(failures, 1) << "the working buffer must come from the heap";
    EXPECT_EQ(row.expected, completed);
  }
}

}  // namespace
