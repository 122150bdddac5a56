// The env file of testing/pg and the cluster behind it, as a test program
// that requires the "pg" fixture sees them.
#include "testing/pg/pgEnv.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using Trevalo::Testing::ParsePgEnv;
using Trevalo::Testing::PgEnv;

constexpr const char* kGoodEnv =
   "# testing/pg cluster\n"
   "export TREVALO_PG_DSN='trevalo'\n"
   "export TREVALO_PG_USER='trevalo'\n"
   "export TREVALO_PG_PASSWORD='Secret123'\n"
   "\n"
   "export TREVALO_PG_HOST='127.0.0.1'\n"
   "export TREVALO_PG_PORT='5433'\n"
   "export TREVALO_PG_DATABASE='trevalo'\n"
   "export ODBCSYSINI='/tmp/a dir'\n"
   "export ODBCINI='/tmp/a dir/odbc.ini'\n";

TEST(PgEnvParse, ReadsEverySetting) {
   PgEnv env = ParsePgEnv(kGoodEnv);
   EXPECT_EQ(env.dsn, "trevalo");
   EXPECT_EQ(env.user, "trevalo");
   EXPECT_EQ(env.password, "Secret123");
   EXPECT_EQ(env.host, "127.0.0.1");
   EXPECT_EQ(env.port, "5433");
   EXPECT_EQ(env.database, "trevalo");
   EXPECT_EQ(env.odbcSysIni, "/tmp/a dir");
   EXPECT_EQ(env.odbcIni, "/tmp/a dir/odbc.ini");
}

// Each case expects a fragment of the exception text. The parser lets a later setting replace an
// earlier one, so the appended empty password parses as a line, overwrites Secret123 and is then
// reported as missing. The value that is a lone quote fails the length check: that one character
// would otherwise count as both opening and closing quote.
TEST(PgEnvParse, RefusesMalformedAndIncompleteFiles) {
   const std::string good = kGoodEnv;
   const struct {
      std::string text;
      const char* message;
   } cases[] = {
      {good + "TREVALO_PG_USER='x'\n", "line 11 is not export"},
      {good + "export TREVALO_PG_USER=x\n", "line 11 is not export"},
      {good + "export TREVALO_PG_USER='x\n", "line 11 is not export"},
      {good + "export TREVALO_PG_USER='it's'\n", "line 11 is not export"},
      {good + "export TREVALO_PG_USER='\n", "line 11 is not export"},
      {good.substr(0, good.find("export ODBCINI")), "ODBCINI is missing"},
      {good + "export TREVALO_PG_PASSWORD=''\n", "TREVALO_PG_PASSWORD is missing"},
   };
   for (const auto& c : cases) {
      try {
         ParsePgEnv(c.text);
         // Reached only when the parser did not throw; the loop then goes on to the remaining
         // cases.
         ADD_FAILURE() << "accepted: " << c.text;
      } catch (const std::runtime_error& e) {
         EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      }
   }
}

// The ODBC handles of one test, freed in reverse order.
struct Odbc {
   SQLHENV env = SQL_NULL_HENV;
   SQLHDBC dbc = SQL_NULL_HDBC;
   bool connected = false;

   Odbc() {
      EXPECT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
      // The version has to be declared before a connection handle is allocated from the
      // environment; the driver manager refuses the allocation otherwise.
      SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
      EXPECT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
   }
   // A connection handle can be freed only once disconnected, and the environment only after its
   // connections are gone.
   ~Odbc() {
      if (connected) {
         SQLDisconnect(dbc);
      }
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      SQLFreeHandle(SQL_HANDLE_ENV, env);
   }
   SQLRETURN Connect(const std::string& dsn, const std::string& user, const std::string& password) {
      auto text = [](const std::string& s) {
         return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
      };
      // SQLConnect takes non-const pointers although it only reads the names, hence the cast;
      // SQL_NTS marks each as null-terminated.
      SQLRETURN rc = SQLConnect(dbc, text(dsn), SQL_NTS, text(user), SQL_NTS, text(password), SQL_NTS);
      // Success with extra information counts as connected too. After a refused login this stays
      // false, and the destructor skips the disconnect.
      connected = SQL_SUCCEEDED(rc);
      return rc;
   }
   // Reads the first diagnostic record only, as state and message. Call it before the next ODBC
   // call on the same handle, which discards the records.
   std::string Diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
      SQLCHAR state[6] = {};
      SQLCHAR message[512] = {};
      SQLINTEGER native = 0;
      SQLSMALLINT length = 0;
      SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
      return std::string(reinterpret_cast<char*>(state)) + " " +
             reinterpret_cast<char*>(message);
   }
};

// The CTest fixture hands the cluster over: the env file's ODBC settings are
// the ones in this process's environment, and its files exist.
TEST(PgFixture, EnvironmentNamesTheCluster) {
   PgEnv env = Trevalo::Testing::LoadPgEnv();
   // A null here must end the test, since the comparisons below read the result as a string.
   ASSERT_NE(std::getenv("ODBCSYSINI"), nullptr);
   ASSERT_NE(std::getenv("ODBCINI"), nullptr);
   EXPECT_EQ(env.odbcSysIni, std::getenv("ODBCSYSINI"));
   EXPECT_EQ(env.odbcIni, std::getenv("ODBCINI"));
   EXPECT_TRUE(std::filesystem::exists(env.odbcSysIni + "/odbcinst.ini"));
   EXPECT_TRUE(std::filesystem::exists(env.odbcIni));
}

// Login the way the database layer makes it (data source, user and password
// as separate arguments), then the heartbeat row.
TEST(PgFixture, OdbcLoginReadsTheRepository) {
   PgEnv env = Trevalo::Testing::LoadPgEnv();
   Odbc odbc;
   ASSERT_TRUE(SQL_SUCCEEDED(odbc.Connect(env.dsn, env.user, env.password)))
      << odbc.Diagnostic(SQL_HANDLE_DBC, odbc.dbc);

   SQLHSTMT stmt = SQL_NULL_HSTMT;
   ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, odbc.dbc, &stmt)));
   // One row; its value is the repository lock's heartbeat once a tool run
   // on the same cluster has held the lock.
   SQLCHAR sql[] = "SELECT count(*) FROM qor_dual";
   EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql, SQL_NTS)))
      << odbc.Diagnostic(SQL_HANDLE_STMT, stmt);
   EXPECT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
   SQLCHAR dummy[8] = {};
   SQLLEN length = 0;
   EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, dummy, sizeof dummy, &length)));
   // count(*) yields one row whatever the table holds, so the value 1 is what proves that qor_dual
   // has a single row.
   EXPECT_STREQ(reinterpret_cast<char*>(dummy), "1");
   EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
   // Freed before odbc is destroyed, while the connection is still open.
   SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST(PgFixture, WrongPasswordIsRefused) {
   PgEnv env = Trevalo::Testing::LoadPgEnv();
   Odbc odbc;
   EXPECT_FALSE(SQL_SUCCEEDED(odbc.Connect(env.dsn, env.user, env.password + "x")));
   // The message tells a refusal by the server from other failures, such as an unknown data
   // source.
   EXPECT_NE(odbc.Diagnostic(SQL_HANDLE_DBC, odbc.dbc).find("password authentication failed"),
             std::string::npos);
}

}  // namespace
