// getopt_long driven by one table of options.
#include <cstdlib>
#include <cstring>

#include "lib/user/userUtil.h"

// Meant to be called repeatedly like getopt_long, whose position lives in its own globals; both
// option lists are rebuilt on each call.
int Util_GetoptFromTable(int argc, char* const argv[], const struct option* table,
                         UtilNonOptionMode mode) {
   size_t records = 0;
   size_t named = 0;
   // A record without a name but with a value does not end the table; it is a short option only.
   for (const struct option* o = table; o->name != nullptr || o->val != 0; o++) {
      records++;
      if (o->name != nullptr) {
         named++;
      }
   }

   // Short options: at most a mode character, then a character and two
   // colons for each record.
   char* shortOptions = (char*)malloc(1 + 3 * records + 1);
   // The extra zeroed record is the terminator getopt_long needs.
   struct option* longOptions = (struct option*)calloc(named + 1, sizeof(struct option));
   if (shortOptions == nullptr || longOptions == nullptr) {
      free(shortOptions);
      free(longOptions);
      return -1;
   }

   char* s = shortOptions;
   if (mode == UTIL_NONOPT_STOP) {
      *s++ = '+';
   } else if (mode == UTIL_NONOPT_ALL) {
      *s++ = '-';
   }
   size_t next = 0;
   for (size_t i = 0; i < records; i++) {
      const struct option& o = table[i];
      if (o.val >= 1 && o.val <= 255) {
         *s++ = (char)o.val;
         // A value of 'o' with a required argument yields "o:", with an optional one "o::".
         if (o.has_arg == required_argument) {
            *s++ = ':';
         } else if (o.has_arg == optional_argument) {
            *s++ = ':';
            *s++ = ':';
         }
      }
      if (o.name != nullptr) {
         longOptions[next++] = o;
      }
   }
   *s = '\0';

   // The lists can be freed right away, as optarg points into argv and not into them.
   int result = getopt_long(argc, argv, shortOptions, longOptions, nullptr);
   free(shortOptions);
   free(longOptions);
   return result;
}
