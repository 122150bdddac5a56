#include "kdb/kdb.h"
#include "kdb/kdbClock.h"
#include "kdb/kdbError.h"
#include "kdb/kdbLog.h"
#include "kdb/kdbSecret.h"
#include "kdb/kdbStatement.h"

namespace JexKdb {

using Fundix::Service::Level::Error;
using Fundix::Service::Level::Trivia;

namespace {

// A DB2 connection attribute (long data compatibility), set by number.
constexpr SQLINTEGER kDb2AttributeLongDataCompat = 1253;
constexpr const char kTestSql[] = "select 1 from qor_dual";

}  // namespace

Kdb::Connection::Connection(Kdb* owner) : kdb(owner) {
   if (kdb->GetDbType() == DbType::None) {
      return;
   }
   SQLHDBC handle = SQL_NULL_HDBC;
   if (!SQL_SUCCEEDED(Odbc().AllocHandle(SQL_HANDLE_DBC, kdb->GetEnvironment(), &handle))) {
      throw KdbODBCError(SQL_HANDLE_ENV, kdb->GetEnvironment());
   }
   bool connected = false;
   // Reads the error from the handle, then lets the handle go.
   auto fail = [&]() {
      KdbODBCError error(SQL_HANDLE_DBC, handle);
      if (connected) {
         Odbc().Disconnect(handle);
      }
      Odbc().FreeHandle(SQL_HANDLE_DBC, handle);
      throw error;
   };
   if (kdb->GetDbType() == DbType::Db2 &&
       !SQL_SUCCEEDED(Odbc().SetConnectAttr(handle, kDb2AttributeLongDataCompat,
                                            reinterpret_cast<SQLPOINTER>(1), SQL_IS_UINTEGER))) {
      fail();
   }
   SecretBuffer password(kPasswordCapacity);
   if (!kdb->_passwordProvider.Invoke(password.Data(), kPasswordCapacity)) {
      fail();
   }
   password.Data()[kPasswordCapacity - 1] = '\0';
   SQLRETURN rc = kdb->Connect(handle, kdb->GetDsn(), kdb->GetUser(), password.Data());
   password.Wipe();
   if (!SQL_SUCCEEDED(rc)) {
      fail();
   }
   connected = true;
   if (!SQL_SUCCEEDED(Odbc().SetConnectAttr(handle, SQL_ATTR_AUTOCOMMIT,
                                            reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                                            SQL_IS_UINTEGER))) {
      fail();
   }
   hdbc = handle;
   inTransaction = true;
   createdMinutes = MonotonicMinutes();
}

Kdb::Connection::~Connection() = default;

void Kdb::Connection::Close() {
   if (hdbc != SQL_NULL_HDBC) {
      Odbc().EndTran(SQL_HANDLE_DBC, hdbc, SQL_ROLLBACK);
      Odbc().Disconnect(hdbc);
      Odbc().FreeHandle(SQL_HANDLE_DBC, hdbc);
      hdbc = SQL_NULL_HDBC;
   }
   log.clear();
}

void Kdb::Connection::Release() {
   if (inTransaction) {
      kdb->NotifyBeforeEnd(this, false);
   }
   if (hdbc != SQL_NULL_HDBC && !autoCommit) {
      Odbc().EndTran(SQL_HANDLE_DBC, hdbc, SQL_ROLLBACK);
   }
   if (inTransaction) {
      kdb->NotifyAfterEnd(this, false);
      inTransaction = false;
   }
   LogTransaction(Trivia, "Release", false);
   ClearStatementLog();
   replaying = false;
   kdb->NotifyRelease();
   inUse = false;
}

void Kdb::Connection::SetAutoCommit(bool on) {
   if (autoCommit == on) {
      return;
   }
   SQLULEN value = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
   if (!SQL_SUCCEEDED(Odbc().SetConnectAttr(hdbc, SQL_ATTR_AUTOCOMMIT,
                                            reinterpret_cast<SQLPOINTER>(value),
                                            SQL_IS_UINTEGER))) {
      throw KdbODBCError(SQL_HANDLE_DBC, hdbc);
   }
   autoCommit = on;
}

bool Kdb::Connection::TestConnection(std::string& sqlState) {
   SQLHSTMT statement = SQL_NULL_HSTMT;
   auto failed = [&](const char* format, SQLSMALLINT handleType, SQLHANDLE handle) {
      KdbODBCError error(handleType, handle);
      Fundix::Service::Log2(KdbLogger(), Error, format, error.GetSqlState(),
                            error.GetNativeError());
      sqlState = error.GetSqlState();
      if (statement != SQL_NULL_HSTMT) {
         Odbc().FreeHandle(SQL_HANDLE_STMT, statement);
      }
      return false;
   };
   if (!SQL_SUCCEEDED(Odbc().AllocHandle(SQL_HANDLE_STMT, hdbc, &statement))) {
      statement = SQL_NULL_HSTMT;
      return failed("Kdb::Connection::TestConnection SQLAllocHandle failed: %1:%2",
                    SQL_HANDLE_DBC, hdbc);
   }
   SQLCHAR sql[sizeof kTestSql];
   memcpy(sql, kTestSql, sizeof kTestSql);
   if (!SQL_SUCCEEDED(Odbc().Prepare(statement, sql, SQL_NTS))) {
      return failed("Kdb::Connection::TestConnection SQLPrepare failed: %1:%2", SQL_HANDLE_STMT,
                    statement);
   }
   SQLRETURN rc = Odbc().Execute(statement);
   if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      return failed("Kdb::Connection::TestConnection SQLExecute failed: %1:%2", SQL_HANDLE_STMT,
                    statement);
   }
   if (!SQL_SUCCEEDED(Odbc().EndTran(SQL_HANDLE_DBC, hdbc, SQL_COMMIT))) {
      return failed("Kdb::Connection::TestConnection SQLEndTran failed: %1:%2", SQL_HANDLE_DBC,
                    hdbc);
   }
   Odbc().FreeHandle(SQL_HANDLE_STMT, statement);
   return true;
}

bool Kdb::Connection::HasUncommittedStatements() const {
   for (const auto& info : log) {
      if (!info->IsSelect()) {
         return true;
      }
   }
   return false;
}

void Kdb::Connection::ClearStatementLog() {
   log.clear();
}

}  // namespace JexKdb
