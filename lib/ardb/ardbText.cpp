/*
 * Null-tolerant text comparisons and hexadecimal conversion; null arguments are settled before the
 * C string functions, which need real texts.
 */
#include "lib/ardb/ardbText.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "lib/string/str.h"

bool ArdbStrEqualOrEmpty(const char* a, const char* b) {
   if (a == nullptr || b == nullptr) {
      // With both null this picks b, itself null, and the answer is true.
      const char* other = a == nullptr ? b : a;
      return other == nullptr || *other == '\0';
   }
   return strcmp(a, b) == 0;
}

char* ArdbFormatHex(char* buffer, size_t size, uint64_t value) {
   Str_Sprintf(buffer, size, "%" PRIx64, value);
   return buffer;
}

uint64_t ArdbParseHex(const char* text) {
   if (text == nullptr) {
      return 0;
   }
   // strtoull with base 16 follows the scanner's rules for "%lx"; with no
   // digits it gives 0.
   return strtoull(text, nullptr, 16);
}

bool ArdbHasPrefix(const char* prefix, const char* text) {
   // strncmp stops at the end of a shorter text, so that is no match; an empty prefix matches
   // every non-null text.
   return prefix != nullptr && text != nullptr && strncmp(text, prefix, strlen(prefix)) == 0;
}

bool ArdbStrEndsWith(const char* suffix, const char* text) {
   if (suffix == nullptr || text == nullptr) {
      return false;
   }
   size_t suffixLength = strlen(suffix);
   size_t textLength = strlen(text);
   // The length test comes first, or the subtraction would point before the text.
   return suffixLength <= textLength &&
          memcmp(text + textLength - suffixLength, suffix, suffixLength) == 0;
}
