/*
 * Keeps a heap block with its used size and capacity, and grows it on demand. DynBuf_Append is the
 * main path: it checks the new size, enlarges the block through DynBufRealloc when needed, then
 * copies. A buffer must pass through DynBuf_Init first; DynBuf_Destroy returns it to that state,
 * so it can be filled again.
 */
#include "lib/misc/dynbuf.h"

#include <cstdlib>
#include <cstring>

void DynBuf_Init(DynBuf* buffer) {
   buffer->data = nullptr;
   buffer->size = 0;
   buffer->allocated = 0;
}

void DynBuf_Destroy(DynBuf* buffer) {
   free(buffer->data);
   DynBuf_Init(buffer);
}

bool DynBufRealloc(DynBuf* buffer, uint64_t minimum) {
   uint64_t capacity;
   if (buffer->allocated == 0) {
      capacity = 1024;
   } else if (buffer->allocated <= 0x3FFFF) {
      capacity = buffer->allocated * 2;
   } else {
      capacity = buffer->allocated + 0x40000;
   }
   if (minimum > capacity) {
      capacity = minimum;
   }
   void* block = realloc(buffer->data, capacity);
   // On failure realloc leaves the old block alone, and the fields are not yet touched, so the
   // buffer keeps its contents.
   if (block == nullptr && capacity != 0) {
      return false;
   }
   buffer->data = block;
   buffer->allocated = capacity;
   return true;
}

bool DynBuf_Append(DynBuf* buffer, const void* bytes, uint64_t length) {
   if (length == 0) {
      return true;
   }
   uint64_t needed = buffer->size + length;
   if (needed < buffer->size) {
      return false;  // the size would wrap
   }
   if (needed > buffer->allocated && !DynBufRealloc(buffer, needed)) {
      return false;
   }
   memcpy((char*)buffer->data + buffer->size, bytes, length);
   buffer->size = needed;
   return true;
}

bool DynBuf_Trim(DynBuf* buffer) {
   // Freed by hand, because realloc to zero bytes may return null, which the check below would
   // report as a failure.
   if (buffer->size == 0) {
      free(buffer->data);
      buffer->data = nullptr;
      buffer->allocated = 0;
      return true;
   }
   void* block = realloc(buffer->data, buffer->size);
   if (block == nullptr) {
      return false;
   }
   buffer->data = block;
   buffer->allocated = buffer->size;
   return true;
}

// The kept size no longer describes a block, so DynBuf_Init or DynBuf_Attach must come before the
// next append.
void* DynBuf_Detach(DynBuf* buffer) {
   void* data = buffer->data;
   buffer->data = nullptr;
   buffer->allocated = 0;
   return data;
}

// The block must come from the malloc family, since the buffer later frees or reallocates it.
void DynBuf_Attach(DynBuf* buffer, uint64_t size, void* block) {
   free(buffer->data);
   buffer->data = block;
   buffer->size = size;
   buffer->allocated = size;
}

void* DynBuf_AllocGet(const DynBuf* buffer) {
   void* copy = malloc(buffer->size);
   if (copy == nullptr) {
      return nullptr;
   }
   if (buffer->size != 0) {
      memcpy(copy, buffer->data, buffer->size);
   }
   return copy;
}
