// The repository lock, its heartbeat and the lock monitor on the scripted
// driver: the statements of each database type, a newcomer watching the
// heartbeat, the monitor's runs, and unlocking.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kdb/kdb.h"
#include "kdb/kdbError.h"
#include "kdb/kdbScheduler.h"
#include "testing/deathTest.h"
#include "testing/kdb/fakeOdbc.h"
#include "testing/kdb/kdbHarness.h"
#include "testing/logCapture.h"

namespace {

using JexKdb::Kdb;
using JexKdb::KdbError;
using TrevaloTesting::Failure;
using TrevaloTesting::FakeOdbc;
using TrevaloTesting::FakeRow;

const char kTest[] = "select 1 from qor_dual";
const char kHeartBeatRead[] = "SELECT dummy FROM qor_dual";
const char kHeartBeatWrite[] = "UPDATE qor_dual SET dummy = ?";
const char kMsExclusive[] = "exec sp_getapplock 'plen-app-lock', 'Exclusive','session'";
const char kMsShared[] = "exec sp_getapplock 'plen-app-lock', 'Shared','session'";
const char kMsRelease[] = "exec sp_releaseapplock 'plen-app-lock', 'session'";

// Scheduled monitor runs, held until the test runs them.
class HeldScheduler {
public:
   struct Item {
      Fundix::Functor<void> work;
      int64_t delayMicros;
   };

   HeldScheduler() {
      JexKdb::SetKdbScheduler(
         [this](const Fundix::Functor<void>& work, int64_t delay, Fundix::Ref<Fundix::Object>&) {
            std::lock_guard<std::mutex> lock(_mutex);
            _items.push_back({work, delay});
         });
   }
   ~HeldScheduler() { JexKdb::SetKdbScheduler({}); }

   size_t Pending() {
      std::lock_guard<std::mutex> lock(_mutex);
      return _items.size();
   }
   int64_t LastDelay() {
      std::lock_guard<std::mutex> lock(_mutex);
      return _items.empty() ? -1 : _items.back().delayMicros;
   }
   // Runs the oldest held run; false when none is held.
   bool RunNext() {
      Item item;
      {
         std::lock_guard<std::mutex> lock(_mutex);
         if (_items.empty()) {
            return false;
         }
         item = _items.front();
         _items.pop_front();
      }
      item.work.Invoke();
      return true;
   }
   // Drops the held runs (and the references they keep).
   void Clear() {
      std::lock_guard<std::mutex> lock(_mutex);
      _items.clear();
   }

private:
   std::mutex _mutex;
   std::deque<Item> _items;
};

class KdbLockFake : public ::testing::Test {
protected:
   void Open(const char* dbmsName) {
      fake.dbmsName = dbmsName;
      kdb = new Kdb();
      TrevaloTesting::SetThreadHooks(*kdb);
      kdb->Init("ds", "user", TrevaloTesting::Password("pw"), 2, 4, 5, 1);
      kdb->replayIntervalMs = 0;
      kdb->lockTimings.heartbeatWatchMicros = 1000;
      kdb->lockTimings.unlockPollMicros = 1000;
   }
   void TearDown() override {
      if (kdb) {
         EXPECT_EQ(kdb->GetConnectionsInUse(), kdb->GetLockConnection() != nullptr ? 1 : 0);
         kdb->Terminate();
      }
      scheduler.Clear();
      EXPECT_EQ(fake.misuse, 0);
   }

   // The texts executed since mark, in order.
   std::vector<std::string> Executed(size_t mark = 0) {
      std::vector<std::string> texts;
      for (size_t i = mark; i < fake.calls.size(); ++i) {
         if (fake.calls[i].rfind("Execute ", 0) == 0) {
            texts.push_back(fake.calls[i].substr(8));
         }
      }
      return texts;
   }
   // Unlocks on another thread while this one lets the monitor stop.
   void UnlockWithMonitor() {
      auto done = std::async(std::launch::async, [this] { kdb->UnlockRepository(); });
      while (kdb->GetLockMonitorState() != Kdb::LockMonitor::kStopRequested) {
         std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_TRUE(scheduler.RunNext());
      done.get();
   }

   HeldScheduler scheduler;
   FakeOdbc fake;
   Fundix::Ref<Kdb> kdb;
};

TEST_F(KdbLockFake, SqlServerTakesTheLockExclusivelyAndKeepsItShared) {
   Open("Microsoft SQL Server");
   ASSERT_TRUE(kdb->LockRepository(60));
   EXPECT_EQ(fake.Count("SetStmtAttr 0=60"), 1u);
   EXPECT_EQ(Executed(), (std::vector<std::string>{kTest, kMsExclusive, kMsRelease, kMsShared,
                                                   kTest, kHeartBeatWrite}));
   // The first monitor run wrote heartbeat 1 and scheduled the next.
   EXPECT_EQ(fake.lastBindings[1].executedValue, "\x01");
   EXPECT_EQ(kdb->GetLockMonitorState(), Kdb::LockMonitor::kRunning);
   EXPECT_EQ(scheduler.Pending(), 1u);
   EXPECT_EQ(scheduler.LastDelay(), 120000000);
   EXPECT_EQ(kdb->GetConnectionsInUse(), 1);

   size_t mark = fake.calls.size();
   ASSERT_TRUE(scheduler.RunNext());
   EXPECT_EQ(Executed(mark), (std::vector<std::string>{kTest, kHeartBeatWrite}));
   EXPECT_EQ(fake.lastBindings[1].executedValue, "\x02");

   mark = fake.calls.size();
   UnlockWithMonitor();
   EXPECT_EQ(Executed(mark), (std::vector<std::string>{kMsRelease}));
   EXPECT_EQ(kdb->GetLockConnection(), nullptr);
   EXPECT_EQ(kdb->GetLockMonitorState(), -1);
   EXPECT_EQ(kdb->GetConnectionsInUse(), 0);
   // The stopped monitor scheduled nothing more.
   EXPECT_EQ(scheduler.Pending(), 0u);
}

// Terminate with the lock held and a monitor run still to come: the run
// sees the stop and touches neither the deleted lock connection nor the
// database.
TEST_F(KdbLockFake, TerminateWhileLockedStopsTheMonitorsRunsToCome) {
   Open("Microsoft SQL Server");
   ASSERT_TRUE(kdb->LockRepository(60));
   ASSERT_EQ(scheduler.Pending(), 1u);
   kdb->Terminate();
   size_t mark = fake.calls.size();
   ASSERT_TRUE(scheduler.RunNext());
   EXPECT_EQ(Executed(mark), std::vector<std::string>{});
   EXPECT_EQ(kdb->GetLockMonitorState(), Kdb::LockMonitor::kStopped);
   EXPECT_EQ(scheduler.Pending(), 0u);
   kdb = nullptr;  // terminated already
}

// A Kdb held in place by its owner, as a QordKdb holds its own, ends with
// the owner after Terminate while a monitor run is still to come: the tool's
// start-up when it fails after taking the lock. The run, and the end of its
// work item, reach nothing of the ended Kdb (once a double free).
TEST_F(KdbLockFake, AMonitorRunStillToComeOutlivesTheKdbItsOwnerEnded) {
   struct Owner {
      Kdb kdb;
   };
   fake.dbmsName = "Microsoft SQL Server";
   auto owner = std::make_unique<Owner>();
   TrevaloTesting::SetThreadHooks(owner->kdb);
   owner->kdb.Init("ds", "user", TrevaloTesting::Password("pw"), 2, 4, 5, 1);
   owner->kdb.replayIntervalMs = 0;
   ASSERT_TRUE(owner->kdb.LockRepository(60));
   ASSERT_EQ(scheduler.Pending(), 1u);
   owner->kdb.Terminate();
   owner.reset();
   size_t mark = fake.calls.size();
   ASSERT_TRUE(scheduler.RunNext());
   EXPECT_EQ(Executed(mark), std::vector<std::string>{});
   EXPECT_EQ(scheduler.Pending(), 0u);
}

TEST_F(KdbLockFake, OracleConvertsItsLockAndANoLockMonitorWritesNoHeartbeat) {
   Open("Oracle");
   kdb->noLockMonitor = true;
   TrevaloTesting::LogCapture capture;
   ASSERT_TRUE(kdb->LockRepository(30));
   std::vector<std::string> texts = Executed();
   ASSERT_EQ(texts.size(), 2u);
   EXPECT_NE(texts[0].find("v_lock_status := DBMS_LOCK.REQUEST( v_lock_handle, DBMS_LOCK.X_MODE, "
                           "3,FALSE);"),
             std::string::npos);
   EXPECT_NE(texts[0].find("||'-plen-app-lock' into v_lock_name"), std::string::npos);
   EXPECT_NE(texts[1].find("DBMS_LOCK.CONVERT( v_lock_handle, DBMS_LOCK.S_MODE, 3)"),
             std::string::npos);
   EXPECT_EQ(fake.Count(std::string("Execute ") + kTest), 0u);
   EXPECT_EQ(scheduler.Pending(), 0u);
   EXPECT_EQ(kdb->GetLockMonitorState(), -1);

   kdb->UnlockRepository();
   texts = Executed();
   ASSERT_EQ(texts.size(), 3u);
   EXPECT_NE(texts[2].find("DBMS_LOCK.RELEASE(v_lock_handle)"), std::string::npos);
   EXPECT_EQ(fake.Count(std::string("Execute ") + kHeartBeatWrite), 0u);

   // A failed downgrade is logged and the lock still counts.
   fake.executeOutcomes[texts[1]].push_back(Failure("ORA-1", 20001, "convert refused"));
   ASSERT_TRUE(kdb->LockRepository(30));
   EXPECT_NE(capture.Records().find("[warning] [Kdb::LockRepositoryHelper] Failed to downgrade "
                                    "lock: ORA-1:20001:ODBC error: (ORA-1) - convert refused"),
             std::string::npos)
      << capture.Records();
   kdb->UnlockRepository();
}

TEST_F(KdbLockFake, Db2InstallsItsLockObjectsWhenTheTableIsMissing) {
   Open("DB2/LINUXX8664");
   fake.executeOutcomes["select 1 from QOR_SESSIONLOCK"].push_back(Failure("42704"));
   ASSERT_TRUE(kdb->LockRepository(60));
   std::vector<std::string> texts = Executed();
   ASSERT_GE(texts.size(), 6u);
   EXPECT_EQ(texts[1], "select 1 from QOR_SESSIONLOCK");
   EXPECT_EQ(texts[2], "CREATE TABLE QOR_SESSIONLOCK ( APPL_ID VARCHAR(128) NOT NULL )");
   EXPECT_EQ(texts[3].rfind("CREATE PROCEDURE SESSIONLOCK_PROC ( ) BEGIN", 0), 0u);
   EXPECT_EQ(texts[4].rfind("CREATE PROCEDURE SESSIONUNLOCK_PROC ( ) BEGIN", 0), 0u);
   EXPECT_EQ(texts[5], "call SESSIONLOCK_PROC");
   // Installed in a transaction of its own; autocommit given back (off).
   EXPECT_EQ(fake.Count("SetConnectAttr 102=1"), 0u);

   size_t mark = fake.calls.size();
   UnlockWithMonitor();
   // The probe now finds the table: nothing is created again.
   EXPECT_EQ(Executed(mark),
             (std::vector<std::string>{"select 1 from QOR_SESSIONLOCK", "call SESSIONUNLOCK_PROC"}));
}

TEST_F(KdbLockFake, PostgreSqlInstallsLockFunctionsThatCheckTheAdvisoryLock) {
   Open("PostgreSQL");
   ASSERT_TRUE(kdb->LockRepository(60));
   std::vector<std::string> texts = Executed();
   ASSERT_GE(texts.size(), 6u);
   // First a look at what the schema has (here: nothing).
   const std::string installed = texts[1];
   EXPECT_EQ(installed.rfind("SELECT p.proname, p.prosrc FROM pg_proc", 0), 0u) << installed;
   // Concurrent installations take turns.
   EXPECT_EQ(texts[2], "SELECT pg_advisory_xact_lock(1886152046, 0)");
   EXPECT_EQ(texts[3].rfind("CREATE OR REPLACE FUNCTION SESSIONLOCK_FUNC() RETURNS VOID", 0), 0u);
   EXPECT_EQ(texts[4].rfind("CREATE OR REPLACE FUNCTION SESSIONSHAREDLOCK_FUNC() RETURNS VOID", 0),
             0u);
   for (int i : {3, 4}) {
      // A lock that was not granted raises instead of passing for success.
      EXPECT_NE(texts[i].find("IF NOT pg_try_advisory_lock_shared((SELECT oid::bigint FROM "
                              "pg_namespace WHERE nspname = current_schema())) THEN"),
                std::string::npos)
         << texts[i];
      EXPECT_EQ(texts[i].find("PERFORM"), std::string::npos);
   }
   EXPECT_EQ(texts[5], "SELECT SESSIONLOCK_FUNC()");
   size_t mark = fake.calls.size();
   UnlockWithMonitor();
   EXPECT_EQ(Executed(mark), (std::vector<std::string>{
                                "select pg_advisory_unlock_shared((select oid::bigint from "
                                "pg_namespace where nspname = current_schema()));"}));

   // Functions that stand as they were made are left alone; one that
   // differs (another body, or missing) has both made again.
   auto body = [](const std::string& create) {
      size_t open = create.find("$$");
      return create.substr(open + 2, create.rfind("$$") - open - 2);
   };
   const FakeRow lock{"sessionlock_func", body(texts[3])};
   const FakeRow shared{"sessionsharedlock_func", body(texts[4])};
   const FakeRow changed{"sessionsharedlock_func", body(texts[4]) + " "};
   const struct {
      std::vector<FakeRow> rows;
      bool created;
   } cases[] = {{{lock, shared}, false}, {{shared, lock}, false}, {{lock}, true},
                {{lock, changed}, true}};
   for (const auto& c : cases) {
      fake.rows[installed] = c.rows;
      mark = fake.calls.size();
      ASSERT_TRUE(kdb->LockRepository(60));
      std::vector<std::string> again = Executed(mark);
      size_t creations = 0;
      for (const std::string& text : again) {
         creations += text.rfind("CREATE OR REPLACE FUNCTION", 0) == 0;
      }
      EXPECT_EQ(creations, c.created ? 2u : 0u) << c.rows.size();
      UnlockWithMonitor();
   }
}

// A newcomer that is refused watches the heartbeat: a changing row means a
// live holder; an unchanged one lets it take the lock in shared mode.
TEST_F(KdbLockFake, ARefusedNewcomerWatchesTheHeartbeat) {
   Open("Microsoft SQL Server");
   kdb->noLockMonitor = true;
   fake.executeAlways[kMsExclusive] = Failure("HY000", 1222, "lock request time out");
   struct Case {
      const char* name;
      std::deque<std::vector<FakeRow>> heartbeats;
      bool sharedFails;
      bool locked;
      const char* logged;
   };
   const Case cases[] = {
      {"beating", {{FakeRow{"\x05"}}, {FakeRow{"\x06"}}}, false, false, nullptr},
      {"silent", {{FakeRow{"\x05"}}, {FakeRow{"\x05"}}}, false, true,
       "[verbose] [Kdb::LockRepositoryHelper] No heartbeat from other PLEN instance"},
      {"silent, shared refused", {{FakeRow{"X"}}, {FakeRow{"X"}}}, true, false,
       "[warning] [Kdb::LockRepositoryHelper] Failed to get shared lock: HY000:1222:"},
      {"never written", {{FakeRow{std::nullopt}}, {FakeRow{""}}}, false, true, nullptr},
      {"no row", {{}, {}}, false, false,
       "[warning] [Kdb::IsNoHeartBeat] No data fetched from qor_dual"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TrevaloTesting::LogCapture capture;
      fake.rowsPerExecution[kHeartBeatRead] = c.heartbeats;
      if (c.sharedFails) {
         fake.executeOutcomes[kMsShared].push_back(Failure("HY000", 1222, "refused"));
      }
      size_t mark = fake.calls.size();
      EXPECT_EQ(kdb->LockRepository(10), c.locked);
      std::string records = capture.Records();
      EXPECT_NE(records.find("[warning] [Kdb::LockRepositoryHelper] Failed to get exclusive lock: "
                             "HY000:1222:ODBC error: (HY000) - lock request time out"),
                std::string::npos)
         << records;
      if (c.logged != nullptr) {
         EXPECT_NE(records.find(c.logged), std::string::npos) << records;
      }
      bool sharedTried = c.locked || c.sharedFails;
      EXPECT_EQ(fake.Count(std::string("Execute ") + kMsShared), sharedTried ? 1u : 0u);
      EXPECT_EQ(kdb->GetConnectionsInUse(), c.locked ? 1 : 0);
      EXPECT_EQ(kdb->GetLockConnection() != nullptr, c.locked);
      if (c.locked) {
         kdb->UnlockRepository();
      }
      fake.calls.erase(fake.calls.begin() + static_cast<std::ptrdiff_t>(mark), fake.calls.end());
   }
}

TEST_F(KdbLockFake, AMissingHeartbeatTableMeansNoRepository) {
   struct Case {
      const char* dbms;
      const char* sqlState;
      bool missing;
   };
   // PostgreSQL names a missing table 42P01; for the others that state is
   // a broken connection, and the next one is tried.
   const Case cases[] = {{"Microsoft SQL Server", "42S02", true},
                         {"PostgreSQL", "42S02", true},
                         {"PostgreSQL", "42P01", true},
                         {"Microsoft SQL Server", "42P01", false}};
   for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.dbms) + " " + c.sqlState);
      if (kdb) {
         kdb->Terminate();
      }
      Open(c.dbms);
      kdb->noLockMonitor = false;
      fake.executeOutcomes[kTest].push_back(Failure(c.sqlState, 0, "no qor_dual"));
      TrevaloTesting::LogCapture capture;
      size_t tests = fake.Count(std::string("Execute ") + kTest);
      if (c.missing) {
         try {
            kdb->LockRepository(10);
            ADD_FAILURE() << "locked without a heartbeat table";
         } catch (const KdbError& e) {
            EXPECT_EQ(e.GetCode(), -21);
            EXPECT_EQ(e.GetMessage(), "Repository has not been created");
         }
         EXPECT_NE(capture.Records().find("[error] [Kdb::LockRepositoryHelper] Missing table "
                                          "qor_dual"),
                   std::string::npos);
         // The failed attempt gave its connection back.
         EXPECT_EQ(kdb->GetConnectionsInUse(), 0);
         EXPECT_EQ(kdb->GetLockConnection(), nullptr);
      } else {
         EXPECT_TRUE(kdb->LockRepository(10));
         // The failed test, the test of the next connection, the monitor's.
         EXPECT_EQ(fake.Count(std::string("Execute ") + kTest), tests + 3);
         UnlockWithMonitor();
      }
      fake.executeOutcomes.clear();
   }
}

TEST_F(KdbLockFake, HeartbeatsAreNeverNulAndAlwaysChange) {
   uint8_t value = 0;
   for (int i = 0; i < 400; ++i) {
      uint8_t next = Kdb::LockMonitor::NextHeartBeat(value);
      ASSERT_NE(next, 0);
      ASSERT_LT(next, 128);  // one character of UTF-8 text
      ASSERT_NE(next, value);
      value = next;
   }
   EXPECT_EQ(Kdb::LockMonitor::NextHeartBeat(127), 1);
   EXPECT_EQ(Kdb::LockMonitor::NextHeartBeat(126), 127);
}

TEST_F(KdbLockFake, ASecondUnlockReturnsWhileTheFirstWaits) {
   Open("Microsoft SQL Server");
   ASSERT_TRUE(kdb->LockRepository(60));
   auto first = std::async(std::launch::async, [this] { kdb->UnlockRepository(); });
   while (kdb->GetLockMonitorState() != Kdb::LockMonitor::kStopRequested) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   }
   size_t releases = fake.Count(std::string("Execute ") + kMsRelease);
   kdb->UnlockRepository();
   EXPECT_EQ(fake.Count(std::string("Execute ") + kMsRelease), releases);
   EXPECT_EQ(first.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
   ASSERT_TRUE(scheduler.RunNext());
   first.get();
   EXPECT_EQ(fake.Count(std::string("Execute ") + kMsRelease), releases + 1);
}

// A broken lock connection is replaced in the next monitor run and the lock
// taken again on the new one.
TEST_F(KdbLockFake, TheMonitorTakesTheLockAgainOnAFreshConnection) {
   Open("Microsoft SQL Server");
   ASSERT_TRUE(kdb->LockRepository(60));
   Kdb::Connection* broken = kdb->GetLockConnection();
   fake.executeOutcomes[kTest].push_back(Failure("08S01", 0, "link lost"));
   size_t mark = fake.calls.size();
   ASSERT_TRUE(scheduler.RunNext());
   EXPECT_EQ(Executed(mark), (std::vector<std::string>{kTest, kTest, kMsExclusive, kMsRelease,
                                                       kMsShared, kHeartBeatWrite}));
   EXPECT_NE(kdb->GetLockConnection(), broken);
   EXPECT_EQ(scheduler.Pending(), 1u);
   UnlockWithMonitor();
}

TEST_F(KdbLockFake, TheMonitorStopsTheProcessWhenTheLockCannotBeTakenAgain) {
   Open("Microsoft SQL Server");
   ASSERT_TRUE(kdb->LockRepository(60));
   // Another instance holds the lock now and beats.
   fake.executeOutcomes[kTest].push_back(Failure("08S01", 0, "link lost"));
   fake.executeAlways[kMsExclusive] = Failure("HY000", 1222, "lock request time out");
   fake.rowsPerExecution[kHeartBeatRead] = {{FakeRow{"\x01"}}, {FakeRow{"\x02"}}};
   EXPECT_DEATH(scheduler.RunNext(),
                TrevaloTesting::Literal("[Kdb::Monitor] Exiting. Could not lock repository"));
   // The heartbeat table went away with the connection: the lock attempt's
   // error ends the process.
   fake.executeAlways.clear();
   fake.executeOutcomes[kTest] = {Failure("08S01", 0, "link lost"), Failure("42S02")};
   EXPECT_DEATH(scheduler.RunNext(), TrevaloTesting::Literal("Repository has not been created"));
   fake.executeOutcomes.clear();
   fake.rowsPerExecution.clear();
   UnlockWithMonitor();
}

TEST_F(KdbLockFake, AFailedUnlockStillGivesTheConnectionBack) {
   Open("Microsoft SQL Server");
   kdb->noLockMonitor = true;
   ASSERT_TRUE(kdb->LockRepository(60));
   fake.executeOutcomes[kMsRelease].push_back(Failure("HY000", 1223, "not locked"));
   EXPECT_THROW(kdb->UnlockRepository(), JexKdb::KdbSQLExecError);
   EXPECT_EQ(kdb->GetLockConnection(), nullptr);
   EXPECT_EQ(kdb->GetConnectionsInUse(), 0);
   // Nothing is held any more.
   size_t calls = fake.calls.size();
   kdb->UnlockRepository();
   EXPECT_EQ(fake.calls.size(), calls);
}

TEST_F(KdbLockFake, OtherDatabasesCannotBeLocked) {
   Open("MySQL");
   EXPECT_FALSE(kdb->LockRepository(60));
   EXPECT_EQ(kdb->GetLockConnection(), nullptr);
   EXPECT_EQ(kdb->GetConnectionsInUse(), 0);
   EXPECT_EQ(scheduler.Pending(), 0u);
}

}  // namespace
