// Exactly sized heap buffers for text under test, so that AddressSanitizer sees any access beyond.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

/// A caller-owned text buffer of exactly `size` bytes (at least the text and its terminator)
/// holding `text`; bytes after the terminator are filled with a marker value.
class TextBuffer {
 public:
  explicit TextBuffer(std::string_view text, std::size_t size = 0)
      : bytes_(std::max(size, text.size() + 1), '\x7f') {
    std::copy(text.begin(), text.end(), bytes_.begin());
    bytes_[text.size()] = '\0';
  }

  char* data() { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }

  /// The text up to its terminator.
  std::string str() const { return std::string(bytes_.data(), std::strlen(bytes_.data())); }

  /// Every byte of the buffer, terminators included.
  const std::vector<char>& bytes() const { return bytes_; }

  /// Offset of `p` from the start of the buffer, or -1 for null.
  long OffsetOf(const char* p) const { return p == nullptr ? -1 : p - bytes_.data(); }

 private:
  std::vector<char> bytes_;
};
