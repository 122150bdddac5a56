// Helpers for tests that expect the process to end, or that need a process
// of their own.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace TrevaloTesting {

// text as a POSIX extended regular expression that matches it literally.
inline std::string Literal(const std::string& text) {
   std::string out;
   for (char c : text) {
      if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
         out += '\\';
      }
      out += c;
   }
   return out;
}

// The failures that the running test recorded from part first on, on
// standard error: what a death-test child writes there is what the parent's
// message shows of it (the child reports nothing itself).
inline void WriteFailuresFrom(int first) {
   const ::testing::TestResult* result =
       ::testing::UnitTest::GetInstance()->current_test_info()->result();
   for (int i = first; i < result->total_part_count(); ++i) {
      const ::testing::TestPartResult& part = result->GetTestPartResult(i);
      if (part.failed()) {
         std::fprintf(stderr, "%s:%d: Failure\n%s\n",
                      part.file_name() != nullptr ? part.file_name() : "unknown file",
                      part.line_number(), part.message());
      }
   }
}

// Runs body in a process of its own, started afresh: a death-test child,
// which the "threadsafe" style runs from the start of this program. For a
// test of what a process sets up once (no application yet, a record that
// only the first set writes, counters from zero), which the tests before it
// in a whole run of the program have used already. Call it first in the
// test: the child runs the test up to here as well. The child's failures
// fail the test, with their texts, and its skip skips it.
template <class Body>
void InFreshProcess(Body body) {
   constexpr int kSkipped = 2;
   bool skipped = false;
   EXPECT_EXIT(
       {
          const int first =
              ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
          body();
          WriteFailuresFrom(first);
          std::fflush(nullptr);
          _exit(::testing::Test::HasFailure() ? 1 : ::testing::Test::IsSkipped() ? kSkipped : 0);
       },
       [&](int status) {
          skipped = WIFEXITED(status) && WEXITSTATUS(status) == kSkipped;
          return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || skipped);
       },
       "");
   if (skipped) {
      GTEST_SKIP() << "skipped in its process of its own";
   }
}

}  // namespace TrevaloTesting
