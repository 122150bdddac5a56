/*
 * Formats printf-style text into a caller's buffer without allocating. SignalSafeVsnprintf walks
 * the format, turns each argument into a run of characters and passes it to PutPadded, which adds
 * prefix and padding. Everything reaches the buffer through Output, which counts the space,
 * remembers whether something was cut and adds the final NUL.
 */
#include "fundix/posix/signalSafeFormat.h"

#include <sys/types.h>

#include <cstdint>

#include "lib/string/hexDigits.h"

namespace Fundix::System {

namespace {

class Output {
public:
   // One byte is held back for the NUL. A capacity of 0 would wrap around here, so it must be at
   // least 1.
   Output(char* buffer, size_t capacity) : _buffer(buffer), _limit(capacity - 1) {}

   void Put(char c) {
      if (_length < _limit) {
         _buffer[_length++] = c;
      } else {
         _cut = true;
      }
   }
   void Repeat(char c, int count) {
      for (int i = 0; i < count; ++i) Put(c);
   }

   size_t Finish() {
      // Only cut output is trimmed; text that fits keeps its bytes even if they are not valid
      // UTF-8.
      if (_cut) {
         DropPartialCharacter();
      }
      _buffer[_length] = '\0';
      return _length;
   }

private:
   // A multi-byte character whose tail did not fit is dropped whole.
   void DropPartialCharacter() {
      // Steps back over continuation bytes to the lead byte and compares the length it announces
      // with the bytes present. With capacity 8, "abcdef" and the bytes C3 A9, C3 is stored as the
      // seventh byte and A9 is cut: C3 needs 2, 1 is there, so the length falls back to 6.
      size_t start = _length;
      while (start > 0 && (static_cast<unsigned char>(_buffer[start - 1]) & 0xC0) == 0x80) {
         --start;
      }
      if (start == 0) {
         return;
      }
      unsigned char lead = static_cast<unsigned char>(_buffer[start - 1]);
      size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (_length - (start - 1) < need) {
         _length = start - 1;
      }
   }

   char* _buffer;
   size_t _limit;
   size_t _length = 0;
   bool _cut = false;
};

struct Spec {
   bool zeroPad = false;
   bool leftAlign = false;
   int width = 0;
};

// Spaces go before the prefix but zeros after it: -42 with "%05d" has pad 5 - 2 - 1 = 2 and gives
// "-0042". Left alignment overrides zero padding.
void PutPadded(Output& out, const Spec& spec, const char* prefix, const char* digits, int count) {
   int prefixLength = 0;
   while (prefix[prefixLength] != '\0') ++prefixLength;
   int pad = spec.width - count - prefixLength;
   if (pad > 0 && !spec.leftAlign && !spec.zeroPad) out.Repeat(' ', pad);
   for (int i = 0; i < prefixLength; ++i) out.Put(prefix[i]);
   if (pad > 0 && !spec.leftAlign && spec.zeroPad) out.Repeat('0', pad);
   for (int i = 0; i < count; ++i) out.Put(digits[i]);
   if (pad > 0 && spec.leftAlign) out.Repeat(' ', pad);
}

// The digits of value in base, most significant first, at the end of the
// 24-byte scratch; the pointer to the first.
const char* Digits(uint64_t value, unsigned base, bool upper, char (&scratch)[24], int& count) {
   const char* alphabet = upper ? kHexDigitsUpper : kHexDigitsLower;
   // Filled from the back, because division yields the last digit first. The largest 64-bit value
   // has 20 decimal digits, so 24 bytes suffice, and the do loop still writes one digit for 0.
   char* end = scratch + sizeof scratch;
   char* p = end;
   do {
      *--p = alphabet[value % base];
      value /= base;
   } while (value != 0);
   count = static_cast<int>(end - p);
   return p;
}

}  // namespace

size_t SignalSafeVsnprintf(char* buffer, size_t capacity, const char* format, va_list args) {
   Output out(buffer, capacity);
   for (const char* f = format; *f != '\0'; ++f) {
      if (*f != '%') {
         out.Put(*f);
         continue;
      }
      ++f;
      Spec spec;
      // Flags come before the width, so in "%08x" the 0 is a flag and the 8 is the width.
      for (;; ++f) {
         if (*f == '0') {
            spec.zeroPad = true;
         } else if (*f == '-') {
            spec.leftAlign = true;
         } else {
            break;
         }
      }
      while (*f >= '0' && *f <= '9') {
         spec.width = spec.width * 10 + (*f - '0');
         ++f;
      }
      int longs = 0;
      bool size = false;
      for (;; ++f) {
         if (*f == 'l') {
            ++longs;
         } else if (*f == 'z') {
            size = true;
         } else {
            break;
         }
      }
      char scratch[24];
      int count = 0;
      switch (*f) {
         case 'd':
         case 'i': {
            int64_t value = size ? static_cast<int64_t>(va_arg(args, ssize_t))
                            : longs > 0 ? static_cast<int64_t>(va_arg(args, long))
                                        : va_arg(args, int);
            // Negating as unsigned also works for the smallest int64_t, whose magnitude does not
            // fit into the signed type.
            uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                           : static_cast<uint64_t>(value);
            const char* digits = Digits(magnitude, 10, false, scratch, count);
            PutPadded(out, spec, value < 0 ? "-" : "", digits, count);
            break;
         }
         case 'u':
         case 'x':
         case 'X': {
            uint64_t value = size || longs > 0 ? static_cast<uint64_t>(va_arg(args, unsigned long))
                                               : va_arg(args, unsigned);
            const char* digits =
               Digits(value, *f == 'u' ? 10 : 16, *f == 'X', scratch, count);
            PutPadded(out, spec, "", digits, count);
            break;
         }
         case 'p': {
            spec.zeroPad = false;
            uintptr_t value = reinterpret_cast<uintptr_t>(va_arg(args, void*));
            if (value == 0) {
               PutPadded(out, spec, "", "(nil)", 5);
            } else {
               const char* digits = Digits(value, 16, false, scratch, count);
               PutPadded(out, spec, "0x", digits, count);
            }
            break;
         }
         case 's': {
            const char* text = va_arg(args, const char*);
            if (text == nullptr) text = "(null)";
            int length = 0;
            while (text[length] != '\0') ++length;
            spec.zeroPad = false;
            PutPadded(out, spec, "", text, length);
            break;
         }
         case 'c': {
            char c = static_cast<char>(va_arg(args, int));
            spec.zeroPad = false;
            PutPadded(out, spec, "", &c, 1);
            break;
         }
         case '%':
            out.Put('%');
            break;
         case '\0':
            // Stepping back lets the loop's own increment land on the NUL and stop there, not run
            // past it.
            --f;  // a lone '%' at the end
            break;
         default:
            // An unknown conversion is copied out and takes no argument; its flags and width are
            // lost, so "%5q" prints "%q".
            out.Put('%');
            out.Put(*f);
            break;
      }
   }
   return out.Finish();
}

size_t SignalSafeSnprintf(char* buffer, size_t capacity, const char* format, ...) {
   va_list args;
   va_start(args, format);
   size_t length = SignalSafeVsnprintf(buffer, capacity, format, args);
   va_end(args);
   return length;
}

}  // namespace Fundix::System
