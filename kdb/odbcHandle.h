// The owner of one ODBC handle: an environment, a connection or a
// statement. It frees the handle through the table in force (odbcApi.h) on
// every way out, disconnecting a logged-in connection first, and is
// move-only, so a handle has exactly one owner at a time.
//
//    OdbcHandle statement;
//    if (!statement.Allocate(SQL_HANDLE_STMT, hdbc)) {
//       throw KdbODBCError(SQL_HANDLE_DBC, hdbc);
//    }
//    if (!Answered(ExecDirect(statement.Get(), sql))) { ... }
#pragma once

#include <string>

#include "kdb/odbcApi.h"

namespace JexKdb {

class OdbcHandle {
public:
   OdbcHandle() = default;
   ~OdbcHandle() { Reset(); }
   OdbcHandle(OdbcHandle&& other) noexcept;
   OdbcHandle& operator=(OdbcHandle&& other) noexcept;
   OdbcHandle(const OdbcHandle&) = delete;
   OdbcHandle& operator=(const OdbcHandle&) = delete;

   // A new handle of the type (SQL_HANDLE_ENV, _DBC or _STMT) under parent
   // (SQL_NULL_HANDLE for an environment) in place of the one held; false,
   // and none held, when the driver manager refuses. The refusal's
   // diagnostics are on the parent.
   bool Allocate(SQLSMALLINT type, SQLHANDLE parent);
   // The connection is logged in: Reset disconnects it before freeing it.
   void SetConnected() { _connected = true; }
   // Disconnects a logged-in connection and frees the handle; none is
   // held afterwards.
   void Reset();
   // Gives the handle up without freeing it (its parent frees it).
   void Abandon();

   SQLHANDLE Get() const { return _handle; }
   bool IsNull() const { return _handle == nullptr; }

   friend void swap(OdbcHandle& a, OdbcHandle& b) noexcept;

private:
   SQLHANDLE _handle = nullptr;
   SQLSMALLINT _type = 0;
   bool _connected = false;
};

// The call answered: success, success with information, or no data.
inline bool Answered(SQLRETURN rc) {
   return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
}

// Sends the text with SQLExecDirect: up to its NUL (nulTerminated), else
// with its length.
SQLRETURN ExecDirect(SQLHSTMT statement, const std::string& sql, bool nulTerminated = true);

}  // namespace JexKdb
