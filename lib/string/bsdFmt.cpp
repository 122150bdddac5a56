/*
 * Turns numbers and wide strings into the text a printf engine needs, and copies collected output
 * pieces to their destination. Floating-point values go through BsdFmt_DigitsInto, which reduces
 * the standard library's text in place to bare digits and a decimal point position; BsdFmt_Dtoa
 * wraps it with a block of its own. BsdFmt_Exponent and BsdFmt_Ultoa write into the caller's
 * memory without checking its size, so the caller must provide enough. Failed allocations are
 * reported through the result, and in BsdFmt_Flush also by an error flag that stays set in the
 * sink.
 */
#include "lib/string/bsdFmt.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/string/utf8Encode.h"

// The pieces are only pointers, so the memory behind them must stay unchanged until this has run.
// Once the sink has an error, further calls copy nothing, but they still empty the pending list
// and return -1.
int BsdFmt_Flush(BsdFmtSink* sink, BsdFmtPending* pending) {
   for (int i = 0; i < pending->count && !sink->error; i++) {
      const BsdFmtIov& piece = pending->iov[i];
      if (sink->grows) {
         // Growing already at equality keeps at least one byte free behind the text for a NUL.
         if (sink->used + piece.length >= sink->capacity) {
            // Gives the smallest multiple of the capacity that exceeds the needed length: for 100
            // used, 50 more and a capacity of 128, 278 / 128 = 2, so 256. A growing sink must
            // start with a capacity above 0, as it is the divisor.
            size_t factor = (sink->used + piece.length + sink->capacity) / sink->capacity;
            size_t capacity = sink->capacity * factor;
            // The result goes to a separate variable because a failed realloc leaves the old block
            // allocated, and sink->buffer must still lead to it.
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
         // One byte is held back for a NUL, which is not written here. Output beyond the room is
         // dropped without an error, and used counts only what was stored.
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

namespace {

// The decimal exponent written after the 'e' of a scientific text.
int ReadExponent(const char* p) {
   // Reads "-05" as -5 and "+10" as 10. It stops at the first character that is no digit, so the
   // text must be terminated.
   bool negative = *p == '-';
   if (*p == '-' || *p == '+') {
      p++;
   }
   int value = 0;
   while (*p >= '0' && *p <= '9') {
      value = value * 10 + (*p++ - '0');
   }
   return negative ? -value : value;
}

}  // namespace

char* BsdFmt_DigitsInto(char* buffer, size_t size, int mode, int ndigits, int* decpt, int* sign,
                        char** end, double value) {
   if (size < 8) {
      return nullptr;
   }
   *sign = std::signbit(value) ? 1 : 0;
   if (!std::isfinite(value)) {
      memcpy(buffer, std::isnan(value) ? "nan" : "inf", 4);
      *decpt = 9999;
      *end = buffer + 3;
      return buffer;
   }
   // The sign was taken from the sign bit, so -0.0 reports one too. Converting the magnitude keeps
   // a "-" out of the text, whose positions are counted below.
   double magnitude = std::fabs(value);
   if (ndigits < 0) {
      ndigits = 0;
   }

   // The standard library's conversion is correctly rounded (ties to even,
   // as the C library's printf), and its text has printf's form: reduce it
   // to the digits and the position of the decimal point. The digits before
   // the point move up over it, so those after it stay where they are.
   char* text = buffer;
   char* limit = buffer + size - 1;  // room for the NUL
   char* first = text;
   char* last;
   if (mode == 2) {
      // One digit is the least a scientific text can have, and the precision passed below, ndigits
      // - 1, must not become negative.
      if (ndigits == 0) {
         ndigits = 1;
      }
      std::to_chars_result made =
         std::to_chars(text, limit, magnitude, std::chars_format::scientific, ndigits - 1);
      if (made.ec != std::errc()) {
         return nullptr;
      }
      // d[.ddd]e+XX
      char* exponent = static_cast<char*>(memchr(text, 'e', (size_t)(made.ptr - text)));
      *made.ptr = '\0';
      int power = ReadExponent(exponent + 1);
      // 12.5 with three digits is "1.25e+01": the 1 is copied over the point, first then reads
      // "125", and the power 1 gives *decpt 2.
      if (exponent - text > 1) {
         text[1] = text[0];
         first = text + 1;
      }
      last = exponent;
      *decpt = magnitude == 0.0 ? 1 : power + 1;
   } else {
      std::to_chars_result made =
         std::to_chars(text, limit, magnitude, std::chars_format::fixed, ndigits);
      if (made.ec != std::errc()) {
         return nullptr;
      }
      last = made.ptr;
      char* dot = static_cast<char*>(memchr(text, '.', (size_t)(last - text)));
      // 12.5 with two decimals is "12.50": the point is at 2, and moving "12" up by one gives
      // "1250" from first on. Without a point, all the digits stand before it.
      int point = (int)((dot != nullptr ? dot : last) - text);
      if (dot != nullptr) {
         memmove(text + 1, text, (size_t)(dot - text));
         first = text + 1;
      }
      // Leading zeros of a nonzero value move the point instead.
      if (magnitude != 0.0) {
         // 0.05 with three decimals is "0.050", so the digits are "0050" with the point at 1.
         // Dropping two zeros leaves "50" with the point at -1, and the trimming below makes it
         // "5".
         while (first < last && *first == '0') {
            first++;
            point--;
         }
      }
      *decpt = point;
   }

   // Stopping at first + 1 keeps the single "0" of a zero value, and does nothing when the loop
   // above has already dropped every digit.
   while (last > first + 1 && last[-1] == '0') {
      last--;
   }
   if (last == first + 1 && first[0] == '0' && magnitude != 0.0) {
      last = first;  // a nonzero value that rounds away entirely has no digits
   }
   *last = '\0';
   *end = last;
   return first;
}

char* BsdFmt_Dtoa(int mode, int ndigits, int* decpt, int* sign, char** end, double value) {
   // In fixed form the largest double has 309 digits before the point, which 330 covers along with
   // the point and the NUL. In scientific form 16 covers the point, the exponent and the NUL.
   size_t size = (size_t)(ndigits < 0 ? 0 : ndigits) + (mode == 2 ? 16 : 330);
   char* text = (char*)malloc(size);
   if (text == nullptr) {
      return nullptr;
   }
   char* first = BsdFmt_DigitsInto(text, size, mode, ndigits, decpt, sign, end, value);
   if (first == nullptr) {
      free(text);
      return nullptr;
   }
   size_t length = (size_t)(*end - first);
   // The digits may begin some way into the block, but BsdFmt_FreeDigits needs the block's start,
   // so they are moved there together with their NUL. The ranges can overlap, hence memmove.
   memmove(text, first, length + 1);
   *end = text + length;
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
   // Pads to two digits as printf does: 5 gives "e+05", while 308 stays "e+308". No NUL is
   // written; the returned length marks the end.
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
         // groups lists group sizes from the right; the last one repeats, and CHAR_MAX stops the
         // grouping. Sizes 3 then 2 turn 1234567 into "12,34,567". Testing value after the
         // division avoids a separator before the first digit, so 123456 in threes is "123,456".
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
      // The octal prefix is a single leading zero: 8 gives "010", while 0 is already "0" and gets
      // no second one.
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
   // A character takes at most 4 bytes in UTF-8, so the block needs no more than that or the
   // limit, whichever is smaller; the added 4 leave room for the NUL.
   size_t size = (4 * length < limit ? 4 * length : limit) + 4;
   char* out = (char*)malloc(size);
   if (out == nullptr) {
      return nullptr;
   }
   size_t used = 0;
   for (size_t i = 0; i < length; i++) {
      uint32_t c = (uint32_t)text[i];
      // Values beyond Unicode's range become the replacement character before encoding, so that
      // bytes needs to hold no more than 4.
      if (c > 0x10FFFF) {
         c = 0xFFFD;
      }
      char bytes[4];
      size_t n = (size_t)Utf8Encode(c, bytes);
      // With a limit of 4, two characters of 3 bytes each give only the first. A negative limit
      // counts as 0 and gives an empty string.
      if (used + n > limit) {
         break;  // stop at the last whole character
      }
      memcpy(out + used, bytes, n);
      used += n;
   }
   out[used] = '\0';
   return out;
}
