#include "lib/string/bsdFmt.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/string/utf8Encode.h"

int BsdFmt_Flush(BsdFmtSink* sink, BsdFmtPending* pending) {
   for (int i = 0; i < pending->count && !sink->error; i++) {
      const BsdFmtIov& piece = pending->iov[i];
      if (sink->grows) {
         if (sink->used + piece.length >= sink->capacity) {
            size_t factor = (sink->used + piece.length + sink->capacity) / sink->capacity;
            size_t capacity = sink->capacity * factor;
            char* grown = (char*)realloc(sink->buffer, capacity);
            if (grown == nullptr) {
               sink->error = true;
               break;
            }
            sink->buffer = grown;
            sink->capacity = capacity;
         }
         memcpy(sink->buffer + sink->used, piece.base, piece.length);
         sink->used += piece.length;
      } else if (sink->capacity > 0 && sink->used < sink->capacity - 1) {
         size_t room = sink->capacity - 1 - sink->used;
         size_t n = piece.length < room ? piece.length : room;
         memcpy(sink->buffer + sink->used, piece.base, n);
         sink->used += n;
      }
   }
   pending->count = 0;
   pending->total = 0;
   return sink->error ? -1 : 0;
}

char* BsdFmt_Dtoa(int mode, int ndigits, int* decpt, int* sign, char** end, double value) {
   *sign = std::signbit(value) ? 1 : 0;
   if (!std::isfinite(value)) {
      char* text = strdup(std::isnan(value) ? "nan" : "inf");
      if (text != nullptr) {
         *decpt = 9999;
         *end = text + 3;
      }
      return text;
   }
   double magnitude = std::fabs(value);
   if (ndigits < 0) {
      ndigits = 0;
   }

   // The C library's conversion is correctly rounded; its text is reduced
   // to the digits and the position of the decimal point.
   char* text;
   int point;
   if (mode == 2) {
      if (ndigits == 0) {
         ndigits = 1;
      }
      size_t size = (size_t)ndigits + 16;
      text = (char*)malloc(size);
      if (text == nullptr) {
         return nullptr;
      }
      snprintf(text, size, "%.*e", ndigits - 1, magnitude);
      char* exponent = strchr(text, 'e');
      int power = atoi(exponent + 1);
      *exponent = '\0';
      char* dot = strchr(text, '.');
      if (dot != nullptr) {
         memmove(dot, dot + 1, strlen(dot + 1) + 1);
      }
      *decpt = magnitude == 0.0 ? 1 : power + 1;
   } else {
      size_t size = (size_t)ndigits + 330;
      text = (char*)malloc(size);
      if (text == nullptr) {
         return nullptr;
      }
      snprintf(text, size, "%.*f", ndigits, magnitude);
      char* dot = strchr(text, '.');
      point = dot != nullptr ? (int)(dot - text) : (int)strlen(text);
      if (dot != nullptr) {
         memmove(dot, dot + 1, strlen(dot + 1) + 1);
      }
      // Leading zeros of a nonzero value move the point instead.
      size_t skip = 0;
      if (magnitude != 0.0) {
         while (text[skip] == '0') {
            skip++;
            point--;
         }
         memmove(text, text + skip, strlen(text + skip) + 1);
      }
      *decpt = point;
   }

   char* last = text + strlen(text);
   while (last > text + 1 && last[-1] == '0') {
      last--;
   }
   if (last == text + 1 && text[0] == '0' && magnitude != 0.0) {
      last = text;  // a nonzero value that rounds away entirely has no digits
   }
   *last = '\0';
   *end = last;
   return text;
}

void BsdFmt_FreeDigits(char* digits) {
   free(digits);
}

int BsdFmt_Exponent(char* buffer, int exponent, int expChar) {
   char* p = buffer;
   *p++ = (char)expChar;
   if (exponent < 0) {
      exponent = -exponent;
      *p++ = '-';
   } else {
      *p++ = '+';
   }
   char digits[12];
   char* d = digits + sizeof digits;
   do {
      *--d = (char)('0' + exponent % 10);
      exponent /= 10;
   } while (exponent != 0);
   if (digits + sizeof digits - d < 2) {
      *--d = '0';
   }
   while (d < digits + sizeof digits) {
      *p++ = *d++;
   }
   return (int)(p - buffer);
}

char* BsdFmt_Ultoa(uint64_t value, char* end, int base, bool alternate, const char* digits,
                   bool grouping, char separator, const char* groups) {
   char* p = end;
   switch (base) {
   case 10: {
      int inGroup = 0;
      do {
         *--p = (char)('0' + value % 10);
         value /= 10;
         if (grouping && value != 0 && *groups != CHAR_MAX && *groups > 0 &&
             ++inGroup == *groups) {
            *--p = separator;
            inGroup = 0;
            if (groups[1] != '\0') {
               groups++;
            }
         }
      } while (value != 0);
      break;
   }
   case 16:
      do {
         *--p = digits[value & 15];
         value >>= 4;
      } while (value != 0);
      break;
   case 8:
      do {
         *--p = (char)('0' + (value & 7));
         value >>= 3;
      } while (value != 0);
      if (alternate && *p != '0') {
         *--p = '0';
      }
      break;
   default:
      abort();
   }
   return p;
}

char* BsdFmt_WcsToUtf8(const wchar_t* text, int byteLimit) {
   size_t length = wcslen(text);
   size_t limit = byteLimit < 0 ? 0 : (size_t)byteLimit;
   size_t size = (4 * length < limit ? 4 * length : limit) + 4;
   char* out = (char*)malloc(size);
   if (out == nullptr) {
      return nullptr;
   }
   size_t used = 0;
   for (size_t i = 0; i < length; i++) {
      uint32_t c = (uint32_t)text[i];
      if (c > 0x10FFFF) {
         c = 0xFFFD;
      }
      char bytes[4];
      size_t n = (size_t)Utf8Encode(c, bytes);
      if (used + n > limit) {
         break;  // stop at the last whole character
      }
      memcpy(out + used, bytes, n);
      used += n;
   }
   out[used] = '\0';
   return out;
}
