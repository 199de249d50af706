// In-place search and edit functions for NUL-terminated 8-bit text in caller-owned buffers.
#pragma once

#include <cstdint>

// Shared conventions. A text is a writable NUL-terminated array of 8-bit characters in the
// caller's buffer; every edit happens in place and no function keeps state between calls.
// Patterns, search strings, replacements, markers and inserted strings are read-only and
// NUL-terminated. Where letter case is ignored, only A-Z and a-z fold onto each other; every other
// byte, 128 to 255 included, equals only itself. With the quote flag set, a scan keeps an
// inside-quotes state that starts false: at each position it first flips the state on a double
// quote, then tests for a match, which counts only outside. So a match that begins at an opening
// quote is inside, one that begins at a closing quote is outside, and after an unbalanced quote
// nothing more counts. Functions that remove a head keep the rest at the start of the buffer.

/// First occurrence of `pattern` in `text`, letter case ignored.
/// Returns a pointer into `text`, or null when there is none or the pattern is longer than the
/// text. An empty pattern yields `text` itself. FindNoCase("xabcx", "ABC") -> "abcx".
char* FindNoCase(char* text, const char* pattern);

/// Last occurrence of `pattern` in `text`, exact bytes.
/// Returns a pointer into `text`, or null when there is none or the pattern is longer than the
/// text. An empty pattern yields the address of the terminator.
char* FindLast(char* text, const char* pattern);

/// Last occurrence of `pattern` in `text`, letter case ignored; otherwise as FindLast.
char* FindLastNoCase(char* text, const char* pattern);

/// Ends `text` at the first byte equal to `ch` by writing NUL over it.
/// Returns the address of that byte (now the terminator), or null with the text unchanged when
/// there is none. `ch` NUL finds the terminator: the text is unchanged and its address returned.
/// "a,b,c" with ',' -> "a".
char* CutAtChar(char* text, char ch);

/// Ends `text` at the last byte equal to `ch`; otherwise as CutAtChar. "a,b,c" with ',' -> "a,b".
char* CutAtLastChar(char* text, char ch);

/// Removes the head of `text` through the first byte equal to `ch`; the rest moves to the start.
/// Returns `text`, or null with the text unchanged when `ch` does not occur or is NUL (nothing
/// after the terminator is read). "key=value" with '=' -> "value".
char* DropThroughChar(char* text, char ch);

/// Ends `text` at the first match of `pattern`, letter case ignored; with `skipQuoted`, at the
/// first match outside double-quoted sections. No match: the text is unchanged. An empty pattern
/// matches at the first position outside quotes (without the flag: position 0, emptying the text).
/// "\"x,y\",z" with ',' -> "\"x,y\"" when skipping quoted sections, "\"x" otherwise.
void CutAtFirstOccurrence(char* text, const char* pattern, bool skipQuoted);

/// Ends `text` at the last match of `pattern`, letter case ignored; with `skipQuoted`, the last
/// match outside double-quoted sections. No match, or a pattern longer than the text: unchanged.
/// An empty pattern's last match is the terminator, so the text stays whole (unless an
/// unbalanced quote hides the terminator). "C:\dir\prog.exe" with "\\" -> "C:\dir".
void CutAtLastOccurrence(char* text, const char* pattern, bool skipQuoted);

/// Removes the head of `text` through the first character of the first match of `pattern`,
/// letter case ignored (outside double-quoted sections with `skipQuoted`); the rest of a longer
/// match stays at the front. Returns `text`, or null with the text unchanged when there is no
/// such match or the match is at the terminator. "k=v,w" with "," -> "w"; "xxabyy" with "ab" ->
/// "byy".
char* DropThroughFirstOccurrence(char* text, const char* pattern, bool skipQuoted);

/// Removes the run of `ch` at the start of `text` (`side` 1) or at its end (any other `side`).
/// Every byte value 1-255 can be trimmed; NUL trims nothing. "xxabcxx" with 'x': side 1 ->
/// "abcxx", side 0 -> "xxabc".
void TrimChar(char* text, char ch, int32_t side);

/// As TrimChar with the first character of `chars` (empty `chars`: nothing is trimmed).
void TrimCharStr(char* text, const char* chars, int32_t side);

/// Removes the bytes 1 to 32 at the end of `text`, then at its start; bytes 128-255 always stay.
/// A text made only of such blanks becomes empty. "\t  a b \r\n" -> "a b".
void TrimBlanks(char* text);

/// Number of bytes of `text` before its terminator equal to `ch`; 0 for NUL.
int32_t CountChar(const char* text, char ch);

/// Replaces each byte equal to `from` within the text's length (measured before any change) by
/// `to`. `from` NUL changes nothing; `to` NUL ends the text at the first occurrence and leaves the
/// later pieces in the buffer behind it.
void ReplaceChar(char* text, char from, char to);

/// Replaces the matches of `search`, letter case ignored, from left to right by `replacement`,
/// as long as the whole result, terminator included, fits in `capacityBytes` bytes. The scan
/// resumes after each inserted replacement (text brought in is never searched). Once one
/// replacement does not fit, that and every later match stay unreplaced. An empty `search`
/// leaves the text unchanged. The cost grows linearly with the text's length.
/// "aXa", "a" -> "bb": capacity 6 -> "bbXbb", capacity 5 -> "bbXa".
void ReplaceAll(char* text, const char* search, const char* replacement, int32_t capacityBytes);

/// Replaces the first match of `search`, letter case ignored, by `replacement` and cuts the
/// result to at most `capacityChars` characters (the buffer holds capacityChars + 1 bytes).
/// Returns 1 when replaced (also when cut); 0 with the text unchanged when `search` does not occur
/// or equals `replacement` ignoring letter case. An empty `search` puts the replacement in front.
/// Throws std::bad_alloc, text unchanged, when its working buffer cannot be allocated.
/// "Hello World", "world" -> "There", capacity 20 -> "Hello There", 1.
int32_t ReplaceFirst(char* text, const char* search, const char* replacement,
                     uint32_t capacityChars);

/// Removes the first section that starts at an opening marker `open` (exact bytes), first
/// removing its first nested section, recursively. A section ends at the first closing marker
/// after its opening marker's first character; the removal runs from the opening marker's first
/// character through the closing marker's first character (the rest of a longer closing marker
/// stays). When the nested removal took the only closing marker, only the opening marker's first
/// character goes. Returns true when something was removed; false with the text unchanged when
/// there is no opening marker, no closing marker after it, or either marker is empty. Stack use
/// does not grow with the nesting depth and the cost grows linearly with the text's length.
/// "a(b(c)d)e" -> "ae"; "a(b(c)d(e)f)g" -> "af)g"; "a(b(c)d" -> "abd";
/// "x<!--y-->z" with "<!--", "-->" -> "x->z".
bool RemoveBracketed(char* text, const char* open, const char* close);

/// Upper-cases the first character and each character after a space (32); lower-cases all others.
/// Only A-Z and a-z change. "hELLO wORLD" -> "Hello World"; "x\tY" -> "X\ty".
void CapitalizeWords(char* text);

/// Inserts `inserted` before the character at `position`; a position equal to the length
/// appends, one beyond it leaves the text unchanged. The caller provides room for the text's
/// length plus the inserted string's length plus 1 bytes. Throws std::bad_alloc, text unchanged,
/// when its working buffer cannot be allocated. "abc", "XY": 1 -> "aXYbc", 3 -> "abcXY".
void InsertAt(char* text, const char* inserted, uint32_t position);
