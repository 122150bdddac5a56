/*
 * Turns errno values into texts that stay for the life of the process, and those same pointers
 * back into numbers. One ErrInfo record is shared by two tables, keyed by number and by the text's
 * address. Both tables are created on first use.
 */
#include "lib/err/err.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/misc/hashTable.h"
#include "lib/misc/util.h"
#include "lib/string/utf8Cut.h"

namespace {

struct ErrInfo {
   int number;
   char* text;
};

HashTable* byNumber = nullptr;
HashTable* byText = nullptr;

constexpr int tableFlags = HT_KEY_POINTER | HT_ATOMIC;

const void* NumberKey(int number) {
   return (const void*)(intptr_t)number;
}

}  // namespace

const char* Err_Strerror(int errorNumber, char* buffer, size_t size) {
   return strerror_r(errorNumber, buffer, size);
}

const char* Err_Errno2String(int errorNumber) {
   int saved = errno;
   HashTable* numbers = HashTable_AllocOnce(&byNumber, 2048, tableFlags, nullptr);
   void* found = nullptr;
   ErrInfo* info;
   if (HashTable_Lookup(numbers, NumberKey(errorNumber), &found)) {
      info = (ErrInfo*)found;
   } else {
      char buffer[2048];
      const char* text = Err_Strerror(errorNumber, buffer, sizeof buffer);
      size_t length = strlen(text);
      info = (ErrInfo*)UTIL_SAFE_MALLOC(sizeof(ErrInfo));
      info->number = errorNumber;
      info->text = UTIL_SAFE_STRNDUP(text, Utf8CompleteLength(text, length));
      // Threads that miss at the same time each build a record; the table keeps one and the others
      // free theirs, so all return the same pointer.
      ErrInfo* kept = (ErrInfo*)HashTable_LookupOrInsert(numbers, NumberKey(errorNumber), info);
      if (kept != info) {
         free(info->text);
         free(info);
         info = kept;
      }
   }
   HashTable* texts = HashTable_AllocOnce(&byText, 2048, tableFlags, nullptr);
   // Done on a hit too: the thread that added the number may not have reached this line yet.
   HashTable_LookupOrInsert(texts, info->text, info);
   errno = saved;
   return info->text;
}

const char* Err_ErrString(void) {
   return Err_Errno2String(errno);
}

int Err_String2Errno(const char* text) {
   HashTable* texts = HashTable_AllocOnce(&byText, 2048, tableFlags, nullptr);
   void* found = nullptr;
   if (!HashTable_Lookup(texts, text, &found)) {
      return -1;
   }
   return ((ErrInfo*)found)->number;
}
