// SQL scripts: cutting a file into statements, and running them on the
// scripted driver statement by statement or as one batch.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fundix/system/fileIOException.h"
#include "kdb/kdb.h"
#include "kdb/kdbError.h"
#include "kdb/kdbScriptReader.h"
#include "testing/kdb/fakeOdbc.h"
#include "testing/kdb/kdbHarness.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"

namespace {

using JexKdb::Kdb;
using JexKdb::KdbScriptReader;
using TrevaloTesting::Failure;
using TrevaloTesting::FakeOdbc;

// The counter gives each script its own file name, so one test can write several into the same
// directory. Binary mode keeps carriage returns and line feeds as the test wrote them.
std::string WriteFile(const TrevaloTesting::TempDir& dir, const std::string& text) {
   static int next = 0;
   std::string path = dir / ("script" + std::to_string(next++) + ".sql");
   std::ofstream(path, std::ios::binary) << text;
   return path;
}

// Copies each statement, because the reader reuses the string it points to on the next call.
std::vector<std::string> Statements(const TrevaloTesting::TempDir& dir, const std::string& text,
                                    char delimiter = ';') {
   KdbScriptReader reader(WriteFile(dir, text));
   std::vector<std::string> statements;
   while (const std::string* statement = reader.NextStatement(delimiter)) {
      statements.push_back(*statement);
   }
   return statements;
}

TEST(KdbScriptReader, CutsAtDelimitersOutsideQuotesAndComments) {
   TrevaloTesting::TempDir dir;
   using V = std::vector<std::string>;
   // Each case gives a script and the exact statements expected, including white space. The
   // trailing line feed of "insert into a values (1)" stays because only the space before a
   // statement is dropped, not the space after it.
   const struct {
      const char* name;
      std::string text;
      V statements;
   } cases[] = {
      {"comments between statements and text after the last delimiter",
       "/* head */ create table a (x int);\n-- a comment; with a delimiter\n"
       "/* another */\ninsert into a values (1)\n",
       {"create table a (x int)", "insert into a values (1)\n"}},
      {"quoted delimiters", "insert into a values ('a;b', 'it''s; fine');select \"odd;name\" from a;",
       {"insert into a values ('a;b', 'it''s; fine')", "select \"odd;name\" from a"}},
      {"dollar-quoted bodies",
       "create function f() returns int as $$ begin return 1; end $$ language plpgsql;"
       "do $body$ begin perform 1; raise notice '$$;'; end $body$;select 2",
       {"create function f() returns int as $$ begin return 1; end $$ language plpgsql",
        "do $body$ begin perform 1; raise notice '$$;'; end $body$", "select 2"}},
      {"dollars that open nothing", "select v$version, $1 from t where a = 'x'; select 3",
       {"select v$version, $1 from t where a = 'x'", "select 3"}},
      {"comments inside a statement",
       "select 1 -- don't stop; here\n, 2 /* nor; here */ from t; select 4",
       {"select 1 -- don't stop; here\n, 2 /* nor; here */ from t", "select 4"}},
      {"an empty statement between delimiters", "select 1;;select 2;", {"select 1", "", "select 2"}},
      {"a leading carriage return is kept", "\r\nselect 1;", {"\r\nselect 1"}},
      {"slash, star, slash is a whole comment", "/*/ select 1;", {"select 1"}},
      {"an unclosed comment ends the script", "select 1; /* never closed; select 2;", {"select 1"}},
      {"an unclosed quote runs to the end", "select 'a;b", {"select 'a;b"}},
      {"only blanks and comments", "  \n\t/* x */ -- y\n", {}},
      {"empty", "", {}},
   };
   // The case name goes into the message of a failure, as many of these texts look alike.
   for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Statements(dir, c.text), c.statements);
   }
   // DB2 batches are cut at "@".
   EXPECT_EQ(Statements(dir, "create procedure p() begin set x = 'a@b'; end@\ncall p@", '@'),
             (V{"create procedure p() begin set x = 'a@b'; end", "call p"}));
}

// The 2000 statements come to 70890 bytes, which is eight full chunks of 8192 and part of a ninth.
// Statements that lie across a chunk border must come out whole.
TEST(KdbScriptReader, ReadsFilesBeyondOneChunk) {
   TrevaloTesting::TempDir dir;
   std::string text;
   std::vector<std::string> expected;
   for (int i = 0; i < 2000; ++i) {
      expected.push_back("insert into t values (" + std::to_string(i) + ", 'row')");
      text += expected.back() + ";\n";
   }
   ASSERT_GT(text.size(), 3u * 8192u);
   EXPECT_EQ(Statements(dir, text), expected);
   // The file is opened in the constructor, so a missing one raises before any statement is asked
   // for.
   EXPECT_THROW(KdbScriptReader(dir / "missing.sql"), Fundix::FileIOException);
}

// Runs RunScript on a scripted ODBC driver that records its calls, so the tests can check which
// texts were executed, in which order, and how the statement handle and the transaction were
// treated.
class KdbScriptFake : public ::testing::Test {
protected:
   // The reported product name decides the database type, and with it the branch RunScript takes,
   // so it is set before Init connects.
   void Open(const char* dbmsName) {
      fake.dbmsName = dbmsName;
      kdb = new Kdb();
      TrevaloTesting::SetThreadHooks(*kdb);
      kdb->beginWriteHook = [this] { ++beginWrites; };
      kdb->Init("ds", "user", TrevaloTesting::Password("pw"), 1, 2, 0, 1);
   }
   // Holds for each test, also after a script that raised: the connection went back, the driver
   // counted no misuse and no statement handle is left. The null test covers a test that ended
   // before Open.
   void TearDown() override {
      if (kdb) {
         EXPECT_EQ(kdb->GetConnectionsInUse(), 0);
         kdb->Terminate();
      }
      EXPECT_EQ(fake.misuse, 0);
      EXPECT_EQ(fake.LiveHandles(SQL_HANDLE_STMT), 0u);
   }
   // The driver's log mixes calls of all kinds; this keeps the texts that follow "Execute ", eight
   // characters, in the order they ran.
   std::vector<std::string> Executed() {
      std::vector<std::string> texts;
      for (const auto& call : fake.calls) {
         if (call.rfind("Execute ", 0) == 0) {
            texts.push_back(call.substr(8));
         }
      }
      return texts;
   }

   TrevaloTesting::TempDir dir;
   FakeOdbc fake;
   Fundix::Ref<Kdb> kdb;
   int beginWrites = 0;
};

TEST_F(KdbScriptFake, RunsStatementsOneByOneWithAutocommit) {
   Open("Microsoft SQL Server");
   std::string path = WriteFile(dir, "create table t (x int);\nSKIP this;\ninsert into t values "
                                     "(';');\ninsert into t values (2)");
   TrevaloTesting::LogCapture capture;
   int32_t progress = 0;
   // Four statements are announced and one begins with the prefix, so three are counted and the
   // last record says 75 percent.
   kdb->RunScript(path, false, false, &progress, 4, "SKIP");
   EXPECT_EQ(Executed(), (std::vector<std::string>{"create table t (x int)",
                                                   "insert into t values (';')",
                                                   "insert into t values (2)"}));
   EXPECT_EQ(progress, 3);
   std::string records = capture.Records();
   EXPECT_NE(records.find("[verbose] [Kdb::RunScript] Skipping sql statement: SKIP this"),
             std::string::npos);
   EXPECT_NE(records.find("[verbose] [Kdb::RunScript] Running progress: 75 percent"),
             std::string::npos)
      << records;
   // One close for each statement that ran; the skipped one goes on to the next before it gets
   // that far.
   EXPECT_EQ(fake.Count("FreeStmt CLOSE"), 3u);
   EXPECT_EQ(fake.Count("SetConnectAttr 102=1"), 1u);  // autocommit on
   // Opened with notify: the hook runs when the write connection opens and
   // before its commit.
   EXPECT_EQ(beginWrites, 2);
   // The write connection is still committed once at the end, although autocommit is on.
   EXPECT_EQ(fake.Count("EndTran COMMIT"), 1u);
}

TEST_F(KdbScriptFake, AFailingStatementStopsTheScriptUnlessAskedToGoOn) {
   Open("PostgreSQL");
   std::string path = WriteFile(dir, "select 1; broken; select 2;");
   // Makes each execution of this text fail, so both runs below meet the same error.
   fake.executeAlways["broken"] = Failure("42601", 7, "syntax error");
   try {
      kdb->RunScript(path, false, false, "");
      FAIL() << "the failure was not raised";
   } catch (const JexKdb::KdbSQLExecError& e) {
      EXPECT_EQ(e.GetSql(), "broken");
   }
   // "select 2" is missing, since the exception left the loop at the statement before it.
   EXPECT_EQ(Executed(), (std::vector<std::string>{"select 1", "broken"}));
   // The exception also passes over the commit at the end of RunScript.
   EXPECT_EQ(fake.Count("EndTran COMMIT"), 0u);

   // Going on: logged only when the database is verbose.
   kdb->verbose = true;
   TrevaloTesting::LogCapture capture;
   kdb->RunScript(path, true, false, "");
   // Two texts from the first run and all three from this one. The driver records a text even when
   // its execution fails, so "broken" is counted both times.
   EXPECT_EQ(Executed().size(), 5u);
   EXPECT_NE(capture.Records().find("[verbose] [Kdb::RunScript] Error executing script: \"ODBC "
                                    "error: (42601) - syntax error\" is returned when executing "
                                    "SQL statement \"broken\""),
             std::string::npos)
      << capture.Records();
}

// Goes through both whole-script branches: PostgreSQL gets the file in one execution, DB2 gets it
// cut at "@".
TEST_F(KdbScriptFake, WholeScriptsGoAsOneBatchExceptOnDb2) {
   const std::string text = "create table t (x int);\ninsert into t values (1);\n";
   Open("PostgreSQL");
   kdb->RunScript(WriteFile(dir, text), false, true, "");
   // The text arrives byte for byte, with its semicolons and the last line feed, because this
   // branch does not cut it.
   EXPECT_EQ(Executed(), std::vector<std::string>{text});
   // The failure is keyed by the entire text, as that is the one thing executed here. It raises in
   // the first run below and is passed over in the second, where continueOnError is set.
   fake.executeAlways[text] = Failure("42P07", 0, "exists");
   EXPECT_THROW(kdb->RunScript(WriteFile(dir, text), false, true, ""), JexKdb::KdbSQLExecError);
   kdb->RunScript(WriteFile(dir, text), true, true, "");
   // Open below puts a new Kdb in this one's place, and TearDown terminates only the last.
   kdb->Terminate();

   // DB2 runs the "@" statements one after another; there "no data" is a
   // failure too.
   fake.calls.clear();
   Open("DB2/LINUXX8664");
   std::string db2 = "create table t (x int)@\ndelete from t@\ninsert into t values (1)@";
   // The line feeds between the batches are dropped by the reader, and the "@" is not sent.
   kdb->RunScript(WriteFile(dir, db2), true, true, "");
   EXPECT_EQ(Executed(), (std::vector<std::string>{"create table t (x int)", "delete from t",
                                                   "insert into t values (1)"}));
   // An answer of "no data" without any diagnostic record; the same script that ran through above
   // now raises, with continueOnError off.
   fake.executeAlways["delete from t"] = {SQL_NO_DATA, {}};
   EXPECT_THROW(kdb->RunScript(WriteFile(dir, db2), false, true, ""), JexKdb::KdbSQLExecError);
}

}  // namespace
