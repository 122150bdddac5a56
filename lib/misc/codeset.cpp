// The current code set: what the system uses for file names and the
// environment.
#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>

#include "lib/misc/atomicFence.h"
#include "lib/misc/codeset.h"
#include "lib/misc/util.h"

namespace {

// Computed once; concurrent first calls compute the same text and the first
// one published stays.
std::atomic<char*> currentCodeSet{nullptr};

// Every path returns a new heap block, because the caller frees it when another thread has
// published first.
char* ComputeCurrentCodeSet(void) {
   const char* fileNameEncoding = getenv("G_FILENAME_ENCODING");
   if (fileNameEncoding != nullptr && fileNameEncoding[0] != '\0') {
      // The list is cut in a copy, as the text from getenv belongs to the environment:
      // "ISO-8859-15,UTF-8" becomes "ISO-8859-15".
      char* first = UTIL_SAFE_STRDUP(fileNameEncoding);
      char* comma = strchr(first, ',');
      if (comma != nullptr) {
         *comma = '\0';
      }
      if (strcmp(first, "@locale") == 0) {
         free(first);
         return CodeSetLocaleCodeSet();
      }
      return first;
   }
   // Only the presence of the variable counts; an empty value also selects the locale.
   if (getenv("G_BROKEN_FILENAMES") == nullptr) {
      return UTIL_SAFE_STRDUP("UTF-8");
   }
   return CodeSetLocaleCodeSet();
}

}  // namespace

char* CodeSetLocaleCodeSet(void) {
   // A separate locale object reads the user's settings without changing the global locale of the
   // process.
   locale_t locale = newlocale(LC_CTYPE_MASK, "", (locale_t)0);
   if (locale == (locale_t)0) {
      locale = newlocale(LC_CTYPE_MASK, "C", (locale_t)0);
   }
   if (locale == (locale_t)0) {
      return UTIL_SAFE_STRDUP(nl_langinfo(CODESET));
   }
   // The name must be copied before freelocale, since it may belong to the locale object.
   char* name = UTIL_SAFE_STRDUP(nl_langinfo_l(CODESET, locale));
   freelocale(locale);
   return name;
}

const char* CodeSet_GetCurrentCodeSet(void) {
   char* known = currentCodeSet.load(std::memory_order_acquire);
   if (known != nullptr) {
      return known;
   }
   char* mine = ComputeCurrentCodeSet();
   // When the exchange fails it stores the winner's pointer in known, which is then returned in
   // place of our own copy.
   if (currentCodeSet.compare_exchange_strong(known, mine, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
      AtomicEpilogue();
      return mine;
   }
   AtomicEpilogue();
   free(mine);
   return known;
}

utf16_t* CodeSet_GetAltPathName(const utf16_t*) {
   return nullptr;
}
