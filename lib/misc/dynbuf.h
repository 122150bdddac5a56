// The growable byte buffer of the procedural libraries. Users read the three
// fields directly. Growth: 1 KiB first, doubling up to 256 KiB, then steps
// of 256 KiB.
#pragma once

#include <cstddef>
#include <cstdint>

struct DynBuf {
   void* data;
   uint64_t size;
   uint64_t allocated;
};

void DynBuf_Init(DynBuf* buffer);
void DynBuf_Destroy(DynBuf* buffer);
// Grows by the growth rule (or to minimum when that is larger), even when
// the capacity already suffices; false when the allocator failed.
bool DynBufRealloc(DynBuf* buffer, uint64_t minimum);
bool DynBuf_Append(DynBuf* buffer, const void* bytes, uint64_t length);
bool DynBuf_Trim(DynBuf* buffer);
// Hands the block to the caller; size keeps its value.
void* DynBuf_Detach(DynBuf* buffer);
void DynBuf_Attach(DynBuf* buffer, uint64_t size, void* block);
void* DynBuf_AllocGet(const DynBuf* buffer);
