// A plain transcription of the text functions' defining algorithms, step by step.
#include "reference_model.h"

#include <cstring>
#include <string>

namespace reference {
namespace {

// Implements the searches, cuts, replacements and bracket removal in their simplest form, as the
// yardstick for the differential and deep nesting tests. FindNoCase and EqualNoCase carry the
// searches that ignore case, folding A-Z only, while RemoveBracketed uses strstr and so matches
// exact bytes. Edits happen in place in the caller's terminated buffer; only the two replacement
// functions can make the text longer, and each takes a capacity for that.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

/// The m characters at `at` equal `pattern`, letter case ignored; stops at the first difference.
bool EqualNoCase(const char* at, const char* pattern, long m) {
  // A pattern holds no NUL within its m characters, so the text's terminator always differs and
  // the loop never reads beyond it. Callers may therefore test positions close to the end.
  for (long i = 0; i < m; ++i) {
    if (Lower(at[i]) != Lower(pattern[i])) {
      return false;
    }
  }
  return true;
}

/// Visits positions 0 to the end of the text with the quote rule; first match outside quotes.
long FirstOutsideQuotes(char* text, const char* pattern, bool skipQuoted) {
  const long m = static_cast<long>(std::strlen(pattern));
  bool inside = false;
  for (long p = 0;; ++p) {
    if (skipQuoted && text[p] == '"') {
      inside = !inside;
    }
    // The quote has already switched the state, so an opening quote counts as inside and a closing
    // one as outside. Testing before the end check lets an empty pattern match at the terminator.
    if (!inside && EqualNoCase(text + p, pattern, m)) {
      return p;
    }
    if (text[p] == '\0') {
      return -1;
    }
  }
}

}  // namespace

char* FindNoCase(char* text, const char* pattern) {
  const long m = static_cast<long>(std::strlen(pattern));
  const long n = static_cast<long>(std::strlen(text)) - m;
  for (long p = 0; p <= n; ++p) {
    if (EqualNoCase(text + p, pattern, m)) {
      return text + p;
    }
  }
  return nullptr;
}

void CutAtFirstOccurrence(char* text, const char* pattern, bool skipQuoted) {
  if (!skipQuoted) {
    if (char* hit = FindNoCase(text, pattern)) {
      *hit = '\0';
    }
    return;
  }
  const long p = FirstOutsideQuotes(text, pattern, true);
  if (p >= 0) {
    text[p] = '\0';
  }
}

void CutAtLastOccurrence(char* text, const char* pattern, bool skipQuoted) {
  const long m = static_cast<long>(std::strlen(pattern));
  const long n = static_cast<long>(std::strlen(text)) - m;
  if (n < 0) {
    return;
  }
  bool inside = false;
  long remembered = -1;
  for (long p = 0; p <= n; ++p) {
    if (skipQuoted && text[p] == '"') {
      inside = !inside;
    }
    if (EqualNoCase(text + p, pattern, m) && !inside) {
      remembered = p;
    }
  }
  if (remembered >= 0) {
    text[remembered] = '\0';
  }
}

char* DropThroughFirstOccurrence(char* text, const char* pattern, bool skipQuoted) {
  if (FindNoCase(text, pattern) == nullptr) {
    return nullptr;
  }
  const long p = FirstOutsideQuotes(text, pattern, skipQuoted);
  // At the terminator there is nothing to drop, and p + 1 would lie outside the text.
  if (p < 0 || text[p] == '\0') {
    return nullptr;
  }
  std::memmove(text, text + p + 1, std::strlen(text + p + 1) + 1);
  return text;
}

void ReplaceAll(char* text, const char* search, const char* replacement, int32_t capacityBytes) {
  const long m = static_cast<long>(std::strlen(search));
  const long r = static_cast<long>(std::strlen(replacement));
  if (m == 0) {
    return;
  }
  long t = static_cast<long>(std::strlen(text)) + 1 - m;
  long p = 0;
  while (t > 0) {
    // t counts the bytes after a match at p, terminator included, so p + r + t is the size the
    // whole text would have. For "aXa", "a" to "bb" and capacity 5, the first match needs 0 + 2 +
    // 3 = 5 and fits; the second needs 3 + 2 + 1 = 6 and stays.
    if (EqualNoCase(text + p, search, m) && p + r + t <= capacityBytes) {
      std::memmove(text + p + r, text + p + m, static_cast<std::size_t>(t));
      std::memcpy(text + p, replacement, static_cast<std::size_t>(r));
      p += r;
      t -= m;
    } else {
      p += 1;
      t -= 1;
    }
  }
}

int32_t ReplaceFirst(char* text, const char* search, const char* replacement,
                     uint32_t capacityChars) {
  char* hit = FindNoCase(text, search);
  if (hit == nullptr) {
    return 0;
  }
  const std::size_t m = std::strlen(search);
  if (m == std::strlen(replacement) && EqualNoCase(search, replacement, static_cast<long>(m))) {
    return 0;
  }
  // Both parts are copied before the text is overwritten, since they are read from the same
  // buffer.
  const std::string prefix(text, hit);
  const std::string suffix(hit + m);
  const std::string combination = prefix + replacement + suffix;
  if (combination.size() > capacityChars) {
    std::memcpy(text, combination.data(), capacityChars);
    text[capacityChars] = '\0';
  } else {
    std::memcpy(text, combination.c_str(), combination.size() + 1);
  }
  return 1;
}

bool RemoveBracketed(char* text, const char* open, const char* close) {
  if (*open == '\0' || *close == '\0') {
    return false;
  }
  char* opening = std::strstr(text, open);
  if (opening == nullptr) {
    return false;
  }
  char* s = opening + 1;
  char* closing = std::strstr(s, close);
  if (closing == nullptr) {
    return false;
  }
  char* nested = std::strstr(s, open);
  if (nested != nullptr && nested < closing) {
    RemoveBracketed(s, open, close);
  }
  // The nested call has moved the tail and may have used up the only closing marker, so the
  // earlier pointer no longer holds. In "a(b(c)d" none is left, and just the opening '(' goes,
  // giving "abd".
  closing = std::strstr(s, close);
  if (closing != nullptr) {
    std::memmove(opening, closing + 1, std::strlen(closing + 1) + 1);
  } else {
    std::memmove(opening, opening + 1, std::strlen(opening + 1) + 1);
  }
  return true;
}

}  // namespace reference
