#include "kdb/localeNames.h"

#include <dlfcn.h>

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

// The character type of a login: UTF-8, with the C locale's rules for
// letters; the C library has it built in.
constexpr const char kLoginCharacterType[] = "C.UTF-8";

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
   if (tUtf8CharacterTypeScopes > 0 && SetsCharacterTypeFromEnvironment(category, locale)) {
      // Also where the environment names a locale the C library lacks; a
      // request for every category still fails then.
      const bool set = next(LC_CTYPE, kLoginCharacterType) != nullptr;
      if (set && (name != nullptr || category == LC_CTYPE)) {
         name = next(category, nullptr);
      }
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
