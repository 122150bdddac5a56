#include "kdb/kdb.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "fundix/main/assert.h"
#include "fundix/main/stringUtil.h"
#include "kdb/kdbError.h"
#include "kdb/kdbLog.h"
#include "kdb/kdbSchemaLoader.h"
#include "kdb/kdbSecret.h"
#include "kdb/kdbSequence.h"
#include "kdb/kdbString16.h"
#include "kdb/localeNames.h"
#include "lib/log/panic.h"
#include "lib/misc/wipe.h"

namespace JexKdb {

using Fundix::Service::Level::Error;
using Fundix::Service::Level::Verbose;

std::atomic<bool> Kdb::recoverForAllErrors{false};

namespace {

// An environment attribute the SQL Server driver expects, set by number;
// a driver manager that does not know it ignores it.
constexpr SQLINTEGER kEnvAttributeSqlServer = 1064;
constexpr SQLSMALLINT kDbmsNameCapacity = 60;
constexpr SQLSMALLINT kUserNameCapacity = 30;
constexpr SQLSMALLINT kDriverNameCapacity = 64;

// Logins of the pool made at once when the database front end starts.
constexpr size_t kConcurrentLogins = 16;

// Held by every login of the process where the program keeps the C
// library's setlocale: psqlODBC sets the process's locale while it logs in,
// and two logins at once would free the locale name one of them still reads
// (kdb/localeNames.h).
std::mutex gLoginLock;

void SetOdbcVersion(SQLHENV env) {
   SQLRETURN rc = Odbc().SetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                                    reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
   if (!SQL_SUCCEEDED(rc)) {
      throw KdbODBCError(SQL_HANDLE_ENV, env);
   }
}

OdbcHandle AllocateEnvironment() {
   OdbcHandle env;
   if (!env.Allocate(SQL_HANDLE_ENV, SQL_NULL_HANDLE)) {
      throw KdbError(KdbErrorCode::HandleAllocationFailed, "ConnectionPool::ConnectionPool");
   }
   SetOdbcVersion(env.Get());
   return env;
}

// Whether the trial login that found the type is made as a pooled login of
// that type would be, so the pool may keep it as its first connection: not
// for Oracle (its pool logs in through a connect string) nor DB2 (its pool
// sets a connection attribute before the login). The trial's environment
// also carries the SQL Server attribute; the driver manager keeps that to
// itself (it passes a driver the ODBC version alone), so a driver meets the
// same environment as the pool's.
bool LoginServesThePool(DbType type) {
   return type != DbType::Oracle && type != DbType::Db2;
}

void SetSqlServerEnvAttribute(SQLHENV env) {
   Odbc().SetEnvAttr(env, kEnvAttributeSqlServer, reinterpret_cast<SQLPOINTER>(1),
                     SQL_IS_INTEGER);
}

// Appends "{value}" with every "}" doubled, so no character of the value
// can end it or start another attribute.
void AppendQuoted(std::string& out, const char* value) {
   out.push_back('{');
   for (const char* p = value; *p != '\0'; ++p) {
      out.push_back(*p);
      if (*p == '}') {
         out.push_back('}');
      }
   }
   out.push_back('}');
}

}  // namespace

Kdb::Kdb() : _schemaLoader(new KdbSchemaLoader(this)) {}

Kdb::~Kdb() {
   // A monitor run still to come reaches this object through its monitor:
   // it must find its stop asked for, also where Terminate never ran.
   {
      Fundix::System::Locker lock(this);
      StopMonitorRuns();
   }
   _schemaLoader = nullptr;
}

DbType Kdb::DetectDbType(const std::string& dsn, const std::string& user,
                         const PasswordProvider& passwordProvider) {
   FetchKdbLogger();
   if (_dbType != DbType::None) {
      return _dbType;
   }
   // The handles go on every path; an error is read from them first.
   OdbcHandle env = AllocateEnvironment();
   SetSqlServerEnvAttribute(env.Get());
   OdbcHandle dbc;
   if (!dbc.Allocate(SQL_HANDLE_DBC, env.Get())) {
      throw KdbODBCError(SQL_HANDLE_ENV, env.Get());
   }
   SecretBuffer password(kPasswordCapacity);
   bool provided = passwordProvider.Invoke(password.Data(), kPasswordCapacity);
   password.Data()[kPasswordCapacity - 1] = '\0';
   bool loggedIn = provided && SQL_SUCCEEDED(Connect(dbc.Get(), dsn, user, password.Data()));
   password.Wipe();
   if (!loggedIn) {
      throw KdbODBCError(SQL_HANDLE_DBC, dbc.Get());
   }
   dbc.SetConnected();
   char name[kDbmsNameCapacity] = {};
   SQLSMALLINT length = 0;
   Odbc().GetInfo(dbc.Get(), SQL_DBMS_NAME, name, sizeof name, &length);
   name[sizeof name - 1] = '\0';
   const DbType type = GetDbTypeFromDbmsName(name);
   if (LoginServesThePool(type)) {
      _detectionLogin = DetectionLogin{std::move(env), std::move(dbc), dsn, user};
   } else {
      dbc.Reset();
      env.Reset();
   }
   Fundix::Service::Log1(KdbLogger(), Verbose, "[Kdb] Connecting to database type: (%1)", name);
   _dbType = type;
   return _dbType;
}

DbType Kdb::GetDbTypeFromDbmsName(const std::string& dbmsName) {
   if (dbmsName == "Microsoft SQL Server") {
      return DbType::MsSql;
   }
   if (dbmsName == "Oracle" || dbmsName == "Oracle8") {
      return DbType::Oracle;
   }
   if (dbmsName.find("DB2") != std::string::npos) {
      return DbType::Db2;
   }
   if (dbmsName.find("PostgreSQL") != std::string::npos) {
      return DbType::PostgreSql;
   }
   return DbType::Other;
}

std::string Kdb::GetDbTypeName(DbType type) {
   switch (type) {
      case DbType::Oracle:
         return "oracle";
      case DbType::MsSql:
         return "mssql";
      case DbType::Db2:
         return "db2";
      case DbType::PostgreSql:
         return "PostgreSQL";
      case DbType::Other:
         return "Other";
      case DbType::None:
         return "None";
   }
   return "[Invalid DBType]";
}

void Kdb::Init(const std::string& dsn, const std::string& user,
               const PasswordProvider& passwordProvider, int32_t connections,
               int32_t maxConnections, int32_t maxDowntimeSeconds, int32_t retryIntervalMs) {
   FetchKdbLogger();
   _dsn = dsn;
   _user = user;
   _passwordProvider = passwordProvider;
   _minConnections = connections;
   {
      Fundix::System::Locker lock(this);
      _connectionsInUse = 0;
   }
   replayIntervalMs = 3000;
   SetMaxConnections(maxConnections);
   _maxDowntimeSeconds = maxDowntimeSeconds;
   _retryIntervalMs = retryIntervalMs;
   if (_dbType == DbType::None) {
      _dbType = DetectDbType(dsn, user, passwordProvider);
   }

   OdbcHandle env = AllocateEnvironment();
   if (_dbType == DbType::MsSql) {
      SetSqlServerEnvAttribute(env.Get());
   }
   _environment = std::move(env);

   // The detection's login, made for this data source and user, becomes the
   // first pooled connection: one login fewer at start-up, with the same
   // number of connections open afterwards. Its environment stays until
   // Terminate, as the connection may live until then.
   DetectionLogin detection = std::move(_detectionLogin);
   int32_t made = 0;
   if (connections > 0 && !detection.connection.IsNull() && detection.dsn == dsn &&
       detection.user == user) {
      _detectionEnvironment = std::move(detection.environment);
      auto* connection = new Connection(this, std::move(detection.connection));
      Fundix::System::Locker lock(this);
      _pool.push_back(connection);
      made = 1;
   }
   detection.connection.Reset();
   detection.environment.Reset();

   // One answer of the provider serves every login of the fill: it may
   // decrypt a stored form each time it is asked. Without an answer each
   // login asks on its own and fails as it always has.
   SecretBuffer password(kPasswordCapacity);
   const bool provided =
       made < connections && _passwordProvider.Invoke(password.Data(), kPasswordCapacity);
   password.Data()[kPasswordCapacity - 1] = '\0';
   if (provided) {
      OpenPoolConnections(connections - made, password.Data());
   } else {
      for (int32_t i = made; i < connections; ++i) {
         auto* connection = new Connection(this);
         Fundix::System::Locker lock(this);
         _pool.push_back(connection);
      }
   }
   password.Wipe();

   char name[kUserNameCapacity] = {};
   SQLSMALLINT length = 0;
   Connection* first = nullptr;
   {
      Fundix::System::Locker lock(this);
      first = _pool.empty() ? nullptr : _pool.front();
   }
   FUNDIX_ASSERT(first != nullptr);
   Odbc().GetInfo(first->hdbc.Get(), SQL_USER_NAME, name, sizeof name, &length);
   name[sizeof name - 1] = '\0';
   if (_dbType == DbType::Oracle || _dbType == DbType::Db2) {
      for (char* p = name; *p != '\0'; ++p) {
         *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
      }
   }
   _databaseUser = name;
   bindInt64Natively = _dbType != DbType::Oracle && _dbType != DbType::PostgreSql;

   // psqlODBC names itself psqlodbcw (Unicode) or psqlodbca (ANSI), with
   // the platform's suffix.
   char driver[kDriverNameCapacity] = {};
   length = 0;
   if (_dbType == DbType::PostgreSql &&
       SQL_SUCCEEDED(Odbc().GetInfo(first->hdbc.Get(), SQL_DRIVER_NAME, driver, sizeof driver,
                                    &length))) {
      driver[sizeof driver - 1] = '\0';
      const std::string lower = Fundix::ToLower(driver);
      _streamsRows = Fundix::StartsWith(lower, "psqlodbc");
      _textAsUtf8 = Fundix::StartsWith(lower, "psqlodbcw");
   }
}

void Kdb::OpenPoolConnections(int32_t count, const char* password) {
   // Each login is a round trip or more to the server and its password
   // exchange, so they run side by side, a few at a time. The pool then
   // holds what a one-by-one start would have left: the connections before
   // the first that failed, in order; that failure is raised.
   std::vector<std::unique_ptr<Connection>> made(count > 0 ? static_cast<size_t>(count) : 0);
   std::vector<std::exception_ptr> failures(made.size());
   std::atomic<size_t> next{0};
   auto login = [&] {
      for (size_t i = next++; i < made.size(); i = next++) {
         try {
            made[i] = std::make_unique<Connection>(this, password);
         } catch (...) {
            failures[i] = std::current_exception();
         }
      }
   };
   const size_t helpers = SetlocaleAnswersPerThread() && !made.empty()
                              ? std::min(made.size(), kConcurrentLogins) - 1
                              : 0;
   std::vector<std::thread> threads;
   threads.reserve(helpers);
   try {
      for (size_t i = 0; i < helpers; ++i) {
         threads.emplace_back(login);
      }
   } catch (const std::system_error&) {
      // No more threads to be had: the ones there are (and this one) do the rest.
   }
   login();
   for (std::thread& thread : threads) {
      thread.join();
   }
   Fundix::System::Locker lock(this);
   for (size_t i = 0; i < made.size(); ++i) {
      if (failures[i]) {
         for (size_t j = i + 1; j < made.size(); ++j) {
            if (made[j]) {
               made[j]->Close();
            }
         }
         std::rethrow_exception(failures[i]);
      }
      _pool.push_back(made[i].release());
   }
}

SQLRETURN Kdb::Connect(SQLHDBC hdbc, const std::string& dsn, const std::string& user,
                       const char* password) {
   std::unique_lock<std::mutex> oneAtATime(gLoginLock, std::defer_lock);
   if (!SetlocaleAnswersPerThread()) {
      oneAtATime.lock();
   }
   // The driver's narrow texts in UTF-8, as this program's are, whatever
   // character type the environment names (kdb/localeNames.h).
   Utf8CharacterTypeScope utf8Texts;
   if (_dbType != DbType::Oracle) {
      String16 wideDsn = ToString16(dsn);
      String16 wideUser = ToString16(user);
      String16 widePassword = ToString16Masked(password, strlen(password));
      SQLRETURN rc = Odbc().ConnectW(hdbc, wideDsn.data(), SQL_NTS, wideUser.data(), SQL_NTS,
                                     widePassword.data(), SQL_NTS);
      Wipe_String(&widePassword);
      return rc;
   }
   // Each value quoted: a ";" in the password cannot add an attribute. The
   // capacity is reserved up front so no copy of the password is left
   // behind by a reallocation.
   std::string connectString;
   connectString.reserve(2 * (dsn.size() + user.size() + strlen(password)) + 32);
   connectString.append("DSN=");
   AppendQuoted(connectString, dsn.c_str());
   connectString.append(";UID=");
   AppendQuoted(connectString, user.c_str());
   connectString.append(";PWD=");
   AppendQuoted(connectString, password);
   String16 wide = ToString16Masked(connectString);
   SQLRETURN rc = Odbc().DriverConnectW(hdbc, nullptr, wide.data(), SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT);
   Wipe_String(&connectString);
   Wipe_String(&wide);
   return rc;
}

void Kdb::StopMonitorRuns() {
   FUNDIX_ASSERT(IsLocked());
   if (Fundix::Ref<LockMonitor> monitor = _lockMonitor) {
      for (int32_t state = monitor->state.load();
           state == LockMonitor::kNew || state == LockMonitor::kRunning;) {
         monitor->state.compare_exchange_weak(state, LockMonitor::kStopRequested);
      }
      Unlock();
      monitor->AwaitRunEnd();
      Lock();
   }
}

void Kdb::Terminate() {
   Fundix::System::Locker lock(this);
   // A held lock's monitor must not test or replace the lock connection
   // while it is closed and deleted here: its runs are asked to stop, and a
   // run under way is waited for. A run still to come sees the request and
   // touches nothing, so the Kdb may end after this.
   StopMonitorRuns();
   for (Connection* connection : _pool) {
      connection->Close();
      delete connection;
   }
   _pool.clear();
   _environment.Reset();
   _detectionLogin.connection.Reset();
   _detectionLogin.environment.Reset();
   _detectionEnvironment.Reset();
   _sequences.clear();
   // The lock went with its connection; nothing may reach the deleted
   // connection through the old pointer.
   _lockConnection = nullptr;
}

SQLSMALLINT Kdb::GetSqlType(KdbValueKind kind) const {
   switch (kind) {
      case KdbValueKind::Int8:
         return SQL_TINYINT;
      case KdbValueKind::Int32:
      case KdbValueKind::UInt32:
      case KdbValueKind::Null:
         return SQL_INTEGER;
      case KdbValueKind::Int64:
      case KdbValueKind::UInt64:
         return bindInt64Natively ? SQL_NUMERIC : SQL_VARCHAR;
      case KdbValueKind::Float:
         return SQL_FLOAT;
      case KdbValueKind::Double:
         return SQL_DOUBLE;
      case KdbValueKind::Text:
         return SQL_VARCHAR;
      case KdbValueKind::LongText:
         return SQL_LONGVARCHAR;
      case KdbValueKind::Timestamp:
         return SQL_TYPE_TIMESTAMP;
      case KdbValueKind::WText:
         return SQL_WVARCHAR;
      case KdbValueKind::Binary:
         return SQL_LONGVARBINARY;
      case KdbValueKind::LongWText:
         return SQL_WLONGVARCHAR;
   }
   BASE_NOT_REACHED();
}

SQLSMALLINT Kdb::GetCType(KdbValueKind kind) const {
   switch (kind) {
      case KdbValueKind::Int8:
         return SQL_C_TINYINT;
      case KdbValueKind::Int32:
      case KdbValueKind::Null:
         return SQL_C_LONG;
      case KdbValueKind::UInt32:
         return SQL_C_ULONG;
      case KdbValueKind::Int64:
         return bindInt64Natively ? SQL_C_SBIGINT : SQL_C_CHAR;
      case KdbValueKind::UInt64:
         return bindInt64Natively ? SQL_C_UBIGINT : SQL_C_CHAR;
      case KdbValueKind::Float:
         return SQL_C_FLOAT;
      case KdbValueKind::Double:
         return SQL_C_DOUBLE;
      case KdbValueKind::Text:
      case KdbValueKind::LongText:
         return SQL_C_CHAR;
      case KdbValueKind::Timestamp:
         return SQL_C_TYPE_TIMESTAMP;
      case KdbValueKind::WText:
      case KdbValueKind::LongWText:
         return SQL_C_WCHAR;
      case KdbValueKind::Binary:
         return SQL_C_BINARY;
   }
   BASE_NOT_REACHED();
}

int64_t Kdb::GetPoolSize() {
   Fundix::System::Locker lock(this);
   return static_cast<int64_t>(_pool.size());
}

int32_t Kdb::GetConnectionsInUse() {
   Fundix::System::Locker lock(this);
   return _connectionsInUse;
}

int64_t Kdb::GetConnectionRetries() {
   Fundix::System::Locker lock(this);
   return _connectionRetries;
}

bool Kdb::HasTLSCallbacks() const {
   if (!setTlsConnection.IsNull() && !getTlsConnection.IsNull()) {
      return true;
   }
   return !setTlsConnectionAt.IsNull() && !getTlsConnectionAt.IsNull() && tlsIndex >= 0;
}

void Kdb::SetTLSConnection(KdbWriteConnection* connection) {
   if (!HasTLSCallbacks()) {
      Fundix::Service::LogText(KdbLogger(), Error,
                               "[Kdb::SetTLSConnection] TLSConnection callback functions are not "
                               "provided or removed");
      FUNDIX_NOT_REACHED();
   }
   if (tlsIndex < 0) {
      setTlsConnection.Invoke(connection);
   } else {
      setTlsConnectionAt.Invoke(tlsIndex, connection);
   }
}

KdbWriteConnection* Kdb::GetTLSConnection() const {
   if (!HasTLSCallbacks()) {
      Fundix::Service::LogText(KdbLogger(), Error,
                               "[Kdb::GetTLSConnection] TLSConnection callback functions are not "
                               "provided or removed");
      FUNDIX_NOT_REACHED();
   }
   return tlsIndex < 0 ? getTlsConnection.Invoke() : getTlsConnectionAt.Invoke(tlsIndex);
}

void Kdb::NotifyEnd(const std::vector<EndListener>& listeners, Connection* connection,
                    bool committing) {
   if (listeners.empty()) {
      return;
   }
   KdbWriteConnection* write = GetTLSConnection();
   bool isThreadWrite = write != nullptr && write->connection == connection;
   for (const EndListener& listener : listeners) {
      listener.Invoke(tlsIndex, isThreadWrite, committing);
   }
}

void Kdb::NotifyBeforeEnd(Connection* connection, bool committing) {
   NotifyEnd(beforeEndListeners, connection, committing);
}

void Kdb::NotifyAfterEnd(Connection* connection, bool committing) {
   NotifyEnd(afterEndListeners, connection, committing);
}

void Kdb::ReportCommitTime(int64_t milliseconds) {
   if (!commitTimeHook.IsNull()) {
      commitTimeHook.Invoke(milliseconds);
   }
}

void Kdb::ReportStatementTime(int64_t milliseconds) {
   if (!statementTimeHook.IsNull()) {
      statementTimeHook.Invoke(milliseconds);
   }
}

void Kdb::OnBeginWrite() {
   beginWriteHook.Invoke();
}

}  // namespace JexKdb
