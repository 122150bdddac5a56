/*
 * Both directions walk the input once and copy untouched stretches in one piece, with runStart
 * marking the first byte not yet written. The output grows in a DynBuf, and Finish turns it into a
 * plain block that the caller releases with free. When an append fails, the partial buffer is
 * destroyed and null is returned.
 */
#include "lib/misc/escape.h"

#include <cstring>

#include "lib/misc/dynbuf.h"
#include "lib/string/hexDigits.h"

namespace {

// Appends the NUL, trims and hands the text over; null (buffer freed) on
// failure.
char* Finish(DynBuf* buffer, size_t* outputSize) {
   // The append makes the size at least 1, so the trim shrinks the block and never drops it as
   // empty.
   if (!DynBuf_Append(buffer, "", 1) || !DynBuf_Trim(buffer)) {
      DynBuf_Destroy(buffer);
      return nullptr;
   }
   if (outputSize != nullptr) {
      *outputSize = buffer->size - 1;
   }
   return (char*)DynBuf_Detach(buffer);
}

}  // namespace

// For Escape_Undo to restore the input, the table must mark the prefix character too; otherwise a
// literal "%41" would come back as "A".
char* Escape_Do(const char* prefix, const int* table, const void* input, size_t inputSize,
                size_t* outputSize) {
   const unsigned char* bytes = (const unsigned char*)input;
   size_t prefixLength = strlen(prefix);
   DynBuf buffer;
   DynBuf_Init(&buffer);
   size_t runStart = 0;
   for (size_t i = 0; i < inputSize; i++) {
      // The bytes are unsigned, so values from 0x80 up index the table's upper half instead of
      // going negative.
      if (table[bytes[i]] == 0) {
         continue;
      }
      char hex[2] = {kHexDigitsUpper[bytes[i] >> 4], kHexDigitsUpper[bytes[i] & 0xF]};
      if (!DynBuf_Append(&buffer, bytes + runStart, i - runStart) ||
          !DynBuf_Append(&buffer, prefix, prefixLength) || !DynBuf_Append(&buffer, hex, 2)) {
         DynBuf_Destroy(&buffer);
         return nullptr;
      }
      runStart = i + 1;
   }
   if (!DynBuf_Append(&buffer, bytes + runStart, inputSize - runStart)) {
      DynBuf_Destroy(&buffer);
      return nullptr;
   }
   return Finish(&buffer, outputSize);
}

char* Escape_DoChar(char prefix, const int* table, const void* input, size_t inputSize,
                    size_t* outputSize) {
   char text[2] = {prefix, '\0'};
   return Escape_Do(text, table, input, inputSize, outputSize);
}

char* Escape_Undo(char escapeChar, const void* input, size_t inputSize, size_t* outputSize) {
   const unsigned char* bytes = (const unsigned char*)input;
   DynBuf buffer;
   DynBuf_Init(&buffer);
   size_t runStart = 0;
   // 0: outside an escape; 1: the escape character was seen; 2: high holds the first digit.
   int state = 0;
   int high = 0;
   for (size_t i = 0; i < inputSize; i++) {
      unsigned char c = bytes[i];
      switch (state) {
      case 0:
         if (c == (unsigned char)escapeChar) {
            state = 1;
         }
         break;
      case 1:
         high = HexDigits_Value(c);
         // A non-digit drops back to plain text. runStart has not moved, so the bytes of the
         // broken escape go out with the run.
         state = high < 0 ? 0 : 2;
         break;
      default: {
         int low = HexDigits_Value(c);
         state = 0;
         if (low >= 0) {
            // "%4a" gives 4 * 16 + 10 = 74, the letter J.
            unsigned char decoded = (unsigned char)(high * 16 + low);
            // The run ends before the escape character, two bytes back.
            if (!DynBuf_Append(&buffer, bytes + runStart, i - 2 - runStart) ||
                !DynBuf_Append(&buffer, &decoded, 1)) {
               DynBuf_Destroy(&buffer);
               return nullptr;
            }
            runStart = i + 1;
         }
         break;
      }
      }
   }
   if (!DynBuf_Append(&buffer, bytes + runStart, inputSize - runStart)) {
      DynBuf_Destroy(&buffer);
      return nullptr;
   }
   return Finish(&buffer, outputSize);
}
