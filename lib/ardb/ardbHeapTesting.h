// Heaps for the Ardb library's tests: one over process memory that counts
// live blocks and can be told to fail, and one over an arena whose base is
// the arena's address, so that the arena can be copied elsewhere and used
// there. Each keeps its state behind the table's private word, which every
// copy of the table carries.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/ardb/ardbHeap.h"

namespace ArdbTesting {

class CountingHeap {
public:
   CountingHeap() {
      _table.Alloc = [](ArdbHeap* heap, size_t size) { return Self(heap)->Take(malloc(size)); };
      _table.Calloc = [](ArdbHeap* heap, size_t count, size_t size) {
         return Self(heap)->Take(calloc(count, size));
      };
      _table.Realloc = [](ArdbHeap* heap, void* block, size_t size) -> void* {
         CountingHeap* self = Self(heap);
         if (self->Refuse()) {
            return nullptr;
         }
         if (block == nullptr) {
            self->_live++;
         }
         return realloc(block, size);
      };
      _table.Free = [](ArdbHeap* heap, void* block) {
         if (block != nullptr) {
            Self(heap)->_live--;
            free(block);
         }
      };
      _table.privateWord = reinterpret_cast<uintptr_t>(this);
   }
   CountingHeap(const CountingHeap&) = delete;
   CountingHeap& operator=(const CountingHeap&) = delete;

   ArdbHeap* Heap() { return &_table; }
   // Blocks allocated and not yet freed.
   long Live() const { return _live; }
   // The next n allocations succeed, the ones after fail; -1 for never.
   void FailAfter(long n) { _allowed = n; }

private:
   static CountingHeap* Self(ArdbHeap* heap) {
      return reinterpret_cast<CountingHeap*>(heap->privateWord);
   }

   bool Refuse() {
      if (_allowed == 0) {
         return true;
      }
      if (_allowed > 0) {
         _allowed--;
      }
      return false;
   }
   void* Take(void* block) {
      if (Refuse()) {
         free(block);
         return nullptr;
      }
      _live++;
      return block;
   }

   ArdbHeap _table{};
   long _live = 0;
   long _allowed = -1;
};

// A bump allocator in a byte vector; offsets are relative to the vector's
// first byte, and the first 16 bytes are never handed out, so no block has
// offset 0. Blocks carry their size in front for Realloc; Free only counts.
class ArenaHeap {
public:
   explicit ArenaHeap(size_t size) : _bytes(size) { Rebase(); }

   // A heap over a copy of other's bytes, at another address.
   ArenaHeap(const ArenaHeap& other) : _bytes(other._bytes), _used(other._used) { Rebase(); }
   ArenaHeap& operator=(const ArenaHeap&) = delete;

   ArdbHeap* Heap() { return &_table; }
   // Overwrites every byte, so that anything still reading them sees junk.
   void Poison() { memset(_bytes.data(), 0xA5, _bytes.size()); }

private:
   static ArenaHeap* Self(ArdbHeap* heap) {
      return reinterpret_cast<ArenaHeap*>(heap->privateWord);
   }

   void Rebase() {
      _table.Alloc = [](ArdbHeap* heap, size_t size) { return Self(heap)->Take(size); };
      _table.Calloc = [](ArdbHeap* heap, size_t count, size_t size) {
         return Self(heap)->Take(count * size);
      };
      _table.Realloc = [](ArdbHeap* heap, void* block, size_t size) -> void* {
         void* moved = Self(heap)->Take(size);
         if (block != nullptr && moved != nullptr) {
            size_t old;
            memcpy(&old, static_cast<char*>(block) - 16, sizeof old);
            memcpy(moved, block, old < size ? old : size);
         }
         return moved;
      };
      _table.Free = [](ArdbHeap*, void*) {};
      _table.base = reinterpret_cast<uintptr_t>(_bytes.data());
      _table.privateWord = reinterpret_cast<uintptr_t>(this);
   }

   void* Take(size_t size) {
      size_t rounded = (size + 15) / 16 * 16;
      if (_used + 16 + rounded > _bytes.size()) {
         return nullptr;
      }
      char* block = _bytes.data() + _used + 16;
      memcpy(block - 16, &size, sizeof size);
      memset(block, 0, rounded);
      _used += 16 + rounded;
      return block;
   }

   std::vector<char> _bytes;
   size_t _used = 0;  // the first block starts 16 bytes in, after its size
   ArdbHeap _table{};
};

}  // namespace ArdbTesting
