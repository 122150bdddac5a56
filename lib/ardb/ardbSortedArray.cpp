/*
 * Keeps key and value entries in one contiguous block, found by binary search and moved with
 * memmove on insert and erase. The header and the entries refer to memory by heap offset, which
 * the small helpers turn into pointers for each use. Insert stores its own copy of the key, and
 * erasing frees that copy and hands the value to the view's release function. A view without a
 * header acts as an empty array that refuses inserts.
 */
#include "lib/ardb/ardbSortedArray.h"

#include <cstring>

namespace {

ArdbSortedArrayHeader* Header(const ArdbTreeView* view) {
   return static_cast<ArdbSortedArrayHeader*>(view->header);
}

// The pointer holds only until the next Resize, which may move the block.
ArdbSortedArrayEntry* Entries(const ArdbTreeView* view) {
   return ArdbHeap_At<ArdbSortedArrayEntry>(&view->heap, Header(view)->entries);
}

const char* KeyText(const ArdbTreeView* view, const ArdbSortedArrayEntry& entry) {
   return ArdbHeap_At<const char>(&view->heap, entry.key);
}

// Resizes the entry block to capacity entries; a resize to 0 frees it.
bool Resize(ArdbTreeView* view, uint32_t capacity) {
   ArdbHeap* heap = &view->heap;
   ArdbSortedArrayHeader* header = Header(view);
   void* block = ArdbHeap_Ptr(heap, header->entries);
   // Zero is handled apart because Realloc may answer a size of 0 with null, which would look like
   // a failure below.
   if (capacity == 0) {
      heap->Free(heap, block);
      header->entries = 0;
      header->capacity = 0;
      return true;
   }
   void* resized =
       heap->Realloc(heap, block, static_cast<size_t>(capacity) * sizeof(ArdbSortedArrayEntry));
   // The header is untouched here, so the old block and capacity stay in force.
   if (resized == nullptr) {
      return false;
   }
   header->entries = ArdbHeap_Offset(heap, resized);
   header->capacity = capacity;
   return true;
}

// Binary search with mid = (lo + hi) / 2. With after set it finds the
// position past every equal key (where an insert goes).
uint32_t Position(const ArdbTreeView* view, const char* key, bool after, bool* found) {
   const ArdbSortedArrayEntry* entries = Entries(view);
   uint32_t lo = 0;
   uint32_t hi = Header(view)->count;
   *found = false;
   while (lo < hi) {
      // Written this way so that the sum can't overflow 32 bits.
      uint32_t mid = lo + (hi - lo) / 2;
      int order = strcmp(key, KeyText(view, entries[mid]));
      // Stops at whichever equal entry is probed first, not at the first of them: in a, b, b, c a
      // search for b returns index 2. With after set the search goes on to the right and ends at
      // 3.
      if (order == 0 && !after) {
         *found = true;
         return mid;
      }
      if (order < 0) {
         hi = mid;
      } else {
         lo = mid + 1;
      }
   }
   return lo;
}

void Release(ArdbTreeView* view, const ArdbSortedArrayEntry& entry, uint32_t index) {
   // At most one of the two functions runs; releaseValue goes first when both are set.
   if (view->releaseValue != nullptr) {
      view->releaseValue(entry.value, index);
   } else if (view->releaseValueEx != nullptr) {
      view->releaseValueEx(&view->heap, entry.value);
   }
   view->heap.Free(&view->heap, ArdbHeap_Ptr(&view->heap, entry.key));
}

}  // namespace

bool ArdbSortedArray_Init(ArdbTreeView* view, uint32_t initialCapacity, uint32_t step) {
   ArdbHeap* heap = &view->heap;
   auto* header =
       static_cast<ArdbSortedArrayHeader*>(heap->Calloc(heap, 1, sizeof(ArdbSortedArrayHeader)));
   if (header == nullptr) {
      return false;
   }
   header->step = step;
   view->header = header;
   if (initialCapacity != 0 && !Resize(view, initialCapacity)) {
      // The header is given back and the view cleared, so the view reads as empty after the
      // failure.
      heap->Free(heap, header);
      view->header = nullptr;
      return false;
   }
   return true;
}

bool ArdbSortedArray_Find(const ArdbTreeView* view, const char* key, uint32_t* index) {
   bool found = false;
   uint32_t at = 0;
   if (view->header != nullptr && key != nullptr) {
      at = Position(view, key, false, &found);
   }
   if (index != nullptr) {
      *index = at;
   }
   return found;
}

bool ArdbSortedArray_Insert(ArdbTreeView* view, const char* key, uint64_t value) {
   if (view->header == nullptr || key == nullptr) {
      return false;
   }
   ArdbSortedArrayHeader* header = Header(view);
   if (header->count == header->capacity) {
      // A step of 0 still makes room for the one entry.
      uint32_t grow = header->step != 0 ? header->step : 1;
      // The first test keeps the new capacity from wrapping past 32 bits.
      if (header->capacity > UINT32_MAX - grow || !Resize(view, header->capacity + grow)) {
         return false;
      }
   }
   bool found;
   uint32_t at = Position(view, key, true, &found);
   // Fetched after the resize, since the block may have moved.
   ArdbSortedArrayEntry* entries = Entries(view);
   memmove(&entries[at + 1], &entries[at], (header->count - at) * sizeof(ArdbSortedArrayEntry));
   char* copy = ArdbDbStrDup(&view->heap, key);
   if (copy == nullptr) {
      // Closes the gap again; count was not raised yet, so the array reads as before.
      memmove(&entries[at], &entries[at + 1], (header->count - at) * sizeof(ArdbSortedArrayEntry));
      return false;
   }
   entries[at].key = ArdbHeap_Offset(&view->heap, copy);
   entries[at].value = value;
   header->count++;
   return true;
}

uint32_t ArdbSortedArray_Count(const ArdbTreeView* view) {
   return view->header == nullptr ? 0 : Header(view)->count;
}

ArdbSortedArrayEntry* ArdbSortedArray_EntryAt(const ArdbTreeView* view, uint32_t index) {
   if (view->header == nullptr || index >= Header(view)->count) {
      return nullptr;
   }
   return &Entries(view)[index];
}

const char* ArdbSortedArray_KeyAt(const ArdbTreeView* view, uint32_t index) {
   const ArdbSortedArrayEntry* entry = ArdbSortedArray_EntryAt(view, index);
   return entry == nullptr ? nullptr : KeyText(view, *entry);
}

uint64_t ArdbSortedArray_ValueAt(const ArdbTreeView* view, uint32_t index) {
   const ArdbSortedArrayEntry* entry = ArdbSortedArray_EntryAt(view, index);
   return entry == nullptr ? 0 : entry->value;
}

void ArdbSortedArray_EraseRange(ArdbTreeView* view, uint32_t start, uint32_t end) {
   if (view->header == nullptr) {
      return;
   }
   ArdbSortedArrayHeader* header = Header(view);
   if (end > header->count) {
      end = header->count;
   }
   if (start >= end) {
      return;
   }
   ArdbSortedArrayEntry* entries = Entries(view);
   for (uint32_t i = start; i < end; i++) {
      // Released before the move, so the index passed on is the entry's position before the erase.
      Release(view, entries[i], i);
   }
   memmove(&entries[start], &entries[end], (header->count - end) * sizeof(ArdbSortedArrayEntry));
   header->count -= end - start;
   // With capacity 8 and step 4, erasing two of five entries leaves 5 unused, so the block shrinks
   // to 3.
   if (header->capacity - header->count >= header->step) {
      // A failed shrink keeps the larger block, which is still correct.
      Resize(view, header->count);
   }
}

void ArdbSortedArray_EraseAt(ArdbTreeView* view, uint32_t index) {
   // For the highest index, index + 1 would wrap to 0.
   if (index < UINT32_MAX) {
      ArdbSortedArray_EraseRange(view, index, index + 1);
   }
}

void ArdbSortedArray_EraseAll(ArdbTreeView* view) {
   ArdbSortedArray_EraseRange(view, 0, ArdbSortedArray_Count(view));
}

void ArdbSortedArray_Destroy(ArdbTreeView* view) {
   if (view->header != nullptr) {
      ArdbSortedArray_EraseAll(view);
      Resize(view, 0);
      view->heap.Free(&view->heap, view->header);
      view->header = nullptr;
   }
   if (view->owned) {
      // The heap record lies inside the view being freed, so the call works on a copy.
      ArdbHeap heap = view->heap;
      heap.Free(&heap, view);
   }
}
