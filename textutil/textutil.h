// In-place search and edit functions for NUL-terminated 8-bit text in caller-owned buffers.
#pragma once

#include <cstdint>

char*   FindNoCase(char* text, const char* pattern);
char*   FindLast(char* text, const char* pattern);
char*   FindLastNoCase(char* text, const char* pattern);
char*   CutAtChar(char* text, char ch);
char*   CutAtLastChar(char* text, char ch);
char*   DropThroughChar(char* text, char ch);
void    CutAtFirstOccurrence(char* text, const char* pattern, bool skipQuoted);
void    CutAtLastOccurrence(char* text, const char* pattern, bool skipQuoted);
char*   DropThroughFirstOccurrence(char* text, const char* pattern, bool skipQuoted);
void    TrimChar(char* text, char ch, int32_t side);
void    TrimCharStr(char* text, const char* chars, int32_t side);
void    TrimBlanks(char* text);
int32_t CountChar(const char* text, char ch);
void    ReplaceChar(char* text, char from, char to);
void    ReplaceAll(char* text, const char* search, const char* replacement, int32_t capacityBytes);
int32_t ReplaceFirst(char* text, const char* search, const char* replacement, uint32_t capacityChars);
bool    RemoveBracketed(char* text, const char* open, const char* close);
void    CapitalizeWords(char* text);
void    InsertAt(char* text, const char* inserted, uint32_t position);
