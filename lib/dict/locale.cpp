// POSIX locale queries.
#include "lib/dict/locale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "lib/err/err.h"
#include "lib/log/log.h"
#include "lib/misc/util.h"

namespace {

bool IsPlainLocale(const char* name) {
   return strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0;
}

}  // namespace

char* LocaleGetEnvironmentLocale(int category) {
   const char* current = setlocale(category, nullptr);
   if (current == nullptr) {
      Log("LOCALE cannot get initial locale for category %d.\n", category);
      return nullptr;
   }
   char* saved = UTIL_SAFE_STRDUP(current);
   char* result = nullptr;
   if (!IsPlainLocale(saved)) {
      result = UTIL_SAFE_STRDUP(saved);
   } else {
      const char* fromEnvironment = setlocale(category, "");
      if (fromEnvironment == nullptr) {
         Log("LOCALE cannot set default locale for category %d.\n", category);
      } else if (!IsPlainLocale(fromEnvironment)) {
         result = UTIL_SAFE_STRDUP(fromEnvironment);
      }
   }
   setlocale(category, saved);
   free(saved);
   return result;
}

char* Locale_GetNumeric(void) { return LocaleGetEnvironmentLocale(LC_NUMERIC); }

char* Locale_GetUserLocale(void) {
   const char* messages = setlocale(LC_MESSAGES, nullptr);
   Log("LOCALE %s -> %s\n", messages != nullptr ? messages : "NULL", "NULL");
   return nullptr;
}

char* LocaleErrorText(int errorNumber) {
   locale_t locale = newlocale(LC_MESSAGES_MASK, "", (locale_t)0);
   if (locale != (locale_t)0) {
      char* text = UTIL_SAFE_STRDUP(strerror_l(errorNumber, locale));
      freelocale(locale);
      return text;
   }
   return UTIL_SAFE_STRDUP(Err_Errno2String(errorNumber));
}
