// errno values as texts that live for the whole process.
#pragma once

#include <cstddef>

// The text of an errno value; never null, valid for the life of the process;
// errno is unchanged.
const char* Err_Errno2String(int errorNumber);
// Err_Errno2String of the current errno.
const char* Err_ErrString(void);
// The errno value whose text this exact pointer is, or -1.
int Err_String2Errno(const char* text);
// The C library's strerror_r in its GNU form (the result may or may not be
// the buffer).
const char* Err_Strerror(int errorNumber, char* buffer, size_t size);
