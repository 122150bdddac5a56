#include "common/qorPasswordMunge.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/qorConfig.h"
#include "fundix/main/exception.h"
#include "lib/misc/wipe.h"
#include "lib/munge/munge.h"
#include "lib/string/str.h"

namespace {

// Munged passwords stored by earlier installations read back only with this.
const char kDefaultMungeKey[] = "hK3v#Qm";

std::string MungeKey() {
   std::string key;
   try {
      key = QorConfig_GetString(kDefaultMungeKey, "qord.passwordMungeKey");
   } catch (const Fundix::NotInitializedException&) {
      key = kDefaultMungeKey;
   }
   // An empty key would leave passwords in the clear.
   return key.empty() ? std::string(kDefaultMungeKey) : key;
}

}  // namespace

std::string Qor_MungePassword(const char* password) {
   char* munged = Munge_Scramble(password != nullptr ? password : "", MungeKey().c_str());
   if (munged == nullptr) {
      throw std::bad_alloc();
   }
   std::string result(munged);
   // The scrambled form hides the password from casual reading only: its
   // buffer goes like any other copy of it.
   Wipe_FreeText(munged);
   return result;
}

bool Qor_UnmungePassword(const char* munged, char* buffer, size_t size, size_t* length) {
   char* plain = Munge_Unscramble(munged, MungeKey().c_str());
   if (plain == nullptr) {
      if (size > 0) {
         buffer[0] = '\0';
      }
      return false;
   }
   // The scrambler fills a text with up to two NULs to whole groups of 3.
   const size_t unscrambled = std::strlen(munged) / 4 * 3;
   size_t plainLength = unscrambled;
   for (int fill = 0; fill < 2 && plainLength > 0 && plain[plainLength - 1] == '\0'; fill++) {
      plainLength--;
   }
   bool fits = std::strlen(plain) < size;
   if (fits) {
      Str_Strcpy(buffer, plain, size);
      if (length != nullptr) {
         *length = plainLength;
      }
   }
   // The whole unscrambled buffer: a wrong key may put a NUL before its end.
   Wipe_FreeBytes(plain, unscrambled);
   return fits;
}
