// odbcFloor DSN USER QUERY FILE
//
// The least an ODBC client can do for list mode: one login (the password
// from TREVALO_FLOOR_PASSWORD, never the command line), the query through
// the driver's server-side cursor in blocks of 4096 rows as the tool asks
// for it, ten bound text columns read in rowsets of 64, and each row
// written as the tool's host-list line through one large buffer. No
// connection pool, no records kept, nothing released at the end.
// bench/listMode.sh times it beside the tool and psql, so the ratio it
// reaches is the floor under the tool's own ratio.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kdb/psqlOdbcAttributes.h"
#include "trevalo/hostQuery.h"

namespace {

// The host query's block and rowset sizes; a text slot as large as the
// database layer's bound ones.
constexpr SQLULEN kBlockRows = Trevalo::kHostRowsPerBlock;
constexpr SQLULEN kRowsetRows = Trevalo::kHostRowsPerFetch;
constexpr SQLLEN kCapacity = 256;
// HOST.ID, ENTITY.NAME, DNS_NAME, IP_ADDRESS, USER_NAME, PASSWORD,
// EXPECTED_SSL_THUMBPRINT, PRODUCT_FULLNAME, SOAP_PORT, AUTHD_PORT.
constexpr SQLUSMALLINT kColumns[] = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12};
constexpr int kColumnCount = sizeof kColumns / sizeof kColumns[0];

int Fail(const char* what) {
   fprintf(stderr, "odbcFloor: %s failed\n", what);
   return 1;
}

}  // namespace

int main(int argc, char** argv) {
   const char* password = getenv("TREVALO_FLOOR_PASSWORD");
   if (argc != 5 || password == nullptr) {
      fprintf(stderr, "usage: TREVALO_FLOOR_PASSWORD=... odbcFloor DSN USER QUERY FILE\n");
      return 2;
   }
   FILE* out = fopen(argv[4], "w");
   if (out == nullptr) {
      return Fail("opening the output file");
   }
   static char outBuffer[1 << 20];
   setvbuf(out, outBuffer, _IOFBF, sizeof outBuffer);

   SQLHENV env = SQL_NULL_HENV;
   SQLHDBC dbc = SQL_NULL_HDBC;
   SQLHSTMT stmt = SQL_NULL_HSTMT;
   SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
   SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
   SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
   if (!SQL_SUCCEEDED(SQLConnect(
           dbc, reinterpret_cast<SQLCHAR*>(argv[1]), SQL_NTS, reinterpret_cast<SQLCHAR*>(argv[2]),
           SQL_NTS, reinterpret_cast<SQLCHAR*>(const_cast<char*>(password)), SQL_NTS))) {
      return Fail("the login");
   }
   SQLSetConnectAttr(dbc, JexKdb::kPsqlOdbcFetchRows, reinterpret_cast<SQLPOINTER>(kBlockRows),
                     SQL_IS_UINTEGER);
   SQLSetConnectAttr(dbc, JexKdb::kPsqlOdbcUseDeclareFetch,
                     reinterpret_cast<SQLPOINTER>(SQLULEN{1}), SQL_IS_UINTEGER);
   SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
   if (!SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(argv[3]), SQL_NTS))) {
      return Fail("the query");
   }

   std::vector<char> texts(kColumnCount * kRowsetRows * kCapacity);
   std::vector<SQLLEN> lengths(kColumnCount * kRowsetRows);
   SQLULEN fetched = 0;
   SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN),
                  0);
   SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowsetRows), 0);
   SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
   for (int c = 0; c < kColumnCount; ++c) {
      SQLBindCol(stmt, kColumns[c], SQL_C_CHAR, &texts[c * kRowsetRows * kCapacity], kCapacity,
                 &lengths[c * kRowsetRows]);
   }
   // The host-list line: id, DNS name, IP address, name.
   constexpr int kLine[] = {0, 2, 3, 1};
   SQLRETURN rc;
   while (SQL_SUCCEEDED(rc = SQLFetch(stmt))) {
      for (SQLULEN row = 0; row < fetched; ++row) {
         for (int i = 0; i < 4; ++i) {
            const int c = kLine[i];
            const SQLLEN length = lengths[c * kRowsetRows + row];
            // A longer text would come cut; listMode.sh checks the
            // file against psql's, so that cannot pass unseen.
            if (length > 0) {
               fwrite(&texts[(c * kRowsetRows + row) * kCapacity], 1,
                      static_cast<size_t>(length < kCapacity ? length : kCapacity - 1), out);
            }
            fputs(i == 3 ? "\n" : ", ", out);
         }
      }
   }
   if (rc != SQL_NO_DATA) {
      return Fail("a fetch");
   }
   if (fclose(out) != 0) {
      return Fail("writing the output file");
   }
   SQLFreeHandle(SQL_HANDLE_STMT, stmt);
   SQLDisconnect(dbc);
   SQLFreeHandle(SQL_HANDLE_DBC, dbc);
   SQLFreeHandle(SQL_HANDLE_ENV, env);
   return 0;
}
