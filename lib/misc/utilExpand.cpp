#include <cctype>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

#include "lib/log/log.h"
#include "lib/misc/util.h"
#include "lib/public/posix.h"
#include "lib/string/str.h"

namespace {

constexpr int maxChunks = 100;

struct Chunk {
   const char* start;   // into the duplicate
   size_t length;
   char* replacement;   // owned; null keeps the chunk's own text
};

bool IsNameByte(char c) {
   return isascii((unsigned char)c) && (isalnum((unsigned char)c) || c == '_');
}

// Cuts the text into chunks; false when it needs more than the maximum.
bool SplitChunks(const char* text, Chunk* chunks, int* count) {
   int n = 0;
   const char* p = text;
   while (*p != '\0') {
      if (n == maxChunks) {
         return false;
      }
      const char* end = p + 1;
      if (p == text && *p == '~') {
         while (*end != '\0' && *end != '/') {
            end++;
         }
      } else if (*p == '$') {
         while (IsNameByte(*end)) {
            end++;
         }
      } else {
         while (*end != '\0' && *end != '$') {
            end++;
         }
      }
      chunks[n++] = Chunk{p, (size_t)(end - p), nullptr};
      p = end;
   }
   *count = n;
   return true;
}

void ExpandHome(Chunk* chunk) {
   if (chunk->length == 1) {
      const char* home = Posix_Getenv("HOME");
      if (home == nullptr) {
         Log("Could not expand environment variable HOME.\n");
         return;
      }
      chunk->replacement = UTIL_SAFE_STRDUP(home);
      return;
   }
   char* user = UTIL_SAFE_STRNDUP(chunk->start + 1, chunk->length - 1);
   struct passwd* entry = Posix_Getpwnam(user);
   char* home = entry != nullptr && entry->pw_dir != nullptr ? UTIL_SAFE_STRDUP(entry->pw_dir)
                                                            : nullptr;
   endpwent();
   if (home == nullptr) {
      Log("Could not get information for user '%s'.\n", user);
   } else {
      chunk->replacement = home;
   }
   free(user);
}

void ExpandVariable(Chunk* chunk, const char* input) {
   char* name = UTIL_SAFE_STRNDUP(chunk->start + 1, chunk->length - 1);
   const char* value = Posix_Getenv(name);
   if (value != nullptr) {
      chunk->replacement = UTIL_SAFE_STRDUP(value);
   } else if (strcasecmp(name, "PID") == 0) {
      chunk->replacement = Str_SafeAsprintf(nullptr, "%d", (int)getpid());
   } else if (strcasecmp(name, "USER") == 0) {
      struct passwd* entry = Posix_Getpwuid(getuid());
      chunk->replacement = UTIL_SAFE_STRDUP(entry != nullptr ? entry->pw_name : "unknown");
      endpwent();
   } else {
      Warning("Environment variable '%s' not defined in '%s'.\n", name, input);
      chunk->replacement = UTIL_SAFE_STRDUP("");
   }
   free(name);
}

}  // namespace

char* Util_ExpandString(const char* fileName) {
   char* copy = UTIL_SAFE_STRDUP(fileName);
   if (copy[0] != '~' && strchr(copy, '$') == nullptr) {
      return copy;
   }

   Chunk chunks[maxChunks];
   int count = 0;
   if (!SplitChunks(copy, chunks, &count)) {
      Log("%s: Filename \"%s\" has too many chunks.\n", "Util_ExpandString", fileName);
      free(copy);
      return nullptr;
   }
   if (count > 0 && chunks[0].start[0] == '~') {
      ExpandHome(&chunks[0]);
   }
   for (int i = 0; i < count; i++) {
      if (chunks[i].start[0] == '$' && chunks[i].length > 1) {
         ExpandVariable(&chunks[i], fileName);
      }
   }

   size_t total = 0;
   for (int i = 0; i < count; i++) {
      total += chunks[i].replacement != nullptr ? strlen(chunks[i].replacement)
                                                : chunks[i].length;
   }
   char* result = (char*)malloc(total + 1);
   if (result == nullptr) {
      Log("%s: Cannot allocate memory for the expansion of \"%s\".\n", "Util_ExpandString",
          fileName);
   } else {
      char* out = result;
      for (int i = 0; i < count; i++) {
         const char* text = chunks[i].replacement != nullptr ? chunks[i].replacement
                                                             : chunks[i].start;
         size_t length = chunks[i].replacement != nullptr ? strlen(text) : chunks[i].length;
         memcpy(out, text, length);
         out += length;
      }
      *out = '\0';
   }
   for (int i = 0; i < count; i++) {
      free(chunks[i].replacement);
   }
   free(copy);
   return result;
}
