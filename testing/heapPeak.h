// How far the heap grew over where it stood when the watch began, as glibc
// counts the bytes it has handed out (all arenas, mapped blocks included),
// sampled where the test asks (at each read of an input, say). Allocations
// of other threads count too, so a test bounds the growth with room to
// spare. The sanitizers' allocators are not glibc's: there the figures say
// nothing, and Usable() is false. Free of gtest.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <cstdint>

namespace TrevaloTesting {

class HeapPeak {
public:
   HeapPeak() : _start(InUse()) {}

   void Sample() { _peak = std::max(_peak, InUse() - _start); }
   // The most the heap grew at a sample.
   int64_t Peak() const { return _peak; }

   static constexpr bool Usable() {
#ifdef TREVALO_SANITIZER_BUILD
      return false;
#else
      return true;
#endif
   }

private:
   static int64_t InUse() {
      const struct mallinfo2 info = mallinfo2();
      return static_cast<int64_t>(info.uordblks + info.hblkhd);
   }

   const int64_t _start;
   int64_t _peak = 0;
};

}  // namespace TrevaloTesting
