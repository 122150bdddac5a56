// Small text helpers of the Ardb library.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// True when both are null, both are equal texts, or one is null and the
// other empty.
bool ArdbStrEqualOrEmpty(const char* a, const char* b);

// Writes value in lower-case hexadecimal without prefix; a buffer too small
// for it is a fatal panic. Returns the buffer.
char* ArdbFormatHex(char* buffer, size_t size, uint64_t value);

// Reads a hexadecimal number as "%lx" reads it: leading white space, a sign
// and a "0x" prefix are accepted, reading stops at the first other
// character, and an out-of-range number gives the largest value. A text that
// holds no hexadecimal number (or null) gives 0.
uint64_t ArdbParseHex(const char* text);

// Both non-null and text begins with prefix.
bool ArdbHasPrefix(const char* prefix, const char* text);
// Both non-null and text ends with suffix.
bool ArdbStrEndsWith(const char* suffix, const char* text);

}  // extern "C"
