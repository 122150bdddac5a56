// Mending, replay and commit retries on the scripted driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kdb/kdb.h"
#include "kdb/kdbClock.h"
#include "kdb/kdbError.h"
#include "kdb/kdbStatement.h"
#include "testing/kdb/fakeOdbc.h"
#include "testing/kdb/kdbHarness.h"
#include "testing/logCapture.h"

namespace {

using JexKdb::Kdb;
using JexKdb::KdbStatement;
using JexKdb::KdbWriteConnection;
using TrevaloTesting::FakeOdbc;
using TrevaloTesting::FakeOutcome;
using TrevaloTesting::Failure;
using TrevaloTesting::Password;

const std::string kInsert = "INSERT INTO t VALUES (?)";
const std::string kUpdate = "UPDATE t SET a = 1";
const std::string kDelete = "DELETE FROM t WHERE a = 2";
// The probe a connection is tested with; its count shows how often Mend tried a link.
const std::string kTest = "select 1 from qor_dual";

class KdbReplay : public ::testing::Test {
protected:
   void Open(const char* dbmsName, int32_t maxConnections) {
      fake.dbmsName = dbmsName;
      kdb = new Kdb();
      TrevaloTesting::SetThreadHooks(*kdb);
      kdb->Init("ds", "user", Password("pw"), 2, maxConnections, 60, 1);
      // Mend sleeps this many milliseconds before it looks for another link; zero keeps the retry
      // tests from waiting.
      kdb->replayIntervalMs = 0;
   }
   void TearDown() override {
      if (kdb) {
         // Handles are counted only after the pool is closed. The pointer is null in a test that
         // never calls Open.
         kdb->Terminate();
      }
      EXPECT_EQ(fake.misuse, 0);
      EXPECT_EQ(fake.LiveHandles(SQL_HANDLE_DBC), 0u);
   }
   // A negative value means the text has no parameter to bind. The statement object is gone on
   // return; a replay works from the information saved in the connection's log.
   int32_t Run(KdbWriteConnection& write, const std::string& sql, int value = -1) {
      KdbStatement statement(&write, sql);
      if (value >= 0) {
         statement.GetBindValue(0)->SetInt(value);
      }
      return statement.Execute();
   }

   // Declared before kdb so that it is destroyed after it, while the pool may still need the
   // driver.
   FakeOdbc fake;
   Fundix::Ref<Kdb> kdb;
};

TEST_F(KdbReplay, ALostLinkIsMendedReplayedAndRetried) {
   Open("PostgreSQL", 2);
   KdbWriteConnection write(kdb.Get(), false);
   Run(write, kInsert, 1);
   // Mend swaps only the handle between two Connection objects, so the pointer in the guard stays
   // the same and the handle is what must be compared.
   SQLHDBC before = write.connection->hdbc.Get();
   fake.executeOutcomes[kUpdate] = {Failure("08S01", 35, "link lost")};
   EXPECT_EQ(Run(write, kUpdate), KdbStatement::kExecuted);
   // The same connection object now works on another link; the insert ran
   // on it again before the update was retried.
   EXPECT_NE(write.connection->hdbc.Get(), before);
   EXPECT_EQ(fake.Count("Execute " + kInsert), 2u);
   EXPECT_EQ(fake.Count("Execute " + kUpdate), 2u);
   EXPECT_EQ(kdb->replayCount.load(), 1);
   EXPECT_EQ(write.connection->log.size(), 2u);
   EXPECT_EQ(fake.lastBindings.size(), 0u);  // the update has no parameters
   write.Commit();
   EXPECT_TRUE(write.connection->log.empty());
}

TEST_F(KdbReplay, TheRetryBudgetIsTwiceTheMaximumConnections) {
   Open("PostgreSQL", 2);
   KdbWriteConnection write(kdb.Get(), false);
   Run(write, kInsert, 1);
   fake.executeAlways[kUpdate] = Failure("08S01", 35, "link lost");
   try {
      Run(write, kUpdate);
      ADD_FAILURE() << "no error";
   } catch (const JexKdb::KdbSQLExecError& e) {
      EXPECT_STREQ(e.GetSqlState(), "08S01");
      EXPECT_EQ(e.GetSql(), kUpdate);
   }
   // Twice the maximum of 2 gives 4. Each of the four failures is followed by a mend and a replay,
   // and the error is thrown after the last replay without a fifth update. The insert runs once at
   // first and four times in replays, 5 in all.
   EXPECT_EQ(fake.Count("Execute " + kUpdate), 4u);
   EXPECT_EQ(kdb->replayCount.load(), 4);
   EXPECT_EQ(fake.Count("Execute " + kInsert), 5u);
}

TEST_F(KdbReplay, AReplayThatFailsIsMendedAndReplayedAgain) {
   Open("PostgreSQL", 2);
   KdbWriteConnection write(kdb.Get(), false);
   Run(write, kInsert, 1);
   fake.executeOutcomes[kUpdate] = {Failure("08S01", 35, "link lost")};
   // Scripted after the insert's first run, so this failure meets the replay. 57P01 is recoverable
   // on PostgreSQL, so the first replay fails and a second mend and replay follow: one original
   // run, one failed and one good replay give 3.
   fake.executeOutcomes[kInsert] = {Failure("57P01", 35, "terminating connection")};
   EXPECT_EQ(Run(write, kUpdate), KdbStatement::kExecuted);
   EXPECT_EQ(kdb->replayCount.load(), 2);
   EXPECT_EQ(fake.Count("Execute " + kInsert), 3u);
   // Statements executed while replaying are not logged again.
   EXPECT_EQ(write.connection->log.size(), 2u);
   EXPECT_FALSE(write.connection->replaying);
   write.Commit();
}

TEST_F(KdbReplay, NativeCodesDecidePerDatabase) {
   const struct {
      const char* dbms;
      int32_t native;
      bool recovered;
   } cases[] = {
      {"Microsoft SQL Server", 1205, true},  // deadlock victim
      {"Oracle", 3113, true},                // end of file on channel
      {"DB2/LINUX", -30081, true},           // communication error
      {"Oracle", 942, false},                // table does not exist
      {"Microsoft SQL Server", 208, false},  // invalid object name
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.dbms) + " " + std::to_string(c.native));
      fake.calls.clear();
      Open(c.dbms, 2);
      {
         KdbWriteConnection write(kdb.Get(), false);
         // HY000 matches no shared rule, so the native code alone decides.
         fake.executeOutcomes[kUpdate] = {Failure("HY000", c.native)};
         if (c.recovered) {
            EXPECT_EQ(Run(write, kUpdate), KdbStatement::kExecuted);
            write.Commit();
         } else {
            EXPECT_THROW(Run(write, kUpdate), JexKdb::KdbSQLExecError);
         }
      }
      EXPECT_EQ(fake.Count("Execute " + kTest), c.recovered ? 1u : 0u);
      kdb->Terminate();
   }
   // The loop terminated its last Kdb; a new one gives TearDown a live one to terminate.
   Open("PostgreSQL", 2);
}

TEST_F(KdbReplay, ACommitIsRetriedTwiceTheMaximumConnectionsTimes) {
   Open("PostgreSQL", 3);
   KdbWriteConnection write(kdb.Get(), false);
   Run(write, kInsert, 1);
   // More failures than the 7 commits allowed, so the loop must end by its budget and not by a
   // success.
   for (int i = 0; i < 10; ++i) {
      fake.commitOutcomes.push_back(Failure("08S01", 35, "link lost"));
   }
   TrevaloTesting::LogCapture capture("error");
   EXPECT_THROW(write.Commit(), JexKdb::KdbODBCError);
   // One first commit and 2 * 3 retries. The log is cleared only after a successful commit, so the
   // insert is still in it.
   EXPECT_EQ(fake.Count("EndTran COMMIT"), 7u);
   EXPECT_TRUE(write.commitReplay);
   EXPECT_EQ(kdb->commitCount.load(), 0);
   EXPECT_EQ(write.connection->log.size(), 1u);
   EXPECT_NE(capture.Records().find("[error] [Kdb::Connection::Commit] Connection commit failed: "
                                    "-1. Start retrying 6 more times.\n"),
             std::string::npos);
}

TEST_F(KdbReplay, ADuplicateOnReplayProvesTheFirstCommit) {
   Open("PostgreSQL", 2);
   KdbWriteConnection write(kdb.Get(), false);
   Run(write, kInsert, 1);
   Run(write, kUpdate);
   // The commit's answer is lost; replaying shows the row is already there.
   fake.commitOutcomes = {Failure("08S01", 35, "link lost")};
   // The insert has run once already, so the duplicate meets the replay. Execute then answers
   // kStopReplay, Replay leaves its walk and returns true, and the commit is sent a second time.
   fake.executeOutcomes[kInsert] = {Failure("23505", 1, "duplicate key")};
   TrevaloTesting::LogCapture capture("warning");
   write.Commit();
   EXPECT_EQ(fake.Count("EndTran COMMIT"), 2u);
   EXPECT_EQ(kdb->commitCount.load(), 1);
   // The replay stopped at the insert: the update did not run again.
   EXPECT_EQ(fake.Count("Execute " + kUpdate), 1u);
   EXPECT_NE(capture.Records().find("[warning] [Execute] Stopping replay since previous commit is "
                                    "considered successful.\n"),
             std::string::npos);
}

TEST_F(KdbReplay, AReplayedDeleteThatFindsNothingIsIgnoredOnce) {
   Open("PostgreSQL", 2);
   KdbWriteConnection write(kdb.Get(), false);
   Run(write, kDelete);
   fake.executeOutcomes[kDelete] = {FakeOutcome{SQL_NO_DATA, {}}, FakeOutcome{SQL_NO_DATA, {}}};
   // Two failures force two replays, each using up one of the delete's scripted no-data answers;
   // the third update succeeds.
   fake.executeOutcomes[kUpdate] = {Failure("08S01"), Failure("08S01")};
   EXPECT_EQ(Run(write, kUpdate), KdbStatement::kExecuted);
   ASSERT_EQ(write.connection->log.size(), 2u);
   EXPECT_TRUE(write.connection->log[0]->ignored);
   EXPECT_EQ(kdb->replayCount.load(), 2);  // the delete did not stop the replay
   write.Commit();

   // During a commit retry the same answer ends the replay.
   Run(write, kDelete);
   fake.commitOutcomes = {Failure("08S01")};
   fake.executeOutcomes[kDelete] = {FakeOutcome{SQL_NO_DATA, {}}};
   write.Commit();
   EXPECT_EQ(kdb->commitCount.load(), 2);
}

TEST_F(KdbReplay, QueriesAreNotReplayed) {
   Open("PostgreSQL", 2);
   KdbWriteConnection write(kdb.Get(), false);
   Run(write, "SELECT a FROM t");
   Run(write, " \tselect b FROM t");
   EXPECT_FALSE(write.connection->HasUncommittedStatements());
   // 40001 is recoverable on any database and sets off a replay, so the counts below would be 2 if
   // the selects took part.
   fake.executeOutcomes[kUpdate] = {Failure("40001")};
   EXPECT_EQ(Run(write, kUpdate), KdbStatement::kExecuted);
   EXPECT_EQ(fake.Count("Execute SELECT a FROM t"), 1u);
   EXPECT_EQ(fake.Count("Execute  \tselect b FROM t"), 1u);
   write.Commit();
}

TEST_F(KdbReplay, LongTransactionsAreLogged) {
   Open("PostgreSQL", 2);
   KdbWriteConnection write(kdb.Get(), false);
   for (int i = 0; i < 5; ++i) {
      Run(write, kInsert, i);
   }
   Kdb::Connection* connection = write.connection;
   TrevaloTesting::LogCapture capture;
   // Back-dating the last use stands in for a slow transaction. 100 ms and 5 statements are within
   // both limits, so nothing is logged.
   connection->lastUsedMs = JexKdb::MonotonicMs() - 100;
   connection->LogTransaction(Fundix::Service::Level::Trivia, "Commit", false);
   EXPECT_EQ(capture.Records(), "");
   connection->lastUsedMs = JexKdb::MonotonicMs() - 9500;
   connection->LogTransaction(Fundix::Service::Level::Trivia, "Commit", false);
   std::string records = capture.Records();
   // Only the leading 9 is compared, as the clock moves on between the two readings and the figure
   // may pass 9500.
   EXPECT_EQ(records.rfind("[trivia] [Kdb::Connection::Commit] Transaction took 9", 0), 0u)
      << records;
   EXPECT_NE(records.find(" ms with 5 statements\n"), std::string::npos);
   EXPECT_NE(records.find("[trivia] [Kdb::Connection::Commit] SQL Statement 5: " + kInsert + "\n"),
             std::string::npos);
   write.Commit();
}

TEST_F(KdbReplay, StatementIsKnownByItsFirstWord) {
   using JexKdb::KdbStatementInfo;
   EXPECT_TRUE(KdbStatementInfo("\t  SeLeCt 1").IsSelect());
   EXPECT_FALSE(KdbStatementInfo("\nSELECT 1").IsSelect());  // only blanks and tabs
   EXPECT_FALSE(KdbStatementInfo("").IsSelect());
   EXPECT_FALSE(KdbStatementInfo("SELEC").IsSelect());
   // Unlike IsSelect, the delete and insert checks skip line breaks as well.
   EXPECT_TRUE(KdbStatementInfo::IsDeleteStatement("\n delete from t"));
   EXPECT_TRUE(KdbStatementInfo::IsInsertStatement("\r\nInsert into t"));
   EXPECT_FALSE(KdbStatementInfo::IsInsertStatement(""));
   EXPECT_FALSE(KdbStatementInfo::IsDeleteStatement("UPDATE t"));
}

}  // namespace
