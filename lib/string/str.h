// Bounded formatting and string functions of the procedural libraries.
//
// All formatting goes through the library's own printf engine
// (bsd_vsnprintf) so output is the same everywhere: bounded output never
// splits a UTF-8 character, wide strings become UTF-8, positional arguments
// work and formatting into a new string grows its own buffer.
#pragma once

#include <cstdarg>
#include <cstddef>

// Formats into *output (capacity bytes) or, when *output is null, into a new
// string stored through output on success. The full output length (without
// the NUL), or -1 on error.
int bsd_vsnprintf(char** output, size_t capacity, const char* format, va_list args);

// Length written, or -1 when the output was cut (at a UTF-8 character
// boundary) or formatting failed. The buffer is NUL-terminated whenever the
// capacity is not 0.
int Str_Vsnprintf(char* buffer, size_t capacity, const char* format, va_list args);
int Str_Snprintf(char* buffer, size_t capacity, const char* format, ...)
   __attribute__((format(printf, 3, 4)));
// Like Str_Snprintf, but output that does not fit is a fatal panic.
int Str_Sprintf(char* buffer, size_t capacity, const char* format, ...)
   __attribute__((format(printf, 3, 4)));

// New strings owned by the caller; length (may be null) excludes the NUL.
char* StrVasprintfInternal(size_t* length, const char* format, va_list args,
                           bool panicOnFailure);
char* Str_Vasprintf(size_t* length, const char* format, va_list args);
char* Str_Asprintf(size_t* length, const char* format, ...)
   __attribute__((format(printf, 2, 3)));
char* Str_SafeVasprintf(size_t* length, const char* format, va_list args);
char* Str_SafeAsprintf(size_t* length, const char* format, ...)
   __attribute__((format(printf, 2, 3)));

// Bounds-checked copies; a destination that is too small is a fatal panic.
char* Str_Strcpy(char* destination, const char* source, size_t capacity);
char* Str_Strcat(char* destination, const char* source, size_t capacity);
char* Str_Strncat(char* buffer, size_t capacity, const char* source, size_t n);

size_t Str_Strlen(const char* text, size_t maximum);
char* Str_AsciiLower(char* text);
char* Str_AsciiUpper(char* text);
// True for a C0 control character (NUL included) or DEL: the bytes that
// break or drive a line whatever the encoding of its text.
inline bool Str_IsAsciiControl(char c) {
   const unsigned char byte = (unsigned char)c;
   return byte < 0x20 || byte == 0x7f;
}
// True when one of the length bytes is one (Str_IsAsciiControl): a text
// from a peer that goes into a line of a protocol must hold none. Bytes
// from 0x80 on pass, since a protocol's token need not be UTF-8.
bool Str_HoldsAsciiControl(const char* text, size_t length);

// The first character of a text that a person will see (in a page, a file
// name): its bytes and whether it is a control character.
typedef struct StrCharacter {
   // A well-formed UTF-8 sequence, or 1 for a byte that starts none.
   size_t length;
   // The control character's value, or -1 for any other character. Control
   // characters are C0 (NUL included) and DEL, the C1 controls
   // U+0080..U+009F in their UTF-8 form (the byte 0xC2 and 0x80..0x9F; the
   // value is the code point) and a byte 0x80..0x9F that is part of no
   // UTF-8 character, which a terminal reading 8-bit text takes for C1.
   int control;
} StrCharacter;
// Of text[0..length); length is above 0.
StrCharacter Str_FirstCharacter(const char* text, size_t length);
// True when text[0..length) holds a control character (StrCharacter).
bool Str_HoldsControlCharacter(const char* text, size_t length);
