// A script against PostgreSQL: quoted semicolons, a dollar-quoted function
// and a last statement without a delimiter all run, as psql sees afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "kdb/kdb.h"
#include "kdb/kdbError.h"
#include "testing/kdb/kdbHarness.h"
#include "testing/pg/pgClient.h"
#include "testing/pg/pgEnv.h"
#include "testing/tempDir.h"

namespace {

using JexKdb::Kdb;

// Runs against the live server that LoadPgEnv describes. The process id in the table and function
// names keeps test processes running at the same time on one host apart.
class KdbScriptPg : public ::testing::Test {
protected:
   void SetUp() override {
      env = Trevalo::Testing::LoadPgEnv();
      kdb = new Kdb();
      TrevaloTesting::SetThreadHooks(*kdb);
      kdb->beginWriteHook = [] {};
      kdb->Init(env.dsn, env.user, TrevaloTesting::Password(env.password), 1, 4, 30, 100);
      suffix = std::to_string(getpid());
   }
   // IF EXISTS lets the clean-up pass when a test stopped before it created the table or the
   // function.
   void TearDown() override {
      Psql("DROP TABLE IF EXISTS kdbscript_" + suffix + "; DROP FUNCTION IF EXISTS kdbscript_f_" +
           suffix + "(text)");
      kdb->Terminate();
   }

   // Takes the environment rather than the Kdb, so the checks do not go through the connections
   // under test.
   std::string Psql(const std::string& sql) {
      return Trevalo::Testing::Psql(env, sql);
   }
   std::string Script(const std::string& text) {
      std::string path = dir / "script.sql";
      // The temporary stream is closed at the end of this statement, so the text is on disk before
      // RunScript opens the file. A second call replaces the first script.
      std::ofstream(path, std::ios::binary) << text;
      return path;
   }

   Trevalo::Testing::PgEnv env;
   Fundix::Ref<Kdb> kdb;
   std::string suffix;
   TrevaloTesting::TempDir dir;
};

TEST_F(KdbScriptPg, RunsEveryStatementOfTheScript) {
   const std::string table = "kdbscript_" + suffix;
   const std::string function = "kdbscript_f_" + suffix;
   // Cuts into four statements: the table, two rows, the function and a third row. The semicolon
   // in the "--" line is passed over between statements, and the "$$" pair lies within $body$, so
   // neither cuts anything.
   const std::string text =
      "/* The repository script of a test. */\n"
      "CREATE TABLE " + table + " (id integer, note text);\n"
      "-- a note; with a semicolon\n"
      "INSERT INTO " + table + " VALUES (1, 'one; two'), (2, 'it''s; quoted');\n"
      "CREATE FUNCTION " + function + "(t text) RETURNS text LANGUAGE plpgsql AS $body$\n"
      "BEGIN\n"
      "   IF t = ';' THEN RETURN 'semicolon'; END IF;\n"
      "   RETURN $$dollar; quoted$$ || t;\n"
      "END $body$;\n"
      "INSERT INTO " + table + " VALUES (3, " + function + "(';'))\n";
   kdb->RunScript(Script(text), false, false, "");
   // Row 3 holds what the function returned for ';', which shows that the quoted semicolon in its
   // IF reached the server whole.
   EXPECT_EQ(Psql("SELECT string_agg(id || '=' || note, '|' ORDER BY id) FROM " + table),
             "1=one; two|2=it's; quoted|3=semicolon");
   // Any other argument takes the second return, which joins the inner dollar-quoted text and "!".
   EXPECT_EQ(Psql("SELECT " + function + "('!')"), "dollar; quoted!");
   EXPECT_EQ(kdb->GetConnectionsInUse(), 0);

   // A failing statement names itself; what ran before it stays.
   const std::string failing = "INSERT INTO " + table + " VALUES (4, 'four');\n"
                               "INSERT INTO " + table + " VALUES ('x', 'bad');\n"
                               "INSERT INTO " + table + " VALUES (5, 'five')";
   try {
      kdb->RunScript(Script(failing), false, false, "");
      FAIL() << "the failing statement was not raised";
   } catch (const JexKdb::KdbSQLExecError& e) {
      // The text has neither its delimiter nor the line feed before it, as the reader drops both.
      EXPECT_EQ(e.GetSql(), "INSERT INTO " + table + " VALUES ('x', 'bad')");
   }
   // Row 4 was committed by itself before the failure; row 5 was never sent.
   EXPECT_EQ(Psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + table), "1,2,3,4");
}

}  // namespace
