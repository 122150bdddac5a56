// Sequences on the scripted driver: the native forms of Oracle and DB2, the
// emulated form of SQL Server and the counter of a database of type None.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kdb/kdb.h"
#include "kdb/kdbError.h"
#include "kdb/kdbSequence.h"
#include "testing/kdb/fakeOdbc.h"
#include "testing/kdb/kdbHarness.h"
#include "testing/logCapture.h"

namespace {

using JexKdb::Kdb;
using JexKdb::KdbError;
using TrevaloTesting::FakeOdbc;
using TrevaloTesting::FakeRow;

const char kOracleIncrement[] = "select increment_by from user_sequences where sequence_name = ?";
const char kDb2Increment[] =
   "select increment from syscat.sequences where seqschema = current_schema and seqname = ?";
const char kEmulatedRead[] = "select increment_by, id from qor_sequence where name = ?";
const char kEmulatedUpdate[] = "update qor_sequence WITH (ROWLOCK) set id = ? where name = ?";

// The code of the error body throws; 0 when it does not.
template <class Body>
int32_t ErrorCode(Body body, std::string* message = nullptr) {
   try {
      body();
   } catch (const KdbError& e) {
      if (message != nullptr) {
         *message = e.GetMessage();
      }
      return e.GetCode();
   }
   return 0;
}

class KdbSequenceFake : public ::testing::Test {
protected:
   void Open(const char* dbmsName) {
      fake.dbmsName = dbmsName;
      kdb = new Kdb();
      TrevaloTesting::SetThreadHooks(*kdb);
      kdb->Init("ds", "user", TrevaloTesting::Password("pw"), 2, 4, 0, 1);
      kdb->replayIntervalMs = 0;
   }
   void TearDown() override {
      if (kdb) {
         kdb->Terminate();
         EXPECT_EQ(kdb->GetConnectionsInUse(), 0);
      }
      EXPECT_EQ(fake.misuse, 0);
   }
   std::vector<int32_t> Take(int32_t id, int count) {
      std::vector<int32_t> values;
      for (int i = 0; i < count; ++i) {
         values.push_back(kdb->GetNextSequenceValue(id));
      }
      return values;
   }
   static std::vector<int32_t> Range(int32_t first, int32_t last) {
      std::vector<int32_t> values;
      for (int32_t v = first; v <= last; ++v) {
         values.push_back(v);
      }
      return values;
   }

   FakeOdbc fake;
   Fundix::Ref<Kdb> kdb;
};

// Increment 20 and a nextval of 41: 41 to 60 from one database call.
TEST_F(KdbSequenceFake, NativeSequencesHandOutBlocksOfTheIncrement) {
   struct Case {
      const char* dbms;
      const char* incrementSql;
      const char* nextValueSql;
   };
   const Case cases[] = {
      {"Oracle", kOracleIncrement, "select ORDERS_SEQ.nextval from dual"},
      {"DB2/LINUXX8664", kDb2Increment, "select nextval for ORDERS_SEQ from qor_dual"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.dbms);
      if (kdb) {
         kdb->Terminate();
      }
      Open(c.dbms);
      fake.rows[c.incrementSql] = {{FakeRow{"20"}}};
      fake.rowsPerExecution[c.nextValueSql] = {{FakeRow{"41"}}, {FakeRow{"101"}}};
      kdb->CreateSequence(7, "ORDERS_SEQ");
      auto* sequence = dynamic_cast<JexKdb::NativeSequence*>(kdb->FindSequence(7));
      ASSERT_NE(sequence, nullptr);
      EXPECT_EQ(sequence->GetNextValueSql(), c.nextValueSql);
      EXPECT_EQ(fake.Count(std::string("Prepare ") + c.nextValueSql), 0u);

      EXPECT_EQ(Take(7, 20), Range(41, 60));
      EXPECT_EQ(fake.Count(std::string("Execute ") + c.nextValueSql), 1u);
      // The 21st value takes the next block, which starts where the
      // database's sequence stands now.
      EXPECT_EQ(kdb->GetNextSequenceValue(7), 101);
      EXPECT_EQ(fake.Count(std::string("Execute ") + c.nextValueSql), 2u);
   }
}

// On PostgreSQL the increments of all sequences made together come from one
// statement; elsewhere each sequence reads its own.
TEST_F(KdbSequenceFake, SequencesMadeTogetherShareOneLookUpOnPostgreSql) {
   Open("PostgreSQL");
   const std::string all =
      "select sequencename, increment_by from pg_sequences where schemaname = current_schema() "
      "and sequencename = any(string_to_array(lower(?), ','))";
   fake.rows[all] = {{FakeRow{"a_seq", "20"}}, {FakeRow{"b_seq", "5"}}};
   fake.rowsPerExecution["SELECT nextval(CAST(? AS regclass))"] = {{FakeRow{"41"}},
                                                                   {FakeRow{"7"}}};
   kdb->CreateSequences({{1, "A_SEQ"}, {2, "B_SEQ"}});
   EXPECT_EQ(fake.CountPrefix("Execute "), 1u);
   EXPECT_EQ(fake.lastBindings[1].executedValue, "A_SEQ,B_SEQ");
   EXPECT_EQ(Take(1, 20), Range(41, 60));
   EXPECT_EQ(Take(2, 5), Range(7, 11));
   kdb->Terminate();

   Open("Oracle");
   fake.rows[kOracleIncrement] = {{FakeRow{"20"}}};
   kdb->CreateSequences({{1, "A_SEQ"}, {2, "B_SEQ"}});
   EXPECT_EQ(fake.Count(std::string("Execute ") + kOracleIncrement), 2u);
}

// A qor_sequence row (x, 100, 500): 500 to 599, and the row then says 600,
// written in a transaction of its own.
TEST_F(KdbSequenceFake, EmulatedSequenceReservesItsBlockInTheTable) {
   Open("Microsoft SQL Server");
   fake.rows[kEmulatedRead] = {{FakeRow{"100", "500"}}};
   kdb->CreateSequence(1, "x");
   EXPECT_EQ(fake.Count(std::string("Execute ") + kEmulatedUpdate), 0u);

   TrevaloTesting::ThreadWriteConnection() = nullptr;
   {
      // The caller's own write transaction does not carry the reservation.
      JexKdb::KdbWriteConnection write(kdb.Get(), false);
      EXPECT_EQ(kdb->GetNextSequenceValue(1), 500);
      EXPECT_EQ(fake.lastBindings[1].executedValue, "600");
      EXPECT_EQ(fake.lastBindings[2].executedValue, "x");
   }
   EXPECT_EQ(Take(1, 99), Range(501, 599));
   EXPECT_EQ(fake.Count(std::string("Execute ") + kEmulatedUpdate), 1u);
   // Commit of the reservation, then the rollback that ends the caller's
   // transaction.
   EXPECT_EQ(fake.Count("EndTran COMMIT"), 1u);

   kdb->GetNextSequenceValue(1);
   EXPECT_EQ(fake.lastBindings[1].executedValue, "700");
}

TEST_F(KdbSequenceFake, FailedRefillsLeaveTheSequenceAsItWas) {
   Open("Microsoft SQL Server");
   fake.rows[kEmulatedRead] = {{FakeRow{"10", "30"}}};
   kdb->CreateSequence(1, "x");
   // No row updated: the execution answers "no data".
   fake.executeOutcomes[kEmulatedUpdate].push_back({SQL_NO_DATA, {}});
   TrevaloTesting::LogCapture capture;
   std::string message;
   EXPECT_EQ(ErrorCode([&] { kdb->GetNextSequenceValue(1); }, &message), -17);
   EXPECT_EQ(message, std::string("\"1\" is returned when executing SQL statement \"") +
                         kEmulatedUpdate + "\"");
   EXPECT_NE(capture.Records().find("[error] [Kdb::EmulatedSequence] SQL execution failed with "
                                    "return code: 1:" + std::string(kEmulatedUpdate)),
             std::string::npos);
   EXPECT_EQ(kdb->GetNextSequenceValue(1), 30);
   EXPECT_EQ(fake.lastBindings[1].executedValue, "40");

   // A native refill without a row names its statement.
   Fundix::Ref<Kdb> first = kdb;
   kdb = nullptr;
   first->Terminate();
   Open("Oracle");
   fake.rows[kOracleIncrement] = {{FakeRow{"5"}}};
   kdb->CreateSequence(2, "S");
   EXPECT_EQ(ErrorCode([&] { kdb->GetNextSequenceValue(2); }, &message), -17);
   EXPECT_NE(message.find("select S.nextval from dual"), std::string::npos) << message;
   fake.rows["select S.nextval from dual"] = {{FakeRow{"11"}}};
   EXPECT_EQ(Take(2, 6), (std::vector<int32_t>{11, 12, 13, 14, 15, 11}));

   // A block beyond 32 bits would repeat keys once cut: refused.
   fake.rows["select S.nextval from dual"] = {{FakeRow{"2147483645"}}};
   EXPECT_EQ(ErrorCode([&] { Take(2, 5); }), -17);
}

TEST_F(KdbSequenceFake, UnknownAndUnsafeNamesAreNotDefined) {
   Open("Oracle");
   // No row for the name.
   EXPECT_EQ(ErrorCode([&] { kdb->CreateSequence(1, "MISSING_SEQ"); }), -7);
   EXPECT_EQ(ErrorCode([&] { kdb->FindSequence(1); }), -3);
   // Names that could change the refill text never reach the database.
   size_t before = fake.calls.size();
   for (const char* name : {"S; drop table t", "S.nextval from dual --", "", "\"S\"", "S\xC3\xA9"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(ErrorCode([&] { kdb->CreateSequence(2, name); }), -7);
   }
   EXPECT_EQ(fake.calls.size(), before);
   std::string message;
   EXPECT_EQ(ErrorCode([&] { kdb->GetNextSequenceValue(12); }, &message), -3);
   EXPECT_EQ(message, "No sequence found with id 12");
}

TEST_F(KdbSequenceFake, AnExistingIdKeepsItsSequence) {
   Open("Oracle");
   fake.rows[kOracleIncrement] = {{FakeRow{"1"}}};
   kdb->CreateSequence(3, "FIRST_SEQ");
   size_t before = fake.calls.size();
   kdb->CreateSequence(3, "SECOND_SEQ");
   EXPECT_EQ(fake.calls.size(), before);
   EXPECT_EQ(kdb->FindSequence(3)->GetName(), "FIRST_SEQ");

   // Terminate destroys the sequences.
   kdb->Terminate();
   EXPECT_EQ(ErrorCode([&] { kdb->FindSequence(3); }), -3);
   kdb = nullptr;
}

TEST_F(KdbSequenceFake, TypeNoneCountsWithoutTheDatabase) {
   kdb = new Kdb();
   kdb->CreateSequence(1, "A_SEQ");
   kdb->CreateSequence(2, "B_SEQ");
   EXPECT_EQ(Take(1, 3), (std::vector<int32_t>{1, 2, 3}));
   EXPECT_EQ(Take(2, 2), (std::vector<int32_t>{1, 2}));
   EXPECT_TRUE(fake.calls.empty());
   kdb = nullptr;
}

TEST_F(KdbSequenceFake, AnOtherDatabaseHasNoSequences) {
   Open("MySQL");
   EXPECT_DEATH(kdb->CreateSequence(1, "S"), "NOT_REACHED .*kdbSequence");
}

// Callers of one sequence are served one at a time: no value twice, none
// skipped inside a block.
TEST_F(KdbSequenceFake, ConcurrentCallersGetDistinctValues) {
   Open("Oracle");
   fake.rows[kOracleIncrement] = {{FakeRow{"7"}}};
   std::deque<std::vector<FakeRow>> blocks;
   for (int block = 0; block < 40; ++block) {
      blocks.push_back({FakeRow{std::to_string(1 + block * 7)}});
   }
   fake.rowsPerExecution["select C_SEQ.nextval from dual"] = blocks;
   kdb->CreateSequence(1, "C_SEQ");
   constexpr int kThreads = 4;
   constexpr int kEach = 50;
   std::vector<std::vector<int32_t>> values(kThreads);
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
         for (int i = 0; i < kEach; ++i) {
            values[t].push_back(kdb->GetNextSequenceValue(1));
         }
      });
   }
   for (auto& thread : threads) {
      thread.join();
   }
   std::set<int32_t> all;
   for (const auto& v : values) {
      all.insert(v.begin(), v.end());
   }
   EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
   EXPECT_EQ(*all.begin(), 1);
   EXPECT_EQ(*all.rbegin(), kThreads * kEach);
}

}  // namespace
