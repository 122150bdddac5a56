#include "kdb/localeNames.h"

#include <dlfcn.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <array>
#include <clocale>
#include <mutex>
#include <string>

namespace {

using SetlocaleFunction = char* (*)(int, const char*);

// Categories of the C library, LC_ALL among them.
constexpr int kCategories = 13;

std::mutex gSetlocaleLock;

// Utf8CharacterTypeScope objects alive on this thread.
thread_local int tUtf8CharacterTypeScopes = 0;

// The character type taken where the environment's is not UTF-8; the C
// library has it built in.
constexpr const char kUtf8CharacterType[] = "C.UTF-8";

// Whether the character type the environment names is UTF-8; false too
// when it names one the C library does not have.
bool EnvironmentCharacterTypeIsUtf8() {
   locale_t fromEnvironment = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
   if (fromEnvironment == static_cast<locale_t>(0)) {
      return false;
   }
   const char* codeset = nl_langinfo_l(CODESET, fromEnvironment);
   const bool utf8 = codeset != nullptr &&
                     (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
   freelocale(fromEnvironment);
   return utf8;
}

// A request that takes the character type from the environment.
bool SetsCharacterTypeFromEnvironment(int category, const char* locale) {
   return locale != nullptr && locale[0] == '\0' && (category == LC_CTYPE || category == LC_ALL);
}

SetlocaleFunction LibrarySetlocale() {
   static const SetlocaleFunction next =
       reinterpret_cast<SetlocaleFunction>(dlsym(RTLD_NEXT, "setlocale"));
   return next;
}

}  // namespace

extern "C" char* setlocale(int category, const char* locale) {
   SetlocaleFunction next = LibrarySetlocale();
   if (next == nullptr) {
      return nullptr;
   }
   if (category < 0 || category >= kCategories) {
      return next(category, locale);
   }
   thread_local std::array<std::string, kCategories> answers;
   std::lock_guard<std::mutex> lock(gSetlocaleLock);
   const char* name = next(category, locale);
   // An environment that names a locale the C library lacks gets the UTF-8
   // character type too; a request for every category still fails then.
   if (tUtf8CharacterTypeScopes > 0 && SetsCharacterTypeFromEnvironment(category, locale) &&
       !EnvironmentCharacterTypeIsUtf8() && next(LC_CTYPE, kUtf8CharacterType) != nullptr &&
       (name != nullptr || category == LC_CTYPE)) {
      name = next(category, nullptr);
   }
   if (name == nullptr) {
      return nullptr;
   }
   std::string& answer = answers[static_cast<size_t>(category)];
   answer.assign(name);
   return answer.data();
}

namespace JexKdb {

Utf8CharacterTypeScope::Utf8CharacterTypeScope() { ++tUtf8CharacterTypeScopes; }

Utf8CharacterTypeScope::~Utf8CharacterTypeScope() { --tUtf8CharacterTypeScopes; }

bool SetlocaleAnswersPerThread() {
   static const bool ours =
       dlsym(RTLD_DEFAULT, "setlocale") == reinterpret_cast<void*>(&setlocale);
   return ours;
}

}  // namespace JexKdb
