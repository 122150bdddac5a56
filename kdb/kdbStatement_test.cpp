// Statements, bound values and result values on the scripted driver.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "kdb/kdb.h"
#include "kdb/kdbError.h"
#include "kdb/kdbStatement.h"
#include "testing/kdb/fakeOdbc.h"
#include "testing/kdb/kdbHarness.h"
#include "testing/logCapture.h"

namespace {

using JexKdb::Kdb;
using JexKdb::KdbStatement;
using JexKdb::KdbValueKind;
using TrevaloTesting::FakeBinding;
using TrevaloTesting::FakeOdbc;
using TrevaloTesting::Password;

// Each test runs on a scripted driver owned by the fixture, with a Kdb opened on it as PostgreSQL.
// A test that needs another driver or database name goes through Open again.
class KdbStatementFake : public ::testing::Test {
protected:
   void SetUp() override { Open("PostgreSQL"); }
   // The database name is put on the fake before Init, and tests set driverName before calling
   // this, because how values are bound and texts are read is expected to follow from these names.
   void Open(const char* dbmsName) {
      if (kdb) {
         // In the loops that reopen, the guard and statement of one pass are destroyed at its end,
         // so they are gone before the old Kdb is terminated here.
         kdb->Terminate();
      }
      fake.dbmsName = dbmsName;
      kdb = new Kdb();
      TrevaloTesting::SetThreadHooks(*kdb);
      kdb->Init("ds", "user", Password("pw"), 2, 2, 0, 1);
      kdb->replayIntervalMs = 0;
   }
   // Runs after the test body has returned and its local guards and statements are destroyed. A
   // connection handle still alive after Terminate is therefore a leak, and any misuse the fake
   // has counted fails the test even if its own checks passed.
   void TearDown() override {
      kdb->Terminate();
      EXPECT_EQ(fake.misuse, 0);
      EXPECT_EQ(fake.LiveHandles(SQL_HANDLE_DBC), 0u);
   }

   // Members are destroyed in reverse order, so the fake driver outlives the fixture's reference
   // to the Kdb that uses it.
   FakeOdbc fake;
   Fundix::Ref<Kdb> kdb;
};

// What one SetXxx call binds: kind, C and SQL types, column size, length.
TEST_F(KdbStatementFake, BindsEachValueByItsKind) {
   struct Case {
      const char* name;
      const char* dbms;
      std::function<void(KdbStatement::BindValue*)> set;
      KdbValueKind kind;
      SQLSMALLINT cType, sqlType;
      SQLULEN columnSize;
      SQLLEN length;
   };
   // INT64_MIN is the longest 64-bit number as text: a sign and 19 digits make 20 characters,
   // against 8 bytes when bound natively. Texts are measured in bytes of UTF-16, so 2,000 units
   // give 4000 and still fit the ordinary type, while one unit more gives 4002 and moves to the
   // long type. Empty text has length 0 and must stay distinct from an untouched value, which is
   // bound as NULL.
   const std::vector<Case> cases = {
      {"int64 as text", "PostgreSQL", [](auto* v) { v->SetInt64(INT64_MIN); }, KdbValueKind::Text,
       SQL_C_CHAR, SQL_VARCHAR, 20, 20},
      {"int64 natively", "Microsoft SQL Server", [](auto* v) { v->SetInt64(INT64_MIN); },
       KdbValueKind::Int64, SQL_C_SBIGINT, SQL_NUMERIC, 20, 8},
      {"2,000 units", "PostgreSQL", [](auto* v) { v->SetString(std::string(2000, 'a')); },
       KdbValueKind::WText, SQL_C_WCHAR, SQL_WVARCHAR, 4000, 4000},
      {"2,001 units", "PostgreSQL", [](auto* v) { v->SetString(std::string(2001, 'a')); },
       KdbValueKind::LongWText, SQL_C_WCHAR, SQL_WLONGVARCHAR, 4002, 4002},
      {"empty text", "PostgreSQL", [](auto* v) { v->SetString(""); }, KdbValueKind::WText,
       SQL_C_WCHAR, SQL_WVARCHAR, 4000, 0},
      {"untouched", "PostgreSQL", [](auto*) {}, KdbValueKind::Null, SQL_C_LONG, SQL_INTEGER, 4000,
       SQL_NULL_DATA},
      {"int32", "PostgreSQL", [](auto* v) { v->SetInt32(7); }, KdbValueKind::Int32, SQL_C_LONG,
       SQL_INTEGER, 4, 4},
      {"double", "PostgreSQL", [](auto* v) { v->SetDouble(0.5); }, KdbValueKind::Double,
       SQL_C_DOUBLE, SQL_DOUBLE, 8, 8},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Reopens only when the database changes, which happens twice in this table: to SQL Server
      // for the second case and back for the third.
      if (fake.dbmsName != c.dbms) {
         Open(c.dbms);
      }
      Kdb::ConnectionGuard guard(kdb.Get());
      KdbStatement statement(&guard, "UPDATE t SET a = ?");
      KdbStatement::BindValue* value = statement.GetBindValue(0);
      c.set(value);
      EXPECT_EQ(value->GetKind(), c.kind);
      EXPECT_EQ(statement.Execute(), KdbStatement::kExecuted);
      // The fake keys bindings by ODBC parameter number, which starts at 1, while GetBindValue
      // counts from 0.
      const FakeBinding& bound = fake.lastBindings.at(1);
      EXPECT_EQ(bound.cType, c.cType);
      EXPECT_EQ(bound.sqlType, c.sqlType);
      EXPECT_EQ(bound.columnSize, c.columnSize);
      EXPECT_EQ(bound.indicatorAtBind, c.length);
   }
   // The last case left the Kdb open as PostgreSQL, so the number is again bound as text. The
   // string is built from the bare pointer, which also requires a terminating zero after the 20
   // characters, and it is read while the statement still exists.
   Kdb::ConnectionGuard guard(kdb.Get());
   KdbStatement text(&guard, "UPDATE t SET a = ?");
   text.GetBindValue(0)->SetInt64(INT64_MIN);
   text.Execute();
   EXPECT_EQ(std::string(static_cast<const char*>(fake.lastBindings.at(1).value)),
             "-9223372036854775808");
}

// Texts come as UTF-16 (512 bytes read at first) or, from psqlODBC's
// Unicode driver, as the UTF-8 it hands out (512 bytes too): either way a
// short text costs one read and a long one two, and the bytes are the same.
TEST_F(KdbStatementFake, ReadsTextsWholeAndNumbersLeniently) {
   const std::string sql = "SELECT a, b, c FROM t";
   // As UTF-16 this takes 255 units and a terminator, exactly 512 bytes, so it is the longest text
   // that one read can deliver.
   std::string u255(255, 'x');
   // The pair makes 256 units, 512 bytes without the terminator, so UTF-16 needs a second read. As
   // UTF-8 it is 254 + 4 = 258 bytes and fits in one.
   std::string u256 = std::string(254, 'y') + "\xF0\x9F\x98\x80";  // 256 units, a pair at the end
   // With its terminator this fills the 512 bytes of a UTF-8 read exactly. As UTF-16 it is 510
   // units, 1020 bytes, and takes two reads.
   std::string b511 = std::string(509, 'w') + "\xC3\xA9";           // 511 bytes
   std::string u1000(1000, 'z');
   // The second and third columns serve the number checks at the end of the test: std::nullopt is
   // a NULL, whereas the empty string in the second row is a value without digits.
   fake.rows[sql] = {{u255, std::string("  42abc"), std::nullopt},
                     {u256, std::string("-7"), std::string("")},
                     {b511, std::nullopt, std::nullopt},
                     {u1000, std::nullopt, std::nullopt}};
   struct Expected {
      std::string text;
      int getDataCalls;
   };
   const struct {
      const char* driver;
      bool utf8;
      std::vector<Expected> expected;
   } drivers[] = {
      {"fakeodbc.so", false, {{u255, 1}, {u256, 2}, {b511, 2}, {u1000, 2}}},
      {"psqlodbcw.so", true, {{u255, 1}, {u256, 1}, {b511, 1}, {u1000, 2}}},
   };
   for (const auto& d : drivers) {
      SCOPED_TRACE(d.driver);
      fake.driverName = d.driver;
      Open("PostgreSQL");
      EXPECT_EQ(kdb->ReadsTextAsUtf8(), d.utf8);
      Kdb::ConnectionGuard guard(kdb.Get());
      KdbStatement statement(&guard, sql);
      // Before Execute and Fetch there is no row to read from, so asking for a result has to
      // throw.
      EXPECT_THROW(statement.GetResult(0), JexKdb::KdbError);
      statement.Execute();
      for (const Expected& e : d.expected) {
         ASSERT_TRUE(statement.Fetch());
         // The counter is taken after Fetch, so the difference covers just the reads made for this
         // one text.
         int before = fake.getDataCalls;
         EXPECT_EQ(statement.GetResult(0)->GetString(), e.text);
         EXPECT_EQ(fake.getDataCalls - before, e.getDataCalls);
      }
      EXPECT_FALSE(statement.Fetch());
   }

   Kdb::ConnectionGuard guard(kdb.Get());
   KdbStatement again(&guard, sql);
   again.Execute();
   ASSERT_TRUE(again.Fetch());
   // Leading blanks are skipped and reading stops at the first character that is not a digit, so "
   // 42abc" gives 42.
   EXPECT_EQ(again.GetResult(1)->GetInt64(), 42);
   EXPECT_EQ(again.GetResult(2)->GetString(), "");  // NULL reads as empty
   // NULL has an empty text form but no numeric one: the number getter must fail with -5 instead
   // of returning 0. The position in the message is the zero-based index passed to GetResult.
   try {
      again.GetResult(2)->GetInt64();
      ADD_FAILURE() << "NULL read as a number";
   } catch (const JexKdb::KdbError& e) {
      EXPECT_EQ(e.GetCode(), -5);
      EXPECT_EQ(e.GetMessage(),
                "The data being fetched is NULL at column position 2 for \"" + sql + "\"");
   }
   ASSERT_TRUE(again.Fetch());
   EXPECT_EQ(again.GetResult(1)->GetInt64(), -7);
   EXPECT_THROW(again.GetResult(2)->GetInt64(), JexKdb::KdbError);  // empty text
}

// With noTotal set the fake does not tell how long a text is, so the reader cannot size a second
// buffer from the first answer. The 1300 characters exceed the first 512 bytes in either encoding,
// and the short row after them must come back without anything left over from the long one.
TEST_F(KdbStatementFake, ReadsTextsOfUnknownLengthChunkByChunk) {
   const std::string sql = "SELECT a FROM t";
   std::string long1(1300, 'q');
   fake.rows[sql] = {{long1}, {std::string("short")}};
   fake.noTotal = true;
   for (const char* driver : {"fakeodbc.so", "psqlodbcw.so"}) {
      SCOPED_TRACE(driver);
      fake.driverName = driver;
      Open("PostgreSQL");
      Kdb::ConnectionGuard guard(kdb.Get());
      KdbStatement statement(&guard, sql);
      statement.Execute();
      ASSERT_TRUE(statement.Fetch());
      EXPECT_EQ(statement.GetResult(0)->GetString(), long1);
      ASSERT_TRUE(statement.Fetch());
      EXPECT_EQ(statement.GetResult(0)->GetString(), "short");
   }
}

// A statement asked to stream puts psqlODBC's connection in its declare/fetch
// mode for its execution only; the block size, which the driver reads at
// every fetch, stays until the last row has been fetched. The connection
// gets its own settings back; other drivers, and a psqlODBC whose settings
// cannot be read, are left as they are.
TEST_F(KdbStatementFake, StreamingSetsTheDriversBlockModeForOneExecution) {
   const std::string sql = "SELECT a FROM t";
   fake.rows[sql] = {{std::string("1")}, {std::string("2")}};
   // The third case separates the two conditions: the driver is one that can stream, but its
   // settings cannot be read, so there would be nothing to restore and none are changed.
   const struct {
      const char* driver;
      bool readable;
      bool streams;
   } cases[] = {{"psqlodbcw.so", true, true},
                {"psqlodbca.so", true, true},
                {"psqlodbcw.so", false, false},
                {"fakeodbc.so", true, false}};
   for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.driver) + (c.readable ? " readable" : " unreadable"));
      fake.driverName = c.driver;
      // The map outlives each pass because the fake is shared, so it is emptied first; otherwise
      // the unreadable case would still find the settings of the case before it.
      fake.connectAttributes.clear();
      if (c.readable) {
         fake.connectAttributes = {{65539, 0}, {65541, 100}};
      }
      Open("PostgreSQL");
      // The answer depends on the driver alone, so it is true for the unreadable case as well,
      // although that one ends up not streaming.
      EXPECT_EQ(kdb->CanStreamRows(), std::string(c.driver) != "fakeodbc.so");
      Kdb::ConnectionGuard guard(kdb.Get());
      KdbStatement statement(&guard, sql);
      statement.StreamRows(7);
      // Marks the end of the call list so that calls made while opening and preparing do not
      // count.
      size_t mark = fake.calls.size();
      statement.Execute();
      std::vector<std::string> expected = {"Execute " + sql};
      if (c.streams) {
         // 65541 takes the 7 given to StreamRows and 65539 is switched on, both before the
         // execution they are meant for. Directly after it 65539 returns to the 0 read from the
         // connection, while 65541 is not yet put back.
         expected = {"SetConnectAttr 65541=7", "SetConnectAttr 65539=1", "Execute " + sql,
                     "SetConnectAttr 65539=0"};
      }
      // Collects, in order, the calls from a given index on that begin with one of the two
      // prefixes; rfind with position 0 is a test for the beginning of the string. Other driver
      // calls are left out so that they cannot disturb the comparison.
      auto settingsSince = [&](size_t from) {
         std::vector<std::string> seen;
         for (size_t i = from; i < fake.calls.size(); ++i) {
            const std::string& call = fake.calls[i];
            if (call.rfind("SetConnectAttr 655", 0) == 0 || call.rfind("Execute", 0) == 0) {
               seen.push_back(call);
            }
         }
         return seen;
      };
      EXPECT_EQ(settingsSince(mark), expected);
      mark = fake.calls.size();
      std::vector<std::string> rows;
      while (statement.Fetch()) {
         rows.push_back(statement.GetResult(0)->GetString());
         // Checked after every row: no setting may change while rows are still coming. The
         // restoring of 65541 to 100 belongs to the Fetch that returns false, so it shows up only
         // after the loop.
         EXPECT_TRUE(settingsSince(mark).empty());
      }
      EXPECT_EQ(rows, (std::vector<std::string>{"1", "2"}));
      EXPECT_EQ(settingsSince(mark), c.streams ? std::vector<std::string>{"SetConnectAttr 65541=100"}
                                               : std::vector<std::string>{});
   }
}

// The end of the rows is an ordinary false without an error record, while a driver failure during
// a fetch is an exception, so a caller cannot mistake a broken read for a complete one.
TEST_F(KdbStatementFake, FetchEndsQuietlyAndFailsLoudly) {
   const std::string sql = "SELECT a FROM t";
   Kdb::ConnectionGuard guard(kdb.Get());
   {
      TrevaloTesting::LogCapture capture;
      KdbStatement statement(&guard, sql);
      statement.Execute();
      EXPECT_FALSE(statement.Fetch());
      EXPECT_EQ(capture.Records().find("[error]"), std::string::npos);
      // Once Fetch has returned false there is no current row, and reading a column is refused
      // with -11.
      try {
         statement.GetResult(0);
         ADD_FAILURE() << "result without a row";
      } catch (const JexKdb::KdbError& e) {
         EXPECT_EQ(e.GetCode(), -11);
         EXPECT_EQ(e.GetMessage(), "No result has been fetched for the statement from the column ");
      }
   }
   // Set only now, because failures are keyed by SQL text and the block above uses the same text.
   fake.fetchFailures.insert(sql);
   KdbStatement failing(&guard, sql);
   failing.Execute();
   EXPECT_THROW(failing.Fetch(), JexKdb::KdbSQLExecError);
}

// SQL_NO_DATA, which ODBC returns when a delete touches no row, has to come back as kNoData
// without an exception or a warning. The statement still enters the write connection's log, yet
// statementCount stays at 0.
TEST_F(KdbStatementFake, NoDataIsAResultAndStillLogged) {
   const std::string sql = "DELETE FROM t WHERE id = ?";
   fake.executeOutcomes[sql] = {TrevaloTesting::FakeOutcome{SQL_NO_DATA, {}}};
   JexKdb::KdbWriteConnection write(kdb.Get(), false);
   TrevaloTesting::LogCapture capture("warning");
   KdbStatement statement(&write, sql);
   statement.GetBindValue(0)->SetInt(3);
   EXPECT_EQ(statement.Execute(), KdbStatement::kNoData);
   EXPECT_EQ(capture.Records(), "");
   ASSERT_EQ(write.connection->log.size(), 1u);
   EXPECT_EQ(write.connection->log[0]->sql, sql);
   EXPECT_EQ(kdb->statementCount.load(), 0);
   write.Commit();
}

// The first parameter has two rows and the second a single value, so there is no common row count.
// The list of driver calls is measured after the statement is built and must not grow, which shows
// that the check precedes any call for the execution.
TEST_F(KdbStatementFake, DifferentBatchSizesFailBeforeTheDriverIsAsked) {
   Kdb::ConnectionGuard guard(kdb.Get());
   KdbStatement statement(&guard, "INSERT INTO t VALUES (?, ?)");
   statement.GetBindValue(0)->AddInt64Row(1);
   statement.GetBindValue(0)->AddInt64Row(2);
   statement.GetBindValue(1)->SetString("single");
   size_t calls = fake.calls.size();
   try {
      statement.Execute();
      ADD_FAILURE() << "executed";
   } catch (const JexKdb::KdbError& e) {
      EXPECT_EQ(e.GetCode(), -23);
   }
   EXPECT_EQ(fake.calls.size(), calls);
}

// All parameters of a batch need the same number of rows, here three, with a NULL in the middle to
// show that a row without a value keeps its place.
TEST_F(KdbStatementFake, ArraysBindColumnWiseOnceAndAreDropped) {
   Kdb::ConnectionGuard guard(kdb.Get());
   KdbStatement statement(&guard, "INSERT INTO t VALUES (?, ?)");
   KdbStatement::BindValue* ids = statement.GetBindValue(0);
   KdbStatement::BindValue* names = statement.GetBindValue(1);
   ids->AddInt64Row(10);
   ids->AddNullRow();
   ids->AddInt64Row(-12);
   names->AddStringRow("ab");
   names->AddNullRow();
   // The literal is split because c, d and e are hex digits and would otherwise be read as part of
   // the escape.
   names->AddStringRow("\xC3\xA9" "cde");
   // The refused row must leave the array as it was: the indicators checked below still show
   // exactly three ids.
   EXPECT_THROW(ids->AddStringRow("x"), JexKdb::KdbError);  // another kind: -22
   // Clearing and filling again must leave three rows, not six, for the sizes of the two
   // parameters to match.
   names->ClearArray();
   names->AddStringRow("ab");
   names->AddNullRow();
   names->AddStringRow("\xC3\xA9" "cde");
   EXPECT_EQ(statement.Execute(), KdbStatement::kExecuted);
   EXPECT_EQ(fake.Count("SetStmtAttr 22=3"), 1u);  // parameter-set size
   EXPECT_EQ(fake.Count("SetStmtAttr 18=0"), 1u);  // column-wise
   EXPECT_EQ(fake.Count("SetStmtAttr 22=1"), 1u);  // back to one row
   const FakeBinding& id = fake.lastBindings.at(1);
   EXPECT_EQ(id.cType, SQL_C_CHAR);  // PostgreSQL: numbers as text
   // Each row gets a slot of the same width, 20 characters, enough for the longest 64-bit number
   // with its sign.
   EXPECT_EQ(id.capacity, 20);
   const FakeBinding& name = fake.lastBindings.at(2);
   EXPECT_EQ(name.cType, SQL_C_WCHAR);
   EXPECT_EQ(name.columnSize, 8u);  // the widest row, four units
   // Indicators hold bytes, one per row: "ab" is two UTF-16 units and gives 4, and the accented
   // row is four units and gives 8. The ids are single-byte text, so "10" gives 2 and "-12" gives
   // 3.
   EXPECT_EQ(name.indicators, (std::vector<SQLLEN>{4, SQL_NULL_DATA, 8}));
   EXPECT_EQ(id.indicators, (std::vector<SQLLEN>{2, SQL_NULL_DATA, 3}));
   // The rows are gone after the execution, so the next batch on the same statement starts from
   // empty arrays.
   EXPECT_EQ(ids->GetRowCount(), 0);
   EXPECT_EQ(names->GetRowCount(), 0);
}

// A reference-counted binary source over a string. It keeps its read position between calls, so
// one source can serve several statements only if it is rewound before each use.
class MemorySource : public JexKdb::KdbBinarySource, public Fundix::ObjectImpl {
public:
   explicit MemorySource(std::string bytes) : _bytes(std::move(bytes)) {}
   int64_t GetSize() override { return static_cast<int64_t>(_bytes.size()); }
   void Rewind() override { _offset = 0; }
   int64_t Read(void* buffer, int64_t count) override {
      // Limited to what is left, so _offset never passes the end and the subtraction cannot wrap.
      // At the end this is 0, and the returned 0 tells the reader that no bytes remain.
      size_t n = std::min(static_cast<size_t>(count), _bytes.size() - _offset);
      memcpy(buffer, _bytes.data() + _offset, n);
      _offset += n;
      return static_cast<int64_t>(n);
   }

private:
   std::string _bytes;
   size_t _offset = 0;
};

TEST_F(KdbStatementFake, StreamsBinaryParametersAtExecution) {
   std::string blob(10000, '\0');
   for (size_t i = 0; i < blob.size(); ++i) {
      // Multiplying by 7 runs through all 256 byte values before repeating, zero among them, so a
      // transfer that stopped at a zero byte or changed some values would be noticed.
      blob[i] = static_cast<char>(i * 7);
   }
   Fundix::Ref<MemorySource> source(new MemorySource(blob));
   Kdb::ConnectionGuard guard(kdb.Get());
   KdbStatement statement(&guard, "INSERT INTO t VALUES (?, ?)");
   statement.GetBindValue(0)->SetInt32(1);
   statement.GetBindValue(1)->SetBinarySource(source.Get());
   EXPECT_EQ(statement.Execute(), KdbStatement::kExecuted);
   const FakeBinding& bound = fake.lastBindings.at(2);
   EXPECT_EQ(bound.columnSize, 10000u);
   EXPECT_EQ(reinterpret_cast<intptr_t>(bound.value), 1);  // its position is the token
   EXPECT_EQ(fake.streamed[2], blob);
   // The 10000 bytes are sent in pieces of at most 4096: two full ones and the remaining 1808.
   EXPECT_EQ(fake.putChunks, (std::vector<SQLLEN>{4096, 4096, 1808}));
   // The first call names the parameter that wants data, and the second, made after its last
   // piece, finds none waiting and completes the execution.
   EXPECT_EQ(fake.Count("ParamData"), 2u);

   // A token the statement did not hand out, or one of a value that is not
   // streamed, ends the execution with the driver's error.
   for (intptr_t token : {intptr_t{5}, intptr_t{-1}, intptr_t{0}}) {
      // With two values, 5 lies beyond the last and -1 before the first, while 0 is a valid
      // position whose value is a plain int32 without a source.
      fake.forcedToken = token;
      KdbStatement bad(&guard, "INSERT INTO t VALUES (?, ?)");
      bad.GetBindValue(0)->SetInt32(1);
      bad.GetBindValue(1)->SetBinarySource(source.Get());
      EXPECT_THROW(bad.Execute(), JexKdb::KdbSQLExecError) << token;
   }
}

// A value dumps what it holds now: a number bound as text before (this
// database binds 64-bit numbers as text) leaves nothing behind for the text
// that replaced it.
TEST_F(KdbStatementFake, DumpsNeverShowBoundTexts) {
   const std::string sql = "UPDATE users SET password = ? WHERE id = ? AND hint = ?";
   fake.executeOutcomes[sql] = {TrevaloTesting::Failure("42501", 1, "permission denied")};
   Kdb::ConnectionGuard guard(kdb.Get());
   TrevaloTesting::LogCapture capture("warning");
   KdbStatement statement(&guard, sql);
   statement.GetBindValue(0)->SetString("Sup3rSecret");
   statement.GetBindValue(1)->SetInt64(77);
   // Bound as a number first and then replaced, so this value has held a text form that would be
   // dumped in clear. The dump must show the masked form of the new text instead.
   statement.GetBindValue(2)->SetInt64(5150);
   statement.GetBindValue(2)->SetString("h1nt");
   EXPECT_THROW(statement.Execute(), JexKdb::KdbSQLExecError);
   std::string records = capture.Records();
   EXPECT_EQ(records.find("Sup3rSecret"), std::string::npos) << records;
   EXPECT_NE(records.find("[warning] [KdbStatement] SQL execution failed: " + sql + "\n"),
             std::string::npos);
   EXPECT_NE(records.find("[warning] [KdbStatement] Statement diagnostic data from driver is "
                          "42501:0:1:permission denied\n"),
             std::string::npos)
      << records;
   // Sizes are in bytes as bound: eleven UTF-16 units give 22 and four give 8, while the number is
   // single-byte text of 2. Numbers are shown in clear and texts only by length. The search is for
   // one unbroken run, so an extra line between the values would fail it too.
   EXPECT_NE(records.find("[warning] [KdbStatement] datatype: 11, size: 22, arraySize: 0\n"
                          "[warning] [KdbStatement] value = <masked text of 22 bytes>\n"
                          "[warning] [KdbStatement] datatype: 7, size: 2, arraySize: 0\n"
                          "[warning] [KdbStatement] value = \"77\"\n"
                          "[warning] [KdbStatement] datatype: 11, size: 8, arraySize: 0\n"
                          "[warning] [KdbStatement] value = <masked text of 8 bytes>\n"),
             std::string::npos)
      << records;
   EXPECT_NE(records.find("[error] [KdbStatement] SQLError was thrown: \"ODBC error: (42501) - "
                          "permission denied\" is returned when executing SQL statement"),
             std::string::npos)
      << records;
}

// The delay comes from the fake's 20 ms, not from the SQL text, and exceeds the limit of 5 ms, so
// the statement is reported as slow. The time is checked only from below because the measurement
// includes the work around the driver call.
TEST_F(KdbStatementFake, SlowStatementsAreDumpedAndTimed) {
   std::vector<int64_t> times;
   kdb->statementTimeHook = [&](int64_t ms) { times.push_back(ms); };
   kdb->statementLogTimeMs = 5;
   fake.executeDelayMs = 20;
   Kdb::ConnectionGuard guard(kdb.Get());
   TrevaloTesting::LogCapture capture("warning");
   KdbStatement statement(&guard, "SELECT pg_sleep(0.02)");
   EXPECT_EQ(statement.Execute(), KdbStatement::kExecuted);
   ASSERT_EQ(times.size(), 1u);
   EXPECT_GE(times[0], 20);
   EXPECT_NE(capture.Records().find("[warning] [KdbStatement] SQL execution took too long: "
                                    "SELECT pg_sleep(0.02)\n"),
             std::string::npos);
   EXPECT_EQ(kdb->statementCount.load(), 1);
}

// Follows a result value across a lost link: the pointer taken before the loss stays usable as an
// object but must refuse to read, while the statement itself carries on.
TEST_F(KdbStatementFake, StatementHandlesFollowTheirLink) {
   const std::string sql = "SELECT a FROM t";
   fake.rows[sql] = {{std::string("one")}};
   JexKdb::KdbWriteConnection write(kdb.Get(), false);
   KdbStatement statement(&write, sql);
   statement.Execute();
   ASSERT_TRUE(statement.Fetch());
   KdbStatement::ResultValue* value = statement.GetResult(0);
   EXPECT_EQ(value->GetString(), "one");

   // The next execution breaks the link: the statement is mended onto a new
   // one, and its old handle goes with the old link. The value fetched
   // before must not read that handle.
   fake.executeOutcomes[sql] = {TrevaloTesting::Failure("08S01", 35, "link lost")};
   // Only one failure is scripted, so the repeated execution on the new link succeeds and the
   // caller sees a normal result; replayCount is what reveals the repair.
   EXPECT_EQ(statement.Execute(), KdbStatement::kExecuted);
   EXPECT_EQ(kdb->replayCount.load(), 1);
   try {
      value->GetString();
      ADD_FAILURE() << "read a replaced handle";
   } catch (const JexKdb::KdbError& e) {
      EXPECT_EQ(e.GetCode(), -11);
   }
   // The repeated execution has a fresh result set, so the row must be fetched again and its value
   // obtained anew.
   ASSERT_TRUE(statement.Fetch());
   EXPECT_EQ(statement.GetResult(0)->GetString(), "one");
   write.Commit();
}

}  // namespace
