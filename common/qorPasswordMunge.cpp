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
   std::free(munged);
   return result;
}

bool Qor_UnmungePassword(const char* munged, char* buffer, size_t size) {
   char* plain = Munge_Unscramble(munged, MungeKey().c_str());
   if (plain == nullptr) {
      if (size > 0) {
         buffer[0] = '\0';
      }
      return false;
   }
   bool fits = std::strlen(plain) < size;
   if (fits) {
      Str_Strcpy(buffer, plain, size);
   }
   // The whole unscrambled buffer: a wrong key may put a NUL before its end.
   Wipe_FreeBytes(plain, std::strlen(munged) / 4 * 3);
   return fits;
}
