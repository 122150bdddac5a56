// The UTF-8 form of one code point.
#pragma once

#include <cstdint>

// Writes the UTF-8 bytes of a code point up to 0x10FFFF to out (room for 4);
// returns their number.
inline int Utf8Encode(uint32_t codePoint, char* out) {
   if (codePoint < 0x80) {
      out[0] = (char)codePoint;
      return 1;
   }
   if (codePoint < 0x800) {
      out[0] = (char)(0xC0 | (codePoint >> 6));
      out[1] = (char)(0x80 | (codePoint & 0x3F));
      return 2;
   }
   if (codePoint <= 0xFFFF) {
      out[0] = (char)(0xE0 | (codePoint >> 12));
      out[1] = (char)(0x80 | ((codePoint >> 6) & 0x3F));
      out[2] = (char)(0x80 | (codePoint & 0x3F));
      return 3;
   }
   out[0] = (char)(0xF0 | (codePoint >> 18));
   out[1] = (char)(0x80 | ((codePoint >> 12) & 0x3F));
   out[2] = (char)(0x80 | ((codePoint >> 6) & 0x3F));
   out[3] = (char)(0x80 | (codePoint & 0x3F));
   return 4;
}
