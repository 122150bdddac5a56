// The helpers for tests that need a process of their own.
#include "testing/deathTest.h"

#include <gtest/gtest.h>

namespace {

// A body that skips in its process of its own skips the test: reported as
// passed, the test would claim checks that never ran.
TEST(InFreshProcess, ASkipInTheChildSkipsTheTest) {
   TrevaloTesting::InFreshProcess([] { GTEST_SKIP() << "nothing to check here"; });
   EXPECT_TRUE(::testing::Test::IsSkipped());
}

}  // namespace
