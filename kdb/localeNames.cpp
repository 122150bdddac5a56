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
   if (name == nullptr) {
      return nullptr;
   }
   std::string& answer = answers[static_cast<size_t>(category)];
   answer.assign(name);
   return answer.data();
}

namespace JexKdb {

bool SetlocaleAnswersPerThread() {
   static const bool ours =
       dlsym(RTLD_DEFAULT, "setlocale") == reinterpret_cast<void*>(&setlocale);
   return ours;
}

}  // namespace JexKdb
