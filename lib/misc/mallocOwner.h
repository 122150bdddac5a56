// The owner of memory from malloc: the new texts and buffers that the
// allocation functions (util.h) and the procedural libraries hand their
// callers. It frees them on every way out of the scope that holds them and
// is move-only, so the memory has exactly one owner.
//
//    MallocOwner<char> path(Util_GetCanonicalPath(name));
//    if (path == nullptr) { ... }
#pragma once

#include <cstdlib>
#include <memory>

struct FreeMalloced {
   void operator()(void* memory) const { std::free(memory); }
};

template <typename T>
using MallocOwner = std::unique_ptr<T, FreeMalloced>;
