// Password-database entries with their texts converted to Unicode, kept in
// one process-wide record shared by Posix_Getpwnam and Posix_Getpwuid.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/public/posix.h"
#include "lib/unicode/unicode.h"

namespace {

// Each lookup overwrites this record, so a returned pointer and its texts are good only until the
// next call of either function.
struct passwd converted;

void FreeTexts(void) {
   free(converted.pw_name);
   free(converted.pw_passwd);
   free(converted.pw_gecos);
   free(converted.pw_dir);
   free(converted.pw_shell);
   // Clearing the pointers lets this run again, or on a record never filled, without freeing
   // anything twice.
   converted = passwd{};
}

// A null text stays null without counting as a failure. The flag is only ever set, so one flag can
// cover several calls.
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
   // Done even when there is no new entry: a lookup that finds nothing also ends the life of the
   // previous result.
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
   // Tested once after all five fields, so the texts that did convert are released together with
   // the record.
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
   // Restored so that errno after a null result reflects getpwnam and not the conversion.
   errno = saved;
   struct passwd* entry = getpwnam(bytes);
   free(bytes);
   return Convert(entry);
}

struct passwd* Posix_Getpwuid(uid_t uid) {
   return Convert(getpwuid(uid));
}

// Returns an error number instead of setting errno. An unknown uid gives 0 with a null result, so
// callers must check both.
int Posix_Getpwuid_r(uid_t uid, struct passwd* record, char* buffer, size_t size,
                     struct passwd** result) {
   *result = nullptr;
   struct passwd* found = nullptr;
   int error = getpwuid_r(uid, record, buffer, size, &found);
   if (error != 0 || found == nullptr) {
      return error;
   }
   // The five texts in UTF-8, packed one after the other into the caller's
   // buffer in place of the system's.
   char** fields[] = {&record->pw_name, &record->pw_passwd, &record->pw_gecos, &record->pw_dir,
                      &record->pw_shell};
   char* converted[5] = {};
   size_t needed = 0;
   int status = 0;
   for (int i = 0; i < 5; i++) {
      if (*fields[i] == nullptr) {
         continue;
      }
      // The fields still point into the caller's buffer here, so all texts must be converted
      // before the copying below overwrites it.
      converted[i] = Unicode_AllocWithLength(*fields[i], -1, STRING_ENCODING_DEFAULT);
      if (converted[i] == nullptr) {
         status = ENOMEM;
         break;
      }
      // Terminators are counted: "root" and "/root" together need 5 + 6 = 11 bytes.
      needed += strlen(converted[i]) + 1;
   }
   // The converted texts can be longer than the system's, so ERANGE is possible even after
   // getpwuid_r itself had enough room. An exact fit is accepted.
   if (status == 0 && needed > size) {
      status = ERANGE;
   }
   if (status == 0) {
      char* out = buffer;
      for (int i = 0; i < 5; i++) {
         if (converted[i] == nullptr) {
            continue;
         }
         size_t length = strlen(converted[i]) + 1;
         memcpy(out, converted[i], length);
         *fields[i] = out;
         out += length;
      }
      *result = record;
   }
   for (char* text : converted) {
      free(text);
   }
   return status;
}
