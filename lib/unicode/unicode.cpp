// PLACEHOLDER(Base library: Unicode strings) knows only the eight basic
// encodings (UTF-8 .. US-ASCII) instead of the full encoding table.
#include "lib/unicode/unicode.h"

#include <strings.h>

#include "lib/misc/codeset.h"

namespace {

const char* const basicNames[] = {"UTF-8",    "UTF-16LE", "UTF-16BE", "UTF-16",
                                  "UTF-32LE", "UTF-32BE", "UTF-32",   "US-ASCII"};

}  // namespace

int Unicode_GetCurrentEncoding(void) {
   const char* name = CodeSet_GetCurrentCodeSet();
   if (strcasecmp(name, "ANSI_X3.4-1968") == 0 || strcasecmp(name, "US-ASCII") == 0) {
      return 7;
   }
   for (int i = 0; i < 8; i++) {
      if (strcasecmp(name, basicNames[i]) == 0) {
         return i;
      }
   }
   return 0;
}

const char* Unicode_EncodingEnumToName(int encoding) {
   if (encoding == -1) {
      encoding = Unicode_GetCurrentEncoding();
   }
   return encoding >= 0 && encoding < 8 ? basicNames[encoding] : "UTF-8";
}
