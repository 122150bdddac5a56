// The heap measure sees the blocks glibc's malloc hands out, and knows where
// it cannot: under a malloc put in glibc's place it is not usable, and says
// why, so that a test skips what it would have checked.
#include "testing/heapPeak.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/execArgs.h"
#include "testing/forkedChild.h"

namespace {

using TrevaloTesting::HeapPeak;

TEST(HeapPeak, ABlockShowsInThePeakAfterItIsFreed) {
   if (!HeapPeak::Usable()) {
      GTEST_SKIP() << "the heap is not measured here: " << HeapPeak::WhyUnusable();
   }
   constexpr int64_t kBlock = 8 << 20;
   HeapPeak heap;
   void* volatile block = std::malloc(kBlock);
   heap.Sample();
   std::free(block);
   heap.Sample();
   EXPECT_GE(heap.Peak(), kBlock);
   EXPECT_LT(heap.Peak(), 2 * kBlock);
}

// The test above, in a run of this program with testing/otherMalloc in
// glibc's place: the measure's figures would not move, and it skips.
TEST(HeapPeak, AMallocInGlibcsPlaceIsNotMeasured) {
#ifdef TREVALO_SANITIZER_BUILD
   GTEST_SKIP() << "a sanitizer's runtime must be the first library of a program: no other "
                   "malloc is preloaded";
#else
   TrevaloTesting::ExecArgs program(
       {"/proc/self/exe", "--gtest_filter=HeapPeak.ABlockShowsInThePeakAfterItIsFreed"});
   program.SetVariable("LD_PRELOAD", TREVALO_BINARY_DIR "/testing/libtrevaloOtherMalloc.so");
   const TrevaloTesting::ChildResult run =
       TrevaloTesting::RunInChild([&program] { program.Exec(); });
   ASSERT_TRUE(run.Exited(0)) << run.status << "\n" << run.out << run.err;
   EXPECT_NE(std::string::npos,
             run.out.find("[  SKIPPED ] HeapPeak.ABlockShowsInThePeakAfterItIsFreed"))
       << run.out;
   EXPECT_NE(std::string::npos, run.out.find("the heap is not measured here: malloc is not "
                                             "glibc's"))
       << run.out;
#endif
}

}  // namespace
