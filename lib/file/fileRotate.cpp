// Rotation of numbered copies of a file.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/err/err.h"
#include "lib/file/file.h"
#include "lib/log/log.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"
#include "lib/unicode/unicode.h"

namespace {

// Splits path at the last "." of its base name: stem and extension (new
// texts; the extension is empty without a dot). A dot in a directory name
// is not an extension.
void SplitExtension(const char* path, char** stem, char** extension) {
   const char* slash = strrchr(path, '/');
   const char* base = slash != nullptr ? slash + 1 : path;
   const char* dot = strrchr(base, '.');
   size_t stemLength = dot != nullptr ? (size_t)(dot - path) : strlen(path);
   *stem = UTIL_SAFE_STRNDUP(path, stemLength);
   *extension = UTIL_SAFE_STRDUP(path + stemLength);
}

void RotateByRename(const char* path, const char* stem, const char* extension, int n,
                    char** newFileName) {
   static const char name[] = "FileRotateByRename";
   char* target = nullptr;
   for (int i = n - 1; i >= 0; i--) {
      char* source = i == 0 ? UTIL_SAFE_STRDUP(path)
                            : Str_SafeAsprintf(nullptr, "%s-%d%s", stem, i - 1, extension);
      if (target == nullptr) {
         target = Str_SafeAsprintf(nullptr, "%s-%d%s", stem, i, extension);
         if (File_UnlinkIfExists(target) != 0) {
            Log("FILE: %s: failed to remove %s: %s\n", name, target, Err_ErrString());
         }
      }
      int error = FileRename(source, target);
      if (error != 0 && error != ENOENT) {
         Log("FILE: %s: failed to rename %s -> %s: %s\n", name, source, target,
             Err_Errno2String(error));
      }
      if (i == 0 && newFileName != nullptr) {
         *newFileName = error == 0 ? UTIL_SAFE_STRDUP(target) : nullptr;
      }
      free(target);
      target = source;
   }
   free(target);
}

// The number of a name of the form base "-" digits extension, or -1.
long CopyNumber(const char* entry, const char* base, const char* extension) {
   size_t baseLength = strlen(base);
   size_t extensionLength = strlen(extension);
   size_t length = strlen(entry);
   if (length <= baseLength + 1 + extensionLength || strncmp(entry, base, baseLength) != 0 ||
       entry[baseLength] != '-' ||
       strcmp(entry + length - extensionLength, extension) != 0) {
      return -1;
   }
   const char* digits = entry + baseLength + 1;
   const char* end = entry + length - extensionLength;
   long number = 0;
   for (const char* p = digits; p < end; p++) {
      if (*p < '0' || *p > '9' || number > 100000000) {
         return -1;
      }
      number = number * 10 + (*p - '0');
   }
   return number;
}

void RotateByRenumber(const char* path, const char* stem, const char* extension, int n,
                      char** newFileName) {
   static const char name[] = "FileRotateByRenumber";
   char* full = File_FullPath(stem);
   if (full == nullptr) {
      Log("FILE: %s: failed to get full path for '%s'.\n", name, stem);
      return;
   }
   char* directory = nullptr;
   char* base = nullptr;
   File_GetPathName(full, &directory, &base);
   free(full);
   if (directory == nullptr || base == nullptr || base[0] == '\0') {
      Log("FILE: %s: failed to get base dir for path '%s'.\n", name, stem);
      free(directory);
      free(base);
      return;
   }
   char** entries = nullptr;
   int count = File_ListDirectory(directory, &entries);
   if (count < 0) {
      Log("FILE: %s: failed to read the directory '%s'.\n", name, directory);
      free(directory);
      free(base);
      return;
   }
   std::vector<long> numbers;
   for (int i = 0; i < count; i++) {
      long number = CopyNumber(entries[i], base, extension);
      if (number >= 0) {
         numbers.push_back(number);
      }
   }
   Unicode_FreeList(entries, count);
   std::sort(numbers.begin(), numbers.end());

   long next = numbers.empty() ? 1 : numbers.back() + 1;
   char* target = Str_SafeAsprintf(nullptr, "%s/%s-%ld%s", directory, base, next, extension);
   int error = FileRename(path, target);
   if (error != 0 && error != ENOENT) {
      Log("FILE: %s: failed to rename %s -> %s failed: %s\n", name, path, target,
          Err_Errno2String(error));
   }
   if (newFileName != nullptr) {
      *newFileName = error == 0 ? UTIL_SAFE_STRDUP(target) : nullptr;
   }
   free(target);

   size_t found = numbers.size();
   if (n > 0 && found >= (size_t)n) {
      for (size_t i = 0; i < found - (size_t)n + 1; i++) {
         char* old = Str_SafeAsprintf(nullptr, "%s/%s-%ld%s", directory, base, numbers[i],
                                      extension);
         if (File_Unlink(old) != 0) {
            Log("FILE: %s: failed to remove %s: %s\n", name, old, Err_ErrString());
         }
         free(old);
      }
   }
   free(directory);
   free(base);
}

}  // namespace

void File_Rotate(const char* path, int n, bool renumber, char** newFileName) {
   if (newFileName != nullptr) {
      *newFileName = nullptr;
   }
   if (path == nullptr || n <= 0) {
      return;
   }
   char* stem = nullptr;
   char* extension = nullptr;
   SplitExtension(path, &stem, &extension);
   if (renumber) {
      RotateByRenumber(path, stem, extension, n, newFileName);
   } else {
      RotateByRename(path, stem, extension, n, newFileName);
   }
   free(stem);
   free(extension);
}
