// A plain transcription of the text functions' defining algorithms, step by step, kept to check
// the module's faster forms against. Slow on purpose: whole-tail moves and recursion.
#pragma once

#include <cstdint>

namespace reference {

char* FindNoCase(char* text, const char* pattern);
void CutAtFirstOccurrence(char* text, const char* pattern, bool skipQuoted);
void CutAtLastOccurrence(char* text, const char* pattern, bool skipQuoted);
char* DropThroughFirstOccurrence(char* text, const char* pattern, bool skipQuoted);
/// As the module's: an empty search string leaves the text unchanged.
void ReplaceAll(char* text, const char* search, const char* replacement, int32_t capacityBytes);
int32_t ReplaceFirst(char* text, const char* search, const char* replacement,
                     uint32_t capacityChars);
/// Recursive: stack use grows with the nesting depth. As the module's: empty markers give false.
bool RemoveBracketed(char* text, const char* open, const char* close);

}  // namespace reference
