// Small value helpers of the server's utility module: character and name
// checks, a merge of two state codes, a closeness test and unit conversions
// in powers of 1024.
#pragma once

#include <cstdint>

bool QorUtil_IsHexDigit(char c);
// 1 to 214 bytes and at most 80 characters.
bool QorUtil_IsValidNameLength(const char* text);
// Bytes up to the first NUL that are not UTF-8 continuation bytes.
int64_t QorUtil_Utf8Length(const char* text);
// 0 yields to anything, 1 yields to 2 and 3, 3 wins over everything.
int32_t QorUtil_MergeState(int32_t current, int32_t next);
// Equal, or apart by exactly one (wrapping at the ends of the range).
bool QorUtil_IsWithinOne(uint64_t a, uint64_t b);

// Megabytes rounded up (arithmetic shift, so negative input rounds down).
int64_t QorUtil_BytesToMB(int64_t bytes);
int64_t QorUtil_ToMB(int64_t bytes);
int64_t QorUtil_MBToBytes(int64_t megabytes);
int64_t QorUtil_KBToBytes(int64_t kilobytes);
int64_t QorUtil_MBToKB(int64_t megabytes);
// Kilobytes rounded up for non-negative input (division truncates to zero).
int64_t QorUtil_BytesToKB(int64_t bytes);
int64_t QorUtil_KBToMB(int64_t kilobytes);

bool QorUtil_True();
bool QorUtil_False();
void QorUtil_Noop();
