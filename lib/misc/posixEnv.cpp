// Posix_Getenv: environment values as Unicode strings that stay alive, so
// callers may keep the pointer as they would keep getenv's.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/misc/atomicFence.h"
#include "lib/misc/hashTable.h"
#include "lib/misc/util.h"
#include "lib/public/posix.h"
#include "lib/unicode/unicode.h"

namespace {

// Never released: a value pushed out by a change is freed only after a
// second change, so a pointer handed out stays readable meanwhile.
struct EnvRecord {
   std::atomic<char*> current;
   std::atomic<char*> previous;
};

HashTable* envCache = nullptr;

}  // namespace

const char* Posix_Getenv(const char* name) {
   int saved = errno;
   char* converted = (char*)Unicode_GetAllocBytes(name, STRING_ENCODING_DEFAULT);
   if (converted == nullptr) {
      errno = EINVAL;
      return nullptr;
   }
   errno = saved;
   const char* raw = getenv(converted);
   free(converted);
   if (raw == nullptr) {
      return nullptr;
   }
   char* value = Unicode_AllocWithLength(raw, -1, STRING_ENCODING_DEFAULT);
   if (value == nullptr) {
      return nullptr;
   }
   HashTable* table =
      HashTable_AllocOnce(&envCache, 128, HT_KEY_STRING | HT_ATOMIC | HT_COPY_KEY, nullptr);
   for (;;) {
      void* found = nullptr;
      if (!HashTable_Lookup(table, name, &found)) {
         EnvRecord* record = new (UTIL_SAFE_MALLOC(sizeof(EnvRecord))) EnvRecord;
         record->current.store(value, std::memory_order_relaxed);
         record->previous.store(nullptr, std::memory_order_relaxed);
         if (HashTable_Insert(table, name, record)) {
            return value;
         }
         record->~EnvRecord();
         free(record);  // another thread inserted the name first
         continue;
      }
      EnvRecord* record = (EnvRecord*)found;
      char* current = record->current.load(std::memory_order_acquire);
      if (strcmp(current, value) == 0) {
         free(value);
         return current;
      }
      bool swapped = record->current.compare_exchange_strong(current, value,
                                                             std::memory_order_acq_rel);
      AtomicEpilogue();
      if (!swapped) {
         continue;
      }
      char* dropped = record->previous.exchange(current, std::memory_order_acq_rel);
      AtomicEpilogue();
      Unicode_Free(dropped);
      return value;
   }
}
