// The database object on the scripted driver: type detection, the login of
// each database type, initialisation and the binding types.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kdb/kdb.h"
#include "kdb/kdbError.h"
#include "testing/kdb/fakeOdbc.h"
#include "testing/kdb/kdbHarness.h"

namespace {

using JexKdb::DbType;
using JexKdb::Kdb;
using JexKdb::KdbValueKind;
using TrevaloTesting::FakeOdbc;
using TrevaloTesting::Password;

TEST(KdbDatabase, DbmsNamesMapToTypes) {
   const struct {
      const char* name;
      DbType type;
   } cases[] = {
      {"Microsoft SQL Server", DbType::MsSql},
      {"Oracle", DbType::Oracle},
      {"Oracle8", DbType::Oracle},
      {"Oracle Database", DbType::Other},
      {"DB2/LINUXX8664", DbType::Db2},
      {"IBM DB2", DbType::Db2},
      {"PostgreSQL", DbType::PostgreSql},
      {"EnterpriseDB PostgreSQL", DbType::PostgreSql},
      {"SQLite", DbType::Other},
      {"", DbType::Other},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(Kdb::GetDbTypeFromDbmsName(c.name), c.type) << c.name;
   }
   EXPECT_EQ(Kdb::GetDbTypeName(DbType::Oracle), "oracle");
   EXPECT_EQ(Kdb::GetDbTypeName(DbType::MsSql), "mssql");
   EXPECT_EQ(Kdb::GetDbTypeName(DbType::Db2), "db2");
   EXPECT_EQ(Kdb::GetDbTypeName(DbType::PostgreSql), "PostgreSQL");
   EXPECT_EQ(Kdb::GetDbTypeName(DbType::Other), "Other");
   EXPECT_EQ(Kdb::GetDbTypeName(DbType::None), "None");
   EXPECT_EQ(Kdb::GetDbTypeName(static_cast<DbType>(9)), "[Invalid DBType]");
}

TEST(KdbDatabase, DetectionLogsInOnceOnTrial) {
   FakeOdbc fake;
   fake.dbmsName = "Oracle8";
   Fundix::Ref<Kdb> kdb(new Kdb());
   EXPECT_EQ(kdb->DetectDbType("dsn", "scott", Password("tiger")), DbType::Oracle);
   // The trial login does not know the type yet: data source, user and
   // password as separate arguments.
   EXPECT_EQ(fake.Count("ConnectW dsn|scott|tiger"), 1u);
   EXPECT_EQ(fake.Count("SetEnvAttr 1064=1"), 1u);
   EXPECT_EQ(fake.Count("Disconnect"), 1u);
   EXPECT_EQ(fake.LiveHandles(SQL_HANDLE_DBC) + fake.LiveHandles(SQL_HANDLE_ENV), 0u);
   size_t calls = fake.calls.size();
   EXPECT_EQ(kdb->DetectDbType("dsn", "scott", Password("tiger")), DbType::Oracle);
   EXPECT_EQ(fake.calls.size(), calls);
}

TEST(KdbDatabase, FailedDetectionThrowsTheLoginErrorAndFreesItsHandles) {
   FakeOdbc fake;
   fake.connectOutcomes.push_back(TrevaloTesting::Failure("28000", 1017, "invalid logon"));
   Fundix::Ref<Kdb> kdb(new Kdb());
   try {
      kdb->DetectDbType("dsn", "scott", Password("wrong"));
      ADD_FAILURE() << "no error";
   } catch (const JexKdb::KdbODBCError& e) {
      EXPECT_STREQ(e.GetSqlState(), "28000");
      EXPECT_EQ(e.GetNativeError(), 1017);
   }
   // No password at all fails the same way, without a login.
   Kdb::PasswordProvider none = [](char*, int32_t) { return false; };
   EXPECT_THROW(kdb->DetectDbType("dsn", "scott", none), JexKdb::KdbODBCError);
   EXPECT_EQ(fake.CountPrefix("ConnectW"), 1u);
   EXPECT_EQ(kdb->GetDbType(), DbType::None);
   EXPECT_EQ(fake.LiveHandles(SQL_HANDLE_DBC) + fake.LiveHandles(SQL_HANDLE_ENV), 0u);
   EXPECT_EQ(fake.misuse, 0);
}

// What Init does for each database type: the login form, the attributes it
// sets, the user name it keeps and how 64-bit integers are bound. Where the
// trial login is made as a pooled login would be, it becomes the first
// pooled connection instead of being logged out.
TEST(KdbDatabase, EachTypeLogsInItsOwnWay) {
   const struct {
      const char* dbmsName;
      const char* connectCall;
      bool sqlServerAttribute;
      bool db2Attribute;
      const char* databaseUser;
      bool int64Natively;
      bool trialLoginPooled;
   } cases[] = {
      {"Oracle", "DriverConnectW DSN={ds};UID={Scott};PWD={p;w}}d=1} NOPROMPT", false, false,
       "SCOTT", false, false},
      {"Microsoft SQL Server", "ConnectW ds|Scott|p;w}d=1", true, false, "Scott", true, true},
      {"DB2/LINUX", "ConnectW ds|Scott|p;w}d=1", false, true, "SCOTT", true, false},
      {"PostgreSQL", "ConnectW ds|Scott|p;w}d=1", false, false, "Scott", false, true},
      {"MySQL", "ConnectW ds|Scott|p;w}d=1", false, false, "Scott", true, true},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.dbmsName);
      FakeOdbc fake;
      fake.dbmsName = c.dbmsName;
      fake.userName = "Scott";
      Fundix::Ref<Kdb> kdb(new Kdb());
      kdb->Init("ds", "Scott", Password("p;w}d=1"), 2, 5, 0, 10);
      // The trial login and two pooled connections, or the trial login as
      // the first of them.
      const size_t logins = c.trialLoginPooled ? 2u : 3u;
      EXPECT_EQ(fake.CountPrefix("ConnectW ds|Scott|"), c.connectCall[0] == 'C' ? logins : 1u);
      EXPECT_EQ(fake.Count(c.connectCall), c.connectCall[0] == 'C' ? logins : 2u);
      EXPECT_EQ(fake.Count("Disconnect"), c.trialLoginPooled ? 0u : 1u);
      EXPECT_EQ(fake.LiveHandles(SQL_HANDLE_DBC), 2u);
      // Detection always sets the SQL Server attribute; Init only for it.
      EXPECT_EQ(fake.Count("SetEnvAttr 1064=1"), c.sqlServerAttribute ? 2u : 1u);
      EXPECT_EQ(fake.Count("SetConnectAttr 1253=1"), c.db2Attribute ? 2u : 0u);
      EXPECT_EQ(fake.Count("SetConnectAttr 102=0"), 2u);  // autocommit off
      EXPECT_EQ(kdb->GetDatabaseUser(), c.databaseUser);
      EXPECT_EQ(kdb->bindInt64Natively, c.int64Natively);
      EXPECT_EQ(kdb->replayIntervalMs, 3000);
      EXPECT_EQ(kdb->GetPoolSize(), 2);
      EXPECT_EQ(kdb->GetConnectionsInUse(), 0);
      kdb->Terminate();
      EXPECT_EQ(fake.LiveHandles(SQL_HANDLE_DBC) + fake.LiveHandles(SQL_HANDLE_ENV), 0u);
      EXPECT_THROW(kdb->GetConnection(), JexKdb::KdbError);
      EXPECT_EQ(kdb->GetDbType(), Kdb::GetDbTypeFromDbmsName(c.dbmsName));
      EXPECT_EQ(fake.misuse, 0);
   }
}

// A kept trial login serves only a pool of the same data source and user;
// otherwise, and when no pool follows, it is logged out, and every handle
// goes (connections before their environment).
TEST(KdbDatabase, AKeptTrialLoginServesOnlyItsOwnDataSourceAndUser) {
   const struct {
      const char* dsn;
      const char* user;
      bool pooled;
   } cases[] = {
      {"ds", "Scott", true},
      {"other", "Scott", false},
      {"ds", "Tiger", false},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.dsn) + "/" + c.user);
      FakeOdbc fake;
      Fundix::Ref<Kdb> kdb(new Kdb());
      EXPECT_EQ(kdb->DetectDbType("ds", "Scott", Password("pw")), DbType::PostgreSql);
      EXPECT_EQ(fake.Count("Disconnect"), 0u);
      EXPECT_EQ(fake.LiveHandles(SQL_HANDLE_DBC), 1u);
      kdb->Init(c.dsn, c.user, Password("pw"), 3, 5, 0, 10);
      EXPECT_EQ(fake.CountPrefix("ConnectW"), c.pooled ? 3u : 4u);
      EXPECT_EQ(fake.Count("Disconnect"), c.pooled ? 0u : 1u);
      EXPECT_EQ(fake.LiveHandles(SQL_HANDLE_DBC), 3u);
      EXPECT_EQ(kdb->GetPoolSize(), 3);
      // Each pooled connection set up alike, the kept one too.
      EXPECT_EQ(fake.Count("SetConnectAttr 102=0"), 3u);  // autocommit off
      Kdb::Connection* first = kdb->GetConnection();
      // The kept trial login first; otherwise one of the pool's own (they
      // log in side by side, in no fixed order), never the trial's.
      if (c.pooled) {
         EXPECT_EQ(fake.LinkOf(first->hdbc.Get()), 1);
      } else {
         EXPECT_NE(fake.LinkOf(first->hdbc.Get()), 1);
      }
      first->Release();
      kdb->Terminate();
      EXPECT_EQ(fake.LiveHandles(SQL_HANDLE_DBC) + fake.LiveHandles(SQL_HANDLE_ENV), 0u);
      const auto lastDbc = std::find(fake.calls.rbegin(), fake.calls.rend(), "FreeHandle DBC");
      const auto lastEnv = std::find(fake.calls.rbegin(), fake.calls.rend(), "FreeHandle ENV");
      EXPECT_LT(lastEnv - fake.calls.rbegin(), lastDbc - fake.calls.rbegin());
      EXPECT_EQ(fake.misuse, 0);
   }
   // A trial login that no pool takes is logged out with its database.
   FakeOdbc fake;
   {
      Fundix::Ref<Kdb> kdb(new Kdb());
      kdb->DetectDbType("ds", "Scott", Password("pw"));
      EXPECT_EQ(fake.LiveHandles(SQL_HANDLE_DBC), 1u);
   }
   EXPECT_EQ(fake.Count("Disconnect"), 1u);
   EXPECT_EQ(fake.LiveHandles(SQL_HANDLE_DBC) + fake.LiveHandles(SQL_HANDLE_ENV), 0u);
   EXPECT_EQ(fake.misuse, 0);
}

TEST(KdbDatabase, BindingTypesOfEachKind) {
   Fundix::Ref<Kdb> kdb(new Kdb());
   const struct {
      KdbValueKind kind;
      SQLSMALLINT cType, sqlType, bigCType, bigSqlType;
   } cases[] = {
      {KdbValueKind::Int8, SQL_C_TINYINT, SQL_TINYINT, SQL_C_TINYINT, SQL_TINYINT},
      {KdbValueKind::Int32, SQL_C_LONG, SQL_INTEGER, SQL_C_LONG, SQL_INTEGER},
      {KdbValueKind::UInt32, SQL_C_ULONG, SQL_INTEGER, SQL_C_ULONG, SQL_INTEGER},
      {KdbValueKind::Int64, SQL_C_CHAR, SQL_VARCHAR, SQL_C_SBIGINT, SQL_NUMERIC},
      {KdbValueKind::UInt64, SQL_C_CHAR, SQL_VARCHAR, SQL_C_UBIGINT, SQL_NUMERIC},
      {KdbValueKind::Float, SQL_C_FLOAT, SQL_FLOAT, SQL_C_FLOAT, SQL_FLOAT},
      {KdbValueKind::Double, SQL_C_DOUBLE, SQL_DOUBLE, SQL_C_DOUBLE, SQL_DOUBLE},
      {KdbValueKind::Text, SQL_C_CHAR, SQL_VARCHAR, SQL_C_CHAR, SQL_VARCHAR},
      {KdbValueKind::LongText, SQL_C_CHAR, SQL_LONGVARCHAR, SQL_C_CHAR, SQL_LONGVARCHAR},
      {KdbValueKind::Null, SQL_C_LONG, SQL_INTEGER, SQL_C_LONG, SQL_INTEGER},
      {KdbValueKind::Timestamp, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP,
       SQL_TYPE_TIMESTAMP},
      {KdbValueKind::WText, SQL_C_WCHAR, SQL_WVARCHAR, SQL_C_WCHAR, SQL_WVARCHAR},
      {KdbValueKind::Binary, SQL_C_BINARY, SQL_LONGVARBINARY, SQL_C_BINARY, SQL_LONGVARBINARY},
      {KdbValueKind::LongWText, SQL_C_WCHAR, SQL_WLONGVARCHAR, SQL_C_WCHAR, SQL_WLONGVARCHAR},
   };
   for (const auto& c : cases) {
      kdb->bindInt64Natively = false;
      EXPECT_EQ(kdb->GetCType(c.kind), c.cType) << static_cast<int>(c.kind);
      EXPECT_EQ(kdb->GetSqlType(c.kind), c.sqlType) << static_cast<int>(c.kind);
      kdb->bindInt64Natively = true;
      EXPECT_EQ(kdb->GetCType(c.kind), c.bigCType) << static_cast<int>(c.kind);
      EXPECT_EQ(kdb->GetSqlType(c.kind), c.bigSqlType) << static_cast<int>(c.kind);
   }
}

TEST(KdbDatabase, ThreadConnectionHooks) {
   Fundix::Ref<Kdb> kdb(new Kdb());
   EXPECT_FALSE(kdb->HasTLSCallbacks());
   JexKdb::KdbWriteConnection* indexed[2] = {nullptr, nullptr};
   kdb->setTlsConnectionAt = [&](int32_t i, JexKdb::KdbWriteConnection* c) { indexed[i] = c; };
   kdb->getTlsConnectionAt = [&](int32_t i) { return indexed[i]; };
   EXPECT_FALSE(kdb->HasTLSCallbacks());
   kdb->tlsIndex = 1;
   EXPECT_TRUE(kdb->HasTLSCallbacks());
   auto* marker = reinterpret_cast<JexKdb::KdbWriteConnection*>(0x10);
   kdb->SetTLSConnection(marker);
   EXPECT_EQ(indexed[1], marker);
   EXPECT_EQ(kdb->GetTLSConnection(), marker);

   kdb->tlsIndex = -1;
   TrevaloTesting::SetThreadHooks(*kdb);
   EXPECT_TRUE(kdb->HasTLSCallbacks());
   EXPECT_EQ(kdb->GetTLSConnection(), nullptr);
   kdb->tlsIndex = 0;
   EXPECT_TRUE(kdb->HasTLSCallbacks());
   EXPECT_EQ(kdb->GetTLSConnection(), nullptr);  // indexed slot 0
}

TEST(KdbDatabaseDeathTest, MissingThreadHooksAreFatal) {
   Fundix::Ref<Kdb> kdb(new Kdb());
   EXPECT_DEATH(kdb->GetTLSConnection(), "Not Reached");
}

}  // namespace
