// The repository lock between processes on a PostgreSQL cluster of the
// test's own (the exclusive attempt looks at the advisory locks of the whole
// cluster, so a shared cluster would let parallel tests wait on each other).
// The test process only watches, through psql; each instance of the layer is
// a forked child with its own connections.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kdb/kdb.h"
#include "kdb/kdbError.h"
#include "kdb/kdbScheduler.h"
#include "testing/kdb/forkedInstance.h"
#include "testing/kdb/kdbHarness.h"
#include "testing/pg/pgClient.h"
#include "testing/pg/pgEnv.h"

namespace {

using JexKdb::Kdb;
using TrevaloTesting::ForkedInstance;
using TrevaloTesting::ReadCommand;

Fundix::Ref<Kdb> Open(const Trevalo::Testing::PgEnv& env) {
   Fundix::Ref<Kdb> kdb(new Kdb());
   TrevaloTesting::SetThreadHooks(*kdb);
   kdb->Init(env.dsn, env.user, TrevaloTesting::Password(env.password), 2, 4, 30, 100);
   kdb->lockTimings.monitorPeriodMicros = 100000;
   kdb->lockTimings.heartbeatWatchMicros = 1000000;
   kdb->lockTimings.unlockPollMicros = 20000;
   return kdb;
}

// Set in a holder that was told to fall silent: its monitor runs are
// dropped, as if its thread pool had stopped.
std::atomic<bool> gSilenced{false};

// Holds the lock with its monitor writing a heartbeat every 100 ms until it
// is told "silence"; ends, still holding the lock, at the end of its input.
int Holder(const Trevalo::Testing::PgEnv& env, FILE* in, FILE* out) {
   JexKdb::SetKdbScheduler([](const Fundix::Functor<void>& work, int64_t delayMicros,
                              Fundix::Ref<Fundix::Object>&) {
      if (gSilenced) {
         return;
      }
      std::thread([work, delayMicros] {
         std::this_thread::sleep_for(std::chrono::microseconds(delayMicros));
         if (!gSilenced) {
            work.Invoke();
         }
      }).detach();
   });
   Fundix::Ref<Kdb> kdb = Open(env);
   fprintf(out, "%s\n", kdb->LockRepository(10) ? "locked" : "refused");
   for (std::string command = ReadCommand(in); !command.empty(); command = ReadCommand(in)) {
      if (command == "silence") {
         gSilenced = true;
         // A run already under way finishes its heartbeat meanwhile.
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         fprintf(out, "silent\n");
      }
   }
   return 0;
}

// Asks for the lock with the runtime's own scheduling of the monitor; when
// it gets it, unlocks on "unlock".
int Contender(const Trevalo::Testing::PgEnv& env, FILE* in, FILE* out) {
   Fundix::Ref<Kdb> kdb = Open(env);
   bool locked = kdb->LockRepository(10);
   fprintf(out, "%s\n", locked ? "locked" : "refused");
   if (locked && ReadCommand(in) == "unlock") {
      kdb->UnlockRepository();
      fprintf(out, "unlocked\n");
   }
   kdb->Terminate();
   return 0;
}

class KdbLockPg : public Trevalo::Testing::OwnClusterTest {
protected:
   static void SetUpTestSuite() {
      StartCluster("kdb_lock");
   }

   static std::string Psql(const std::string& sql) {
      return Trevalo::Testing::Psql(env, sql);
   }
   // Granted advisory locks on the schema.
   static std::string RepositoryLocks() {
      return Psql(
         "SELECT count(*) FROM pg_locks l JOIN pg_namespace n ON l.objid = n.oid::bigint "
         "WHERE l.locktype = 'advisory' AND l.granted AND n.nspname = 'public'");
   }
};


TEST_F(KdbLockPg, ASecondInstanceIsRefusedWhileTheHolderBeats) {
   ForkedInstance holder(env, [](FILE* in, FILE* out) { return Holder(env, in, out); });
   ASSERT_EQ(holder.Reply(), "locked");
   EXPECT_EQ(RepositoryLocks(), "1");
   // The heartbeat changes, and is one character other than NUL.
   std::string first = Psql("SELECT ascii(dummy) FROM qor_dual");
   std::this_thread::sleep_for(std::chrono::milliseconds(300));
   std::string second = Psql("SELECT ascii(dummy) FROM qor_dual");
   EXPECT_NE(first, second);
   for (const std::string& code : {first, second}) {
      EXPECT_GE(std::stoi(code), 1);
      EXPECT_LE(std::stoi(code), 127);
   }

   {
      ForkedInstance refused(env, [](FILE* in, FILE* out) { return Contender(env, in, out); });
      EXPECT_EQ(refused.Reply(), "refused");
      EXPECT_EQ(refused.Wait(), 0);
   }
   EXPECT_EQ(RepositoryLocks(), "1");

   // The holder stops beating: after the watch the newcomer takes the lock
   // beside it.
   holder.Send("silence");
   ASSERT_EQ(holder.Reply(), "silent");
   ForkedInstance newcomer(env, [](FILE* in, FILE* out) { return Contender(env, in, out); });
   ASSERT_EQ(newcomer.Reply(), "locked");
   EXPECT_EQ(RepositoryLocks(), "2");
   newcomer.Send("unlock");
   EXPECT_EQ(newcomer.Reply(), "unlocked");
   EXPECT_EQ(newcomer.Wait(), 0);
   EXPECT_EQ(RepositoryLocks(), "1");

   // The holder's lock goes with its session.
   EXPECT_EQ(holder.Wait(), 0);
   for (int i = 0; i < 50 && RepositoryLocks() != "0"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
   }
   EXPECT_EQ(RepositoryLocks(), "0");
}

TEST_F(KdbLockPg, WithoutTheHeartbeatTableThereIsNoRepository) {
   Psql("ALTER TABLE qor_dual RENAME TO qor_dual_away");
   ForkedInstance instance(env, [](FILE* in, FILE* out) { return Contender(env, in, out); });
   EXPECT_EQ(instance.Reply(), "error -21 Repository has not been created");
   EXPECT_NE(instance.Wait(), 0);
   Psql("ALTER TABLE qor_dual_away RENAME TO qor_dual");
   EXPECT_EQ(RepositoryLocks(), "0");
}

// The lock functions are made again only when they are missing or differ
// from the layer's own: a start that finds them as they should be leaves the
// catalogue alone (no new row version of either function).
TEST_F(KdbLockPg, LockFunctionsAreMadeAgainOnlyWhenTheyDiffer) {
   auto versions = [] {
      return Psql(
         "SELECT string_agg(proname || ':' || xmin::text, ',' ORDER BY proname) FROM pg_proc "
         "WHERE proname IN ('sessionlock_func', 'sessionsharedlock_func')");
   };
   auto lockAndUnlock = [] {
      ForkedInstance contender(env, [](FILE* in, FILE* out) { return Contender(env, in, out); });
      ASSERT_EQ(contender.Reply(), "locked");
      contender.Send("unlock");
      EXPECT_EQ(contender.Reply(), "unlocked");
      EXPECT_EQ(contender.Wait(), 0);
   };
   lockAndUnlock();
   const std::string made = versions();
   lockAndUnlock();
   EXPECT_EQ(versions(), made);

   Psql("CREATE OR REPLACE FUNCTION SESSIONSHAREDLOCK_FUNC() RETURNS VOID LANGUAGE plpgsql "
        "VOLATILE AS $$ BEGIN END $$");
   lockAndUnlock();
   EXPECT_NE(versions(), made);
   EXPECT_EQ(Psql("SELECT prosrc LIKE '%pg_try_advisory_lock_shared%' FROM pg_proc WHERE "
                  "proname = 'sessionsharedlock_func'"),
             "t");
}

// Instances that start at the same moment all install the lock functions,
// and PostgreSQL refuses concurrent replacements of one function ("tuple
// concurrently updated"): the installations take turns, so every instance
// is locked or refused and none fails.
TEST_F(KdbLockPg, InstancesStartingTogetherAreLockedOrRefusedNeverFail) {
   constexpr int kInstances = 6;
   std::vector<std::unique_ptr<ForkedInstance>> instances;
   for (int i = 0; i < kInstances; ++i) {
      instances.push_back(std::make_unique<ForkedInstance>(env, [](FILE* in, FILE* out) {
         Fundix::Ref<Kdb> kdb = Open(env);
         fprintf(out, "ready\n");
         if (ReadCommand(in) != "go") {
            return 1;
         }
         fprintf(out, "%s\n", kdb->LockRepository(0) ? "locked" : "refused");
         // Holds what it got until told to stop (the other instances keep
         // this one's input open, so its end never comes).
         ReadCommand(in);
         kdb->Terminate();
         return 0;
      }));
   }
   for (auto& instance : instances) {
      ASSERT_EQ(instance->Reply(), "ready");
   }
   for (auto& instance : instances) {
      instance->Send("go");
   }
   int locked = 0;
   for (auto& instance : instances) {
      std::string reply = instance->Reply();
      EXPECT_TRUE(reply == "locked" || reply == "refused") << reply;
      locked += reply == "locked";
   }
   EXPECT_GE(locked, 1);
   for (auto& instance : instances) {
      instance->Send("stop");
   }
   for (auto& instance : instances) {
      EXPECT_EQ(instance->Wait(), 0);
   }
}

}  // namespace
