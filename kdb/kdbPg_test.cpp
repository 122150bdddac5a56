// The database layer against PostgreSQL through psqlODBC (the testing/pg
// cluster that CTest starts). Each test works on a table of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kdb/kdb.h"
#include "kdb/kdbError.h"
#include "kdb/kdbStatement.h"
#include "kdb/odbcApi.h"
#include "testing/kdb/kdbHarness.h"
#include "testing/pg/pgClient.h"
#include "testing/pg/pgEnv.h"

// psqlODBC 13.02 leaks an error record of its own (336 bytes) whenever the
// server refuses a prepared statement at execution; a plain C client of the
// driver shows the same leak. LeakSanitizer reads this hook.
extern "C" const char* __lsan_default_suppressions() {
   return "leak:psqlodbcw.so\n";
}

namespace {

using JexKdb::DbType;
using JexKdb::Kdb;
using JexKdb::KdbStatement;
using JexKdb::KdbNestedWriteConnection;
using JexKdb::KdbWriteConnection;

class KdbPg : public ::testing::Test {
protected:
   void SetUp() override {
      env = Trevalo::Testing::LoadPgEnv();
      kdb = new Kdb();
      TrevaloTesting::SetThreadHooks(*kdb);
      kdb->Init(env.dsn, env.user, TrevaloTesting::Password(env.password), 2, 4, 30, 100);
      kdb->replayIntervalMs = 0;
      const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
      table = std::string("kdbtest_") + test->name() + "_" + std::to_string(getpid());
   }
   void TearDown() override {
      if (created) {
         Execute("DROP TABLE " + table);
      }
      kdb->Terminate();
   }

   // One statement in a transaction of its own.
   void Execute(const std::string& sql) {
      KdbWriteConnection write(kdb.Get(), false);
      KdbStatement statement(&write, sql);
      statement.Execute();
      write.Commit();
   }
   void Create(const std::string& columns) {
      Execute("CREATE TABLE " + table + " (" + columns + ")");
      created = true;
   }
   // The first column of every row, as text.
   std::vector<std::string> Column(const std::string& sql) {
      Kdb::ConnectionGuard guard(kdb.Get());
      KdbStatement statement(&guard, sql);
      statement.Execute();
      std::vector<std::string> values;
      while (statement.Fetch()) {
         values.push_back(statement.GetResult(0)->GetString());
      }
      return values;
   }
   int64_t BackendPid(Kdb::ConnectionGuard& guard) {
      KdbStatement statement(&guard, "SELECT pg_backend_pid()");
      statement.Execute();
      EXPECT_TRUE(statement.Fetch());
      return statement.GetResult(0)->GetInt64();
   }
   // psql, as another client of the cluster; its exit status.
   // psql's wait status for sql, run as another client.
   int Psql(const std::string& sql) {
      int status = -1;
      Trevalo::Testing::RunPsql(env, sql, status);
      return status;
   }

   Trevalo::Testing::PgEnv env;
   Fundix::Ref<Kdb> kdb;
   std::string table;
   bool created = false;
};

TEST_F(KdbPg, DetectsThePostgreSqlDatabase) {
   EXPECT_EQ(kdb->GetDbType(), DbType::PostgreSql);
   EXPECT_EQ(kdb->GetDatabaseUser(), env.user);
   EXPECT_FALSE(kdb->bindInt64Natively);
   // psqlODBC's Unicode driver: UTF-8 texts and streamed rows.
   EXPECT_TRUE(kdb->ReadsTextAsUtf8());
   EXPECT_TRUE(kdb->CanStreamRows());
   Kdb::ConnectionGuard guard(kdb.Get());
   std::string state;
   EXPECT_TRUE(guard.connection->TestConnection(state)) << state;
}

// psqlODBC sets the process's locale while it logs in: database front ends
// started on several threads at once, each filling its pool side by side,
// all log in, and no login reads a locale name another has freed
// (ThreadSanitizer shows the race otherwise).
TEST_F(KdbPg, FrontEndsStartedOnSeveralThreadsAtOnceAllLogIn) {
   constexpr int kThreads = 4;
   std::vector<Fundix::Ref<Kdb>> started(kThreads);
   std::atomic<int> failures{0};
   std::barrier together(kThreads);
   std::vector<std::thread> threads;
   for (int i = 0; i < kThreads; ++i) {
      started[i] = new Kdb();
      TrevaloTesting::SetThreadHooks(*started[i]);
      threads.emplace_back([&, i] {
         together.arrive_and_wait();
         try {
            started[i]->Init(env.dsn, env.user, TrevaloTesting::Password(env.password), 2, 2, 30,
                             100);
         } catch (const JexKdb::KdbError&) {
            ++failures;
         }
      });
   }
   for (std::thread& thread : threads) {
      thread.join();
   }
   EXPECT_EQ(failures.load(), 0);
   for (const Fundix::Ref<Kdb>& one : started) {
      EXPECT_EQ(one->GetPoolSize(), 2);
      one->Terminate();
   }
}

// The provider may decrypt a stored password each time it is asked: the
// trial login asks once and the rest of the pool is filled with one more
// answer, however many connections it makes.
TEST_F(KdbPg, PoolFillAsksThePasswordProviderOnce) {
   int asked = 0;
   Kdb::PasswordProvider counted = [&](char* buffer, int32_t size) {
      ++asked;
      return TrevaloTesting::Password(env.password).Invoke(buffer, size);
   };
   Fundix::Ref<Kdb> filled = new Kdb();
   TrevaloTesting::SetThreadHooks(*filled);
   filled->Init(env.dsn, env.user, counted, 4, 4, 30, 100);
   EXPECT_EQ(filled->GetPoolSize(), 4);
   EXPECT_EQ(asked, 2);
   // Every pooled login works.
   std::vector<std::unique_ptr<Kdb::ConnectionGuard>> held;
   for (int i = 0; i < 4; ++i) {
      held.push_back(std::make_unique<Kdb::ConnectionGuard>(filled.Get()));
      std::string state;
      EXPECT_TRUE(held.back()->connection->TestConnection(state)) << state;
   }
   held.clear();
   filled->Terminate();
}

TEST_F(KdbPg, TextsAndNumbersRoundTrip) {
   Create("id integer, t text, n bigint");
   std::string t255 = std::string(250, 'a') + "Z\xC3\xBCrich";           // 255 units
   std::string t256 = std::string(254, 'b') + "\xF0\x9F\x98\x80";       // 256 units
   std::string tLong;
   while (tLong.size() < 5000) {
      tLong += "host-04 Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80 ";
   }
   const struct {
      int id;
      std::optional<std::string> text;
      std::optional<int64_t> number;
   } rows[] = {{1, std::nullopt, std::nullopt},
               {2, t255, INT64_MIN},
               {3, t256, INT64_MAX},
               {4, tLong, -42},
               {5, std::string(""), 0}};
   {
      KdbWriteConnection write(kdb.Get(), false);
      for (const auto& row : rows) {
         KdbStatement insert(&write, "INSERT INTO " + table + " (id, t, n) VALUES (?, ?, ?)");
         insert.GetBindValue(0)->SetInt(row.id);
         // Values no setter touches bind as NULL.
         KdbStatement::BindValue* text = insert.GetBindValue(1);
         KdbStatement::BindValue* number = insert.GetBindValue(2);
         if (row.text) {
            text->SetString(*row.text);
         }
         if (row.number) {
            number->SetInt64(*row.number);
         }
         EXPECT_EQ(insert.Execute(), KdbStatement::kExecuted);
      }
      write.Commit();
   }
   Kdb::ConnectionGuard guard(kdb.Get());
   KdbStatement select(&guard, "SELECT t, n, id FROM " + table + " ORDER BY id");
   select.Execute();
   for (const auto& row : rows) {
      SCOPED_TRACE(row.id);
      ASSERT_TRUE(select.Fetch());
      EXPECT_EQ(select.GetResult(2)->GetInt64(), row.id);
      EXPECT_EQ(select.GetResult(0)->GetString(), row.text.value_or(""));
      if (row.number) {
         EXPECT_EQ(select.GetResult(1)->GetInt64(), *row.number);
      } else {
         try {
            select.GetResult(1)->GetInt64();
            ADD_FAILURE() << "NULL read as a number";
         } catch (const JexKdb::KdbError& e) {
            EXPECT_EQ(e.GetCode(), -5);
         }
      }
   }
   EXPECT_FALSE(select.Fetch());
}

// A streamed query reads its rows through a server-side cursor, a block at
// a time, in the same order; statements the connection runs meanwhile, and
// afterwards, run as usual.
TEST_F(KdbPg, StreamedRowsComeThroughAServerCursor) {
   Create("id integer");
   Execute("INSERT INTO " + table + " SELECT generate_series(1, 50)");
   Kdb::ConnectionGuard guard(kdb.Get());
   auto openCursors = [&] {
      // A prepared statement's own portal shows too: it is left out.
      KdbStatement count(&guard,
                         "SELECT count(*) FROM pg_cursors WHERE statement NOT LIKE 'SELECT "
                         "count(*) FROM pg_cursors%'");
      count.Execute();
      EXPECT_TRUE(count.Fetch());
      return count.GetResult(0)->GetInt64();
   };
   std::vector<int64_t> ids;
   {
      KdbStatement streamed(&guard, "SELECT id FROM " + table + " ORDER BY id");
      streamed.StreamRows(7);
      streamed.Execute();
      while (streamed.Fetch()) {
         ids.push_back(streamed.GetResult(0)->GetInt64());
         if (ids.size() == 10) {
            EXPECT_EQ(openCursors(), 1);
         }
      }
   }
   std::vector<int64_t> expected;
   for (int64_t i = 1; i <= 50; ++i) {
      expected.push_back(i);
   }
   EXPECT_EQ(ids, expected);
   KdbStatement plain(&guard, "SELECT id FROM " + table);
   plain.Execute();
   EXPECT_TRUE(plain.Fetch());
   EXPECT_EQ(openCursors(), 0);
}

// Every block of a streamed statement is the size it asked for, not only
// the first: each row the server has produced has drawn a number from a
// sequence, and the client is never more than a block ahead of what it has
// read. The driver's own block size (100 rows) comes back afterwards.
TEST_F(KdbPg, StreamedRowsAreAskedForABlockAtATime) {
   const std::string drawn = table + "_drawn";
   Execute("CREATE SEQUENCE " + drawn);
   auto drawnSoFar = [&] {
      Kdb::ConnectionGuard other(kdb.Get());
      KdbStatement last(&other, "SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM " +
                                    drawn);
      last.Execute();
      EXPECT_TRUE(last.Fetch());
      return last.GetResult(0)->GetInt64();
   };
   constexpr int64_t kBlock = 7;
   int64_t read = 0;
   {
      Kdb::ConnectionGuard guard(kdb.Get());
      KdbStatement streamed(&guard, "SELECT nextval('" + drawn + "') FROM generate_series(1, 60)");
      streamed.StreamRows(static_cast<int32_t>(kBlock));
      streamed.Execute();
      while (streamed.Fetch()) {
         ++read;
         const int64_t produced = drawnSoFar();
         EXPECT_GE(produced, read);
         EXPECT_LE(produced, (read + kBlock - 1) / kBlock * kBlock) << "after row " << read;
      }
   }
   EXPECT_EQ(read, 60);
   {
      Kdb::ConnectionGuard guard(kdb.Get());
      SQLULEN rows = 0;
      SQLINTEGER length = 0;
      ASSERT_TRUE(SQL_SUCCEEDED(JexKdb::Odbc().GetConnectAttr(
          guard.connection->hdbc.Get(), 65541 /* psqlODBC's rows per block */, &rows,
          sizeof rows, &length)));
      EXPECT_EQ(rows, 100u);
   }
   Execute("DROP SEQUENCE " + drawn);
}

// Texts read a block of rows per driver call give what reading each column
// of each row from the driver gives: across block ends (rows not a multiple
// of the block), streamed or not, NULL and empty texts, a text that just
// fits its buffer, longer ones read whole from the driver, and columns read
// from the driver at the caller's row (numbers outside the block, a bound
// text read as UTF-16).
TEST_F(KdbPg, TextsReadInBlocksMatchTextsReadOneByOne) {
   auto Repeat = [](const std::string& text, int count) {
      std::string out;
      for (int i = 0; i < count; ++i) {
         out += text;
      }
      return out;
   };
   Create("id integer, a text, b varchar(2000), n bigint");
   Execute("INSERT INTO " + table +
           " SELECT i, CASE WHEN i % 7 = 0 THEN NULL WHEN i % 7 = 1 THEN '' "
           "ELSE 'host-' || i || ' Z' || chr(252) || 'rich' END, "
           "CASE i % 5 WHEN 0 THEN repeat('x', 255) WHEN 1 THEN repeat('y', 256) "
           "WHEN 2 THEN repeat(chr(8364), 300) || i ELSE NULL END, "
           "i * 1000 FROM generate_series(1, 23) AS i");
   const std::string sql = "SELECT id, a, b, n, b || '!' FROM " + table + " ORDER BY id";
   struct Row {
      int64_t id;
      std::string a, b, wideC;
      int64_t n;
      bool operator==(const Row&) const = default;
   };
   auto read = [&](int32_t rowsPerFetch, int32_t streamRows) {
      Kdb::ConnectionGuard guard(kdb.Get());
      KdbStatement select(&guard, sql);
      if (rowsPerFetch > 0) {
         select.ReadTextsInBlocks({1, 2, 4}, rowsPerFetch);
      }
      select.StreamRows(streamRows);
      select.Execute();
      std::vector<Row> rows;
      while (select.Fetch()) {
         Row row;
         row.b = select.GetResult(2)->GetString();
         row.id = select.GetResult(0)->GetInt64();
         row.a = select.GetResult(1)->GetString();
         row.wideC = JexKdb::FromString16(select.GetResult(4)->GetWideString());
         row.n = select.GetResult(3)->GetInt64();
         rows.push_back(row);
      }
      return rows;
   };
   const std::vector<Row> expected = read(0, 0);
   ASSERT_EQ(expected.size(), 23u);
   EXPECT_EQ(expected[0].a, "");
   EXPECT_EQ(expected[1].a, "host-2 Z\xC3\xBCrich");
   EXPECT_EQ(expected[4].b, std::string(255, 'x'));
   EXPECT_EQ(expected[5].b, std::string(256, 'y'));
   EXPECT_EQ(expected[6].b, Repeat("\xE2\x82\xAC", 300) + "7");
   EXPECT_EQ(expected[6].wideC, expected[6].b + "!");
   for (const auto& [rowsPerFetch, streamRows] :
        std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {5, 0}, {64, 0}, {5, 7}, {8, 4}}) {
      SCOPED_TRACE(std::to_string(rowsPerFetch) + " rows per fetch, stream " +
                   std::to_string(streamRows));
      EXPECT_EQ(read(rowsPerFetch, streamRows), expected);
   }
}

TEST_F(KdbPg, ArraysInsertABatch) {
   Create("id bigint, name text");
   {
      KdbWriteConnection write(kdb.Get(), false);
      KdbStatement insert(&write, "INSERT INTO " + table + " (id, name) VALUES (?, ?)");
      const char* names[] = {"host-01", nullptr, "host-03 Z\xC3\xBCrich"};
      for (int i = 0; i < 3; ++i) {
         insert.GetBindValue(0)->AddInt64Row(10 + i);
         if (names[i] != nullptr) {
            insert.GetBindValue(1)->AddStringRow(names[i]);
         } else {
            insert.GetBindValue(1)->AddNullRow();
         }
      }
      EXPECT_EQ(insert.Execute(), KdbStatement::kExecuted);
      write.Commit();
   }
   EXPECT_EQ(Column("SELECT id || ':' || coalesce(name, '-') FROM " + table + " ORDER BY id"),
             (std::vector<std::string>{"10:host-01", "11:-", "12:host-03 Z\xC3\xBCrich"}));
}

TEST_F(KdbPg, ADeleteThatFindsNothingAnswersNoData) {
   Create("id integer");
   KdbWriteConnection write(kdb.Get(), false);
   KdbStatement remove(&write, "DELETE FROM " + table + " WHERE id = ?");
   remove.GetBindValue(0)->SetInt(5);
   EXPECT_EQ(remove.Execute(), KdbStatement::kNoData);
   EXPECT_EQ(write.connection->log.size(), 1u);
   write.Commit();
}

TEST_F(KdbPg, RealErrorsAreThrownNotReplayed) {
   Create("id integer");
   Kdb::ConnectionGuard guard(kdb.Get());
   KdbStatement probe(&guard, "SELECT no_such_column FROM " + table);
   try {
      probe.Execute();
      ADD_FAILURE() << "executed";
   } catch (const JexKdb::KdbSQLExecError& e) {
      EXPECT_STREQ(e.GetSqlState(), "42703");
   }
   EXPECT_EQ(kdb->replayCount.load(), 0);
}

// The server ends the session in the middle of a transaction: the statement
// running then fails, the connection is mended, the transaction replayed on
// the new session and the statement retried.
TEST_F(KdbPg, ATerminatedSessionIsMendedAndReplayed) {
   Create("id integer");
   KdbWriteConnection write(kdb.Get(), false);
   KdbStatement first(&write, "INSERT INTO " + table + " (id) VALUES (?)");
   first.GetBindValue(0)->SetInt(1);
   first.Execute();
   int64_t pid = BackendPid(write);

   // psql takes an advisory lock, waits until the session blocks on it in
   // the next statement and ends that session; psql's own end lets the lock
   // go, so the retried statement passes. Nothing depends on how fast
   // either side runs.
   const std::string key = std::to_string(getpid());
   std::atomic<int> killed{-1};
   std::thread killer([&] {
      std::string p = std::to_string(pid);
      killed = Psql("DO $$ BEGIN PERFORM pg_advisory_lock(" + key + "); "
                    "FOR i IN 1..60000 LOOP "
                    "IF EXISTS (SELECT 1 FROM pg_stat_activity WHERE pid = " + p +
                    " AND wait_event_type = $w$Lock$w$ AND wait_event = $w$advisory$w$) THEN "
                    "PERFORM pg_terminate_backend(" + p + "); RETURN; END IF; "
                    "PERFORM pg_sleep(0.01); END LOOP; "
                    "RAISE EXCEPTION $e$session never waited$e$; END $$");
   });
   // The statement may start only once psql holds the lock.
   for (;;) {
      KdbNestedWriteConnection look(kdb.Get());
      KdbStatement held(&look, "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND "
                               "classid = 0 AND objid = " + key + " AND granted");
      held.Execute();
      ASSERT_TRUE(held.Fetch());
      if (held.GetResult(0)->GetInt64() == 1) {
         break;
      }
      usleep(10000);
   }
   KdbStatement second(&write, "INSERT INTO " + table + " (id) SELECT ? FROM pg_advisory_xact_lock(" +
                                  key + ")");
   second.GetBindValue(0)->SetInt(2);
   EXPECT_EQ(second.Execute(), KdbStatement::kExecuted);
   killer.join();
   EXPECT_EQ(killed.load(), 0);
   EXPECT_EQ(kdb->replayCount.load(), 1);
   EXPECT_NE(BackendPid(write), pid);
   write.Commit();
   EXPECT_EQ(Column("SELECT id FROM " + table + " ORDER BY id"),
             (std::vector<std::string>{"1", "2"}));
}

// Two threads update the same two rows in opposite order. The server picks
// one as the deadlock victim (40P01, recoverable): that thread mends, replays
// its first update and retries, so both transactions commit.
TEST_F(KdbPg, ADeadlockVictimIsReplayed) {
   Create("id integer primary key, v integer");
   Execute("INSERT INTO " + table + " VALUES (1, 0), (2, 0)");
   std::barrier firstDone(2);
   auto worker = [&](int a, int b) {
      try {
         KdbWriteConnection write(kdb.Get(), false);
         for (int id : {a, b}) {
            KdbStatement update(&write, "UPDATE " + table + " SET v = v + 1 WHERE id = ?");
            update.GetBindValue(0)->SetInt(id);
            update.Execute();
            if (id == a) {
               firstDone.arrive_and_wait();
            }
         }
         write.Commit();
      } catch (const TamRootError& e) {
         ADD_FAILURE() << e.ToString();
      }
   };
   std::thread one(worker, 1, 2);
   std::thread two(worker, 2, 1);
   one.join();
   two.join();
   EXPECT_EQ(kdb->replayCount.load(), 1);
   EXPECT_EQ(kdb->commitCount.load(), 4);  // create, insert and the two workers
   EXPECT_EQ(Column("SELECT v FROM " + table + " ORDER BY id"),
             (std::vector<std::string>{"2", "2"}));
}

// With a query time-out set, a statement cancelled by it (57014) is a real
// error: it is thrown, not replayed.
TEST_F(KdbPg, AQueryTimeOutIsThrown) {
   kdb->queryTimeoutSeconds = 1;
   Kdb::ConnectionGuard guard(kdb.Get());
   // Cancelled, not finished: the sleep would outlast the time-out.
   KdbStatement slow(&guard, "SELECT pg_sleep(30)");
   try {
      slow.Execute();
      ADD_FAILURE() << "not cancelled";
   } catch (const JexKdb::KdbSQLExecError& e) {
      EXPECT_STREQ(e.GetSqlState(), "57014");
   }
   EXPECT_EQ(kdb->replayCount.load(), 0);
}

}  // namespace
