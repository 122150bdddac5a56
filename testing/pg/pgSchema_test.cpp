// The psql session and the schema of a test's own on the shared cluster: a
// wait on a session whose psql has ended fails at once with its status, and
// a schema that a killed run left locked does not hold up the next run.
#include "testing/pg/pgSchema.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "testing/pg/pgClient.h"
#include "testing/pg/pgEnv.h"

namespace {

using Trevalo::Testing::PgEnv;
using Trevalo::Testing::Psql;
using Trevalo::Testing::PsqlSession;

// Granted ACCESS EXCLUSIVE locks on the tables of the schema.
std::string ExclusiveLocks(const PgEnv& env, const std::string& schema) {
   return Psql(env,
               "SELECT count(*) FROM pg_locks l JOIN pg_class c ON l.relation = c.oid JOIN "
               "pg_namespace n ON c.relnamespace = n.oid WHERE n.nspname = '" +
                   schema + "' AND l.granted AND l.mode = 'AccessExclusiveLock'");
}

TEST(PsqlSession, AWaitFailsAtOnceWithTheStatusOfAPsqlThatEnded) {
   const PgEnv env = Trevalo::Testing::LoadPgEnv();
   {
      // Killed: the wait learns of it before it looks at the database once.
      PsqlSession session(env);
      ASSERT_EQ(0, kill(session.Pid(), SIGKILL));
      siginfo_t info = {};
      ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(session.Pid()), &info, WEXITED | WNOWAIT));
      int looks = 0;
      ::testing::AssertionResult waited = session.WaitUntil([&] { return ++looks > 0; });
      EXPECT_FALSE(waited);
      EXPECT_EQ("the psql session killed by signal 9 (Killed)", std::string(waited.message()));
      EXPECT_EQ(0, looks);
   }
   {
      // Ended by a statement that failed.
      PsqlSession session(env);
      session.Send("SELECT no_such_column FROM no_such_table;");
      ::testing::AssertionResult waited = session.WaitUntil([] { return false; });
      EXPECT_FALSE(waited);
      EXPECT_EQ("the psql session exited with status 3", std::string(waited.message()));
   }
}

// A run killed while its session held a lock on its schema left both
// behind: the next run's schema of the same name ends that session instead
// of waiting on it.
TEST(OwnSchemaSource, EndsTheSessionThatAKilledRunLeftHoldingItsSchema) {
   const PgEnv env = Trevalo::Testing::LoadPgEnv();
   const std::string schema = "testing_leftover_" + std::to_string(getpid());
   Psql(env, "CREATE SCHEMA " + schema + "; CREATE TABLE " + schema + ".qor_host (id integer)");
   PsqlSession leftover(env);
   leftover.Send("BEGIN; LOCK TABLE " + schema + ".qor_host IN ACCESS EXCLUSIVE MODE;");
   ASSERT_TRUE(leftover.WaitUntil([&] { return ExclusiveLocks(env, schema) == "1"; }));
   {
      Trevalo::Testing::OwnSchemaSource source(env, schema, "");
      EXPECT_EQ("4", Psql(env, "SELECT count(*) FROM " + schema + ".qor_host"));
   }
   // Its connection ended: the leftover psql ends at its next statement.
   leftover.Send("SELECT 1;");
   ::testing::AssertionResult waited = leftover.WaitUntil([] { return false; });
   EXPECT_FALSE(waited);
   EXPECT_EQ("the psql session exited with status 2", std::string(waited.message()));
}

// The cluster ends a session whose client is gone (a killed test) even
// while the session waits for a lock: it holds nothing that a later test
// would wait on, and no lock of its own is granted to it later.
TEST(PgCluster, ASessionWhoseClientIsGoneEndsAlsoWhileItWaitsForALock) {
   const PgEnv env = Trevalo::Testing::LoadPgEnv();
   const std::string schema = "testing_gone_" + std::to_string(getpid());
   Psql(env, "CREATE SCHEMA " + schema + "; CREATE TABLE " + schema + ".t (id integer)");
   auto waiting = [&] {
      return Psql(env,
                  "SELECT count(*) FROM pg_locks l JOIN pg_class c ON l.relation = c.oid JOIN "
                  "pg_namespace n ON c.relnamespace = n.oid WHERE n.nspname = '" +
                      schema + "' AND NOT l.granted");
   };
   PsqlSession holder(env);
   holder.Send("BEGIN; LOCK TABLE " + schema + ".t IN ACCESS EXCLUSIVE MODE;");
   ASSERT_TRUE(holder.WaitUntil([&] { return ExclusiveLocks(env, schema) == "1"; }));
   {
      PsqlSession gone(env);
      gone.Send("BEGIN; LOCK TABLE " + schema + ".t IN ACCESS EXCLUSIVE MODE;");
      ASSERT_TRUE(gone.WaitUntil([&] { return waiting() == "1"; }));
      ASSERT_EQ(0, kill(gone.Pid(), SIGKILL));
   }
   EXPECT_TRUE(holder.WaitUntil([&] { return waiting() == "0"; }));
   holder.Send("ROLLBACK;");
   holder.Close();
   Psql(env, "DROP SCHEMA " + schema + " CASCADE");
}

}  // namespace
