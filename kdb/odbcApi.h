// The ODBC calls of the database layer go through this table, so a scripted
// driver can stand in for the driver manager where no real database of a
// type can run (Oracle, SQL Server, DB2). By default every entry is the
// driver manager's own function.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

namespace JexKdb {

struct OdbcApi {
   SQLRETURN (*AllocHandle)(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output);
   SQLRETURN (*FreeHandle)(SQLSMALLINT type, SQLHANDLE handle);
   SQLRETURN (*SetEnvAttr)(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value,
                           SQLINTEGER length);
   SQLRETURN (*SetConnectAttr)(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                               SQLINTEGER length);
   SQLRETURN (*SetStmtAttr)(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value,
                            SQLINTEGER length);
   SQLRETURN (*ConnectW)(SQLHDBC dbc, SQLWCHAR* dsn, SQLSMALLINT dsnLength, SQLWCHAR* user,
                         SQLSMALLINT userLength, SQLWCHAR* password, SQLSMALLINT passwordLength);
   SQLRETURN (*DriverConnectW)(SQLHDBC dbc, SQLHWND window, SQLWCHAR* in, SQLSMALLINT inLength,
                               SQLWCHAR* out, SQLSMALLINT outCapacity, SQLSMALLINT* outLength,
                               SQLUSMALLINT completion);
   SQLRETURN (*Disconnect)(SQLHDBC dbc);
   SQLRETURN (*GetInfo)(SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT capacity,
                        SQLSMALLINT* length);
   SQLRETURN (*EndTran)(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion);
   SQLRETURN (*Prepare)(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length);
   SQLRETURN (*Execute)(SQLHSTMT stmt);
   SQLRETURN (*ExecDirect)(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length);
   SQLRETURN (*BindParameter)(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT ioType,
                              SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize,
                              SQLSMALLINT decimalDigits, SQLPOINTER value, SQLLEN capacity,
                              SQLLEN* lengthOrIndicator);
   SQLRETURN (*ParamData)(SQLHSTMT stmt, SQLPOINTER* token);
   SQLRETURN (*PutData)(SQLHSTMT stmt, SQLPOINTER data, SQLLEN length);
   SQLRETURN (*Fetch)(SQLHSTMT stmt);
   SQLRETURN (*GetData)(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                        SQLLEN capacity, SQLLEN* lengthOrIndicator);
   SQLRETURN (*GetDiagRec)(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                           SQLCHAR* state, SQLINTEGER* nativeError, SQLCHAR* text,
                           SQLSMALLINT capacity, SQLSMALLINT* textLength);
   SQLRETURN (*FreeStmt)(SQLHSTMT stmt, SQLUSMALLINT option);
   SQLRETURN (*GetConnectAttr)(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                               SQLINTEGER capacity, SQLINTEGER* length);
   // Column binding and positioning in a block of rows; a scripted driver
   // without them leaves them null, and the layer then reads column by
   // column.
   SQLRETURN (*BindCol)(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                        SQLLEN capacity, SQLLEN* lengthOrIndicator);
   SQLRETURN (*SetPos)(SQLHSTMT stmt, SQLSETPOSIROW row, SQLUSMALLINT operation,
                       SQLUSMALLINT lock);
};

// The table in force; no reference is kept, the table lives for the process.
const OdbcApi& Odbc();

// Installs another table (a test's scripted driver); null restores the
// driver manager's. Set it while no database work runs.
void SetOdbcApi(const OdbcApi* api);

// The driver manager's own table.
const OdbcApi& DriverManagerOdbcApi();

}  // namespace JexKdb
