// POSIX locale queries.
#include "lib/dict/locale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>

#include "lib/err/err.h"
#include "lib/log/log.h"
#include "lib/misc/util.h"

namespace {

bool IsPlainLocale(const char* name) {
   return strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0;
}

}  // namespace

// The environment's locale is asked of a locale object made for the
// purpose: switching the process locale to find out would change the
// decimal point and messages of every other thread meanwhile.
char* LocaleGetEnvironmentLocale(int category) {
   const char* current = setlocale(category, nullptr);
   if (current == nullptr || category == LC_ALL) {
      Log("LOCALE cannot get initial locale for category %d.\n", category);
      return nullptr;
   }
   if (!IsPlainLocale(current)) {
      return UTIL_SAFE_STRDUP(current);
   }
   locale_t fromEnvironment = newlocale(1 << category, "", (locale_t)0);
   if (fromEnvironment == (locale_t)0) {
      Log("LOCALE cannot set default locale for category %d.\n", category);
      return nullptr;
   }
   const char* name = nl_langinfo_l(_NL_LOCALE_NAME(category), fromEnvironment);
   char* result = name != nullptr && *name != '\0' && !IsPlainLocale(name) ? UTIL_SAFE_STRDUP(name)
                                                                            : nullptr;
   freelocale(fromEnvironment);
   return result;
}

char* Locale_GetNumeric(void) { return LocaleGetEnvironmentLocale(LC_NUMERIC); }

char* Locale_GetUserLocale(void) {
   const char* messages = setlocale(LC_MESSAGES, nullptr);
   Log("LOCALE %s -> %s\n", messages != nullptr ? messages : "NULL", "NULL");
   return nullptr;
}

// The translation comes in the character set of the locale object's
// LC_CTYPE: under "C" that is ASCII, and every letter beyond it would turn
// into "?". The object therefore reads UTF-8, the program's text, where the
// C library has it.
char* LocaleErrorText(int errorNumber) {
   locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
   locale_t locale = newlocale(LC_MESSAGES_MASK, "", utf8);
   if (locale != (locale_t)0) {
      char* text = UTIL_SAFE_STRDUP(strerror_l(errorNumber, locale));
      freelocale(locale);
      return text;
   }
   if (utf8 != (locale_t)0) {
      freelocale(utf8);
   }
   return UTIL_SAFE_STRDUP(Err_Errno2String(errorNumber));
}
