// In-place search and edit functions for NUL-terminated 8-bit text in caller-owned buffers.
#include "textutil/textutil.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

/// The module's letter-case rule: only A-Z fold (to a-z); every other byte, 128-255 included,
/// stays itself.
inline unsigned char FoldCase(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

inline unsigned char UpperCase(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

/// True when the m bytes of `pattern` equal the bytes at `at`, letter case ignored. Stops at the
/// first difference, so it never reads past the terminator of `at` (a pattern byte is never NUL).
inline bool MatchesNoCase(const char* at, const char* pattern, std::size_t m) {
  for (std::size_t i = 0; i < m; ++i) {
    if (FoldCase(static_cast<unsigned char>(at[i])) !=
        FoldCase(static_cast<unsigned char>(pattern[i]))) {
      return false;
    }
  }
  return true;
}

/// The same with exact bytes.
inline bool MatchesExact(const char* at, const char* pattern, std::size_t m) {
  for (std::size_t i = 0; i < m; ++i) {
    if (at[i] != pattern[i]) {
      return false;
    }
  }
  return true;
}

/// Position of the first exact match of `pattern` (length m >= 1) starting at or after `from` and
/// before `limit` (kNone: no limit); kNone when there is none. `from` must not exceed the length.
std::size_t FindExactFrom(const char* text, std::size_t from, std::size_t limit,
                          const char* pattern, std::size_t m) {
  for (std::size_t p = from; p < limit && text[p] != '\0'; ++p) {
    if (MatchesExact(text + p, pattern, m)) {
      return p;
    }
  }
  return kNone;
}

/// The quote-rule scan shared by the first- and last-occurrence cuts: visits positions 0..last in
/// order, flips the inside-quotes state at a double quote (when `skipQuoted`), then tests for a
/// match; returns the first (or, with `wantLast`, the last) position that matches outside quotes.
std::size_t ScanOutsideQuotes(const char* text, std::size_t last, const char* pattern,
                              std::size_t m, bool skipQuoted, bool wantLast) {
  bool inside = false;
  std::size_t found = kNone;
  for (std::size_t p = 0; p <= last; ++p) {
    if (skipQuoted && text[p] == '"') {
      inside = !inside;
    }
    if (!inside && MatchesNoCase(text + p, pattern, m)) {
      found = p;
      if (!wantLast) {
        break;
      }
    }
  }
  return found;
}

/// Removes the head of `text` through position p (inclusive): the rest, terminator included,
/// moves to the start of the buffer.
void DropHeadThrough(char* text, std::size_t p) {
  const std::size_t rest = std::strlen(text + p + 1) + 1;
  std::memmove(text, text + p + 1, rest);
}

void TrimByte(char* text, unsigned char c, int32_t side) {
  if (c == 0) {
    return;
  }
  if (side == 1) {
    std::size_t p = 0;
    while (static_cast<unsigned char>(text[p]) == c) {
      ++p;
    }
    if (p > 0) {
      std::memmove(text, text + p, std::strlen(text + p) + 1);
    }
    return;
  }
  std::size_t n = std::strlen(text);
  while (n > 0 && static_cast<unsigned char>(text[n - 1]) == c) {
    text[--n] = '\0';
  }
}

}  // namespace

char* FindNoCase(char* text, const char* pattern) {
  const std::size_t n = std::strlen(text);
  const std::size_t m = std::strlen(pattern);
  if (m > n) {
    return nullptr;
  }
  for (std::size_t p = 0; p <= n - m; ++p) {
    if (MatchesNoCase(text + p, pattern, m)) {
      return text + p;
    }
  }
  return nullptr;
}

namespace {

char* FindLastWith(char* text, const char* pattern,
                   bool (*matches)(const char*, const char*, std::size_t)) {
  const std::size_t n = std::strlen(text);
  const std::size_t m = std::strlen(pattern);
  if (m > n) {
    return nullptr;
  }
  for (std::size_t p = n - m + 1; p-- > 0;) {
    if (matches(text + p, pattern, m)) {
      return text + p;
    }
  }
  return nullptr;
}

}  // namespace

char* FindLast(char* text, const char* pattern) {
  return FindLastWith(text, pattern, MatchesExact);
}

char* FindLastNoCase(char* text, const char* pattern) {
  return FindLastWith(text, pattern, MatchesNoCase);
}

char* CutAtChar(char* text, char ch) {
  char* hit = std::strchr(text, ch);
  if (hit != nullptr) {
    *hit = '\0';
  }
  return hit;
}

char* CutAtLastChar(char* text, char ch) {
  char* hit = std::strrchr(text, ch);
  if (hit != nullptr) {
    *hit = '\0';
  }
  return hit;
}

char* DropThroughChar(char* text, char ch) {
  // The terminator is never a delimiter: what follows it is not part of the text.
  if (ch == '\0') {
    return nullptr;
  }
  const char* hit = std::strchr(text, ch);
  if (hit == nullptr) {
    return nullptr;
  }
  DropHeadThrough(text, static_cast<std::size_t>(hit - text));
  return text;
}

void CutAtFirstOccurrence(char* text, const char* pattern, bool skipQuoted) {
  if (!skipQuoted) {
    if (char* hit = FindNoCase(text, pattern)) {
      *hit = '\0';
    }
    return;
  }
  const std::size_t p =
      ScanOutsideQuotes(text, std::strlen(text), pattern, std::strlen(pattern), true, false);
  if (p != kNone) {
    text[p] = '\0';
  }
}

void CutAtLastOccurrence(char* text, const char* pattern, bool skipQuoted) {
  const std::size_t n = std::strlen(text);
  const std::size_t m = std::strlen(pattern);
  if (m > n) {
    return;
  }
  // Forwards although the last match is wanted: the quote state at a position depends on
  // everything before it.
  const std::size_t p = ScanOutsideQuotes(text, n - m, pattern, m, skipQuoted, true);
  if (p != kNone) {
    text[p] = '\0';
  }
}

char* DropThroughFirstOccurrence(char* text, const char* pattern, bool skipQuoted) {
  if (FindNoCase(text, pattern) == nullptr) {
    return nullptr;
  }
  const std::size_t p =
      ScanOutsideQuotes(text, std::strlen(text), pattern, std::strlen(pattern), skipQuoted, false);
  if (p == kNone || text[p] == '\0') {
    return nullptr;
  }
  DropHeadThrough(text, p);
  return text;
}

void TrimChar(char* text, char ch, int32_t side) {
  TrimByte(text, static_cast<unsigned char>(ch), side);
}

void TrimCharStr(char* text, const char* chars, int32_t side) {
  TrimByte(text, static_cast<unsigned char>(chars[0]), side);
}

void TrimBlanks(char* text) {
  std::size_t n = std::strlen(text);
  while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= 32) {
    text[--n] = '\0';
  }
  std::size_t lead = 0;
  while (lead < n && static_cast<unsigned char>(text[lead]) <= 32) {
    ++lead;
  }
  if (lead > 0) {
    std::memmove(text, text + lead, n - lead + 1);
  }
}

int32_t CountChar(const char* text, char ch) {
  int32_t count = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == ch) {
      ++count;
    }
  }
  return count;
}

void ReplaceChar(char* text, char from, char to) {
  const std::size_t n = std::strlen(text);
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] == from) {
      text[i] = to;
    }
  }
}

void ReplaceAll(char* text, const char* search, const char* replacement, int32_t capacityBytes) {
  const std::size_t m = std::strlen(search);
  if (m == 0) {
    return;
  }
  const std::size_t r = std::strlen(replacement);
  const std::size_t n = std::strlen(text);
  if (m > n) {
    return;
  }
  const long long delta = static_cast<long long>(r) - static_cast<long long>(m);
  const long long capacity = capacityBytes;

  // Moving the whole tail at every replacement would make the cost grow with the square of the
  // text's length. Instead, a first pass counts the replacements that the left-to-right scan
  // makes (each one changes the size by r - m, so from the first one that does not fit no later
  // one fits either), and a second pass writes them all in one sweep.
  long long size = static_cast<long long>(n) + 1;
  std::size_t count = 0;
  for (std::size_t q = 0; q + m <= n;) {
    if (MatchesNoCase(text + q, search, m)) {
      if (size + delta > capacity) {
        break;
      }
      size += delta;
      ++count;
      q += m;
    } else {
      ++q;
    }
  }
  if (count == 0) {
    return;
  }

  // When the text grows, it first moves right by its total growth, so that the sweep always
  // writes behind the point from which it reads; the bytes written never pass the final size.
  const char* source = text;
  if (delta > 0) {
    const std::size_t growth = count * static_cast<std::size_t>(delta);
    std::memmove(text + growth, text, n + 1);
    source = text + growth;
  }
  std::size_t w = 0;
  std::size_t q = 0;
  for (std::size_t done = 0; done < count;) {
    if (MatchesNoCase(source + q, search, m)) {
      std::memcpy(text + w, replacement, r);
      w += r;
      q += m;
      ++done;
    } else {
      text[w++] = source[q++];
    }
  }
  if (text + w != source + q) {
    std::memmove(text + w, source + q, n + 1 - q);
  }
}

int32_t ReplaceFirst(char* text, const char* search, const char* replacement,
                     uint32_t capacityChars) {
  const char* hit = FindNoCase(text, search);
  if (hit == nullptr) {
    return 0;
  }
  const std::size_t m = std::strlen(search);
  const std::size_t r = std::strlen(replacement);
  if (m == r && MatchesNoCase(search, replacement, m)) {
    return 0;
  }
  const std::size_t n = std::strlen(text);
  const std::size_t head = static_cast<std::size_t>(hit - text);
  const std::size_t total = n - m + r;

  // The whole combination is built apart first: if the allocation fails, the text is untouched.
  std::vector<char> combined(total + 1);
  std::memcpy(combined.data(), text, head);
  std::memcpy(combined.data() + head, replacement, r);
  std::memcpy(combined.data() + head + r, text + head + m, n - head - m);
  combined[total] = '\0';

  const std::size_t kept = total > capacityChars ? capacityChars : total;
  std::memcpy(text, combined.data(), kept);
  text[kept] = '\0';
  return 1;
}

namespace {

/// State of a bracketed removal in progress. The text is kept as an untouched prefix
/// [0, gapStart), a removed gap, and a tail from gapEnd on. A byte does not change while it
/// belongs to the tail; the tail grows at its front only by prefix bytes moved over removed ones.
/// So the result of a search in the tail can be remembered, and each level's search resumes
/// where the last one stopped instead of starting over: the cost stays linear in the length.
struct BracketState {
  char* text;
  const char* open;
  const char* close;
  std::size_t openLen;
  std::size_t closeLen;
  std::size_t gapStart;
  std::size_t gapEnd;
  // When `known`: no closing marker starts at a tail position in [knownFrom, knownHit); one
  // starts at knownHit (kNone: none at all from knownFrom on).
  bool known;
  std::size_t knownFrom;
  std::size_t knownHit;

  /// Byte at position x of the text as it stands (prefix, then tail after the gap).
  char At(std::size_t x) const { return x < gapStart ? text[x] : text[gapEnd + (x - gapStart)]; }

  /// First tail position (physical index) at which a closing marker starts, or kNone.
  std::size_t FindCloseInTail() {
    if (!known) {
      known = true;
      knownFrom = gapEnd;
      knownHit = FindExactFrom(text, gapEnd, kNone, close, closeLen);
      return knownHit;
    }
    if (gapEnd < knownFrom) {
      const std::size_t hit = FindExactFrom(text, gapEnd, knownFrom, close, closeLen);
      knownFrom = gapEnd;
      if (hit != kNone) {
        knownHit = hit;
        return hit;
      }
    }
    if (knownHit == kNone || gapEnd <= knownHit) {
      return knownHit;
    }
    knownFrom = gapEnd;
    knownHit = FindExactFrom(text, gapEnd, kNone, close, closeLen);
    return knownHit;
  }

  /// Position (in the text as it stands) of the first closing marker at or after `from`, or
  /// kNone. Positions before gapStart - closeLen + 1 are known to hold none.
  std::size_t FindClose(std::size_t from) {
    const std::size_t straddle = gapStart + 1 > closeLen ? gapStart + 1 - closeLen : 0;
    for (std::size_t x = from > straddle ? from : straddle; x < gapStart; ++x) {
      std::size_t i = 0;
      while (i < closeLen && At(x + i) == close[i]) {
        ++i;
      }
      if (i == closeLen) {
        return x;
      }
    }
    const std::size_t hit = FindCloseInTail();
    return hit == kNone ? kNone : gapStart + (hit - gapEnd);
  }

  /// Removes positions [from, through] of the text as it stands (through < from: nothing but the
  /// gap's growth to `from`); keeps the single-gap layout by moving any surviving prefix bytes
  /// after `through` to just before the tail.
  void Remove(std::size_t from, std::size_t through) {
    const std::size_t after = through + 1;
    if (after >= gapStart) {
      gapEnd += after - gapStart;
    } else {
      // The moved bytes replace removed ones: what was known about positions before the old
      // gapEnd no longer holds.
      const std::size_t keep = gapStart - after;
      std::memmove(text + gapEnd - keep, text + after, keep);
      if (known && knownFrom < gapEnd) {
        knownFrom = gapEnd;
        known = knownHit == kNone || knownHit >= gapEnd;
      }
      gapEnd -= keep;
    }
    gapStart = from;
  }

  /// The opening marker that encloses the one at `inner`: the last opening marker that starts
  /// before it. The prefix before `inner` is untouched, and the bytes from `inner` on were the
  /// opening marker itself, so a marker overlapping it is recognised as before the removal.
  std::size_t FindEnclosingOpen(std::size_t inner) const {
    for (std::size_t x = inner; x-- > 0;) {
      std::size_t i = 0;
      while (i < openLen) {
        const std::size_t y = x + i;
        const char c = y < inner ? text[y] : open[y - inner];
        if (c != open[i]) {
          break;
        }
        ++i;
      }
      if (i == openLen) {
        return x;
      }
    }
    return kNone;  // Not reached: the outermost opening marker lies before every inner one.
  }
};

}  // namespace

bool RemoveBracketed(char* text, const char* open, const char* close) {
  const std::size_t openLen = std::strlen(open);
  const std::size_t closeLen = std::strlen(close);
  if (openLen == 0 || closeLen == 0) {
    return false;
  }
  const std::size_t first = FindExactFrom(text, 0, kNone, open, openLen);
  if (first == kNone) {
    return false;
  }
  const std::size_t closing = FindExactFrom(text, first + 1, kNone, close, closeLen);
  if (closing == kNone) {
    return false;
  }

  // Each section's first nested section is removed before the section itself. A nested section
  // starts at the first opening marker after its parent's and before the first closing marker,
  // which is the same closing marker for every level. The levels are walked as a loop, not by
  // recursion, so the stack does not grow with the nesting depth: going in, only the depth and
  // the innermost opening marker are kept; coming out, each enclosing opening marker is found
  // again as the last one before the inner one.
  std::size_t depth = 0;
  std::size_t innermost = first;
  for (;;) {
    const std::size_t next = FindExactFrom(text, innermost + 1, closing, open, openLen);
    if (next == kNone) {
      break;
    }
    innermost = next;
    ++depth;
  }

  // No closing marker starts between the first opening marker and `closing`.
  BracketState state{text,          open,          close, openLen,       closeLen,
                     innermost + 1, innermost + 1, true,  innermost + 1, closing};
  std::size_t at = innermost;
  for (;;) {
    const std::size_t end = state.FindClose(at + 1);
    // Through the closing marker's first byte; without one, only the opening marker's first byte.
    state.Remove(at, end == kNone ? at : end);
    if (depth == 0) {
      break;
    }
    --depth;
    at = state.FindEnclosingOpen(at);
  }

  const std::size_t rest = std::strlen(text + state.gapEnd) + 1;
  std::memmove(text + state.gapStart, text + state.gapEnd, rest);
  return true;
}

void CapitalizeWords(char* text) {
  const std::size_t n = std::strlen(text);
  if (n == 0) {
    return;
  }
  text[0] = static_cast<char>(UpperCase(static_cast<unsigned char>(text[0])));
  for (std::size_t i = 1; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    text[i] = static_cast<char>(text[i - 1] == ' ' ? UpperCase(c) : FoldCase(c));
  }
}

void InsertAt(char* text, const char* inserted, uint32_t position) {
  const std::size_t n = std::strlen(text);
  if (position > n) {
    return;
  }
  const std::size_t k = std::strlen(inserted);
  // Built apart and then copied back: the text is untouched if the allocation fails.
  std::vector<char> combined(n + k + 1);
  std::memcpy(combined.data(), text, position);
  std::memcpy(combined.data() + position, inserted, k);
  std::memcpy(combined.data() + position + k, text + position, n - position + 1);
  std::memcpy(text, combined.data(), n + k + 1);
}
