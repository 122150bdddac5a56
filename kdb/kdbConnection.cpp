/*
 * Opens, sets up, tests and ends a single ODBC connection belonging to a Kdb. Unless the database
 * type is None, each constructor ends in SetUp, which turns autocommit off and only then stores
 * the handle in hdbc. Until that point the handle is moved from step to step, so a failure throws
 * without leaving a half-made connection. Release rolls back and marks the connection as no longer
 * in use but keeps it logged in, while Close rolls back and gives up the handle.
 */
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
   // Allocated before the password is fetched, so that a provider that fails can be reported
   // through this handle.
   OdbcHandle handle = Allocate();
   SecretBuffer password(kPasswordCapacity);
   if (!kdb->_passwordProvider.Invoke(password.Data(), kPasswordCapacity)) {
      throw KdbODBCError(SQL_HANDLE_DBC, handle.Get());
   }
   // A provider that fills the whole buffer may leave no terminator, and the login takes a C
   // string.
   password.Data()[kPasswordCapacity - 1] = '\0';
   LogIn(std::move(handle), password.Data());
}

Kdb::Connection::Connection(Kdb* owner, const char* password) : kdb(owner) {
   if (kdb->GetDbType() == DbType::None) {
      return;
   }
   LogIn(Allocate(), password);
}

OdbcHandle Kdb::Connection::Allocate() {
   OdbcHandle handle;
   if (!handle.Allocate(SQL_HANDLE_DBC, kdb->GetEnvironment())) {
      throw KdbODBCError(SQL_HANDLE_ENV, kdb->GetEnvironment());
   }
   // The error is read from the handle before the handle goes.
   if (kdb->GetDbType() == DbType::Db2 &&
       !SQL_SUCCEEDED(Odbc().SetConnectAttr(handle.Get(), kDb2AttributeLongDataCompat,
                                            reinterpret_cast<SQLPOINTER>(1), SQL_IS_UINTEGER))) {
      throw KdbODBCError(SQL_HANDLE_DBC, handle.Get());
   }
   return handle;
}

void Kdb::Connection::LogIn(OdbcHandle handle, const char* password) {
   SQLRETURN rc = kdb->Connect(handle.Get(), kdb->GetDsn(), kdb->GetUser(), password);
   if (!SQL_SUCCEEDED(rc)) {
      throw KdbODBCError(SQL_HANDLE_DBC, handle.Get());
   }
   // Marked before SetUp, which can still throw: ODBC wants a connected handle disconnected before
   // it is freed.
   handle.SetConnected();
   SetUp(std::move(handle));
}

Kdb::Connection::Connection(Kdb* owner, OdbcHandle loggedIn) : kdb(owner) {
   SetUp(std::move(loggedIn));
}

void Kdb::Connection::SetUp(OdbcHandle handle) {
   if (!SQL_SUCCEEDED(Odbc().SetConnectAttr(handle.Get(), SQL_ATTR_AUTOCOMMIT,
                                            reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                                            SQL_IS_UINTEGER))) {
      throw KdbODBCError(SQL_HANDLE_DBC, handle.Get());
   }
   hdbc = std::move(handle);
   inTransaction = true;
   createdMinutes = MonotonicMinutes();
}

Kdb::Connection::~Connection() = default;

void Kdb::Connection::Close() {
   if (!hdbc.IsNull()) {
      // With autocommit off a transaction may be open, and ODBC refuses to disconnect while one
      // is.
      Odbc().EndTran(SQL_HANDLE_DBC, hdbc.Get(), SQL_ROLLBACK);
      hdbc.Reset();
   }
   log.clear();
}

// The owner is notified before and after the rollback, but only if a transaction was marked as
// open. In autocommit mode there is nothing to roll back. The inUse flag falls last, when the rest
// of the state has been reset.
void Kdb::Connection::Release() {
   if (inTransaction) {
      kdb->NotifyBeforeEnd(this, false);
   }
   if (!hdbc.IsNull() && !autoCommit) {
      Odbc().EndTran(SQL_HANDLE_DBC, hdbc.Get(), SQL_ROLLBACK);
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
   if (!SQL_SUCCEEDED(Odbc().SetConnectAttr(hdbc.Get(), SQL_ATTR_AUTOCOMMIT,
                                            reinterpret_cast<SQLPOINTER>(value),
                                            SQL_IS_UINTEGER))) {
      throw KdbODBCError(SQL_HANDLE_DBC, hdbc.Get());
   }
   // Changed only once the driver has agreed, because Release relies on this flag to decide
   // whether to roll back.
   autoCommit = on;
}

// Reports failure by its result and the SQL state instead of throwing; on success sqlState is left
// untouched. The closing commit covers the whole connection, so pending work would be committed
// too.
bool Kdb::Connection::TestConnection(std::string& sqlState) {
   OdbcHandle statement;
   auto failed = [&](const char* format, SQLSMALLINT handleType, SQLHANDLE handle) {
      KdbODBCError error(handleType, handle);
      Fundix::Service::Log2(KdbLogger(), Error, format, error.GetSqlState(),
                            error.GetNativeError());
      sqlState = error.GetSqlState();
      return false;
   };
   if (!statement.Allocate(SQL_HANDLE_STMT, hdbc.Get())) {
      return failed("Kdb::Connection::TestConnection SQLAllocHandle failed: %1:%2",
                    SQL_HANDLE_DBC, hdbc.Get());
   }
   // SQLPrepare takes a pointer to non-const characters, hence the writable copy.
   SQLCHAR sql[sizeof kTestSql];
   memcpy(sql, kTestSql, sizeof kTestSql);
   if (!SQL_SUCCEEDED(Odbc().Prepare(statement.Get(), sql, SQL_NTS))) {
      return failed("Kdb::Connection::TestConnection SQLPrepare failed: %1:%2", SQL_HANDLE_STMT,
                    statement.Get());
   }
   SQLRETURN rc = Odbc().Execute(statement.Get());
   if (!Answered(rc)) {
      return failed("Kdb::Connection::TestConnection SQLExecute failed: %1:%2", SQL_HANDLE_STMT,
                    statement.Get());
   }
   if (!SQL_SUCCEEDED(Odbc().EndTran(SQL_HANDLE_DBC, hdbc.Get(), SQL_COMMIT))) {
      return failed("Kdb::Connection::TestConnection SQLEndTran failed: %1:%2", SQL_HANDLE_DBC,
                    hdbc.Get());
   }
   return true;
}

// Judges by the statement log alone, so after ClearStatementLog the answer is false.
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
