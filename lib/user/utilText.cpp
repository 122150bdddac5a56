// Texts of lib/user: hexadecimal dumps, escaped string lists, sibling file
// names and dotted version texts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/file/file.h"
#include "lib/log/log.h"
#include "lib/misc/escape.h"
#include "lib/misc/util.h"
#include "lib/string/hexDigits.h"
#include "lib/string/str.h"
#include "lib/user/userUtil.h"

namespace {

// The bytes a joined list escapes: the NUL that ends each string, and the
// escape character itself.
struct ListEscapes {
   int table[256] = {};
   ListEscapes() {
      table[0] = 1;
      table[(unsigned char)'#'] = 1;
   }
};

const ListEscapes listEscapes;

// The five numbers of a version text; one that reads nothing is 1.0.0.0.0.
void ReadVersion(const char* text, int numbers[5]) {
   for (int i = 0; i < 5; i++) {
      numbers[i] = 0;
   }
   int read = sscanf(text, "%d.%d.%d.%d.%d", &numbers[0], &numbers[1], &numbers[2], &numbers[3],
                     &numbers[4]);
   if (read <= 0) {
      numbers[0] = 1;
   }
}

}  // namespace

bool Util_BytesToHexText(char* buffer, size_t size, const void* bytes, size_t length) {
   if (size == 0) {
      return length == 0;
   }
   const unsigned char* p = (const unsigned char*)bytes;
   size_t fitting = size / 3 < length ? size / 3 : length;
   char* out = buffer;
   for (size_t i = 0; i < fitting; i++) {
      *out++ = kHexDigitsUpper[p[i] >> 4];
      *out++ = kHexDigitsUpper[p[i] & 0xF];
      *out++ = ' ';
   }
   // The last separator becomes the end of the text.
   if (fitting > 0) {
      out[-1] = '\0';
   } else {
      buffer[0] = '\0';
   }
   return fitting == length;
}

char* Util_JoinEscapedList(const char* const* strings, size_t count) {
   std::string joined;
   for (size_t i = 0; i < count; i++) {
      joined.append(strings[i]);
      joined.push_back('\0');
   }
   return Escape_DoChar('#', listEscapes.table, joined.data(), joined.size(), nullptr);
}

char** Util_SplitEscapedList(const char* text, size_t* count) {
   size_t size = 0;
   char* raw = Escape_Undo('#', text, strlen(text), &size);
   if (raw == nullptr) {
      return nullptr;
   }
   size_t n = 0;
   for (size_t i = 0; i < size; i++) {
      if (raw[i] == '\0' || i + 1 == size) {
         n++;
      }
   }
   char** list = (char**)UTIL_SAFE_CALLOC(n + 1, sizeof(char*));
   size_t start = 0;
   size_t index = 0;
   for (size_t i = 0; i < size; i++) {
      if (raw[i] == '\0') {
         list[index++] = UTIL_SAFE_STRDUP(raw + start);
         start = i + 1;
      } else if (i + 1 == size) {
         list[index++] = UTIL_SAFE_STRNDUP(raw + start, size - start);
      }
   }
   free(raw);
   if (count != nullptr) {
      *count = n;
   }
   return list;
}

char* Util_BuildSiblingPath(const char* source, const char* name, const char* extension) {
   if (source == nullptr || (name == nullptr && extension == nullptr)) {
      Warning("invalid use of function\n");
      return nullptr;
   }
   char* directory = nullptr;
   char* base = nullptr;
   File_GetPathName(source, &directory, &base);
   // A source right under the root has an empty directory once its trailing
   // slash is gone; its siblings still belong under the root, not in the
   // working directory.
   bool inRoot = directory[0] == '\0' && source[0] == '/';
   bool bare = !inRoot && (directory[0] == '\0' || strcmp(directory, ".") == 0);

   char* result;
   if (name != nullptr) {
      if (name[0] == '/' || bare) {
         result = extension != nullptr ? Str_SafeAsprintf(nullptr, "%s.%s", name, extension)
                                       : Str_SafeAsprintf(nullptr, "%s", name);
      } else {
         result = extension != nullptr
                     ? Str_SafeAsprintf(nullptr, "%s%s%s.%s", directory, "/", name, extension)
                     : Str_SafeAsprintf(nullptr, "%s%s%s", directory, "/", name);
      }
   } else {
      char* dot = strrchr(base, '.');
      if (dot != nullptr) {
         *dot = '\0';
      }
      result = bare ? Str_SafeAsprintf(nullptr, "%s.%s", base, extension)
                    : Str_SafeAsprintf(nullptr, "%s%s%s.%s", directory, "/", base, extension);
   }
   free(directory);
   free(base);
   return result;
}

int Util_CompareVersionText(const char* a, const char* b) {
   int left[5];
   int right[5];
   ReadVersion(a, left);
   ReadVersion(b, right);
   for (int i = 0; i < 5; i++) {
      if (left[i] != right[i]) {
         return left[i] < right[i] ? -1 : 1;
      }
   }
   return 0;
}
