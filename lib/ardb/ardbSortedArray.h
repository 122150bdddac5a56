// The sorted array of a heap: entries of a key text and a 64-bit value in
// ascending order of the C library's string comparison (unsigned bytes),
// used for the children of the path index. It works through the same view as
// the offset tree (ArdbTreeView), whose header field points to the array's
// header.
//
// The entry block grows by the array's step when an insert finds it full,
// and after an erase shrinks to exactly the count once at least a step of it
// is unused; a block resized to nothing is freed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/ardb/ardbTree.h"

struct ArdbSortedArrayHeader {
   uint64_t entries;  // offset of the entry block, 0 when there is none
   uint32_t count;
   uint32_t capacity;
   uint32_t step;
};
static_assert(sizeof(ArdbSortedArrayHeader) == 24);

struct ArdbSortedArrayEntry {
   uint64_t key;  // string offset
   uint64_t value;
};
static_assert(sizeof(ArdbSortedArrayEntry) == 16);

extern "C" {

// Allocates the header and an entry block of the initial capacity; false
// when an allocation fails, with nothing left allocated.
bool ArdbSortedArray_Init(ArdbTreeView* view, uint32_t initialCapacity, uint32_t step);
// Binary search: true and the index of an entry with the key when found;
// otherwise false, and the index where the key would be inserted.
bool ArdbSortedArray_Find(const ArdbTreeView* view, const char* key, uint32_t* index);
// Inserts after the entries with an equal key; false when an allocation
// fails (the array unchanged).
bool ArdbSortedArray_Insert(ArdbTreeView* view, const char* key, uint64_t value);
uint32_t ArdbSortedArray_Count(const ArdbTreeView* view);
// Null when the index is not below the count.
ArdbSortedArrayEntry* ArdbSortedArray_EntryAt(const ArdbTreeView* view, uint32_t index);
// The key text and the value of an entry (null and 0 past the end).
const char* ArdbSortedArray_KeyAt(const ArdbTreeView* view, uint32_t index);
uint64_t ArdbSortedArray_ValueAt(const ArdbTreeView* view, uint32_t index);
// Erasing releases each value with the view's release function (the index
// as extra) and frees its key.
void ArdbSortedArray_EraseAt(ArdbTreeView* view, uint32_t index);
// Erases the entries from start up to, not including, end.
void ArdbSortedArray_EraseRange(ArdbTreeView* view, uint32_t start, uint32_t end);
void ArdbSortedArray_EraseAll(ArdbTreeView* view);
// Erases everything, frees the header, and the view when it is owned.
void ArdbSortedArray_Destroy(ArdbTreeView* view);

}  // extern "C"
