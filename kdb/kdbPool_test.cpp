// The connection pool and the guards on the scripted driver.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fundix/system/threadState.h"
#include "kdb/kdb.h"
#include "kdb/kdbError.h"
#include "kdb/kdbStatement.h"
#include "testing/kdb/fakeOdbc.h"
#include "testing/kdb/kdbHarness.h"
#include "testing/logCapture.h"

namespace {

using JexKdb::Kdb;
using JexKdb::KdbNestedWriteConnection;
using JexKdb::KdbWriteConnection;
using TrevaloTesting::FakeOdbc;
using TrevaloTesting::Password;

// Runs the pool against a scripted driver that records its calls and hands out prepared outcomes.
// Each test opens its own database; TearDown then checks that the driver saw no misuse and that no
// connection handle outlived Terminate.
class KdbPool : public ::testing::Test {
protected:
   // A database of `connections` logged-in connections on the fake.
   void Open(int32_t connections, int32_t maxConnections, int32_t maxDowntimeSeconds = 0) {
      // With the default downtime of 0, GetConnection makes no login of its own, so such tests
      // live on the connections Init made.
      kdb = new Kdb();
      TrevaloTesting::SetThreadHooks(*kdb);
      kdb->Init("ds", "user", Password("pw"), connections, maxConnections, maxDowntimeSeconds, 1);
      kdb->replayIntervalMs = 0;
   }
   void TearDown() override {
      // A test that has already terminated its database sets kdb to null, which skips the second
      // Terminate.
      if (kdb) {
         kdb->Terminate();
      }
      EXPECT_EQ(fake.misuse, 0);
      EXPECT_EQ(fake.LiveHandles(SQL_HANDLE_DBC), 0u);
   }

   // The messages currently held in this thread's state, where a guard leaves a mark for as long
   // as it lives.
   static std::vector<std::string> Marks() {
      std::vector<std::string> messages;
      uint64_t overflow = 0;
      Fundix::System::GetThreadState()->Read(10, messages, overflow);
      return messages;
   }

   // Declared before kdb, so it is destroyed after it and is still there for any driver call the
   // database makes on its way out.
   FakeOdbc fake;
   Fundix::Ref<Kdb> kdb;
};

TEST_F(KdbPool, PrunesTheIdleSurplusDownToTheMinimum) {
   // The downtime of 60 seconds matters: five fetches come from the pool and the other seven need
   // new logins, which a downtime of 0 would refuse.
   Open(5, 10, 60);
   std::vector<Kdb::Connection*> held;
   for (int i = 0; i < 12; ++i) {
      held.push_back(kdb->GetConnection());
   }
   // Fetches never prune a pool that is not larger than the maximum, and
   // new logins are not pruned.
   EXPECT_EQ(kdb->GetPoolSize(), 12);
   for (int i = 2; i < 12; ++i) {
      held[i]->Release();
   }
   EXPECT_EQ(kdb->GetConnectionsInUse(), 2);
   {
      // PrunePool asserts that the lock is held, so a direct call has to take it first.
      Fundix::System::Locker lock(kdb.Get());
      kdb->PrunePool();  // idle 10, surplus 10 - ceil(1.2) = 8, at most 12 - 5 = 7
   }
   // Seven of the twelve are gone: the two held connections and three idle ones are left.
   EXPECT_EQ(kdb->GetPoolSize(), 5);
   EXPECT_TRUE(held[0]->inUse);
   EXPECT_TRUE(held[1]->inUse);
   held[0]->Release();
   held[1]->Release();
   EXPECT_EQ(kdb->GetConnectionsInUse(), 0);
}

// Init logs the pool's connections in side by side; when one login fails,
// the pool keeps what a start one by one would have kept (the connections
// before the failed one), frees the rest and raises the login's error.
TEST_F(KdbPool, InitLogsInThePoolAndKeepsTheConnectionsBeforeAFailure) {
   Open(12, 12);
   EXPECT_EQ(kdb->GetPoolSize(), 12);
   EXPECT_EQ(fake.LiveHandles(SQL_HANDLE_DBC), 12u);
   kdb->Terminate();
   kdb = nullptr;

   // Of the nine logins, 0 fails the detection's own, 3 one in the middle and 8 the last to reach
   // the driver.
   for (size_t failing : {0u, 3u, 8u}) {
      SCOPED_TRACE(failing);
      // The detection's login is the pool's first; the pool's own follow in
      // whatever order they reach the driver, so the failure goes to one of
      // them.
      fake.connectOutcomes.assign(failing, TrevaloTesting::FakeOutcome());
      fake.connectOutcomes.push_back(TrevaloTesting::Failure("08001", 101, "refused"));
      kdb = new Kdb();
      TrevaloTesting::SetThreadHooks(*kdb);
      try {
         kdb->Init("ds", "user", Password("pw"), 9, 9, 0, 1);
         ADD_FAILURE() << "no error";
      } catch (const JexKdb::KdbODBCError& e) {
         EXPECT_STREQ(e.GetSqlState(), "08001");
      }
      // A failed detection leaves nothing to pool. Otherwise at least the detection's connection
      // is kept, and fewer than nine; the exact number depends on which connection met the
      // failure.
      if (failing == 0) {
         EXPECT_EQ(kdb->GetPoolSize(), 0);
      } else {
         EXPECT_GE(kdb->GetPoolSize(), 1);
         EXPECT_LT(kdb->GetPoolSize(), 9);
      }
      // Each live handle belongs to a pooled connection, so those logged in after the failed one
      // were freed.
      EXPECT_EQ(fake.LiveHandles(SQL_HANDLE_DBC), static_cast<size_t>(kdb->GetPoolSize()));
      kdb->Terminate();
      kdb = nullptr;
   }
}

TEST_F(KdbPool, GivesUpAtOnceWithoutDowntime) {
   Open(1, 1, 0);
   Kdb::Connection* only = kdb->GetConnection();
   // Counted after Init's logins, so the comparison below shows whether GetConnection tried one of
   // its own.
   size_t logins = fake.CountPrefix("ConnectW");
   try {
      kdb->GetConnection();
      ADD_FAILURE() << "no error";
   } catch (const JexKdb::KdbError& e) {
      EXPECT_EQ(e.GetCode(), -20);
      // The message carries the database user the layer holds, which here differs from the name
      // "user" given to Init.
      EXPECT_EQ(e.GetMessage(), "Failed to create connection for user kdbuser");
   }
   EXPECT_EQ(fake.CountPrefix("ConnectW"), logins);
   only->Release();
}

TEST_F(KdbPool, RetriesALoginUntilItSucceeds) {
   Open(1, 1, 60);
   Kdb::Connection* only = kdb->GetConnection();
   // Queued once the only pooled connection is taken, so the next two logins fail and the third
   // succeeds.
   fake.connectOutcomes = {TrevaloTesting::Failure("08001", 101, "refused"),
                           TrevaloTesting::Failure("08001", 101, "refused")};
   TrevaloTesting::LogCapture capture("error");
   Kdb::Connection* fresh = kdb->GetConnection();
   EXPECT_NE(fresh, only);
   EXPECT_EQ(kdb->GetPoolSize(), 2);
   EXPECT_EQ(kdb->GetConnectionsInUse(), 2);
   EXPECT_EQ(kdb->GetConnectionRetries(), 1);  // -1 and two failed attempts
   // The first failure finds attempts at 0 and logs the retry line; the second finds it at 1, and
   // 1 % 16 is not 0, so only its login error appears.
   EXPECT_EQ(capture.Records(),
             "[error] [Kdb::GetConnection] Failed to obtain connection: 08001:101\n"
             "[error] [Kdb::GetConnection] Failed to obtain database connection. Retrying...\n"
             "[error] [Kdb::GetConnection] Failed to obtain connection: 08001:101\n");
   fresh->Release();
   only->Release();
}

TEST_F(KdbPool, DropsBadAndAgingConnectionsWhenFetching) {
   Open(3, 5);
   // Aging is switched off, so even a connection made 100000 minutes ago comes back from the next
   // fetch.
   kdb->connectionRefreshMinutes = 0;
   Kdb::Connection* a = kdb->GetConnection();
   a->createdMinutes -= 100000;  // never aged while refreshing is off
   a->Release();
   Kdb::Connection* again = kdb->GetConnection();
   EXPECT_EQ(again, a);
   // Marking it bad removes nothing yet; the release returns it to the pool and the next fetch
   // drops it.
   again->good = false;
   again->Release();

   kdb->connectionRefreshMinutes = 240;
   Kdb::Connection* b = kdb->GetConnection();  // drops a (bad)
   EXPECT_EQ(kdb->GetPoolSize(), 2);
   // 241 minutes is past the limit of 240, so the connection is dropped although it is still good.
   b->createdMinutes -= 241;
   b->Release();
   Kdb::Connection* c = kdb->GetConnection();  // drops b (aging)
   EXPECT_NE(c, b);
   EXPECT_EQ(kdb->GetPoolSize(), 1);
   EXPECT_EQ(fake.Count("Disconnect"), 2u);  // a and b (the trial login is pooled)
   c->Release();
}

TEST_F(KdbPool, ReleaseRollsBackUnlessAutocommitIsOn) {
   Open(1, 1);
   Kdb::Connection* c = kdb->GetConnection();
   // A baseline, so that rollbacks made while the pool was being opened do not count.
   size_t rollbacks = fake.Count("EndTran ROLLBACK");
   c->Release();
   EXPECT_EQ(fake.Count("EndTran ROLLBACK"), rollbacks + 1);
   c = kdb->GetConnection();
   c->SetAutoCommit(true);
   EXPECT_EQ(fake.Count("SetConnectAttr 102=1"), 1u);
   c->SetAutoCommit(true);  // already on: no driver call
   EXPECT_EQ(fake.Count("SetConnectAttr 102=1"), 1u);
   c->Release();
   // With autocommit on there is no open transaction to end, so the release adds no rollback.
   EXPECT_EQ(fake.Count("EndTran ROLLBACK"), rollbacks + 1);
}

TEST_F(KdbPool, GuardsShareTheThreadsWriteConnection) {
   Open(2, 4);
   {
      KdbWriteConnection write(kdb.Get(), false);
      EXPECT_EQ(TrevaloTesting::ThreadWriteConnection(), &write);
      EXPECT_TRUE(write.connection->inTransaction);
      {
         // On a thread that already has a write guard, read guards and further write guards join
         // its connection. Only the nested kind takes another one, so four guards use two
         // connections.
         Kdb::ConnectionGuard read(kdb.Get());
         EXPECT_EQ(read.connection, write.connection);
         KdbWriteConnection inner(kdb.Get(), false);
         EXPECT_EQ(inner.connection, write.connection);
         KdbNestedWriteConnection separate(kdb.Get());
         EXPECT_NE(separate.connection, write.connection);
         EXPECT_EQ(kdb->GetConnectionsInUse(), 2);
      }
      // The read guard left the write connection in use.
      EXPECT_TRUE(write.connection->inUse);
      // The nested guard gave its own connection back, while the inner write guard neither
      // released the shared one nor unregistered the outer guard.
      EXPECT_EQ(kdb->GetConnectionsInUse(), 1);
      EXPECT_EQ(TrevaloTesting::ThreadWriteConnection(), &write);
   }
   EXPECT_EQ(TrevaloTesting::ThreadWriteConnection(), nullptr);
   EXPECT_EQ(kdb->GetConnectionsInUse(), 0);
   {
      // With no write guard on the thread, a read guard takes a connection of its own and starts
      // no transaction.
      Kdb::ConnectionGuard read(kdb.Get());
      EXPECT_FALSE(read.connection->inTransaction);
      EXPECT_EQ(kdb->GetConnectionsInUse(), 1);
      std::vector<std::string> marks = Marks();
      ASSERT_FALSE(marks.empty());
      EXPECT_EQ(marks.back(), "KDB_CONNECTION::Transaction ongoing");
   }
   EXPECT_TRUE(Marks().empty());
   EXPECT_EQ(kdb->GetConnectionsInUse(), 0);
}

TEST_F(KdbPool, WriteGuardEndingWithUncommittedStatementsAlertsAndRollsBack) {
   Open(1, 2);
   TrevaloTesting::LogCapture capture("warning");
   {
      KdbWriteConnection write(kdb.Get(), false);
      JexKdb::KdbStatement select(&write, "SELECT 1");
      select.Execute();
      // A SELECT does not count as uncommitted work; the INSERT below does.
      EXPECT_FALSE(write.connection->HasUncommittedStatements());
      JexKdb::KdbStatement insert(&write, "INSERT INTO t VALUES (1)");
      insert.Execute();
      EXPECT_TRUE(write.connection->HasUncommittedStatements());
   }
   // Read after the scope has closed, because the guard's destructor writes these records.
   std::string records = capture.Records();
   EXPECT_NE(records.find("[error] Alert:false@ "), std::string::npos) << records;
   EXPECT_NE(records.find("[warning] [Kdb::~KdbWriteConnection] Connection is released with "
                          "uncommitted SQL statements\n"
                          "[warning] [Kdb::Connection::~KdbWriteConnection] Transaction took "),
             std::string::npos)
      << records;
   // The number is 2 because the SELECT before it was logged as well.
   EXPECT_NE(records.find("[warning] [Kdb::Connection::~KdbWriteConnection] SQL Statement 2: "
                          "INSERT INTO t VALUES (1)\n"),
             std::string::npos)
      << records;
   // The last driver call is the rollback, so the INSERT is undone and not committed.
   EXPECT_EQ(fake.calls.back(), "EndTran ROLLBACK");
   EXPECT_EQ(kdb->GetConnectionsInUse(), 0);
}

TEST_F(KdbPool, AWriteGuardThatFailsToStartLeavesNothingBehind) {
   Open(1, 1);
   // Leaves the pooled connection with autocommit on. The write guard then has to turn it off,
   // which needs a real driver call; on a connection already in the right mode SetAutoCommit makes
   // none and the failure set below would not be met.
   Kdb::Connection* c = kdb->GetConnection();
   c->SetAutoCommit(true);
   c->Release();
   fake.failingConnectAttributes.insert(SQL_ATTR_AUTOCOMMIT);
   // The destructor of a guard whose constructor throws does not run, so the constructor itself
   // has to give the connection back and leave the thread without a write guard.
   EXPECT_THROW(KdbWriteConnection(kdb.Get(), false), JexKdb::KdbODBCError);
   EXPECT_EQ(TrevaloTesting::ThreadWriteConnection(), nullptr);
   EXPECT_EQ(kdb->GetConnectionsInUse(), 0);
   EXPECT_THROW(KdbNestedWriteConnection nested(kdb.Get()), JexKdb::KdbODBCError);
   EXPECT_EQ(kdb->GetConnectionsInUse(), 0);
   EXPECT_TRUE(Marks().empty());
}

TEST_F(KdbPool, TestConnectionReportsTheFailingState) {
   Open(1, 1);
   Kdb::Connection* c = kdb->GetConnection();
   std::string state;
   EXPECT_TRUE(c->TestConnection(state));
   EXPECT_EQ(fake.Count("Prepare select 1 from qor_dual"), 1u);
   // Keyed by the statement's text, so each run of the connection probe fails from here on.
   fake.executeAlways["select 1 from qor_dual"] =
      TrevaloTesting::Failure("42S02", 942, "table or view does not exist");
   // The failure comes back as false with the SQLSTATE in state, not as an exception, and the
   // statement handle is freed on this path too.
   EXPECT_FALSE(c->TestConnection(state));
   EXPECT_EQ(state, "42S02");
   EXPECT_EQ(fake.LiveHandles(SQL_HANDLE_STMT), 0u);
   c->Release();
}

TEST_F(KdbPool, EndListenersHearOfEveryTransactionEnd) {
   Open(1, 2);
   std::vector<std::string> heard;
   // Builds a listener that writes each call down as one line, so the order of calls and their
   // arguments can be compared together.
   auto listener = [&](const char* when) {
      return Kdb::EndListener([&heard, when](int32_t index, bool threadWrite, bool committing) {
         heard.push_back(std::string(when) + " " + std::to_string(index) + " " +
                         (threadWrite ? "write" : "other") + " " +
                         (committing ? "commit" : "rollback"));
      });
   };
   kdb->beforeEndListeners.push_back(listener("before"));
   kdb->afterEndListeners.push_back(listener("after"));
   int begun = 0;
   kdb->beginWriteHook = [&] { ++begun; };
   std::vector<int64_t> commitTimes;
   kdb->commitTimeHook = [&](int64_t ms) { commitTimes.push_back(ms); };
   {
      KdbWriteConnection write(kdb.Get(), true);
      // The hook runs once when the guard starts and again within Commit, which takes the count
      // from one to two.
      EXPECT_EQ(begun, 1);
      write.Commit();
      EXPECT_EQ(begun, 2);
   }
   // The outermost guard unregisters itself before it releases.
   EXPECT_EQ(heard, (std::vector<std::string>{"before -1 write commit", "after -1 write commit",
                                              "before -1 other rollback",
                                              "after -1 other rollback"}));
   // The rollback at release reaches the end listeners but adds neither a commit time nor a commit
   // to the count.
   EXPECT_EQ(commitTimes.size(), 1u);
   EXPECT_EQ(kdb->commitCount.load(), 1);
}

}  // namespace
