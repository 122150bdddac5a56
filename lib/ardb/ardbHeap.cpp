#include "lib/ardb/ardbHeap.h"

#include <cstdlib>
#include <cstring>

#include "lib/log/panic.h"

namespace {

[[noreturn]] void OutOfMemory(size_t size) {
   Panic("Out of memory trying to allocate %zu bytes.", size);
}

void* DefaultAlloc(ArdbHeap*, size_t size) {
   void* block = malloc(size);
   if (block == nullptr && size != 0) {
      OutOfMemory(size);
   }
   return block;
}

void* DefaultCalloc(ArdbHeap*, size_t count, size_t size) {
   void* block = calloc(count, size);
   if (block == nullptr && count != 0 && size != 0) {
      size_t total;
      // The product that could not be had; a product beyond size_t reads as
      // the largest size.
      OutOfMemory(__builtin_mul_overflow(count, size, &total) ? SIZE_MAX : total);
   }
   return block;
}

void* DefaultRealloc(ArdbHeap*, void* block, size_t size) {
   if (size == 0) {
      free(block);
      return nullptr;
   }
   void* resized = realloc(block, size);
   if (resized == nullptr) {
      OutOfMemory(size);
   }
   return resized;
}

void DefaultFree(ArdbHeap*, void* block) { free(block); }

}  // namespace

int32_t ArdbHeap_InitDefault(ArdbHeap* heap) {
   memset(heap, 0, sizeof *heap);
   heap->Alloc = DefaultAlloc;
   heap->Calloc = DefaultCalloc;
   heap->Realloc = DefaultRealloc;
   heap->Free = DefaultFree;
   return 1;
}

char* ArdbDbStrDup(ArdbHeap* heap, const char* text) {
   if (text == nullptr) {
      return nullptr;
   }
   size_t length = strlen(text);
   char* copy = static_cast<char*>(heap->Alloc(heap, length + 1));
   if (copy != nullptr) {
      memcpy(copy, text, length + 1);
   }
   return copy;
}
