// Unicode strings of the procedural libraries: NUL-terminated UTF-8 texts
// allocated with the safe allocator and released with Unicode_Free. Byte
// buffers in other encodings are converted by the code-set layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "lib/misc/codeset.h"

// Encoding numbers. The table behind them holds many more (see
// UnicodeIANALookup); these have fixed numbers.
enum {
   STRING_ENCODING_UNKNOWN = -2,  // a failed lookup
   STRING_ENCODING_DEFAULT = -1,  // the current encoding of the process
   STRING_ENCODING_UTF8 = 0,
   STRING_ENCODING_UTF16_LE = 1,
   STRING_ENCODING_UTF16_BE = 2,
   STRING_ENCODING_UTF16 = 3,
   STRING_ENCODING_UTF32_LE = 4,
   STRING_ENCODING_UTF32_BE = 5,
   STRING_ENCODING_UTF32 = 6,
   STRING_ENCODING_US_ASCII = 7,
};

// Code-point counts and indexes are ints; a negative length means "to the
// end".

const char* Unicode_GetUTF8(const char* str);
char* Unicode_Duplicate(const char* str);
void Unicode_Free(char* str);
// count < 0: the list ends with a null entry.
void Unicode_FreeList(char** list, ssize_t count);

// New Unicode string from a buffer (length -1: up to its terminator in that
// encoding); null for a null buffer. Invalid input ends the text early.
char* Unicode_AllocWithLength(const void* buffer, ssize_t lengthInBytes, int encoding);
// count < 0: the input ends with a null entry, and so does the result.
char** Unicode_AllocList(char** srcList, ssize_t count, int encoding);

// New buffers in an encoding (ended by four zero bytes); null when the
// string is null or cannot be represented.
void* Unicode_GetAllocBytes(const char* str, int encoding);
void* Unicode_GetAllocBytesWithLength(const char* str, int encoding, ssize_t lengthInBytes,
                                      size_t* retLength);
// Null (after freeing what was made) when one entry cannot be converted.
char** Unicode_GetAllocList(char* const* srcList, ssize_t count, int encoding);
bool Unicode_CanGetBytes(const char* str, int encoding);
bool Unicode_IsBufferValid(const void* buffer, ssize_t lengthInBytes, int encoding);

// Bytes up to the terminator of the encoding (16-bit units for 1-3, 32-bit
// units for 4-6, a NUL byte otherwise).
ssize_t Unicode_LengthInBytes(const void* buffer, int encoding);
ssize_t Unicode_UTF16Strlen(const utf16_t* utf16);
// New text with control bytes, backslash and bytes above 0x7E as "\xHH".
char* Unicode_EscapeBuffer(const void* buffer, ssize_t lengthInBytes, int encoding);

int Unicode_ResolveEncoding(int encoding);
int Unicode_GetCurrentEncoding(void);
// The preferred name of an encoding number; an unknown number panics.
const char* Unicode_EncodingEnumToName(int encoding);
// The encoding number of a name, or -2 (unknown, or known but unsupported).
int UnicodeIANALookup(const char* name);

char* Unicode_Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Concatenates the strings up to a null entry; null when the first is null.
char* Unicode_Join(const char* first, ...) __attribute__((sentinel));

// Code-point ranges. Invalid UTF-8 panics with the operation's name.
int Unicode_LengthInCodePoints(const char* str);
char* Unicode_Substr(const char* str, int start, int length);
char* Unicode_ReplaceRange(const char* destination, int destinationStart, int destinationLength,
                           const char* source, int sourceStart, int sourceLength);
// -1, 0 or 1.
int Unicode_CompareRange(const char* str1, int str1Start, int str1Length, const char* str2,
                         int str2Start, int str2Length, bool ignoreCase);
// Code-point index in the whole string of the first (last) occurrence of
// the range of strToFind within the range of str, or -1.
int Unicode_FindSubstrInRange(const char* str, int strStart, int strLength,
                              const char* strToFind, int strToFindStart, int strToFindLength);
int Unicode_FindLastSubstrInRange(const char* str, int strStart, int strLength,
                                  const char* strToFind, int strToFindStart,
                                  int strToFindLength);
