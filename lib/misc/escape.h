// Escaping of selected bytes as a prefix and two hexadecimal digits.
#pragma once

#include <cstddef>

// table: 256 entries indexed by byte; nonzero marks a byte to escape.
// Results are new 0-terminated blocks (null when memory runs out); the
// reported sizes exclude the NUL.
char* Escape_Do(const char* prefix, const int* table, const void* input, size_t inputSize,
                size_t* outputSize);
char* Escape_DoChar(char prefix, const int* table, const void* input, size_t inputSize,
                    size_t* outputSize);
char* Escape_Undo(char escapeChar, const void* input, size_t inputSize, size_t* outputSize);
