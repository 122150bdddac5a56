// Password-database entries with their texts converted to Unicode, kept in
// one process-wide record shared by Posix_Getpwnam and Posix_Getpwuid.
#include <cerrno>
#include <cstdlib>

#include "lib/public/posix.h"
#include "lib/unicode/unicode.h"

namespace {

struct passwd converted;

void FreeTexts(void) {
   free(converted.pw_name);
   free(converted.pw_passwd);
   free(converted.pw_gecos);
   free(converted.pw_dir);
   free(converted.pw_shell);
   converted = passwd{};
}

char* ToUnicode(const char* text, bool* failed) {
   if (text == nullptr) {
      return nullptr;
   }
   char* out = Unicode_AllocWithLength(text, -1, STRING_ENCODING_DEFAULT);
   if (out == nullptr) {
      *failed = true;
   }
   return out;
}

struct passwd* Convert(const struct passwd* entry) {
   FreeTexts();
   if (entry == nullptr) {
      return nullptr;
   }
   bool failed = false;
   converted.pw_name = ToUnicode(entry->pw_name, &failed);
   converted.pw_passwd = ToUnicode(entry->pw_passwd, &failed);
   converted.pw_gecos = ToUnicode(entry->pw_gecos, &failed);
   converted.pw_dir = ToUnicode(entry->pw_dir, &failed);
   converted.pw_shell = ToUnicode(entry->pw_shell, &failed);
   converted.pw_uid = entry->pw_uid;
   converted.pw_gid = entry->pw_gid;
   if (failed) {
      FreeTexts();
      errno = ENOMEM;
      return nullptr;
   }
   return &converted;
}

}  // namespace

struct passwd* Posix_Getpwnam(const char* name) {
   int saved = errno;
   char* bytes = (char*)Unicode_GetAllocBytes(name, STRING_ENCODING_DEFAULT);
   if (bytes == nullptr) {
      errno = EINVAL;
      return nullptr;
   }
   errno = saved;
   struct passwd* entry = getpwnam(bytes);
   free(bytes);
   return Convert(entry);
}

struct passwd* Posix_Getpwuid(uid_t uid) {
   return Convert(getpwuid(uid));
}
