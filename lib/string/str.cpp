/*
 * Formats text into bounded buffers or new strings, and copies, measures and classifies text. The
 * variadic functions only collect their arguments for one of two cores: Str_Vsnprintf for a
 * caller's buffer, StrVasprintfInternal for an allocated string. A cut or failed format comes back
 * as -1 or null, unless the function called is one that panics. Control characters are found one
 * character at a time by Str_FirstCharacter, which Str_HoldsControlCharacter repeats along the
 * text.
 */
#include "lib/string/str.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "lib/log/panic.h"
#include "lib/misc/codeset.h"
#include "lib/string/utf8Cut.h"

namespace {

// Callers pass their own __LINE__, so the message points at the function that panicked. It does
// not return, which lets them go straight on to the copy after the check.
[[noreturn]] void BufferTooSmall(int line, size_t needed) {
   Panic("%s:%d Buffer too small 0x%x\n", __FILE__, line, (unsigned int)needed);
}

}  // namespace

int Str_Vsnprintf(char* buffer, size_t capacity, const char* format, va_list args) {
   // Without room for a NUL nothing may be written, and capacity - 1 below would wrap round.
   if (capacity == 0) {
      return -1;
   }
   char* output = buffer;
   int result = bsd_vsnprintf(&output, capacity, format, args);
   if (result >= 0 && (size_t)result < capacity) {
      return result;
   }
   // Cut: end at the last whole character that fits. After a failure the
   // engine stopped early, so only what it wrote is examined.
   size_t written = strnlen(buffer, capacity - 1);
   // With capacity 4 and "ab\xC3" in the buffer, written is 3; the lead byte 0xC3 needs two bytes
   // but has one, so the NUL goes to index 2. The index is at most capacity - 1.
   buffer[Utf8CompleteLength(buffer, written)] = '\0';
   return -1;
}

int Str_Snprintf(char* buffer, size_t capacity, const char* format, ...) {
   va_list args;
   va_start(args, format);
   int result = Str_Vsnprintf(buffer, capacity, format, args);
   va_end(args);
   return result;
}

int Str_Sprintf(char* buffer, size_t capacity, const char* format, ...) {
   va_list args;
   va_start(args, format);
   int result = Str_Vsnprintf(buffer, capacity, format, args);
   va_end(args);
   if (result < 0) {
      BufferTooSmall(__LINE__, capacity);
   }
   return result;
}

char* StrVasprintfInternal(size_t* length, const char* format, va_list args,
                           bool panicOnFailure) {
   // The null pointer is what asks the engine for a new string. On failure *length is left
   // untouched.
   char* output = nullptr;
   int result = bsd_vsnprintf(&output, 0, format, args);
   if (result < 0) {
      if (panicOnFailure) {
         Panic("NOT_IMPLEMENTED %s:%d\n", __FILE__, __LINE__);
      }
      return nullptr;
   }
   if (length != nullptr) {
      *length = (size_t)result;
   }
   return output;
}

char* Str_Vasprintf(size_t* length, const char* format, va_list args) {
   return StrVasprintfInternal(length, format, args, false);
}

char* Str_Asprintf(size_t* length, const char* format, ...) {
   va_list args;
   va_start(args, format);
   char* result = StrVasprintfInternal(length, format, args, false);
   va_end(args);
   return result;
}

char* Str_SafeVasprintf(size_t* length, const char* format, va_list args) {
   return StrVasprintfInternal(length, format, args, true);
}

char* Str_SafeAsprintf(size_t* length, const char* format, ...) {
   va_list args;
   va_start(args, format);
   char* result = StrVasprintfInternal(length, format, args, true);
   va_end(args);
   return result;
}

char* Str_Strcpy(char* destination, const char* source, size_t capacity) {
   size_t length = strlen(source);
   // Equality is too small as well, because the NUL needs a byte: 9 characters need a capacity of
   // 10.
   if (length >= capacity) {
      BufferTooSmall(__LINE__, length);
   }
   return (char*)memcpy(destination, source, length + 1);
}

char* Str_Strcat(char* destination, const char* source, size_t capacity) {
   size_t current = strlen(destination);
   size_t added = strlen(source);
   // The first comparison catches a sum that wraps round size_t and would otherwise look small.
   if (current + added < current || current + added >= capacity) {
      BufferTooSmall(__LINE__, current + added);
   }
   memcpy(destination + current, source, added + 1);
   return destination;
}

char* Str_Strncat(char* buffer, size_t capacity, const char* source, size_t n) {
   size_t current = strlen(buffer);
   // Only when neither the limit nor the source itself keeps within the
   // buffer is it too small.
   if (current + n >= capacity && current + strnlen(source, n) >= capacity) {
      BufferTooSmall(__LINE__, current + n);
   }
   // strncat adds a NUL after at most n characters; the check above kept a byte for it.
   return strncat(buffer, source, n);
}

size_t Str_Strlen(const char* text, size_t maximum) {
   // Looks at no byte past maximum, so the text needs no NUL within that range.
   const void* nul = memchr(text, '\0', maximum);
   return nul != nullptr ? (size_t)((const char*)nul - text) : maximum;
}

// Plain range tests keep the result independent of the locale and leave bytes from 0x80 on alone,
// so UTF-8 text stays whole.
char* Str_AsciiLower(char* text) {
   for (char* p = text; *p != '\0'; p++) {
      if (*p >= 'A' && *p <= 'Z') {
         *p = (char)(*p - 'A' + 'a');
      }
   }
   return text;
}

char* Str_AsciiUpper(char* text) {
   for (char* p = text; *p != '\0'; p++) {
      if (*p >= 'a' && *p <= 'z') {
         *p = (char)(*p - 'a' + 'A');
      }
   }
   return text;
}

bool Str_HoldsAsciiControl(const char* text, size_t length) {
   for (size_t i = 0; i < length; i++) {
      if (Str_IsAsciiControl(text[i])) {
         return true;
      }
   }
   return false;
}

StrCharacter Str_FirstCharacter(const char* text, size_t length) {
   const unsigned char lead = (unsigned char)text[0];
   if (lead < 0x80) {
      return StrCharacter{1, Str_IsAsciiControl((char)lead) ? (int)lead : -1};
   }
   const int sequence = CodeSetStrictUtf8Length(text, text + length);
   if (sequence == 0) {
      // The lead is at least 0x80 here, so this picks 0x80..0x9F; a stray 0xE9 is one byte long
      // and no control character.
      return StrCharacter{1, lead <= 0x9F ? (int)lead : -1};
   }
   const unsigned char second = (unsigned char)text[1];
   // Under the lead 0xC2 the second byte equals the code point: 0xC2 0x9B is U+009B.
   const bool c1 = sequence == 2 && lead == 0xC2 && second <= 0x9F;
   return StrCharacter{(size_t)sequence, c1 ? (int)second : -1};
}

bool Str_HoldsControlCharacter(const char* text, size_t length) {
   for (size_t at = 0; at < length;) {
      const StrCharacter character = Str_FirstCharacter(text + at, length - at);
      if (character.control >= 0) {
         return true;
      }
      // The length is at least 1, also for malformed bytes, so the loop ends.
      at += character.length;
   }
   return false;
}
