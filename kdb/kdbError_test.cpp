/*
 * The tests pin down the exact messages, codes and limits of the database errors. Some build
 * errors directly from codes or from hand-made records, which needs no driver. The others install
 * a FakeOdbc, queue diagnostics on it, and then allocate handles through Odbc() so that the error
 * classes read those diagnostics back as they would from a driver.
 */
#include "kdb/kdbError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kdb/kdbLog.h"
#include "testing/kdb/fakeOdbc.h"
#include "testing/logCapture.h"

namespace {

using JexKdb::KdbError;
using JexKdb::KdbErrorCode;
using JexKdb::KdbODBCDiagList;
using JexKdb::KdbODBCError;
using JexKdb::KdbSQLExecError;
using JexKdb::ODBCDiagRec;
using TrevaloTesting::FakeDiag;
using TrevaloTesting::FakeOdbc;

// Builds a record the way a driver would fill it. state must have at least five characters; the
// zeroing supplies the NUL after it and after the text. A long text is clipped to 2047 bytes while
// textLength keeps the full size, which is how ODBC reports truncation.
ODBCDiagRec Record(const char* state, int32_t native, const std::string& text) {
   ODBCDiagRec record;
   memset(&record, 0, sizeof record);
   memcpy(record.sqlState, state, 5);
   record.nativeError = native;
   size_t n = std::min(text.size(), sizeof record.messageText - 1);
   memcpy(record.messageText, text.data(), n);
   record.textLength = static_cast<SQLSMALLINT>(text.size());
   return record;
}

TEST(KdbError, FormatsItsCodeText) {
   KdbError error(KdbErrorCode::NullData, 3, "SELECT a FROM t");
   EXPECT_EQ(error.GetCode(), -5);
   EXPECT_EQ(error.GetMessage(),
             "The data being fetched is NULL at column position 3 for \"SELECT a FROM t\"");
   EXPECT_TRUE(error.GetDetail().empty());
   EXPECT_TRUE(error.IsKdbError());
   // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
   // rest of the string open.
   EXPECT_EQ(error.ToString().rfind("Error[KdbError] (-5) The data", 0), 0u);

   // Each argument is written by its type, whatever the directive says:
   // a 64-bit number in a "%d" or "%s", a std::string, a missing argument.
   struct Case {
      // The error is held by value, so its message must survive after the arguments it was built
      // from are gone.
      KdbError error;
      const char* message;
   } cases[] = {
       {KdbError(KdbErrorCode::ArrayAllocationFailed, 4, static_cast<size_t>(4002)),
        "Cannot allocate memory for 4 number of string of size: 4002"},
       {KdbError(KdbErrorCode::NoSequenceWithId, int64_t{-5000000000}),
        "No sequence found with id -5000000000"},
       {KdbError(KdbErrorCode::StatementFailed, UINT64_MAX, std::string("q")),
        "\"18446744073709551615\" is returned when executing SQL statement \"q\""},
       {KdbError(KdbErrorCode::SqlNotInList, "name"),
        "SQL name for database  is not defined in the SQLList"},
       {KdbError(KdbErrorCode::NotInitialized), "Kdb instance is not initialized or terminated"},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.error.GetMessage(), c.message);
   }

   // The size is compared before and after because looking up an unknown code must not add an
   // entry to the shared table.
   size_t entries = KdbError::errorTexts.size();
   KdbError unknown(static_cast<KdbErrorCode>(-999));
   EXPECT_EQ(unknown.GetMessage(), "");
   EXPECT_EQ(unknown.GetCode(), -999);
   EXPECT_EQ(KdbError::errorTexts.size(), entries);
}

TEST(KdbError, LongTextsAreCutAtACharacterBoundary) {
   // 2,047 bytes of two-byte characters and one byte: the message may not
   // end inside a character.
   std::string sql = "x";
   // Starts at one byte and grows by two, so it stops at exactly 2047 after 1023 characters.
   while (sql.size() < 2047) {
      sql += "\xC3\xA9";
   }
   // The fixed text before the SQL takes 51 bytes and the "x" one more. That leaves 1995 bytes of
   // the 2047, which is 997 whole characters and one odd byte, so a plain byte cut would end on a
   // lone 0xC3.
   KdbError error(KdbErrorCode::BatchSizeMismatch, sql);
   std::string message = error.GetMessage();
   EXPECT_LE(message.size(), 2047u);
   // The lower bound shows that the text was trimmed near the limit and not dropped altogether.
   EXPECT_GT(message.size(), 2000u);
   EXPECT_NE(static_cast<unsigned char>(message.back()), 0xC3);

   // The text fills the record's buffer by itself, and the 22 bytes of "ODBC error: (HY000) - "
   // push the message over the limit.
   ODBCDiagRec record = Record("HY000", 1, std::string(2047, 'd'));
   KdbODBCError odbc(&record);
   EXPECT_LE(odbc.GetMessage().size(), 2047u);
   EXPECT_EQ(odbc.GetMessage().rfind("ODBC error: (HY000) - ddd", 0), 0u);
}

TEST(KdbError, OdbcErrorsFromRecords) {
   // A missing record must still give a usable error with a recognisable state.
   KdbODBCError none(static_cast<const ODBCDiagRec*>(nullptr));
   EXPECT_STREQ(none.GetSqlState(), "NONE");
   EXPECT_EQ(none.GetNativeError(), 0);
   EXPECT_EQ(none.GetCode(), -1);
   EXPECT_EQ(none.GetMessage(), "ODBC error: (NONE) - ");
   EXPECT_EQ(none.GetClassName(), "KdbODBCError");

   ODBCDiagRec record = Record("42P01", 7, "relation missing");
   KdbODBCError odbc(&record);
   EXPECT_STREQ(odbc.GetSqlState(), "42P01");
   EXPECT_EQ(odbc.GetNativeError(), 7);
   EXPECT_EQ(odbc.GetMessage(), "ODBC error: (42P01) - relation missing");

   // Both inputs are longer than the 512 bytes that the message takes of each.
   std::string longSql = "SELECT " + std::string(1000, 'c');
   ODBCDiagRec longRecord = Record("HY000", 1, std::string(1000, 'm'));
   KdbSQLExecError exec(&longRecord, longSql);
   EXPECT_EQ(exec.GetClassName(), "KdbODBCError");
   // The message uses the text of code -17, but callers that test the code still see an ODBC
   // error.
   EXPECT_EQ(exec.GetCode(), -1);
   EXPECT_EQ(exec.GetSql(), longSql);
   // The expected part comes from a plain KdbODBCError on the same record: 22 bytes of prefix and
   // 490 of the 1000 "m" characters.
   std::string odbcMessage = KdbODBCError(&longRecord).GetMessage().substr(0, 512);
   EXPECT_EQ(exec.GetMessage(), "\"" + odbcMessage + "\" is returned when executing SQL statement \"" +
                                   longSql.substr(0, 512) + "\"");

   // Handlers written for KdbError must also catch the most derived class, with its code intact.
   try {
      throw KdbSQLExecError(&record, "SELECT 1");
   } catch (const KdbError& e) {
      EXPECT_EQ(e.GetCode(), -1);
   }
}

TEST(KdbError, OdbcErrorFromAHandleLogsTheRecordAtVerbose) {
   FakeOdbc fake;
   JexKdb::FetchKdbLogger();
   SQLHENV env;
   SQLHDBC dbc;
   JexKdb::Odbc().AllocHandle(SQL_HANDLE_ENV, nullptr, &env);
   JexKdb::Odbc().AllocHandle(SQL_HANDLE_DBC, env, &dbc);
   // Queued before the connect call, whose failure leaves this diagnostic on the connection
   // handle.
   fake.connectOutcomes.push_back(TrevaloTesting::Failure("28P01", 12, "password refused"));
   SQLWCHAR empty[1] = {0};
   JexKdb::Odbc().ConnectW(dbc, empty, SQL_NTS, empty, SQL_NTS, empty, SQL_NTS);

   // Capturing starts after the failed connect, so the comparison below covers just what the
   // constructors log.
   TrevaloTesting::LogCapture capture;
   KdbODBCError error(SQL_HANDLE_DBC, dbc);
   EXPECT_STREQ(error.GetSqlState(), "28P01");
   EXPECT_EQ(error.GetNativeError(), 12);
   EXPECT_EQ(error.GetMessage(), "ODBC error: (28P01) - password refused");
   // The whole capture is compared, so a second log entry would fail the test too. rc=0 is the
   // result of reading the diagnostic, not of the connect that failed.
   EXPECT_EQ(capture.Records(),
             "[verbose] [KdbODBCError::KdbODBCError] SQLGetDiagRec SQLState='28P01' "
             "NativeError=12 MessageText='password refused' rc=0\n");

   // No record: empty fields, still an error.
   KdbODBCError empty2(SQL_HANDLE_ENV, env);
   EXPECT_STREQ(empty2.GetSqlState(), "");
   EXPECT_EQ(empty2.GetMessage(), "ODBC error: () - ");
}

TEST(KdbError, DiagnosticListKeepsTenRecordsPerHandle) {
   FakeOdbc fake;
   // Two more than the list may keep, with native codes 0 to 11 that show which ones were kept.
   // They are queued before the statement is allocated.
   for (int i = 0; i < 12; ++i) {
      fake.statementDiagnosticsOnAlloc.push_back(FakeDiag{"01000", i, "note " + std::to_string(i)});
   }
   SQLHENV env;
   SQLHDBC dbc;
   SQLHSTMT stmt;
   JexKdb::Odbc().AllocHandle(SQL_HANDLE_ENV, nullptr, &env);
   JexKdb::Odbc().AllocHandle(SQL_HANDLE_DBC, env, &dbc);
   JexKdb::Odbc().AllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
   KdbODBCDiagList list(stmt, dbc, env);
   ASSERT_EQ(list.StatementRecordCount(), 10u);
   // Index 9 is the driver's record number 10, and the codes count from 0, so native code 9 proves
   // that the first ten were kept in order.
   EXPECT_EQ(list.GetStatementRecord(9)->nativeError, 9);
   EXPECT_EQ(list.GetStatementRecord(9)->Text(), "note 9");
   // The statement's notes must not show up under its parent handles, which have no diagnostics of
   // their own.
   EXPECT_EQ(list.ConnectionRecordCount(), 0u);
   EXPECT_EQ(list.EnvironmentRecordCount(), 0u);
}

}  // namespace
