// Lists of SQL texts by database type, and statements made from a name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kdb/kdb.h"
#include "kdb/kdbError.h"
#include "kdb/kdbLog.h"
#include "kdb/kdbSqlList.h"
#include "kdb/kdbStatement.h"
#include "testing/kdb/fakeOdbc.h"
#include "testing/kdb/kdbHarness.h"
#include "testing/logCapture.h"

namespace {

using JexKdb::DbType;
using JexKdb::KdbError;
using JexKdb::KdbErrorCode;
using JexKdb::KdbSQLList;

// The two cast values show that a lookup only compares types for equality: a number matching no
// typed text gets the default.
constexpr DbType kEveryType[] = {DbType::Oracle, DbType::MsSql,     DbType::Db2,
                                 DbType::PostgreSql, DbType::Other, DbType::None,
                                 static_cast<DbType>(-1), static_cast<DbType>(9)};

// The code and message of the error a lookup throws; code 0 when it does not.
KdbError LookupError(const KdbSQLList& list, const std::string& name, DbType type) {
   try {
      list.GetSQL(name, type);
   } catch (const KdbError& e) {
      return e;
   }
   // Code 0 makes a lookup that unexpectedly succeeds fail the caller's comparison with -6.
   return KdbError(static_cast<KdbErrorCode>(0));
}

// For tests of the list alone, which open no database.
class KdbSqlList : public ::testing::Test {
protected:
   // The layer logs only once it has its logger.
   void SetUp() override { JexKdb::FetchKdbLogger(); }
};

TEST_F(KdbSqlList, ResolvesTypedTextsBeforeTheDefault) {
   KdbSQLList list;
   list.AddSQL("all", "select 1");
   list.AddSQL("hinted", "delete from t where id = ?");
   list.AddSQL("hinted", "delete from t with (rowlock) where id = ?", DbType::MsSql);
   // Here the typed text comes first and the default second, the reverse of "hinted": the second
   // call must find the existing set and fill in its default without touching the typed text.
   list.AddSQL("typedEmpty", "", DbType::Oracle);
   list.AddSQL("typedEmpty", "fallback");
   for (DbType type : kEveryType) {
      SCOPED_TRACE(static_cast<int>(type));
      EXPECT_EQ(list.GetSQL("all", type), "select 1");
      EXPECT_EQ(list.GetSQL("hinted", type), type == DbType::MsSql
                                                 ? "delete from t with (rowlock) where id = ?"
                                                 : "delete from t where id = ?");
      // A typed text is returned even when empty.
      EXPECT_EQ(list.GetSQL("typedEmpty", type), type == DbType::Oracle ? "" : "fallback");
   }
}

// After the third call typedSql holds Oracle, MsSql. The fourth erases "oracle 1" and appends
// "oracle 2", giving MsSql, Oracle, while the fifth changes only defaultSql.
TEST_F(KdbSqlList, RegistrationKeepsTheLastWord) {
   KdbSQLList list;
   list.AddSQL("q", "first default");
   list.AddSQL("q", "oracle 1", DbType::Oracle);
   list.AddSQL("q", "mssql", DbType::MsSql);
   list.AddSQL("q", "oracle 2", DbType::Oracle);
   list.AddSQL("q", "second default");
   const auto& set = *list.GetSets().at("q");
   ASSERT_EQ(set.typedSql.size(), 2u);
   // The replaced text moves behind the others.
   EXPECT_EQ(set.typedSql[0].type, DbType::MsSql);
   EXPECT_EQ(set.typedSql[1].sql, "oracle 2");
   EXPECT_EQ(list.GetSQL("q", DbType::Oracle), "oracle 2");
   EXPECT_EQ(list.GetSQL("q", DbType::Db2), "second default");
   // Five registrations of one name share a single set.
   EXPECT_EQ(list.GetSets().size(), 1u);
}

TEST_F(KdbSqlList, MissingTextsThrowCodeMinus6) {
   KdbSQLList list;
   list.AddSQL("typedOnly", "o", DbType::Oracle);
   list.AddSQL("typedOnly", "m", DbType::MsSql);
   list.AddSQL("typedOnly", "p", DbType::PostgreSql);
   // The name gets a set even though its text is empty, so a lookup fails inside the set and is
   // logged, unlike that of an unknown name.
   list.AddSQL("emptyDefault", "");

   // The capture has to exist before the first failing lookup, and it keeps collecting: the
   // records of both logged failures are still in it when the last lookup is checked.
   TrevaloTesting::LogCapture capture;
   // Three other types have texts and there is no default: a typed text never stands in for
   // another type.
   KdbError missing = LookupError(list, "typedOnly", DbType::Db2);
   EXPECT_EQ(missing.GetCode(), -6);
   EXPECT_EQ(missing.GetMessage(), "SQL typedOnly for database db2 is not defined in the SQLList");
   EXPECT_NE(capture.Records().find(
                "[error] [KdbSQLList::KdbSQLSet::GetSQL] DB db2 missing SQL statement typedOnly"),
             std::string::npos)
      << capture.Records();

   // An empty default counts as none; an invalid type is named so.
   KdbError invalid = LookupError(list, "emptyDefault", static_cast<DbType>(42));
   EXPECT_EQ(invalid.GetCode(), -6);
   EXPECT_EQ(invalid.GetMessage(),
             "SQL emptyDefault for database [Invalid DBType] is not defined in the SQLList");
   EXPECT_NE(capture.Records().find("DB [Invalid DBType] missing SQL statement emptyDefault"),
             std::string::npos);

   // A name never registered is not logged.
   std::string before = capture.Records();
   // This lookup fails in the map, before any set is reached, so the records must equal the copy
   // taken just before.
   KdbError unknown = LookupError(list, "nowhere", DbType::PostgreSql);
   EXPECT_EQ(unknown.GetCode(), -6);
   EXPECT_EQ(unknown.GetMessage(), "SQL nowhere for database PostgreSQL is not defined in the SQLList");
   EXPECT_EQ(capture.Records(), before);
}

TEST_F(KdbSqlList, TextsPassThroughUnchanged) {
   KdbSQLList list;
   // Leading blanks, a trailing newline, a parameter mark and two percent sequences: trimming or
   // formatting the text on its way through would change at least one of them.
   const std::string text = "  SELECT a FROM t WHERE b IN (%1) AND c = ? -- %d\n";
   list.AddSQL("raw", text);
   EXPECT_EQ(list.GetSQL("raw", DbType::Oracle), text);
}

// A statement made from a name runs the text of its database's type.
TEST(KdbSqlListStatement, TakesTheTextOfTheDatabaseType) {
   // Each type has only its own text and there is no default, so a statement that asked for the
   // wrong type would get the other text or throw.
   KdbSQLList list;
   list.AddSQL("edition", "SELECT serverproperty('Edition')", DbType::MsSql);
   list.AddSQL("edition", "SELECT count(1) from v$version", DbType::Oracle);
   for (const char* dbms : {"Microsoft SQL Server", "Oracle"}) {
      // A fresh driver per round keeps the Prepare count at one. Declared before kdb, it is also
      // destroyed after it.
      TrevaloTesting::FakeOdbc fake;
      fake.dbmsName = dbms;
      Fundix::Ref<JexKdb::Kdb> kdb(new JexKdb::Kdb());
      TrevaloTesting::SetThreadHooks(*kdb);
      kdb->Init("ds", "user", TrevaloTesting::Password("pw"), 1, 1, 0, 1);
      {
         // The inner block ends the statement first and then the guard, both before Terminate is
         // called on the database they use.
         JexKdb::Kdb::ConnectionGuard guard(kdb.Get());
         JexKdb::KdbStatement statement(&guard, list, "edition");
         EXPECT_EQ(statement.Execute(), JexKdb::KdbStatement::kExecuted);
         // The expected text is looked up with the type the database itself reports, so the check
         // ties dbmsName, type and prepared text together.
         const std::string expected = list.GetSQL("edition", kdb->GetDbType());
         EXPECT_EQ(statement.GetSql(), expected);
         EXPECT_EQ(fake.Count("Prepare " + expected), 1u);
         // A name without a text for the type fails before any ODBC call.
         EXPECT_THROW(JexKdb::KdbStatement(&guard, list, "unknown"), KdbError);
      }
      kdb->Terminate();
   }
}

}  // namespace
