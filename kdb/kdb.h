// One database as the rest of the system sees it: the ODBC environment, the
// database type, the data source and credentials, the pool of logged-in
// connections, the hooks through which its owner follows transactions, and
// the tuning values that statements and transactions read.
//
// The owner constructs a Kdb, assigns its tuning values and hooks, calls
// Init, and Terminate when no connection is in use any more. Callers hold a
// connection through a guard for the length of a read
// (Kdb::ConnectionGuard) or of a write transaction (KdbWriteConnection, the
// thread's own; KdbNestedWriteConnection, a separate one) and run
// KdbStatements on it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fundix/main/lockableImpl.h"
#include "kdb/dbType.h"
#include "kdb/kdbValueKind.h"
#include "kdb/odbcApi.h"
#include "kdb/odbcHandle.h"
#include "public/fundix/functor.h"

namespace JexKdb {

class KdbSchemaLoader;
class KdbStatement;
class KdbStatementInfo;
class KdbWriteConnection;

class Kdb : public Fundix::System::LockableObjectImpl {
public:
   class Connection;
   class ConnectionGuard;
   class LockMonitor;
   class Sequence;

   // The waits of the repository lock. Tests shorten them; the server keeps
   // these values.
   struct LockTimings {
      // Between two runs of the lock monitor (and so two heartbeats).
      int64_t monitorPeriodMicros = 120000000;
      // How long a newcomer watches the heartbeat row before it takes the
      // lock beside a silent holder.
      int64_t heartbeatWatchMicros = 150000000;
      // Between two looks of UnlockRepository at a stopping monitor.
      int64_t unlockPollMicros = 120000000;
   };

   // Writes the login password, NUL-terminated, into a buffer of the given
   // size (256); false when no password is available.
   using PasswordProvider = Fundix::Functor<bool, char*, int32_t>;
   // (tlsIndex, the connection is the thread's write connection, committing)
   using EndListener = Fundix::Functor<void, int32_t, bool, bool>;

   static constexpr int32_t kPasswordCapacity = 256;

   // Every failed statement counts as recoverable (the owner's
   // "recover for all errors" option).
   static std::atomic<bool> recoverForAllErrors;

   Kdb();
   ~Kdb() override;

   // The type found by a trial login (and kept), or the one already known.
   DbType DetectDbType(const std::string& dsn, const std::string& user,
                       const PasswordProvider& passwordProvider);
   static DbType GetDbTypeFromDbmsName(const std::string& dbmsName);
   // "oracle", "mssql", "db2", "PostgreSQL", "Other", "None", or
   // "[Invalid DBType]".
   static std::string GetDbTypeName(DbType type);

   // Makes the environment and `connections` logged-in connections (at
   // least one); the database type is detected first when unknown. The
   // logins run side by side, a few at a time (one at a time where the
   // program keeps the C library's setlocale, localeNames.h).
   void Init(const std::string& dsn, const std::string& user,
             const PasswordProvider& passwordProvider, int32_t connections,
             int32_t maxConnections, int32_t maxDowntimeSeconds, int32_t retryIntervalMs);
   // Logs hdbc in; answers the driver's result code. Oracle gets a connect
   // string, every other type the three values as separate arguments.
   SQLRETURN Connect(SQLHDBC hdbc, const std::string& dsn, const std::string& user,
                     const char* password);
   // Closes every pooled connection, frees the environment and destroys
   // the sequences; the type stays known. The repository lock is not
   // released: the owner unlocks first.
   void Terminate();

   // Sequences (kdbSequence.h). Makes the sequence of the database type
   // unless one with this id exists; KdbError -7 when the database does not
   // know the name.
   void CreateSequence(int32_t id, const std::string& name);
   struct SequenceName {
      int32_t id;
      std::string name;
   };
   // CreateSequence of each in order, with the increments of all read in one
   // statement where the database allows it (PostgreSQL).
   void CreateSequences(const std::vector<SequenceName>& sequences);
   // KdbError -3 when no sequence has this id.
   Sequence* FindSequence(int32_t id);
   int32_t GetNextSequenceValue(int32_t id);

   // The repository lock: one connection of the pool holds a database-side
   // lock for as long as the instance works on the schema, and a lock
   // monitor rewrites the heartbeat row while it does. True when locked
   // (exclusively at first, then kept shared); false when another live
   // instance holds it.
   bool LockRepository(int32_t lockTimeoutSeconds);
   // The lock attempt itself, on a new lock connection.
   bool LockRepositoryHelper(int32_t lockTimeoutSeconds);
   // Stops the monitor, releases the lock and returns the lock connection.
   void UnlockRepository();
   // True when the heartbeat row stayed the same for the watch time.
   bool IsNoHeartBeat();
   // Install the lock functions (PostgreSQL) or the lock table and
   // procedures (DB2) on the lock connection.
   void PGInstallLockProcedure();
   void DB2InstallLockProcedure();
   // One run of the lock monitor; schedules the next. The whole run, the
   // scheduling of the next one included, holds the monitor's run lock, and
   // a run that finds its stop asked for reaches nothing of the Kdb: a
   // scheduled run keeps only the monitor alive, as an owner may hold its
   // Kdb in place (a QordKdb does).
   static void Monitor(LockMonitor* monitor);
   Connection* GetLockConnection() const { return _lockConnection.load(); }
   // The state of the lock monitor (LockMonitor::kNew ... kStopped), or -1
   // without one; read under the Kdb lock.
   int32_t GetLockMonitorState();

   // Runs a script file on the thread's write connection, statement by
   // statement (";") or as a whole; each statement is committed as it
   // completes. progressCount counts the statements run across scripts
   // when totalStatements is 1 or more. Statements that begin with
   // skipPrefix (when not empty) are skipped.
   void RunScript(const std::string& path, bool continueOnError, bool wholeScript,
                  int32_t* progressCount, int32_t totalStatements, const std::string& skipPrefix);
   void RunScript(const std::string& path, bool continueOnError, bool wholeScript,
                  const std::string& skipPrefix);

   KdbSchemaLoader* GetSchemaLoader() const { return _schemaLoader.Get(); }

   // The ODBC SQL and C types a value kind is bound with.
   SQLSMALLINT GetSqlType(KdbValueKind kind) const;
   SQLSMALLINT GetCType(KdbValueKind kind) const;

   // Whether the recovery classification says the error is transient.
   static bool IsRecoverableErrorCode(const std::string& sqlState, int32_t nativeError,
                                      DbType dbType, int32_t queryTimeoutSeconds);

   void SetMaxConnections(int32_t maxConnections) { _maxConnections.store(maxConnections); }
   int32_t GetMaxConnections() const { return _maxConnections.load(); }
   int32_t GetMinConnections() const { return _minConnections; }
   int64_t GetPoolSize();
   int32_t GetConnectionsInUse();
   int64_t GetConnectionRetries();
   DbType GetDbType() const { return _dbType; }
   SQLHENV GetEnvironment() const { return _environment.Get(); }
   const std::string& GetDsn() const { return _dsn; }
   const std::string& GetUser() const { return _user; }
   const std::string& GetDatabaseUser() const { return _databaseUser; }
   // What the driver offers beyond plain ODBC, learnt by Init from its name
   // (psqlODBC): rows streamed from the server in blocks as they are
   // fetched instead of all at execution (its declare/fetch mode, chosen
   // per statement, see KdbStatement::StreamRows), and text columns read as
   // the UTF-8 its Unicode build hands out for narrow characters.
   bool CanStreamRows() const { return _streamsRows; }
   bool ReadsTextAsUtf8() const { return _textAsUtf8; }

   // Thread write connections, through the owner's hooks.
   bool HasTLSCallbacks() const;
   void SetTLSConnection(KdbWriteConnection* connection);
   KdbWriteConnection* GetTLSConnection() const;

   void NotifyBeforeEnd(Connection* connection, bool committing);
   void NotifyAfterEnd(Connection* connection, bool committing);
   void ReportCommitTime(int64_t milliseconds);
   void ReportStatementTime(int64_t milliseconds);
   void OnBeginWrite();

   // The pool.
   // A connection marked in use: a pooled one, or a new login, retried
   // every retryIntervalMs for up to the maximum downtime.
   Connection* GetConnection();
   // A free pooled connection marked in use, or null; drops aging and bad
   // connections and prunes the surplus on the way.
   Connection* FetchConnectionFromPool();
   // The caller holds the Kdb lock.
   void PrunePool();
   // Called when a connection goes back to the pool.
   void NotifyRelease();

   // Tuning values, set by the owner before the first connection is handed
   // out.
   int32_t replayIntervalMs = 0;
   int32_t statementLogTimeMs = 3000;
   int32_t transactionLogTimeMs = 9000;
   int32_t transactionLogStatements = 200;
   int32_t clobBufferSizeKb = 320;
   int32_t queryTimeoutSeconds = 0;
   bool verbose = false;
   bool noLockMonitor = false;
   bool schemaNameSet = false;
   bool bindInt64Natively = false;
   std::string schemaName;
   int64_t connectionRefreshMinutes = 240;
   int32_t tlsIndex = -1;
   LockTimings lockTimings;

   // Hooks and listeners, assigned by the owner after construction.
   Fundix::Functor<void> beginWriteHook;
   Fundix::Functor<void, KdbWriteConnection*> setTlsConnection;
   Fundix::Functor<KdbWriteConnection*> getTlsConnection;
   Fundix::Functor<void, int32_t, KdbWriteConnection*> setTlsConnectionAt;
   Fundix::Functor<KdbWriteConnection*, int32_t> getTlsConnectionAt;
   Fundix::Functor<void, int64_t> commitTimeHook;
   Fundix::Functor<void, int64_t> statementTimeHook;
   std::vector<EndListener> beforeEndListeners;
   std::vector<EndListener> afterEndListeners;

   std::atomic<int64_t> commitCount{0};
   std::atomic<int64_t> statementCount{0};
   std::atomic<int64_t> replayCount{0};

private:
   // The work of a monitor run; the caller holds the monitor's run lock.
   void MonitorWithRunLock(LockMonitor* monitor);
   // Asks the monitor's runs to stop and waits for a run under way; the
   // caller holds the Kdb lock, which is let go meanwhile (the run may need
   // the pool).
   void StopMonitorRuns();
   // Logs count connections in with password (several at once where that
   // is safe) and appends them to the pool; see Init.
   void OpenPoolConnections(int32_t count, const char* password);
   void NotifyEnd(const std::vector<EndListener>& listeners, Connection* connection,
                  bool committing);
   // Closes, deletes and erases the pool entry at index.
   void DropFromPool(size_t index);
   // The sequence of the id, or null; the caller holds the Kdb lock.
   Sequence* FindSequenceLocked(int32_t id) const;
   // Gives the lock connection back to the pool and forgets it.
   void ReleaseLockConnection();

   std::vector<Connection*> _pool;  // owned; guarded by the Kdb lock
   std::vector<Fundix::Ref<Sequence>> _sequences;  // guarded by the Kdb lock
   // The lock connection and the monitor are changed by the locking thread,
   // by monitor runs (which replace a broken lock connection) and by
   // UnlockRepository once the monitor has stopped; each hands over to the
   // next through the scheduling of the run or the monitor's state.
   std::atomic<Connection*> _lockConnection{nullptr};
   Fundix::Ref<LockMonitor> _lockMonitor;  // guarded by the Kdb lock
   // The handle of the monitor's next run (see ScheduleKdbWorkItem).
   // Guarded by the Kdb lock: a run may store its successor's handle while
   // the successor already runs.
   Fundix::Ref<Fundix::Object> _monitorItem;
   OdbcHandle _environment;
   // The trial login of DetectDbType, kept logged in until Init takes it as
   // its first pooled connection (or Terminate or the destructor logs it
   // out), and the environment it lives on, kept until Terminate once a
   // pooled connection may use it.
   struct DetectionLogin {
      OdbcHandle environment;
      OdbcHandle connection;  // freed before its environment
      std::string dsn;
      std::string user;
   };
   DetectionLogin _detectionLogin;
   OdbcHandle _detectionEnvironment;
   DbType _dbType = DbType::None;
   std::string _dsn;
   std::string _databaseUser;
   std::string _user;
   PasswordProvider _passwordProvider;
   int32_t _minConnections = -1;
   std::atomic<int32_t> _maxConnections{-1};
   int32_t _connectionsInUse = -1;  // guarded by the Kdb lock
   int32_t _retryIntervalMs = 10000;
   int32_t _maxDowntimeSeconds = -1;
   int64_t _connectionRetries = -1;  // guarded by the Kdb lock
   bool _streamsRows = false;
   bool _textAsUtf8 = false;
   Fundix::Ref<KdbSchemaLoader> _schemaLoader;
};

// The lock monitor of a held repository lock: runs every monitor period on
// a thread of its own, fired by the timer thread (see ScheduleKdbWorkItem),
// keeps the lock connection alive and writes the heartbeat. Shared by
// reference count between the Kdb and the scheduled work item of its next
// run, so a run still to come never meets a monitor that was let go.
class Kdb::LockMonitor : public Fundix::ObjectImpl {
public:
   static constexpr int32_t kNew = 0;
   static constexpr int32_t kRunning = 1;
   static constexpr int32_t kStopRequested = 2;
   static constexpr int32_t kStopped = 3;

   LockMonitor(Kdb* kdb, int32_t lockTimeoutSeconds)
      : kdb(kdb), lockTimeoutSeconds(lockTimeoutSeconds) {}

   // Writes the next heartbeat in a transaction of its own; failures are
   // logged, never thrown.
   void SendHeartBeat();
   // The counter after value: 1 to 127, then 1 again. Its value is the
   // character written, so the row never holds a NUL and two heartbeats in
   // a row always differ.
   static uint8_t NextHeartBeat(uint8_t value) {
      return value >= 127 ? 1 : static_cast<uint8_t>(value + 1);
   }
   // Returns once no run is under way. A run that starts later sees a stop
   // requested before and touches nothing.
   void AwaitRunEnd() { std::lock_guard<std::mutex> wait(runLock); }

   Kdb* kdb;
   int32_t lockTimeoutSeconds;
   // Written by the unlocking thread and by the monitor runs.
   std::atomic<int32_t> state{kNew};
   // Held by a run for as long as it looks at the state and works.
   std::mutex runLock;
   uint8_t heartbeat = 0;  // only monitor runs touch it
};

// One pooled ODBC connection with the log of its open transaction.
class Kdb::Connection {
public:
   // Logs in, unless the database type is still unknown (then no handle).
   explicit Connection(Kdb* owner);
   // Logs in with a password the caller already has from the owner's
   // provider (NUL-terminated; the caller wipes it): a pool filled with
   // several logins asks the provider once for all of them.
   Connection(Kdb* owner, const char* password);
   // Takes over a connection already logged in for the owner's data source
   // and user, and sets it up as a login of its own would be.
   Connection(Kdb* owner, OdbcHandle loggedIn);
   ~Connection();
   Connection(const Connection&) = delete;
   Connection& operator=(const Connection&) = delete;

   // Rolls back, disconnects and frees the handle; empties the log.
   void Close();
   // Rolls the open transaction back and returns the connection to the
   // pool.
   void Release();
   void SetAutoCommit(bool on);
   // Runs "select 1 from qor_dual" and commits; false with the failure's
   // SQLSTATE in sqlState. Never throws.
   bool TestConnection(std::string& sqlState);
   // The log holds a statement that is not a query.
   bool HasUncommittedStatements() const;
   void ClearStatementLog();

   // Appends an executed statement to the transaction log (not while
   // replaying).
   void LogStatement(const KdbStatement& statement);
   // Writes the transaction when it took too long or had too many
   // statements, or when forced.
   void LogTransaction(uint32_t level, const char* name, bool force);
   // Executes the logged statements again; false when one failed
   // recoverably (mend and replay again).
   bool Replay(ConnectionGuard* guard);
   // Gives the connection a working link in place of its broken one.
   void Mend();
   // Commits, retrying through mend and replay.
   void Commit(ConnectionGuard* guard);

   Kdb* kdb;
   // The link; a mend swaps it with another connection's.
   OdbcHandle hdbc;
   std::atomic<bool> inUse{false};  // read by other threads' pool walks
   bool autoCommit = false;
   std::atomic<bool> good{true};
   bool inTransaction = false;
   std::vector<Fundix::Ref<KdbStatementInfo>> log;
   bool replaying = false;
   int64_t lastUsedMs = 0;
   int64_t createdMinutes = 0;

private:
   // A connection handle on the owner's environment, with the attributes
   // its type needs before the login.
   OdbcHandle Allocate();
   // Connect, then SetUp; a refused login raises with the handle's error.
   void LogIn(OdbcHandle handle, const char* password);
   // Autocommit off, then the logged-in handle becomes the link; a refusal
   // raises and the handle is logged out and freed.
   void SetUp(OdbcHandle handle);
};

// Holds a connection for a read: the thread's write connection when it has
// one, else a pooled connection that goes back when the guard ends. The
// write guards below share its members.
class Kdb::ConnectionGuard {
public:
   explicit ConnectionGuard(Kdb* kdb);
   ~ConnectionGuard();
   ConnectionGuard(const ConnectionGuard&) = delete;
   ConnectionGuard& operator=(const ConnectionGuard&) = delete;

   void Mend();

   Connection* connection = nullptr;
   int32_t queryTimeoutSeconds = 0;
   size_t threadStateSlot = 0;
   // Set while a failed commit is retried; the statement layer then takes an
   // ignorable replay error as proof that the first commit went through.
   bool commitReplay = false;

protected:
   struct WriteGuardTag {};
   // For the write guards, which take their connection themselves.
   ConnectionGuard(Kdb* kdb, WriteGuardTag);

   Kdb* _kdb;
   bool _releaseOnEnd = false;
};

// The thread's write transaction. The outermost one takes a connection and
// registers itself as the thread's write connection; nested ones borrow it.
// Ending the outermost rolls back what was not committed.
class KdbWriteConnection : public Kdb::ConnectionGuard {
public:
   // notify: call the begin-write hook when this opens the thread's write
   // connection and before each commit.
   KdbWriteConnection(Kdb* kdb, bool notify);
   ~KdbWriteConnection();

   void Commit();

   bool savedAutoCommit = false;
   bool notify;
};

// A write transaction on a pooled connection of its own, never the thread's.
class KdbNestedWriteConnection : public Kdb::ConnectionGuard {
public:
   explicit KdbNestedWriteConnection(Kdb* kdb);
   ~KdbNestedWriteConnection();

   void Commit();
};

// Whether a replayed statement's failure shows that an earlier commit went
// through: a DELETE that finds nothing, or an INSERT refused as a duplicate.
class KdbODBCDiagList;
bool IsIgnoreableReplayError(const std::string& sql, SQLRETURN rc,
                             const KdbODBCDiagList& diagnostics);

}  // namespace JexKdb
