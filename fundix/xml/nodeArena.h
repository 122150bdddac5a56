// The memory of one parsed document's nodes: the parser takes every node it
// makes from one arena, so building a tree costs a pointer bump per node
// instead of an allocation, and releasing it frees a few large blocks
// instead of each node. Nodes are still reference counted one by one and may
// outlive their tree (a caller may hold any of them); the arena counts the
// nodes it holds and goes with the last of them.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Fundix::Xml {

class NodeArena {
public:
   // A new arena held once by its creator.
   static NodeArena* Create() { return new NodeArena(); }

   // size bytes aligned for any node; the arena is then held once more, and
   // Release gives that back when the node goes. Only the thread that
   // builds the tree allocates.
   void* Allocate(size_t size);
   void Hold() { _holds.fetch_add(1, std::memory_order_relaxed); }
   // A string that lives as long as the arena, for texts that many of its
   // nodes share (the names of the elements). Only the thread that builds
   // the tree adds them.
   const std::string* Keep(std::string_view text);
   // The memory the arena holds: its blocks, the heap of the strings it
   // keeps and its own lists.
   size_t Bytes() const { return _bytes; }
   void Release() {
      if (_holds.fetch_sub(1, std::memory_order_acq_rel) == 1) {
         delete this;
      }
   }

   NodeArena(const NodeArena&) = delete;
   NodeArena& operator=(const NodeArena&) = delete;

private:
   NodeArena() = default;
   ~NodeArena();

   std::vector<std::unique_ptr<char[]>> _blocks;
   std::vector<std::string*> _kept;
   char* _next = nullptr;
   char* _end = nullptr;
   size_t _blockSize = 0;
   size_t _bytes = 0;
   std::atomic<int64_t> _holds{1};
};

}  // namespace Fundix::Xml
