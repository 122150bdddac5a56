/*
 * Holds the ODBC function table in force behind one atomic pointer, which starts at the driver
 * manager's table and returns to it on null.
 */
#include "kdb/odbcApi.h"

#include <atomic>

namespace JexKdb {

namespace {

// Filled by position, so the order must follow the fields of OdbcApi.
const OdbcApi kDriverManager = {
   SQLAllocHandle, SQLFreeHandle,  SQLSetEnvAttr, SQLSetConnectAttr, SQLSetStmtAttr,
   SQLConnectW,    SQLDriverConnectW, SQLDisconnect, SQLGetInfo,     SQLEndTran,
   SQLPrepare,     SQLExecute,     SQLExecDirect, SQLBindParameter,  SQLParamData,
   SQLPutData,     SQLFetch,       SQLGetData,    SQLGetDiagRec,     SQLFreeStmt,
   SQLGetConnectAttr, SQLBindCol,  SQLSetPos,
};

std::atomic<const OdbcApi*> gApi{&kDriverManager};

}  // namespace

const OdbcApi& Odbc() {
   return *gApi.load(std::memory_order_acquire);
}

void SetOdbcApi(const OdbcApi* api) {
   // The release pairs with the acquire in Odbc(), so a reader sees the table's contents filled
   // in.
   gApi.store(api != nullptr ? api : &kDriverManager, std::memory_order_release);
}

const OdbcApi& DriverManagerOdbcApi() {
   return kDriverManager;
}

}  // namespace JexKdb
