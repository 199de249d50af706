// libFuzzer target: every text function on arbitrary bytes, in exactly sized buffers, with the
// step-by-step reference model as the judge wherever it exists.
#include "textutil/textutil.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "reference_model.h"

namespace {

/// A heap copy of `text` in a buffer of exactly max(size, length + 1) bytes.
std::vector<char> Buffer(const std::string& text, std::size_t size = 0) {
  // The filler is not zero, so a function that loses the terminator runs on through it to the end
  // of the allocation and does not stop at a stray NUL. With the default size, "abc" gets exactly
  // 4 bytes, and a write of one byte more falls outside the vector's storage.
  std::vector<char> bytes(std::max(size, text.size() + 1), '\x7f');
  std::memcpy(bytes.data(), text.c_str(), text.size() + 1);
  return bytes;
}

// Aborting does not depend on NDEBUG as assert does, and libFuzzer records the abort as a crash
// together with the input.
void Require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// strcmp stops at the terminator, so two results may differ in the bytes left behind it and still
// count as equal.
void SameText(const std::vector<char>& a, const std::vector<char>& b) {
  Require(std::strcmp(a.data(), b.data()) == 0);
}

}  // namespace

// The decoded arguments are shared by all blocks, but each block edits buffers of its own, so no
// result feeds a later check.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Six control bytes, then the text, a first and a second string separated by NUL bytes.
  if (size < 6) {
    return 0;
  }
  const char ch = static_cast<char>(data[0]);
  const char ch2 = static_cast<char>(data[1]);
  const bool flag = (data[2] & 1) != 0;
  // Going through int8_t gives -128 to 127, so negative, zero and positive sides all occur.
  const int32_t side = static_cast<int8_t>(data[3]);
  const int capacityOffset = static_cast<int8_t>(data[4]);
  const unsigned positionByte = data[5];
  const std::string rest(reinterpret_cast<const char*>(data + 6), size - 6);
  const std::string text = rest.c_str();
  std::size_t used = text.size() + 1;
  // For the rest "ab\0c\0d", text is "ab" and used is 3, first is "c" and used becomes 5, and
  // second is "d". Without a NUL, used is already past the end, and the comparison keeps c_str() +
  // used from being read there.
  const std::string first = used < rest.size() ? std::string(rest.c_str() + used) : std::string();
  used += first.size() + 1;
  const std::string second = used < rest.size() ? std::string(rest.c_str() + used) : std::string();
  const std::size_t n = text.size();

  {
    auto a = Buffer(text);
    char* hit = FindNoCase(a.data(), first.c_str());
    // A hit may be the terminator's own position, a.data() + n, but nothing beyond it.
    Require(hit == nullptr || (hit >= a.data() && hit <= a.data() + n));
    hit = FindLast(a.data(), first.c_str());
    Require(hit == nullptr || (hit >= a.data() && hit <= a.data() + n));
    hit = FindLastNoCase(a.data(), first.c_str());
    Require(hit == nullptr || (hit >= a.data() && hit <= a.data() + n));
    Require(CountChar(a.data(), ch) >= 0);
    SameText(a, Buffer(text));
  }
  for (char* (*cut)(char*, char) : {CutAtChar, CutAtLastChar, DropThroughChar}) {
    auto a = Buffer(text);
    cut(a.data(), ch);
    Require(std::strlen(a.data()) <= n);
  }
  {
    auto a = Buffer(text), b = Buffer(text);
    CutAtFirstOccurrence(a.data(), first.c_str(), flag);
    reference::CutAtFirstOccurrence(b.data(), first.c_str(), flag);
    SameText(a, b);
  }
  {
    auto a = Buffer(text), b = Buffer(text);
    CutAtLastOccurrence(a.data(), first.c_str(), flag);
    reference::CutAtLastOccurrence(b.data(), first.c_str(), flag);
    SameText(a, b);
  }
  {
    auto a = Buffer(text), b = Buffer(text);
    // The returned pointers lead into different buffers, so only whether each is null can be
    // compared.
    const bool mine = DropThroughFirstOccurrence(a.data(), first.c_str(), flag) != nullptr;
    const bool theirs =
        reference::DropThroughFirstOccurrence(b.data(), first.c_str(), flag) != nullptr;
    Require(mine == theirs);
    SameText(a, b);
  }
  {
    auto a = Buffer(text), b = Buffer(text), c = Buffer(text);
    TrimChar(a.data(), ch, side);
    TrimCharStr(b.data(), first.c_str(), side);
    TrimBlanks(c.data());
    Require(std::strlen(a.data()) <= n && std::strlen(b.data()) <= n && std::strlen(c.data()) <= n);
  }
  {
    auto a = Buffer(text), b = Buffer(text);
    ReplaceChar(a.data(), ch, ch2);
    CapitalizeWords(b.data());
    Require(std::strlen(b.data()) == n);
  }
  {
    // The capacity runs from n - 127 to n + 128, so it can be too small for the text, zero or
    // negative. Buffer still makes room for the text: with n = 3 and an offset of -10 the capacity
    // is -6, bytes is 0 and the buffer has 4 bytes.
    const int32_t capacity = static_cast<int32_t>(n) + 1 + capacityOffset;
    const std::size_t bytes = capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
    auto a = Buffer(text, bytes), b = Buffer(text, bytes);
    ReplaceAll(a.data(), first.c_str(), second.c_str(), capacity);
    reference::ReplaceAll(b.data(), first.c_str(), second.c_str(), capacity);
    SameText(a, b);
  }
  {
    const uint32_t capacity = positionByte;
    // One byte more than the capacity, so index capacity is still inside the buffer: with n = 3
    // and a capacity of 10 there are 11 bytes.
    const std::size_t bytes = std::max<std::size_t>(n, capacity) + 1;
    auto a = Buffer(text, bytes), b = Buffer(text, bytes);
    const int32_t mine = ReplaceFirst(a.data(), first.c_str(), second.c_str(), capacity);
    const int32_t theirs =
        reference::ReplaceFirst(b.data(), first.c_str(), second.c_str(), capacity);
    Require(mine == theirs);
    SameText(a, b);
  }
  {
    auto a = Buffer(text), b = Buffer(text);
    const bool mine = RemoveBracketed(a.data(), first.c_str(), second.c_str());
    const bool theirs = reference::RemoveBracketed(b.data(), first.c_str(), second.c_str());
    Require(mine == theirs);
    SameText(a, b);
  }
  {
    // InsertAt is given no capacity, so the buffer must already hold the longest result, exactly.
    auto a = Buffer(text, n + first.size() + 1);
    InsertAt(a.data(), first.c_str(), positionByte);
    // Position n appends, and a position beyond it must change nothing: for "abc" and "xy",
    // position 3 gives length 5 and position 4 leaves 3.
    Require(std::strlen(a.data()) == (positionByte <= n ? n + first.size() : n));
  }
  return 0;
}
