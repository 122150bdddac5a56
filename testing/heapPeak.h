// How far the heap grew over where it stood when the watch began, as glibc
// counts the bytes it has handed out (all arenas, mapped blocks included),
// sampled where the test asks (at each read of an input, say). Allocations
// of other threads count too, so a test bounds the growth with room to
// spare. Only glibc's own malloc (2.33 or later: mallinfo2) is measured:
// under another C library, a sanitizer's allocator or a malloc put in
// glibc's place (LD_PRELOAD) the figures would say nothing, Usable() is
// false and WhyUnusable() says why, for the test's skip. Free of gtest.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

// <cstdint> brings glibc's <features.h>, which says which libc this is.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33)) && \
    !defined(TREVALO_SANITIZER_BUILD)
#define TREVALO_HEAP_PEAK_MEASURES 1
#include <malloc.h>
#endif

namespace TrevaloTesting {

class HeapPeak {
public:
   HeapPeak() : _start(InUse()) {}

   void Sample() { _peak = std::max(_peak, InUse() - _start); }
   // The most the heap grew at a sample.
   int64_t Peak() const { return _peak; }

   // Whether Peak() measures the heap in this process.
   static bool Usable() { return *WhyUnusable() == '\0'; }
   // Why it does not, or "".
   static const char* WhyUnusable() {
      static const char* const why = Probe();
      return why;
   }

private:
   static int64_t InUse() {
#ifdef TREVALO_HEAP_PEAK_MEASURES
      const struct mallinfo2 info = mallinfo2();
      return static_cast<int64_t>(info.uordblks + info.hblkhd);
#else
      return 0;
#endif
   }

   static const char* Probe() {
#if defined(TREVALO_SANITIZER_BUILD)
      return "a sanitizer build's allocator is not glibc's malloc";
#elif !defined(TREVALO_HEAP_PEAK_MEASURES)
      return "the C library is not glibc 2.33 or later (no mallinfo2)";
#else
      // A malloc put in glibc's place leaves glibc's counts where they are.
      // Another thread's free may hide one try's block, not three.
      constexpr int64_t kBlock = 1 << 20;
      for (int attempt = 0; attempt < 3; attempt++) {
         const int64_t before = InUse();
         void* volatile block = std::malloc(kBlock);
         const int64_t grown = InUse() - before;
         std::free(block);
         if (grown >= kBlock) {
            return "";
         }
      }
      return "malloc is not glibc's: glibc's counts did not move for a block of 1 MiB";
#endif
   }

   const int64_t _start;
   int64_t _peak = 0;
};

}  // namespace TrevaloTesting

// For a gtest test that checked the heap only where it could: the test ends
// as skipped, with the reason, where it could not (the rest of it ran).
#define TREVALO_SKIP_WHERE_THE_HEAP_WAS_NOT_MEASURED()                             \
   do {                                                                          \
      if (!::TrevaloTesting::HeapPeak::Usable()) {                                 \
         GTEST_SKIP() << "the heap's growth was not checked: "                     \
                      << ::TrevaloTesting::HeapPeak::WhyUnusable();                \
      }                                                                          \
   } while (false)
