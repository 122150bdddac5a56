// POSIX locale queries.
#include "lib/dict/locale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <langinfo.h>
#include <locale.h>

#include "lib/err/err.h"
#include "lib/log/log.h"
#include "lib/misc/util.h"

namespace {

bool IsPlainLocale(const char* name) {
   return strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0;
}

// The categories that LC_ALL stands for, in the order and with the names of
// the C library's composite locale names.
const struct {
   int category;
   const char* name;
} kCategories[] = {
   {LC_CTYPE, "LC_CTYPE"},
   {LC_NUMERIC, "LC_NUMERIC"},
   {LC_TIME, "LC_TIME"},
   {LC_COLLATE, "LC_COLLATE"},
   {LC_MONETARY, "LC_MONETARY"},
   {LC_MESSAGES, "LC_MESSAGES"},
   {LC_PAPER, "LC_PAPER"},
   {LC_NAME, "LC_NAME"},
   {LC_ADDRESS, "LC_ADDRESS"},
   {LC_TELEPHONE, "LC_TELEPHONE"},
   {LC_MEASUREMENT, "LC_MEASUREMENT"},
   {LC_IDENTIFICATION, "LC_IDENTIFICATION"},
};

// The name of the locale object's category, as setlocale would answer it
// had it set that locale: for LC_ALL one name when every category has it,
// else the composite "LC_CTYPE=...;LC_NUMERIC=...;...".
std::string LocaleName(locale_t locale, int category) {
   if (category != LC_ALL) {
      const char* name = nl_langinfo_l(_NL_LOCALE_NAME(category), locale);
      return name != nullptr ? name : "";
   }
   std::string first = LocaleName(locale, kCategories[0].category);
   std::string composite;
   bool same = true;
   for (const auto& entry : kCategories) {
      std::string name = LocaleName(locale, entry.category);
      same = same && name == first;
      composite += std::string(composite.empty() ? "" : ";") + entry.name + "=" + name;
   }
   return same ? first : composite;
}

}  // namespace

// The environment's locale is asked of a locale object made for the
// purpose: switching the process locale to find out would change the
// decimal point and messages of every other thread meanwhile.
char* LocaleGetEnvironmentLocale(int category) {
   const char* current = setlocale(category, nullptr);
   if (current == nullptr) {
      Log("LOCALE cannot get initial locale for category %d.\n", category);
      return nullptr;
   }
   if (!IsPlainLocale(current)) {
      return UTIL_SAFE_STRDUP(current);
   }
   int mask = category == LC_ALL ? LC_ALL_MASK : 1 << category;
   locale_t fromEnvironment = newlocale(mask, "", (locale_t)0);
   if (fromEnvironment == (locale_t)0) {
      Log("LOCALE cannot set default locale for category %d.\n", category);
      return nullptr;
   }
   std::string name = LocaleName(fromEnvironment, category);
   freelocale(fromEnvironment);
   return !name.empty() && !IsPlainLocale(name.c_str()) ? UTIL_SAFE_STRDUP(name.c_str())
                                                        : nullptr;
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
