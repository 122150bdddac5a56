/*
 * Checks which errors count as transient, at two levels. A table of single codes goes straight to
 * the static Kdb check, and a further test compares the log text that a refusal leaves. The last
 * test builds diagnostic lists from handles of a fake ODBC driver, so scripted records pass
 * through the handles into the list before they are judged. It also flips the process-wide switch
 * that accepts every error, and must set it back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kdb/kdb.h"
#include "kdb/kdbError.h"
#include "kdb/kdbLog.h"
#include "testing/kdb/fakeOdbc.h"
#include "testing/logCapture.h"

namespace {

using JexKdb::DbType;
using JexKdb::Kdb;

TEST(KdbRecoverable, SharedRulesAndPerDatabaseCheckers) {
   const struct {
      const char* sqlState;
      int32_t native;
      DbType type;
      int32_t timeout;
      bool recoverable;
   } cases[] = {
      // Connection exceptions, whatever the database.
      {"08S01", 77, DbType::Other, 0, true},
      {"08003", 0, DbType::Oracle, 30, true},
      // A time-out is transient only when no query time-out was asked for.
      {"HYT00", 0, DbType::MsSql, 0, true},
      {"HYT00", 0, DbType::MsSql, 30, false},
      {"HYT00", 1205, DbType::MsSql, 30, true},
      // Serialization failures everywhere.
      {"40001", 0, DbType::Other, 0, true},
      {"40001", 0, DbType::PostgreSql, 5, true},
      // Native codes.
      {"HY000", 1205, DbType::MsSql, 0, true},
      {"HY000", 1205, DbType::Oracle, 0, false},
      {"HY000", 1205, DbType::None, 0, true},
      {"HY000", 3113, DbType::Oracle, 0, true},
      {"HY000", 942, DbType::Oracle, 0, false},
      {"HY000", -30081, DbType::Db2, 0, true},
      {"HY000", -911, DbType::Db2, 0, false},
      // PostgreSQL: SQLSTATEs and one exact pair.
      {"HY000", 108, DbType::PostgreSql, 0, true},
      {"HY000", 109, DbType::PostgreSql, 0, false},
      {"57P01", 35, DbType::PostgreSql, 0, true},
      {"40P01", 1, DbType::PostgreSql, 0, true},
      {"57014", 1, DbType::PostgreSql, 1, false},
      {"42P01", 1, DbType::PostgreSql, 0, false},
      {"57P0", 1, DbType::PostgreSql, 0, false},
      // No checker for Other.
      {"HY000", 1205, DbType::Other, 0, false},
   };
   for (const auto& c : cases) {
      // The loop goes on after a mismatch, so the streamed code and type are needed to tell which
      // row failed.
      EXPECT_EQ(Kdb::IsRecoverableErrorCode(c.sqlState, c.native, c.type, c.timeout), c.recoverable)
         << c.sqlState << ":" << c.native << " type " << static_cast<int>(c.type);
   }
}

TEST(KdbRecoverable, RefusalIsLogged) {
   JexKdb::FetchKdbLogger();
   TrevaloTesting::LogCapture capture;
   EXPECT_FALSE(Kdb::IsRecoverableErrorCode("42000", 9, DbType::Other, 0));
   EXPECT_TRUE(Kdb::IsRecoverableErrorCode("08S01", 9, DbType::Other, 0));
   // Comparing the whole capture also shows that the accepted 08S01 call logged nothing.
   EXPECT_EQ(capture.Records(), "[error] [Kdb::IsRecoverableErrorCode] Unable to recover from 42000:9\n");
}

TEST(KdbRecoverable, ListAsksEveryRecordUnlessAllErrorsRecover) {
   TrevaloTesting::FakeOdbc fake;
   SQLHENV env;
   SQLHDBC dbc;
   SQLHSTMT stmt;
   JexKdb::Odbc().AllocHandle(SQL_HANDLE_ENV, nullptr, &env);
   JexKdb::Odbc().AllocHandle(SQL_HANDLE_DBC, env, &dbc);
   // The refused 42000 comes first, so a true result needs the search to go on to the second
   // record.
   fake.statementDiagnosticsOnAlloc = {{"42000", 1, "syntax"}, {"08S01", 2, "link lost"}};
   JexKdb::Odbc().AllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
   JexKdb::KdbODBCDiagList transient(stmt, dbc, env);
   EXPECT_TRUE(transient.IsRecoverable(DbType::PostgreSql, 0));

   fake.statementDiagnosticsOnAlloc = {{"42000", 1, "syntax"}};
   SQLHSTMT plain;
   JexKdb::Odbc().AllocHandle(SQL_HANDLE_STMT, dbc, &plain);
   JexKdb::KdbODBCDiagList real(plain, dbc, env);
   EXPECT_FALSE(real.IsRecoverable(DbType::PostgreSql, 0));
   // The same list is now accepted, so the switch is read at each call and not when the list is
   // built. It is static, and left on it would make later tests in this process recover from
   // everything.
   Kdb::recoverForAllErrors = true;
   EXPECT_TRUE(real.IsRecoverable(DbType::PostgreSql, 0));
   Kdb::recoverForAllErrors = false;
}

}  // namespace
