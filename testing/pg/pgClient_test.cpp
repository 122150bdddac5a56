// The clusters a test program starts for itself: one that a killed run left
// running is stopped by the next start.
#include "testing/pg/pgClient.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/forkedChild.h"

namespace {

using TrevaloTesting::ProcessRuns;
using Trevalo::Testing::StartOwnCluster;
using Trevalo::Testing::StopOwnCluster;

TEST(OwnCluster, AClusterThatAKilledRunLeftIsStoppedByTheNextStart) {
   // A name of this process's own: a whole run of the program beside this
   // one does not stop what this test looks at.
   const std::string name = "testing_leftover_" + std::to_string(getpid());
   // The killed run: a process that starts its cluster and ends without
   // stopping it.
   TrevaloTesting::ChildResult run = TrevaloTesting::RunInChild([&name] {
      std::string dir;
      bool started = StartOwnCluster(name, dir);
      std::printf("%s\n", dir.c_str());
      std::fflush(stdout);
      _exit(started ? 0 : 1);
   });
   const std::string left = run.out.substr(0, run.out.find('\n'));
   ASSERT_TRUE(run.Exited(0)) << run.status << " " << left;
   pid_t server = 0;
   std::ifstream(left + "/data/postmaster.pid") >> server;
   ASSERT_GT(server, 0);
   ASSERT_TRUE(ProcessRuns(server));

   std::string dir;
   const bool started = StartOwnCluster(name, dir);
   EXPECT_FALSE(ProcessRuns(server));
   EXPECT_FALSE(std::filesystem::exists(left));
   StopOwnCluster(left);
   EXPECT_TRUE(started) << "see " << dir << ".log";
   StopOwnCluster(dir);
}

}  // namespace
