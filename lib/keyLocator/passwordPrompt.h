// The console password prompt and the helpers that wipe secrets before
// they are freed.
#pragma once

#include <cstddef>

// Reads one line of standard input with echo off, after writing the prompt
// (when given) to standard error. A new text the caller wipes and frees,
// or null at the end of input, on a read error, or when standard input is
// not a terminal. The terminal's settings are restored in every case.
char* GetPassword(const char* prompt);
// GetPassword; with confirm the answer is asked for again ("again: ") until
// both agree. A null or empty first answer is returned at once.
char* GetPasswordConfirmed(const char* prompt, bool confirm);

// Overwrites length bytes with zeroes and frees the buffer; null is
// ignored.
void ZeroAndFree(void* buffer, size_t length);
// Overwrites the text's characters with zeroes and frees it; null is
// ignored.
void Util_ZeroFreeString(char* text);
