// What the parts of something built on the heap cost, as a memory budget
// (fundix/main/memoryBudget.h) charges them: a block with the allocator's
// own header and rounding, the heap of a string beyond what it keeps in
// place, and the node of a node-based container.
#pragma once

#include <cstddef>
#include <string>

namespace Fundix::HeapBytes {

// glibc's malloc: a header of one word, 16-byte granules, 32 bytes at the
// least.
inline size_t HeapBlock(size_t size) {
   const size_t block = (size + sizeof(size_t) + 15) & ~static_cast<size_t>(15);
   return block < 32 ? 32 : block;
}

// What a string keeps in itself, without a block of the heap.
inline constexpr size_t kStringInPlace = std::string().capacity();

// A string of that capacity: nothing while it fits in the string itself.
inline size_t StringHeap(size_t capacity) {
   return capacity <= kStringInPlace ? 0 : HeapBlock(capacity + 1);
}

// The capacity a string of that capacity grows to when it must hold size
// bytes: twice what it had, or size when that is more (the standard
// library's doubling, which reserve follows too).
inline size_t StringGrowth(size_t capacity, size_t size) {
   return size > 2 * capacity ? size : 2 * capacity;
}

// A node of a std::map or std::set: its colour and three links ahead of
// the value.
template <class Map>
size_t MapEntry() {
   return HeapBlock(4 * sizeof(void*) + sizeof(typename Map::value_type));
}

// A node of a std::list: two links ahead of the value.
template <class List>
size_t ListEntry() {
   return HeapBlock(2 * sizeof(void*) + sizeof(typename List::value_type));
}

}  // namespace Fundix::HeapBytes
