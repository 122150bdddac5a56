// CryptoDict: the small name/value text format of the crypto library.
//
// An ordered list of entries with unique names (compared exactly); a
// replaced value keeps its entry's place, new names are appended. Text
// form: each entry as escaped name "=" escaped value, where the bytes
// 0x00-0x1F, "%", ":", "=", 0x7F and 0x80-0xFF are written as "%" and two
// lower-case hexadecimal digits; entries separated by ":" (compact form)
// or each followed by "\n" (line form). Freeing a dictionary wipes every
// name and value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/crypto/cryptoError.h"

struct CryptoDict;

// The address CryptoDict_Get returns for a missing name; an empty text.
extern const char CryptoDict_NotFound[1];

CryptoError CryptoDict_Create(CryptoDict** dict);
// Null is ignored.
void CryptoDict_Free(CryptoDict* dict);
// 5, and the error flag set, when memory runs out.
CryptoError CryptoDict_Set(CryptoDict* dict, const char* name, const char* value);
CryptoError CryptoDict_SetUInt(CryptoDict* dict, const char* name, unsigned long value);
CryptoError CryptoDict_SetBase64(CryptoDict* dict, const char* name, const uint8_t* bytes,
                                 size_t length);
// Whether an insertion ever failed for lack of memory.
bool CryptoDict_HadError(const CryptoDict* dict);
// The stored value (borrowed), or CryptoDict_NotFound.
const char* CryptoDict_Get(const CryptoDict* dict, const char* name);
// The value as an unsigned number in C's automatic base; the whole value
// must be a number (an empty one reads as 0). 10 for a missing name, 1 for
// a malformed value; the output is 0 on failure.
CryptoError CryptoDict_GetUInt(const CryptoDict* dict, const char* name, unsigned long* value);
// The value decoded from base64 into a new buffer the caller wipes and
// frees. 10 for a missing name, 1 when decoding fails.
CryptoError CryptoDict_GetBase64(const CryptoDict* dict, const char* name, uint8_t** bytes,
                                 size_t* length);
// The text form in a new NUL-terminated buffer; the length leaves the NUL
// out.
CryptoError CryptoDict_Export(const CryptoDict* dict, bool lineForm, char** text, size_t* length);
// Reads a text of that length (it need not end in a NUL). Runs of "\n",
// "\r" and ":" separate entries; a name runs to the first "=" and the
// value is the rest; an entry without "=" has an empty value; "%" and two
// hexadecimal digits (either case) is that byte, any other "%" stays; a
// name given twice keeps its first place and its last value.
CryptoError CryptoDict_Import(const char* text, size_t length, CryptoDict** dict);
