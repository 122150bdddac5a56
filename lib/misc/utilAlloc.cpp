#include <cstdlib>
#include <cstring>

#include "lib/log/panic.h"
#include "lib/misc/util.h"

namespace {

[[noreturn]] void AllocationFailed(int32_t bugNr, const char* file, uint32_t line) {
   if (bugNr == -1) {
      Panic("Unrecoverable memory allocation failure at %s:%d\n", file, (int)line);
   }
   Panic("Unrecoverable memory allocation failure at %s:%d.  Bug number: %d\n", file, (int)line,
         bugNr);
}

}  // namespace

void* Util_SafeMalloc(int32_t bugNr, size_t size, const char* file, uint32_t line) {
   void* block = malloc(size);
   if (block == nullptr && size != 0) {
      AllocationFailed(bugNr, file, line);
   }
   return block;
}

void* Util_SafeCalloc(int32_t bugNr, size_t count, size_t size, const char* file,
                      uint32_t line) {
   void* block = calloc(count, size);
   if (block == nullptr && count != 0 && size != 0) {
      AllocationFailed(bugNr, file, line);
   }
   return block;
}

char* Util_SafeStrdup(int32_t bugNr, const char* text, const char* file, uint32_t line) {
   if (text == nullptr) {
      return nullptr;
   }
   char* copy = strdup(text);
   if (copy == nullptr) {
      AllocationFailed(bugNr, file, line);
   }
   return copy;
}

char* Util_SafeStrndup(int32_t bugNr, const char* buffer, size_t maximum, const char* file,
                       uint32_t line) {
   if (buffer == nullptr) {
      return nullptr;
   }
   const void* nul = memchr(buffer, '\0', maximum);
   size_t length = nul != nullptr ? (size_t)((const char*)nul - buffer) : maximum;
   char* copy = (char*)malloc(length + 1);
   if (copy == nullptr) {
      AllocationFailed(bugNr, file, line);
   }
   memcpy(copy, buffer, length);
   copy[length] = '\0';
   return copy;
}

void SectorChunkMap_Free(void* block) {
   free(block);
}
