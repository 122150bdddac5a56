// The heap table through which every Ardb structure allocates, and the
// offset convention of everything stored in a heap.
//
// A database keeps its shared state inside one heap and never stores an
// address there: a stored reference is the referenced address minus the
// heap's base, so the same bytes stay valid wherever the heap is mapped.
// Offset 0 means null and converts back to null, never to the base.
//
// Every Ardb structure that allocates (the database handle, container views,
// the path index, connection and wait-queue records) begins with a copy of
// the table, so a pointer to any of them can be passed where a heap is
// expected; the four functions always receive that pointer.
#pragma once

#include <cstddef>
#include <cstdint>

struct ArdbHeap {
   void* (*Alloc)(ArdbHeap* heap, size_t size);
   void* (*Calloc)(ArdbHeap* heap, size_t count, size_t size);
   void* (*Realloc)(ArdbHeap* heap, void* block, size_t size);
   void (*Free)(ArdbHeap* heap, void* block);  // null is allowed
   uintptr_t base;                             // every stored offset is relative to it
   uintptr_t privateWord;  // the heap implementation's own; copied, never read here
};
static_assert(sizeof(ArdbHeap) == 6 * sizeof(void*), "six machine words");

extern "C" {

// Fills the table with process-memory functions; base and the private word
// are 0, so an offset equals the address. The allocating functions never
// return null for a non-zero size: they panic with "Out of memory trying to
// allocate %zu bytes." instead (a Realloc to size 0 frees and gives null).
// Returns 1.
int32_t ArdbHeap_InitDefault(ArdbHeap* heap);

// A copy of text allocated through the heap; null for null text or when the
// allocation fails.
char* ArdbDbStrDup(ArdbHeap* heap, const char* text);

}  // extern "C"

// The address of an offset (null for 0) and the offset of an address (0 for
// null).
inline void* ArdbHeap_Ptr(const ArdbHeap* heap, uint64_t offset) {
   return offset == 0 ? nullptr : reinterpret_cast<void*>(heap->base + offset);
}

template <typename T>
inline T* ArdbHeap_At(const ArdbHeap* heap, uint64_t offset) {
   return static_cast<T*>(ArdbHeap_Ptr(heap, offset));
}

inline uint64_t ArdbHeap_Offset(const ArdbHeap* heap, const void* address) {
   return address == nullptr ? 0 : reinterpret_cast<uintptr_t>(address) - heap->base;
}
