// Where a cut UTF-8 text may end without splitting a character.
#pragma once

#include <cstddef>

// The bytes of text[0..length) to keep so that it does not end with an
// incomplete character: the last byte's character is found by moving back
// over continuation bytes; when it is ASCII or a lead byte with all its bytes
// present everything stays, otherwise the text ends before that lead byte.
inline size_t Utf8CompleteLength(const char* text, size_t length) {
   if (length == 0) {
      return 0;
   }
   size_t i = length - 1;
   while (i > 0 && ((unsigned char)text[i] & 0xC0) == 0x80) {
      i--;
   }
   unsigned char lead = (unsigned char)text[i];
   size_t needed;
   if (lead < 0x80) {
      return length;
   } else if ((lead & 0xE0) == 0xC0) {
      needed = 2;
   } else if ((lead & 0xF0) == 0xE0) {
      needed = 3;
   } else if ((lead & 0xF8) == 0xF0) {
      needed = 4;
   } else {
      needed = 0;  // not a lead byte
   }
   return needed == length - i ? length : i;
}
