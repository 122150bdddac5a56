// The repository lock: a database-side lock held through one pooled
// connection (the lock connection) for as long as the instance works on the
// schema. The first attempt is exclusive; once granted the lock is kept in
// shared mode. A newcomer that is refused watches the heartbeat row, which
// every holder's lock monitor rewrites, and takes the lock in shared mode
// beside the holder only when the row stays unchanged for the watch time.
#include <string>
#include <vector>

#include "fundix/system/thread.h"
#include "kdb/kdb.h"
#include "kdb/kdbError.h"
#include "kdb/kdbLog.h"
#include "kdb/kdbStatement.h"
#include "lib/string/str.h"

namespace JexKdb {

using Fundix::Service::Level::Error;
using Fundix::Service::Level::Info;
using Fundix::Service::Level::Verbose;
using Fundix::Service::Level::Warning;

namespace {

constexpr size_t kLockSqlCapacity = 4096;

const char kOracleRequest[] =
   "declare v_lock_handle VARCHAR2(128); v_lock_status number; v_lock_name VARCHAR2(256); BEGIN "
   "select sys_context('USERENV', 'CURRENT_SCHEMA')||'-plen-app-lock' into v_lock_name from "
   "dual;DBMS_LOCK.ALLOCATE_UNIQUE (v_lock_name,v_lock_handle,6); v_lock_status := "
   "DBMS_LOCK.REQUEST( v_lock_handle, %s, 3,FALSE); if v_lock_status<>0 then "
   "raise_application_error(-20001, 'Failed to Lock Plenarch Repository!!');  end if; end;";
const char kOracleConvert[] =
   "declare v_lock_handle VARCHAR2(128); v_lock_status number; v_lock_name VARCHAR2(256); BEGIN "
   "select sys_context('USERENV', 'CURRENT_SCHEMA')||'-plen-app-lock' into v_lock_name from "
   "dual;DBMS_LOCK.ALLOCATE_UNIQUE (v_lock_name,v_lock_handle,6); v_lock_status := "
   "DBMS_LOCK.CONVERT( v_lock_handle, DBMS_LOCK.S_MODE, 3); if v_lock_status<>0 then "
   "raise_application_error(v_lock_status, 'Failed to Downgrade the Lock!!');  end if; end;";
const char kOracleRelease[] =
   "declare v_lock_handle VARCHAR2(128); v_lock_status number; v_lock_name VARCHAR2(256); BEGIN "
   "select sys_context('USERENV', 'CURRENT_SCHEMA')||'-plen-app-lock' into v_lock_name from "
   "dual;DBMS_LOCK.ALLOCATE_UNIQUE (v_lock_name,v_lock_handle,6); v_lock_status := "
   "DBMS_LOCK.RELEASE(v_lock_handle); if v_lock_status<>0 then raise_application_error(-20001, "
   "'Failed to unlock Plenarch Repository!!');  end if; end;";

const char kMsSqlExclusive[] = "exec sp_getapplock 'plen-app-lock', 'Exclusive','session'";
const char kMsSqlShared[] = "exec sp_getapplock 'plen-app-lock', 'Shared','session'";
const char kMsSqlRelease[] = "exec sp_releaseapplock 'plen-app-lock', 'session'";

const char kDb2Lock[] = "call SESSIONLOCK_PROC";
const char kDb2Unlock[] = "call SESSIONUNLOCK_PROC";
const char kDb2Probe[] = "select 1 from QOR_SESSIONLOCK";
const char* const kDb2Objects[] = {
   "CREATE TABLE QOR_SESSIONLOCK ( APPL_ID VARCHAR(128) NOT NULL )",
   "CREATE PROCEDURE SESSIONLOCK_PROC ( ) BEGIN DECLARE SQLCODE INTEGER DEFAULT 0; DECLARE "
   "SQLSTATE CHAR(5) DEFAULT '00000'; DECLARE errorLabel CHAR(32) DEFAULT ''; DECLARE RET INT "
   "DEFAULT 1; DECLARE v_rows SMALLINT; DECLARE EXIT HANDLER FOR SQLEXCEPTION SIGNAL SQLSTATE "
   "value SQLSTATE SET MESSAGE_TEXT = errorLabel; BEGIN ATOMIC SET errorLabel = 'Error locking "
   "table QOR_SESSIONLOCK'; LOCK TABLE QOR_SESSIONLOCK IN EXCLUSIVE MODE; SET errorLabel = "
   "'Error reading from SYSIBMADM.APPLICATIONS, QOR_SESSIONLOCK'; SELECT COUNT(s.appl_id) INTO "
   "v_rows FROM QOR_SESSIONLOCK s, sysibmadm.applications t WHERE s.appl_id = t.appl_id ; IF "
   "v_rows = 0 THEN SET errorLabel = 'Error deleting from QOR_SESSIONLOCK'; DELETE FROM "
   "QOR_SESSIONLOCK; SET errorLabel = 'Error inserting current appl_id'; INSERT INTO "
   "QOR_SESSIONLOCK (appl_id) VALUES application_id(); SET RET = 0; ELSE SET errorLabel = 'Error "
   "reading from SYSIBMADM.APPLICATIONS, QOR_SESSIONLOCK'; SELECT COUNT(s.appl_id) INTO v_rows "
   "FROM QOR_SESSIONLOCK s, sysibmadm.applications t WHERE s.appl_id = t.appl_id AND s.appl_id = "
   "application_id(); IF v_rows >= 1 THEN SET RET = 0; ELSE SIGNAL SQLSTATE 'S1000' SET "
   "MESSAGE_TEXT = 'Already locked'; END IF; END IF; END; COMMIT; END",
   "CREATE PROCEDURE SESSIONUNLOCK_PROC ( ) BEGIN DECLARE SQLCODE INTEGER DEFAULT 0; DECLARE "
   "SQLSTATE CHAR(5) DEFAULT '00000'; DECLARE errorLabel CHAR(32) DEFAULT ''; DECLARE v_rows "
   "SMALLINT; DECLARE EXIT HANDLER FOR SQLEXCEPTION SIGNAL SQLSTATE value SQLSTATE SET "
   "MESSAGE_TEXT = errorLabel; BEGIN ATOMIC SET errorLabel = 'Error locking table "
   "QOR_SESSIONLOCK'; LOCK TABLE QOR_SESSIONLOCK IN EXCLUSIVE MODE; SET errorLabel = 'Error "
   "reading from SYSIBMADM.APPLICATIONS, QOR_SESSIONLOCK'; SELECT COUNT(s.appl_id) INTO v_rows "
   "FROM QOR_SESSIONLOCK s, sysibmadm.applications t WHERE s.appl_id = t.appl_id AND s.appl_id "
   "!= application_id(); IF v_rows >0 THEN SIGNAL SQLSTATE 'S2000' SET MESSAGE_TEXT = 'Invalid "
   "unlock operation. No lock had been granted.'; ELSE SET errorLabel = 'Error deleting from "
   "QOR_SESSIONLOCK'; DELETE FROM QOR_SESSIONLOCK; END IF; END; COMMIT; END",
};

const char kPgExclusive[] = "SELECT SESSIONLOCK_FUNC()";
const char kPgShared[] = "SELECT SESSIONSHAREDLOCK_FUNC()";
const char kPgUnlock[] =
   "select pg_advisory_unlock_shared((select oid::bigint from pg_namespace where nspname = "
   "current_schema()));";
// Serializes the installations of concurrent instances: PostgreSQL refuses
// a CREATE OR REPLACE FUNCTION while another transaction replaces the same
// function ("tuple concurrently updated"), which would fail an instance
// that should be locked or refused. A transaction lock, released at the
// commit of the installation; its second key is 0, which no schema's oid
// is, so the lock functions' test for advisory locks on the schema never
// sees it.
const char kPgInstallTurn[] = "SELECT pg_advisory_xact_lock(1886152046, 0)";
// Both functions check the result of pg_try_advisory_lock_shared: a lock
// the server did not grant raises, so "locked" is never answered without
// the lock. The exclusive one takes the lock only when no advisory lock on
// the schema exists at all.
const char* const kPgFunctions[] = {
   R"(CREATE OR REPLACE FUNCTION SESSIONLOCK_FUNC() RETURNS VOID LANGUAGE plpgsql VOLATILE AS $$
BEGIN
   IF NOT EXISTS(
         SELECT 1
         FROM pg_namespace ns
         WHERE nspname = current_schema()
           AND EXISTS (
                  SELECT 1
                  FROM pg_locks lo
                  WHERE ns.oid::bigint = lo.objid
                    AND lo.locktype = 'advisory')) THEN
      IF NOT pg_try_advisory_lock_shared((SELECT oid::bigint FROM pg_namespace WHERE nspname = current_schema())) THEN
         RAISE EXCEPTION USING MESSAGE = 'Failed Lock', DETAIL = 'Failed to exclusively lock Plenarch Repository!!', ERRCODE = 'P0001';
      END IF;
   ELSE
      RAISE EXCEPTION USING MESSAGE = 'Failed Lock', DETAIL = 'Failed to exclusively lock Plenarch Repository!!', ERRCODE = 'P0001';
   END IF;
END $$)",
   R"(CREATE OR REPLACE FUNCTION SESSIONSHAREDLOCK_FUNC() RETURNS VOID LANGUAGE plpgsql VOLATILE AS $$
BEGIN
   IF NOT pg_try_advisory_lock_shared((SELECT oid::bigint FROM pg_namespace WHERE nspname = current_schema())) THEN
      RAISE EXCEPTION USING MESSAGE = 'Failed SharedLock', DETAIL = 'Failed to SharedLock Plenarch Repository!!', ERRCODE = 'P0001';
   END IF;
END $$)",
};

// The two lock functions of the current schema as the server has them, when
// they take no argument, return void, are plpgsql and volatile: name and
// body. The names are the unquoted (lower-case) forms of the texts above.
const char kPgInstalledFunctions[] =
   "SELECT p.proname, p.prosrc FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
   "JOIN pg_language l ON l.oid = p.prolang WHERE n.nspname = current_schema() AND p.proname IN "
   "('sessionlock_func', 'sessionsharedlock_func') AND p.pronargs = 0 AND p.prorettype = "
   "'void'::regtype AND l.lanname = 'plpgsql' AND p.provolatile = 'v'";
const char* const kPgFunctionNames[] = {"sessionlock_func", "sessionsharedlock_func"};

const char kHeartBeatRead[] = "SELECT dummy FROM qor_dual";

// The oracle request text in the given mode.
std::string OracleRequest(const char* mode) {
   char buffer[kLockSqlCapacity];
   Str_Sprintf(buffer, sizeof buffer, kOracleRequest, mode);
   return buffer;
}

// Sends a text on the lock statement with SQLExecDirect, the cursor of the
// text before closed first.
SQLRETURN Exec(const OdbcHandle& statement, const std::string& sql) {
   Odbc().FreeStmt(statement.Get(), SQL_CLOSE);
   return ExecDirect(statement.Get(), sql);
}

// Logs "<prefix>%1:%2:%3" with the SQLSTATE, native code and message of the
// statement's error at warning level.
void LogStatementFailure(const char* format, SQLHSTMT statement) {
   KdbODBCError error(SQL_HANDLE_STMT, statement);
   Fundix::Service::Log3(KdbLogger(), Warning, format, error.GetSqlState(), error.GetNativeError(),
                         error.GetMessage());
}

// The texts of the type: exclusive attempt, shared attempt.
struct LockTexts {
   std::string exclusive;
   std::string shared;
};

}  // namespace

void Kdb::ReleaseLockConnection() {
   if (Connection* connection = _lockConnection.exchange(nullptr)) {
      connection->Release();
   }
}

bool Kdb::LockRepository(int32_t lockTimeoutSeconds) {
   bool locked = false;
   try {
      locked = LockRepositoryHelper(lockTimeoutSeconds);
   } catch (...) {
      // The lock connection is not left in use by an attempt that failed.
      ReleaseLockConnection();
      throw;
   }
   if (!locked) {
      ReleaseLockConnection();
      return false;
   }
   if (noLockMonitor) {
      return true;
   }
   Fundix::Ref<LockMonitor> monitor(new LockMonitor(this, lockTimeoutSeconds));
   {
      Fundix::System::Locker lock(this);
      _lockMonitor = monitor;
   }
   Monitor(monitor.Get());
   return true;
}

int32_t Kdb::GetLockMonitorState() {
   Fundix::System::Locker lock(this);
   return _lockMonitor ? _lockMonitor->state.load() : -1;
}

bool Kdb::LockRepositoryHelper(int32_t lockTimeoutSeconds) {
   Connection* connection = GetConnection();
   _lockConnection = connection;
   if (!noLockMonitor) {
      std::string sqlState;
      while (!connection->TestConnection(sqlState)) {
         // A missing table: "42S02" from most drivers, the server's own
         // "42P01" from PostgreSQL.
         if (sqlState == "42S02" || (_dbType == DbType::PostgreSql && sqlState == "42P01")) {
            Fundix::Service::LogText(KdbLogger(), Error,
                                     "[Kdb::LockRepositoryHelper] Missing table qor_dual");
            throw KdbError(KdbErrorCode::RepositoryNotCreated);
         }
         connection->good = false;
         connection->Release();
         _lockConnection = nullptr;
         connection = GetConnection();
         _lockConnection = connection;
      }
   }

   OdbcHandle statement;
   if (!statement.Allocate(SQL_HANDLE_STMT, connection->hdbc.Get())) {
      KdbODBCError error(SQL_HANDLE_DBC, connection->hdbc.Get());
      Fundix::Service::Log2(KdbLogger(), Error,
                            "[Kdb::LockRepositoryHelper] failed to allocate handle: %1:%2",
                            error.GetSqlState(), error.GetNativeError());
      throw error;
   }
   if (!SQL_SUCCEEDED(Odbc().SetStmtAttr(
          statement.Get(), SQL_ATTR_QUERY_TIMEOUT,
          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(lockTimeoutSeconds)),
          SQL_IS_UINTEGER))) {
      KdbODBCError error(SQL_HANDLE_STMT, statement.Get());
      Fundix::Service::Log2(KdbLogger(), Info,
                            "[Kdb::LockRepositoryHelper] %1:%2Setting timeout for SQL statements "
                            "not supported",
                            error.GetSqlState(), error.GetNativeError());
   }

   LockTexts texts;
   switch (_dbType) {
      case DbType::MsSql:
         texts = {kMsSqlExclusive, kMsSqlShared};
         break;
      case DbType::Oracle:
         texts = {OracleRequest("DBMS_LOCK.X_MODE"), OracleRequest("DBMS_LOCK.S_MODE")};
         break;
      case DbType::Db2:
         DB2InstallLockProcedure();
         texts = {kDb2Lock, kDb2Lock};
         break;
      case DbType::PostgreSql:
         PGInstallLockProcedure();
         texts = {kPgExclusive, kPgShared};
         break;
      default:
         return false;
   }

   SQLHDBC hdbc = connection->hdbc.Get();
   SQLRETURN rc = Exec(statement, texts.exclusive);
   if (Answered(rc)) {
      Odbc().EndTran(SQL_HANDLE_DBC, hdbc, SQL_COMMIT);
      // Keep the lock shared, so that a later instance's exclusive request
      // fails while this one lives.
      if (_dbType == DbType::Oracle) {
         if (!Answered(Exec(statement, kOracleConvert))) {
            LogStatementFailure("[Kdb::LockRepositoryHelper] Failed to downgrade lock: %1:%2:%3",
                                statement.Get());
         }
      } else if (_dbType == DbType::MsSql) {
         SQLRETURN released = Exec(statement, kMsSqlRelease);
         if (Answered(released)) {
            released = Exec(statement, kMsSqlShared);
         }
         if (!Answered(released)) {
            LogStatementFailure("[Kdb::LockRepositoryHelper] Failed to downgrade lock: %1:%2:%3",
                                statement.Get());
         }
      }
      return true;
   }

   LogStatementFailure("[Kdb::LockRepositoryHelper] Failed to get exclusive lock: %1:%2:%3",
                       statement.Get());
   if (IsNoHeartBeat()) {
      Fundix::Service::LogText(KdbLogger(), Verbose,
                               "[Kdb::LockRepositoryHelper] No heartbeat from other PLEN instance");
      rc = Exec(statement, texts.shared);
      if (!Answered(rc)) {
         LogStatementFailure("[Kdb::LockRepositoryHelper] Failed to get shared lock: %1:%2:%3",
                             statement.Get());
      }
   }
   Odbc().EndTran(SQL_HANDLE_DBC, hdbc, SQL_COMMIT);
   return Answered(rc);
}

bool Kdb::IsNoHeartBeat() {
   try {
      KdbNestedWriteConnection guard(this);
      std::string texts[2];
      for (int i = 0; i < 2; ++i) {
         if (i == 1) {
            Fundix::System::CurrentThread()->Sleep(lockTimings.heartbeatWatchMicros);
         }
         KdbStatement statement(&guard, kHeartBeatRead);
         statement.Execute();
         if (!statement.Fetch()) {
            Fundix::Service::LogText(KdbLogger(), Warning,
                                     "[Kdb::IsNoHeartBeat] No data fetched from qor_dual");
            return false;
         }
         texts[i] = statement.GetResult(0)->GetString();
      }
      if (texts[0].empty() || texts[1].empty()) {
         return texts[0].empty() && texts[1].empty();
      }
      return texts[0][0] == texts[1][0];
   } catch (const KdbError& e) {
      Fundix::Service::Log1(KdbLogger(), Warning, "[Kdb::IsNoHeartBeat] KdbError: %1",
                            e.GetMessage());
      return false;
   }
}

void Kdb::UnlockRepository() {
   Fundix::System::Locker lock(this);
   if (_lockConnection.load() == nullptr) {
      return;
   }
   if (!noLockMonitor && _lockMonitor) {
      int32_t state = _lockMonitor->state.load();
      if (state == LockMonitor::kStopRequested || state == LockMonitor::kStopped) {
         return;  // another thread is stopping it
      }
      _lockMonitor->state.store(LockMonitor::kStopRequested);
      // The monitor's next run sees the request and stops; it may need the
      // pool meanwhile, so the Kdb lock is let go while waiting.
      while (_lockMonitor->state.load() != LockMonitor::kStopped) {
         Unlock();
         Fundix::System::CurrentThread()->Sleep(lockTimings.unlockPollMicros);
         Lock();
      }
      _lockMonitor = nullptr;
   }
   if (_dbType == DbType::None) {
      return;
   }
   Connection* connection = _lockConnection.load();
   OdbcHandle statement;
   if (!statement.Allocate(SQL_HANDLE_STMT, connection->hdbc.Get())) {
      throw KdbODBCError(SQL_HANDLE_DBC, connection->hdbc.Get());
   }
   std::string sql;
   switch (_dbType) {
      case DbType::MsSql:
         sql = kMsSqlRelease;
         break;
      case DbType::Oracle:
         sql = kOracleRelease;
         break;
      case DbType::Db2:
         DB2InstallLockProcedure();
         sql = kDb2Unlock;
         break;
      case DbType::PostgreSql:
         sql = kPgUnlock;
         break;
      default:
         break;
   }
   if (Answered(Exec(statement, sql))) {
      statement.Reset();
      ReleaseLockConnection();
      return;
   }
   KdbSQLExecError error(statement.Get(), sql);
   statement.Reset();
   ReleaseLockConnection();
   throw error;
}

namespace {

// Runs the installation on the lock connection in a transaction of its own
// and gives the connection its autocommit setting back.
template <class Body>
void InstallOnLockConnection(Kdb::Connection* connection, const char* allocationFailure,
                             Body body) {
   bool savedAutoCommit = connection->autoCommit;
   connection->SetAutoCommit(false);
   OdbcHandle statement;
   if (!statement.Allocate(SQL_HANDLE_STMT, connection->hdbc.Get())) {
      Fundix::Service::LogText(KdbLogger(), Error, allocationFailure);
      throw KdbODBCError(SQL_HANDLE_DBC, connection->hdbc.Get());
   }
   body(statement);
   Odbc().EndTran(SQL_HANDLE_DBC, connection->hdbc.Get(), SQL_COMMIT);
   connection->SetAutoCommit(savedAutoCommit);
}

void Create(const OdbcHandle& statement, const char* sql) {
   if (!Answered(Exec(statement, sql))) {
      throw KdbSQLExecError(statement.Get(), sql);
   }
}

}  // namespace

namespace {

// The body of a CREATE FUNCTION text: what stands between its dollar quotes,
// as the server keeps it.
std::string DollarQuotedBody(const char* text) {
   std::string sql(text);
   size_t open = sql.find("$$");
   size_t close = sql.rfind("$$");
   return open == std::string::npos || close <= open ? std::string()
                                                     : sql.substr(open + 2, close - open - 2);
}

// Whether both lock functions exist in the schema as kPgFunctions makes
// them. Replacing them takes catalogue locks and writes; a start of the
// server that finds them as they should be leaves them alone.
bool PgLockFunctionsInstalled(const OdbcHandle& statement) {
   if (!Answered(Exec(statement, kPgInstalledFunctions))) {
      return false;
   }
   bool found[2] = {false, false};
   std::vector<char> text(8192);
   while (SQL_SUCCEEDED(Odbc().Fetch(statement.Get()))) {
      char name[64] = {};
      SQLLEN length = 0;
      if (!SQL_SUCCEEDED(Odbc().GetData(statement.Get(), 1, SQL_C_CHAR, name, sizeof name,
                                        &length))) {
         break;
      }
      SQLRETURN rc = Odbc().GetData(statement.Get(), 2, SQL_C_CHAR, text.data(),
                                    static_cast<SQLLEN>(text.size()), &length);
      // A body longer than the buffer is not one of ours.
      if (rc != SQL_SUCCESS || length < 0 || static_cast<size_t>(length) >= text.size()) {
         continue;
      }
      std::string body(text.data(), static_cast<size_t>(length));
      for (size_t i = 0; i < 2; ++i) {
         if (std::string(name) == kPgFunctionNames[i] && body == DollarQuotedBody(kPgFunctions[i])) {
            found[i] = true;
         }
      }
   }
   Odbc().FreeStmt(statement.Get(), SQL_CLOSE);
   return found[0] && found[1];
}

}  // namespace

void Kdb::PGInstallLockProcedure() {
   InstallOnLockConnection(_lockConnection.load(),
                           "[Kdb::PGInstallLockProcedure] Error on allocating statement handle",
                           [](const OdbcHandle& statement) {
                              if (PgLockFunctionsInstalled(statement)) {
                                 return;
                              }
                              Create(statement, kPgInstallTurn);
                              for (const char* sql : kPgFunctions) {
                                 Create(statement, sql);
                              }
                           });
}

void Kdb::DB2InstallLockProcedure() {
   InstallOnLockConnection(_lockConnection.load(),
                           "[Kdb::DB2InstallLockProcedure] Error on allocating statement handle",
                           [](const OdbcHandle& statement) {
                              if (Answered(Exec(statement, kDb2Probe))) {
                                 return;
                              }
                              for (const char* sql : kDb2Objects) {
                                 Create(statement, sql);
                              }
                           });
}

}  // namespace JexKdb
