// Runs the current test again, in a fresh copy of the test program, with
// private contents in system directories (testing/configDir/
// withPrivateEntries): private /etc files for user and PAM tests, a private
// /dev/log for syslog tests.
//
//   TEST(Suite, Name) {
//      if (!TrevaloTesting::InsidePrivateEntries()) {
//         ... prepare the sources ...
//         TREVALO_RUN_WITH_PRIVATE_ENTRIES(dir, "/etc", dir);
//         ... look at what the inner run left ...
//         return;
//      }
//      ... the part that runs inside ...
//   }
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/configDir/runProgram.h"
#include "testing/execArgs.h"

namespace TrevaloTesting {

constexpr char kPrivateEntriesVariable[] = "TREVALO_PRIVATE_ENTRIES";

// The value the outer run handed in, or null outside.
inline const char* InsidePrivateEntries() { return getenv(kPrivateEntriesVariable); }

// Runs the current test in a fresh copy of this program under
// withPrivateEntries with the DIR, SOURCE pairs; value (not empty) is what
// InsidePrivateEntries answers there. Exit status 77: no namespace here.
inline ChildResult RunThisTestWithPrivateEntries(const std::vector<std::string>& pairs,
                                                 const std::string& value) {
   const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
   std::string filter =
       std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
   char self[4096];
   ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
   if (length <= 0) {
      return ChildResult{-1, "", "cannot read /proc/self/exe"};
   }
   self[length] = '\0';
   std::vector<std::string> args = {
       "/bin/sh", TREVALO_SOURCE_DIR "/testing/configDir/withPrivateEntries"};
   args.insert(args.end(), pairs.begin(), pairs.end());
   args.insert(args.end(), {"--", self, filter});
   ExecArgs program(std::move(args));
   program.SetVariable(kPrivateEntriesVariable, value);
   return RunInChild([&program] { program.Exec(); });
}

}  // namespace TrevaloTesting

// Runs the current test inside (see above) with value and the DIR, SOURCE
// pairs; skips where no namespace can be made (or the inner run skipped),
// fails with the inner run's output unless it ran the test and passed.
#define TREVALO_RUN_WITH_PRIVATE_ENTRIES(value, ...)                                         \
   do {                                                                                      \
      ::TrevaloTesting::ChildResult inner_ = ::TrevaloTesting::RunThisTestWithPrivateEntries( \
          std::vector<std::string>{__VA_ARGS__}, value);                                     \
      if (inner_.Exited(77)) {                                                               \
         GTEST_SKIP() << "no private mount namespace here";                                  \
      }                                                                                      \
      ASSERT_TRUE(inner_.Exited(0)) << inner_.out << inner_.err;                             \
      if (inner_.out.find("[  SKIPPED ] 1 test") != std::string::npos) {                     \
         GTEST_SKIP() << "skipped inside: " << inner_.out;                                   \
      }                                                                                      \
      ASSERT_NE(std::string::npos, inner_.out.find("[  PASSED  ] 1 test."))                  \
          << inner_.out << inner_.err;                                                       \
   } while (false)
