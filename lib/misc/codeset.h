// Code sets: the procedural libraries keep text in UTF-8 and convert at their
// edges. UTF-8, UTF-16LE and UTF-32 are coded by hand; every other code set,
// the current one included, goes through the C library's iconv.
//
// Conversion results are new blocks owned by the caller, ended by four zero
// bytes (a NUL in any encoding); reported sizes leave those four out. A
// failed conversion returns false and a null block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/misc/dynbuf.h"

typedef uint16_t utf16_t;

// Conversion modes: strict, or lenient (transliterate where the target lacks
// a character; end successfully at the first invalid input sequence).
enum {
   CSGTG_NORMAL = 0,
   CSGTG_TRANSLIT = 1,
};

// The code set of file names and the environment (not to be freed). Decided
// on the first call: G_FILENAME_ENCODING's first entry ("@locale" for the
// locale's), else "UTF-8", else (G_BROKEN_FILENAMES set) the locale's.
const char* CodeSet_GetCurrentCodeSet(void);
// A new copy of the code set of the user's locale (LC_CTYPE).
char* CodeSetLocaleCodeSet(void);
// There is no alternate path name on this platform: always null.
utf16_t* CodeSet_GetAltPathName(const utf16_t* path);

// The length (1-4) of the UTF-8 sequence at p, or 0 when it is invalid or
// runs past end. Overlong forms are invalid; surrogates and values above
// 0x10FFFF are not tested here.
int CodeSet_GetUtf8(const char* p, const char* end, uint32_t* codePoint);
// The same length when the sequence is also no surrogate and at most
// 0x10FFFF (the rule of CodeSetUtf8ValidPrefix), else 0.
int CodeSetStrictUtf8Length(const char* p, const char* end);
// Code points of a 0-terminated UTF-8 text, or -1 when it is not valid.
int CodeSet_LengthInCodePoints(const char* utf8);
// Bytes of the longest prefix that is UTF-8 without surrogates and values
// above 0x10FFFF (the rule of iconv and of Unicode strings); the sequence
// after it is invalid or cut off.
size_t CodeSetUtf8ValidPrefix(const char* utf8, size_t size);
bool CodeSetIsStrictUtf8(const char* utf8, size_t size);

// UTF-32 strings are arrays of code points ended by 0.
bool CodeSet_UTF8ToUTF32(const char* utf8, uint32_t** utf32);
bool CodeSet_UTF32ToUTF8(const uint32_t* utf32, char** utf8);

bool CodeSet_Utf8ToUtf16le(const char* bufIn, size_t sizeIn, char** bufOut, size_t* sizeOut);
bool CodeSet_Utf16leToUtf8(const char* bufIn, size_t sizeIn, char** bufOut, size_t* sizeOut);
// Appends the UTF-8 form; on failure what was appended stays in the buffer.
bool CodeSet_Utf16leToUtf8Db(const char* bufIn, size_t sizeIn, DynBuf* db);

// Strict conversions between the current code set and UTF-8.
bool CodeSet_CurrentToUtf8(const char* bufIn, size_t sizeIn, char** bufOut, size_t* sizeOut);
bool CodeSet_Utf8ToCurrent(const char* bufIn, size_t sizeIn, char** bufOut, size_t* sizeOut);

bool CodeSet_GenericToGeneric(const char* codeIn, const char* bufIn, size_t sizeIn,
                              const char* codeOut, unsigned int mode, char** bufOut,
                              size_t* sizeOut);
// Appends the converted bytes to db.
bool CodeSet_GenericToGenericDb(const char* codeIn, const char* bufIn, size_t sizeIn,
                                const char* codeOut, unsigned int mode, DynBuf* db);
// True when the buffer is valid in the code set (an empty one always is).
bool CodeSet_Validate(const char* buf, size_t size, const char* code);

// Turns a filled buffer into a result block (destroying it on failure).
bool CodeSetDynBufFinalize(bool ok, DynBuf* db, char** bufOut, size_t* sizeOut);
// The iconv engine behind every named conversion; appends to db.
bool CodeSetIconvTranscode(const char* codeIn, const char* bufIn, size_t sizeIn,
                           const char* codeOut, unsigned int mode, DynBuf* db);
