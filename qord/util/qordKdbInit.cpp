// Bringing a front end object into service: options, the login loop that
// learns the database type, the pool, the repository lock, and then either
// the repository's creation or its sequences.
#include <string>
#include <vector>

#include "fundix/system/clock.h"
#include "kdb/kdbError.h"
#include "kdb/kdbSecret.h"
#include "kdb/kdbStatement.h"
#include "qord/util/qordDbQueries.h"
#include "qord/util/qordKdb.h"
#include "qord/util/qordKdbServerCommon.h"

using Fundix::Service::Level::Info;
using Fundix::Service::Level::Verbose;
using Fundix::Service::Level::Warning;
using JexKdb::DbType;
using JexKdb::KdbError;

namespace {

// Takes a front end object from its stored settings to a usable, locked connection pool. InitImpl
// drives the sequence: SetDBType logs in until it knows the database type, the pool is set up with
// hooks and a password provider, and LockRepository claims the schema. After that it either
// creates the repository and gives the lock back, or registers the sequences and keeps the lock.
// The steps share dbType, kdb and repositoryLocked, so their order matters: the type must be known
// before the schema and edition checks, and kdb must be set up before anything queries through it.
struct SequenceEntry {
   // The number callers pass to GetNextSequenceValue. The ids have gaps and are not in ascending
   // order in the table, so an id is never a position in it; asking for an unregistered one such
   // as 3 raises a KdbError.
   int32_t id;
   const char* name;
};

// Registered in this order when an existing repository is opened.
constexpr SequenceEntry kSequences[] = {
    {0, "QOR_ENTITY_SEQ"},
    {1, "QOR_SAMPLE_SEQ"},
    {2, "QOR_TEMPLATE_SEQ"},
    {4, "QOR_EVENT_SEQ"},
    {7, "QOR_TASK_SEQ"},
    {5, "QOR_SCHEDULEDTASK_SEQ"},
    {6, "QOR_ALARM_SEQ"},
    {8, "QOR_FIELD_DEF_SEQ"},
    {9, "QOR_STAT_DEF_SEQ"},
    {10, "QOR_STAT_ID_SEQ"},
    {33, "QOR_ROLE_SEQ"},
    {11, "QOR_ACCESS_SEQ"},
    {12, "QOR_PELMORULES_SEQ"},
    {14, "QOR_EXT_SERVER_SEQ"},
    {15, "QOR_EXT_SERVER_EMAIL_SEQ"},
    {16, "QOR_EXT_CLIENT_SEQ"},
    {17, "QOR_COMPLIANCE_STATUS_SEQ"},
    {18, "QOR_PROFILE_SEQ"},
    {19, "QOR_ANSFILE_SEQ"},
    {20, "QOR_CHANGE_TAG_SEQ"},
    {21, "QOR_TAG_SEQ"},
    {29, "QOR_IMAGE_LIB_SEQ"},
    {42, "QOR_BINARY_DATA_SEQ"},
    {43, "QOR_IP_POOL_SEQ"},
    {45, "QOR_SAMPLE_TIME1_SEQ"},
    {46, "QOR_USAGE_SAMPLE_TIME_SEQ"},
};

// The runs of spaces are part of the text. The PostgreSQL test compares against an identical copy,
// so a change here needs the same change there.
const char kLockRefused[] =
    "Unable to get exclusive access to Plenarch repository.                           Please check "
    "if another Plenarch instance is                           running against the same database "
    "schema.";

Fundix::Service::Logger* Log() { return QordKdb_GetLogger(); }

// The provider of the kdb: the stored password decrypted for each login.
JexKdb::Kdb::PasswordProvider PasswordProviderOf(QordKdb* object) {
   // The closure holds a counted reference, so the object whose password it reads stays alive as
   // long as the provider does.
   Fundix::Ref<QordKdb> self(object);
   return [self](char* buffer, int32_t size) {
      // The size arrives signed and DecryptPassword takes it unsigned. Without the check for a
      // positive value, -1 would turn into a huge size and pass the length test there.
      return size > 0 && self->DecryptPassword(buffer, static_cast<uint64_t>(size));
   };
}

}  // namespace

// Returns true with the pool running, and false once the reason has been logged. Failures before
// the try block leave nothing to undo; those after it terminate the kdb. The repository stays
// locked on success only when an existing one was opened.
bool QordKdb::InitImpl(bool createRepository, bool dropAll, const char* schemaName) {
   if (!ReadOptions() || !SetDBType() || !BuildScriptNames()) {
      Qord_LogEvent(13, "Error getting configuration info from the database");
      return false;
   }
   try {
      kdb.statementLogTimeMs = statementLogTime;
      kdb.transactionLogTimeMs = transactionLogTime;
      kdb.transactionLogStatements = transactionLogStatement;
      // This one is a static member of Kdb, so the last instance to be initialised sets it for all
      // instances in the process.
      JexKdb::Kdb::recoverForAllErrors = recoverForAllError;
      kdb.queryTimeoutSeconds = queryTimeout;
      kdb.clobBufferSizeKb = QordKdb_ClampClobBufferKb(clobBufferSizeKb);
      kdb.connectionRefreshMinutes = connectionRefreshTime;
      // A directory set beforehand is kept, which is how the test runs its own scripts.
      if (scriptDirectory.empty()) {
         scriptDirectory = QordOsLayer::GetExecPath() + "sql/";
      }

      Fundix::Ref<QordKdb> self(this);
      kdb.beginWriteHook = Fundix::Functor<void>(self, &QordKdb::OnBeginWrite);
      kdb.Init(dsn, user, PasswordProviderOf(this), connections, maxConnections,
               maxDatabaseDowntime, retryInterval);
      kdb.getTlsConnectionAt = &QordKdb_GetThreadConnection;
      kdb.setTlsConnectionAt = &QordKdb_SetThreadConnection;
      kdb.commitTimeHook = &QordKdb_ReportCommitTime;
      kdb.statementTimeHook = &QordKdb_ReportStatementTime;
      // Queries through the pool, so it has to follow kdb.Init.
      CheckSchemaNameRequirement();
      if (createRepository) {
         Fundix::Service::LogText(Log(), Verbose,
                                  "[QordKdb::InitImpl] Checking the user privileges");
         RunPrivilegeScript();
      }
      if (verbose) {
         Fundix::Service::LogText(Log(), Verbose,
                                  "[QordKdb::InitImpl] Setting kdb logging to verbose");
         kdb.verbose = true;
      }
      kdb.replayIntervalMs = replayInterval;
      Fundix::Service::Log1(Log(), Verbose, "[QordKdb::InitImpl] Connected to DSN %1",
                            JexKdb::MaskConnectSecrets(dsn));
      // Must be set before the lock is taken: a creation run holds the lock without the monitor,
      // while an opened repository has it beating.
      kdb.noLockMonitor = createRepository;

      bool locked = false;
      // LockRepository assigns its flag only when the call returns, so after an exception here
      // there is no lock to give back and terminating the kdb is enough.
      try {
         locked = LockRepository();
      } catch (const KdbError& e) {
         kdb.Terminate();
         Qord_LogEvent(13, "A database error occurred: %s", e.GetMessage().c_str());
         return false;
      }
      // LockRepository has already logged the refusal, so nothing more is reported here.
      if (!locked) {
         kdb.Terminate();
         return false;
      }

      // A creation run ends without registering sequences. The pool is left running, and the
      // caller can still query through object->kdb.
      if (createRepository) {
         CreateRepository(dropAll, schemaName);
         Fundix::Service::LogText(Log(), Verbose,
                                  "[QordKdb::InitImpl] Repository creation completed");
         UnlockRepository();
         return true;
      }
      std::vector<JexKdb::Kdb::SequenceName> sequences;
      for (const SequenceEntry& sequence : kSequences) {
         sequences.push_back({sequence.id, sequence.name});
      }
      kdb.CreateSequences(sequences);
      return true;
   } catch (const KdbError& e) {
      Qord_LogEvent(13, "A database error occurred: %s", e.GetMessage().c_str());
      // Unlocking goes through the kdb, so it comes before Terminate. If the error struck before
      // the lock was taken, this call does nothing.
      UnlockRepository();
      kdb.Terminate();
      return false;
   }
}

namespace {

// A refused login: SQLSTATE class 28. The PostgreSQL driver of this platform
// (psqlODBC over libpq) reports every failed connection as 08001, a refused
// login too, with the server's or libpq's text; without these a refusal
// that no retry can change would be retried like a database that is down,
// for the whole of "qord.odbc.maxDatabaseDowntime".
bool IsLoginFailure(const std::string& sqlState, const std::string& message) {
   // Compares the class only, so 28000 and 28P01 both match. An empty state matches neither this
   // test nor the next and counts as no login failure.
   if (sqlState.compare(0, 2, "28") == 0) {
      return true;
   }
   if (sqlState != "08001") {
      return false;
   }
   auto says = [&message](const char* text) { return message.find(text) != std::string::npos; };
   return says("authentication failed") ||  // a wrong password, whatever the method
          says("no password supplied") ||   // none given where one is needed
          (says("database \"") && says("\" does not exist")) ||
          (says("role \"") && says("\" does not exist")) || says("no pg_hba.conf entry") ||
          says("pg_hba.conf rejects connection");
}

}  // namespace

// Each failed login is sorted into one of three kinds: a refusal gets one more try, a recoverable
// error is retried until the allowed down time is used up, and anything else ends the loop at
// once.
bool QordKdb::SetDBType() {
   if (QorConfig_GetBool(false, "qord.odbc.nodb")) {
      dbType = DbType::None;
      return true;
   }
   // Monotonic, so a change of the wall clock cannot stretch or cut the wait. Both readings are
   // cut to whole seconds: a start at 10.9 and a check at 12.1 count as 2 seconds, though 1.2 have
   // passed.
   const int64_t start = Fundix::System::GetMonotonicTimeMicros() / 1000000;
   int32_t attempts = 0;
   bool loginFailed = false;
   std::string errorText;
   for (;;) {
      errorText.clear();
      // A data-source text may carry a password of its own.
      Fundix::Service::Log2(Log(), Info,
                            "[QordKdb::SetDBType] Logging in to DSN: %1 with username %2",
                            JexKdb::MaskConnectSecrets(dsn), user);
      try {
         dbType = kdb.DetectDbType(dsn, user, PasswordProviderOf(this));
         return true;
      } catch (const JexKdb::KdbODBCError& e) {
         std::string sqlState = e.GetSqlState();
         // After one refusal, any further ODBC error ends the loop, even one that would otherwise
         // be recoverable.
         if (loginFailed) {
            Fundix::Service::Log1(Log(), Warning,
                                  "[QordKdb::SetDBType] Encountered login error. Subsequent "
                                  "connection attempt failed: %1",
                                  sqlState);
            break;
         }
         // Has to be asked before the recoverable check, since a refusal reported as 08001 would
         // otherwise count as a server that is down.
         if (IsLoginFailure(sqlState, e.GetMessage())) {
            loginFailed = true;
            Fundix::Service::LogText(Log(), Warning,
                                     "[QordKdb::SetDBType]: Login failure - retrying once...");
         } else if (!JexKdb::Kdb::IsRecoverableErrorCode(sqlState, e.GetNativeError(),
                                                         kdb.GetDbType(), 0)) {
            Fundix::Service::Log1(Log(), Warning, "[QordKdb::SetDBType]: Database error: %1",
                                  e.GetMessage());
            return false;
         } else {
            errorText = e.GetMessage();
         }
      } catch (const KdbError& e) {
         // A plain KdbError has no SQLSTATE to classify, so it is not retried.
         Fundix::Service::LogText(Log(), Warning, e.GetMessage().c_str());
         return false;
      }
      if (attempts++ % 16 == 0) {
         Fundix::Service::Log2(Log(), Warning,
                               "[QordKdb::SetDBType] Failed to connect to database: %1.  Retry "
                               "attempt: %2 ...",
                               errorText, attempts);
         QordOsLayer::Sleep(retryInterval);
      }
      // A negative limit retries without end. Zero gives up after the first failure, so even the
      // single retry of a refused login does not take place.
      if (maxDatabaseDowntime >= 0 &&
          Fundix::System::GetMonotonicTimeMicros() / 1000000 - start >= maxDatabaseDowntime) {
         break;
      }
   }
   Fundix::Service::Log1(Log(), Warning, "[QordKdb::SetDBType] Aborting after %1 retries.",
                         attempts);
   return false;
}

// Three outcomes: true when the lock is held, including from an earlier call; false when another
// instance has it; an exception when the database failed.
bool QordKdb::LockRepository() {
   if (repositoryLocked) {
      return true;
   }
   try {
      repositoryLocked = kdb.LockRepository(lockTimeout);
   } catch (const KdbError& e) {
      Fundix::Service::Log1(Log(), Verbose,
                            "[QordKdb::LockRepository] Failed to lock repository: %1",
                            e.GetMessage());
      throw KdbError(e);
   }
   if (repositoryLocked) {
      Fundix::Service::LogText(Log(), Verbose, "Successfully locked Plenarch repository");
      return true;
   }
   Qord_LogEvent(13, "%s", kLockRefused);
   return false;
}

// Does not pass a KdbError on, so InitImpl can call it while handling another error. The flag is
// cleared only after the database has released the lock.
void QordKdb::UnlockRepository() {
   if (!repositoryLocked) {
      return;
   }
   try {
      kdb.UnlockRepository();
      repositoryLocked = false;
      Fundix::Service::LogText(Log(), Verbose, "Successfully unlocked PLEN repository");
   } catch (const KdbError& e) {
      Fundix::Service::Log1(Log(), Verbose,
                            "[QordKdb::UnlockRepository] Failed to unlock PLEN repository: %1",
                            e.GetMessage());
   }
}

// Only SQL Server is asked. A failed query is not an error for the caller: the schema name just
// counts as not set.
void QordKdb::CheckSchemaNameRequirement() {
   if (dbType != DbType::MsSql) {
      return;
   }
   try {
      JexKdb::Kdb::ConnectionGuard guard(&kdb);
      JexKdb::KdbStatement statement(&guard, gQordDbQueries, "querySchemaName");
      statement.Execute();
      if (statement.Fetch()) {
         std::string name = statement.GetResult(0)->GetString();
         Fundix::Service::Log1(Log(), Verbose,
                               "[QordKdb::CheckSchemaNameRequirement] Set schema name: %1", name);
         kdb.schemaNameSet = true;
         kdb.schemaName = name;
      }
   } catch (const KdbError&) {
      kdb.schemaNameSet = false;
   }
}

// PostgreSQL answers false and other unlisted types true, both without a query. For SQL Server and
// Oracle the edition decides, and no row or a failed query counts as supported.
bool QordKdb::DatabaseJobsSupported() {
   if (dbType == DbType::PostgreSql) {
      Fundix::Service::LogText(Log(), Verbose, "[QordKdb] The DB is Postgres");
      return false;
   }
   if (dbType != DbType::Oracle && dbType != DbType::MsSql) {
      Fundix::Service::LogText(Log(), Verbose, "[QordKdb] The DB is neither SQL Server nor Oracle");
      return true;
   }
   try {
      JexKdb::Kdb::ConnectionGuard guard(&kdb);
      JexKdb::KdbStatement statement(&guard, gQordDbQueries, "getDBEdition");
      statement.Execute();
      if (!statement.Fetch()) {
         return true;
      }
      if (dbType == DbType::MsSql) {
         // Searching backwards from position 0 makes this a prefix test: "Express Edition
         // (64-bit)" matches, "Developer Edition" does not.
         if (statement.GetResult(0)->GetString().rfind("Express Edition", 0) == 0) {
            Fundix::Service::LogText(Log(), Verbose,
                                     "[QordKdb] The DB is SQL Server Express Edition");
            return false;
         }
         return true;
      }
      // For Oracle the same query name yields a number instead of a text, and anything above zero
      // means Express Edition.
      if (static_cast<int32_t>(statement.GetResult(0)->GetInt64()) > 0) {
         Fundix::Service::LogText(Log(), Verbose, "[QordKdb] The DB is Oracle Express Edition");
         return false;
      }
      return true;
   } catch (const KdbError& e) {
      Fundix::Service::Log1(Log(), Warning,
                            "[QordKdb::DatabaseJobsSupported] Unable to determine database "
                            "edition: %1",
                            e.GetMessage());
      Fundix::Service::LogText(Log(), Warning,
                               "[QordKdb::DatabaseJobsSupported] Assuming that database rollup "
                               "jobs          are supported");
      return true;
   }
}
