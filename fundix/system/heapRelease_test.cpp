// The allocator's arenas, bounded at start-up: threads that each allocate
// share a few arenas instead of reserving 64 MiB of address space apiece,
// unless the environment has set their number.
#include "fundix/system/heapRelease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testing/deathTest.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Fundix::System {
namespace {

#if defined(__GLIBC__) && !defined(TREVALO_SANITIZER_BUILD)
// The arenas glibc has made: one "<heap nr=" of malloc_info's report each.
int Arenas() {
   char* text = nullptr;
   size_t size = 0;
   FILE* out = open_memstream(&text, &size);
   if (out == nullptr) {
      return -1;
   }
   malloc_info(0, out);
   std::fclose(out);
   const std::string report(text, size);
   std::free(text);
   int count = 0;
   for (size_t at = report.find("<heap nr="); at != std::string::npos;
        at = report.find("<heap nr=", at + 1)) {
      count++;
   }
   return count;
}

// Threads alive at once that each allocate (each thread asks for an
// arena of its own at its first allocation).
void AllocateOnThreads(int threads) {
   std::vector<std::thread> running;
   std::vector<void*> blocks(static_cast<size_t>(threads));
   std::atomic<int> started{0};
   std::atomic<bool> done{false};
   for (int i = 0; i < threads; i++) {
      running.emplace_back([&, i] {
         blocks[static_cast<size_t>(i)] = std::malloc(4096);
         started++;
         while (!done) {
            std::this_thread::yield();
         }
         std::free(blocks[static_cast<size_t>(i)]);
      });
   }
   while (started < threads) {
      std::this_thread::yield();
   }
   done = true;
   for (std::thread& thread : running) {
      thread.join();
   }
}
#endif

TEST(HeapArenasTest, ThreadsShareTheBoundedArenas) {
#if !defined(__GLIBC__) || defined(TREVALO_SANITIZER_BUILD)
   GTEST_SKIP() << "the arenas are glibc's malloc's";
#else
   if (std::getenv("MALLOC_ARENA_MAX") != nullptr || std::getenv("GLIBC_TUNABLES") != nullptr) {
      GTEST_SKIP() << "the environment sets the allocator's arenas";
   }
   // Before any thread of the process allocates.
   TrevaloTesting::InFreshProcess([] {
      EXPECT_TRUE(BoundHeapArenas(2));
      AllocateOnThreads(8);
      const int arenas = Arenas();
      EXPECT_GE(arenas, 1);
      EXPECT_LE(arenas, 2);
   });
#endif
}

}  // namespace
}  // namespace Fundix::System
