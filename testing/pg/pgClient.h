// For tests that look at a testing/pg cluster from outside the code under
// test: psql as another client, and clusters a test program starts for
// itself.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "testing/execArgs.h"
#include "testing/forkedChild.h"
#include "testing/helperProcess.h"
#include "testing/pg/pgEnv.h"

namespace Trevalo::Testing {

// What psql prints for sql (unaligned, tuples only, the last line end
// dropped), run as the cluster's user without a shell, so the SQL needs no
// quoting. status is psql's wait status: 0 when every statement worked.
// Notices stay out of the output.
inline std::string RunPsql(const PgEnv& env, const std::string& sql, int& status) {
   TrevaloTesting::ExecArgs psql({"psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h",
                                  env.host, "-p", env.port, "-U", env.user, "-d", env.database,
                                  "-c", "SET client_min_messages = warning", "-c", sql});
   psql.SetVariable("PGPASSWORD", env.password);
   TrevaloTesting::ChildResult result = TrevaloTesting::RunInChild([&psql] { psql.Exec(); });
   // psql's complaints belong in the test's output.
   std::cerr << result.err;
   status = result.status;
   std::string out = std::move(result.out);
   if (!out.empty() && out.back() == '\n') {
      out.pop_back();
   }
   return out;
}

// The same for SQL that must work: a failure fails the calling test.
inline std::string Psql(const PgEnv& env, const std::string& sql) {
   int status = -1;
   std::string out = RunPsql(env, sql, status);
   EXPECT_EQ(status, 0) << sql;
   return out;
}

// Stops the cluster and, when that worked, removes its folder and log.
inline void StopOwnCluster(const std::string& dir) {
   std::string stop =
       std::string(TREVALO_SOURCE_DIR) + "/testing/pg/stop " + dir + " >>" + dir + ".log 2>&1";
   if (std::system(stop.c_str()) == 0) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
      std::filesystem::remove(dir + ".log", ignored);
   }
}

// Stops the clusters <name>_<pid> that test processes left running when
// they were killed before their clean-up (their pid no longer runs).
inline void StopLeftoverClusters(const std::string& name) {
   const std::string prefix = name + "_";
   std::error_code error;
   for (const auto& entry : std::filesystem::directory_iterator(
            std::string(TREVALO_BINARY_DIR) + "/testing/pg", error)) {
      const std::string file = entry.path().filename().string();
      if (!entry.is_directory(error) || file.rfind(prefix, 0) != 0 ||
          file.size() == prefix.size() ||
          file.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
         continue;
      }
      if (!TrevaloTesting::ProcessRuns(static_cast<pid_t>(std::stol(file.substr(prefix.size()))))) {
         StopOwnCluster(entry.path().string());
      }
   }
}

// A cluster of the test program's own, started with testing/pg/start in
// <build>/testing/pg/<name>_<pid> (its output in <dir>.log), after the
// leftovers of killed runs are stopped. False when it did not start.
inline bool StartOwnCluster(const std::string& name, std::string& dir) {
   StopLeftoverClusters(name);
   dir = std::string(TREVALO_BINARY_DIR) + "/testing/pg/" + name + "_" + std::to_string(getpid());
   std::string start =
       std::string(TREVALO_SOURCE_DIR) + "/testing/pg/start " + dir + " >" + dir + ".log 2>&1";
   return std::system(start.c_str()) == 0;
}

// Tests whose program runs a cluster of its own for the suite (started in
// SetUpTestSuite through StartCluster). Every test begins with the test
// process down to one thread, so that it may fork instances of the code
// under test. A process that earlier tests left with threads (a whole run of
// the program: an application's pool is never stopped) skips them; CTest's
// run of one test per process runs them.
class OwnClusterTest : public ::testing::Test {
protected:
   static void StartCluster(const char* name) {
      started = StartOwnCluster(name, dir);
      if (started) {
         env = ReadPgEnvFile(dir + "/env");
      }
   }
   static void TearDownTestSuite() { StopOwnCluster(dir); }
   void SetUp() override {
      ASSERT_TRUE(started) << "testing/pg/start failed, see " << dir << ".log";
      if (std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                        std::filesystem::directory_iterator()) != 1) {
         GTEST_SKIP() << "earlier tests left this process with threads: no instance is forked";
      }
   }

   inline static std::string dir;
   inline static bool started = false;
   inline static PgEnv env;
};

}  // namespace Trevalo::Testing
