#include "fundix/xml/nodeArena.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "fundix/main/heapBytes.h"

namespace Fundix::Xml {

namespace {

constexpr size_t kAlignment = alignof(std::max_align_t);
// Blocks grow from a size that suits a small answer to one that keeps a
// large document in a few hundred blocks.
constexpr size_t kFirstBlock = 8 * 1024;
constexpr size_t kLargestBlock = 1024 * 1024;

size_t RoundUp(size_t size) { return (size + kAlignment - 1) & ~(kAlignment - 1); }

}  // namespace

NodeArena::~NodeArena() {
   for (std::string* text : _kept) {
      if (text != nullptr) {
         text->~basic_string();
      }
   }
}

const std::string* NodeArena::Keep(std::string_view text) {
   // The entry first, so that nothing is made that the list could not take.
   const size_t listed = _kept.capacity();
   _kept.push_back(nullptr);
   _bytes += (_kept.capacity() - listed) * sizeof(std::string*);
   void* place = Allocate(sizeof(std::string));
   _holds.fetch_sub(1, std::memory_order_relaxed);  // no node to give it back
   try {
      _kept.back() = new (place) std::string(text);
      _bytes += HeapBytes::StringHeap(_kept.back()->capacity());
   } catch (...) {
      _kept.pop_back();
      throw;
   }
   return _kept.back();
}

void* NodeArena::Allocate(size_t size) {
   size = RoundUp(size);
   if (static_cast<size_t>(_end - _next) < size) {
      _blockSize = _blockSize == 0 ? kFirstBlock : std::min(2 * _blockSize, kLargestBlock);
      size_t blockSize = std::max(_blockSize, size + kAlignment);
      const size_t listed = _blocks.capacity();
      _blocks.push_back(std::unique_ptr<char[]>(new char[blockSize]));
      _bytes += HeapBytes::HeapBlock(blockSize) +
                (_blocks.capacity() - listed) * sizeof(std::unique_ptr<char[]>);
      char* start = _blocks.back().get();
      uintptr_t aligned = (reinterpret_cast<uintptr_t>(start) + kAlignment - 1) & ~(kAlignment - 1);
      _next = reinterpret_cast<char*>(aligned);
      _end = start + blockSize;
   }
   void* block = _next;
   _next += size;
   Hold();
   return block;
}

}  // namespace Fundix::Xml
