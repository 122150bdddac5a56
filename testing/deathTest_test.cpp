// The helpers for tests that need a process of their own.
#include "testing/deathTest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testing/execArgs.h"
#include "testing/forkedChild.h"

namespace {

// A body that skips in its process of its own skips the test: reported as
// passed, the test would claim checks that never ran.
TEST(InFreshProcess, ASkipInTheChildSkipsTheTest) {
   TrevaloTesting::InFreshProcess([] { GTEST_SKIP() << "nothing to check here"; });
   EXPECT_TRUE(::testing::Test::IsSkipped());
}

// A body that fails in its process of its own fails the test with the
// failure's own text, not only with the child's exit status.
TEST(InFreshProcess, AFailureInTheChildShowsItsTextInTheParentsMessage) {
   TrevaloTesting::ExecArgs program(
       {"/proc/self/exe", "--gtest_filter=InFreshProcessSample.FailsInItsProcess"});
   program.SetVariable("TREVALO_FRESH_PROCESS_SAMPLE", "1");
   TrevaloTesting::ChildResult run = TrevaloTesting::RunInChild([&program] { program.Exec(); });
   ASSERT_TRUE(run.Exited(1)) << run.status << "\n" << run.out << run.err;
   // The child's own report of the failure comes first; the parent's
   // message about the child must hold the text too.
   const size_t message = run.out.find("Actual msg:");
   ASSERT_NE(std::string::npos, message) << run.out;
   const std::string parents = run.out.substr(message);
   EXPECT_NE(std::string::npos, parents.find("the words of the failure")) << run.out;
   EXPECT_NE(std::string::npos, parents.find("deathTest_test.cpp:")) << run.out;
}

// Run by the test above only.
TEST(InFreshProcessSample, FailsInItsProcess) {
   if (std::getenv("TREVALO_FRESH_PROCESS_SAMPLE") == nullptr) {
      GTEST_SKIP() << "run by AFailureInTheChildShowsItsTextInTheParentsMessage";
   }
   TrevaloTesting::InFreshProcess([] { EXPECT_EQ(1, 2) << "the words of the failure"; });
}

}  // namespace
