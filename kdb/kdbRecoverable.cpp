// Which driver errors are transient.
#include "kdb/kdb.h"
#include "kdb/kdbError.h"
#include "kdb/kdbErrorChecker.h"
#include "kdb/kdbLog.h"

namespace JexKdb {

using Fundix::Service::Level::Error;

namespace DbErrorCodeChecker {

// The SQLSTATE is ignored: for these databases the native code alone decides, so a listed code
// matches whatever state comes with it.
bool NativeCodeChecker::IsRecoverable(const std::string&, int32_t nativeError) const {
   return _codes.count(nativeError) != 0;
}

OracleErrorChecker::OracleErrorChecker()
   : NativeCodeChecker({28, 60, 1012, 2396, 3113, 3114, 3135, 1089, 12505}) {}

SQLServerErrorChecker::SQLServerErrorChecker()
   : NativeCodeChecker({2, 232, 233, 701, 1204, 1205, 1608, 3980, 6002, 8628, 8645, 8651, 10010,
                        10018, 10025, 10054}) {}

DB2ErrorChecker::DB2ErrorChecker() : NativeCodeChecker({-1224, -30080, -30081}) {}

PostgreSQLErrorChecker::PostgreSQLErrorChecker()
   : _sqlStates({"40P01", "57P01", "57P02", "57P03", "53000", "53100", "53200", "53300"}),
     _pairs({{"HY000", 108}}) {}

// A listed SQLSTATE matches with any native code, while HY000 needs its exact partner: HY000 with
// 108 matches, HY000 with 109 does not. States are compared whole, so 57P0 does not match 57P01.
bool PostgreSQLErrorChecker::IsRecoverable(const std::string& sqlState, int32_t nativeError) const {
   return _sqlStates.count(sqlState) != 0 || _pairs.count({sqlState, nativeError}) != 0;
}

}  // namespace DbErrorCodeChecker

KdbRecoverableErrors::KdbRecoverableErrors()
   : timeoutSqlState("HYT00"),
     serializationFailureSqlState("40001"),
     integrityViolationSqlState("23000"),
     uniqueViolationSqlState("23505") {
   using namespace DbErrorCodeChecker;
   checkers[DbType::Oracle] = std::make_shared<OracleErrorChecker>();
   checkers[DbType::MsSql] = std::make_shared<SQLServerErrorChecker>();
   checkers[DbType::Db2] = std::make_shared<DB2ErrorChecker>();
   checkers[DbType::PostgreSql] = std::make_shared<PostgreSQLErrorChecker>();
}

namespace {

// Const after its construction at static initialization, so callers share it without a lock.
const KdbRecoverableErrors gRecoverableErrors;

bool Classify(const std::string& sqlState, int32_t nativeError, DbType dbType,
              int32_t queryTimeoutSeconds) {
   if (sqlState.size() >= 2 && sqlState.compare(0, 2, "08") == 0) {
      return true;
   }
   // A non-zero query time-out does not refuse HYT00 here, it only falls through: HYT00 with 1205
   // on SQL Server and 30 seconds is still accepted by the native code.
   if (sqlState == gRecoverableErrors.timeoutSqlState && queryTimeoutSeconds == 0) {
      return true;
   }
   if (sqlState == gRecoverableErrors.serializationFailureSqlState) {
      return true;
   }
   auto it = gRecoverableErrors.checkers.find(dbType);
   // The checker of a known type has the last word, so 1205 is refused for Oracle although SQL
   // Server lists it.
   if (it != gRecoverableErrors.checkers.end()) {
      return it->second->IsRecoverable(sqlState, nativeError);
   }
   // With no type to go by, one matching checker is enough: 1205 under None is accepted through
   // the SQL Server list.
   if (dbType == DbType::None) {
      // Every checker, in ascending order of database type.
      for (const auto& entry : gRecoverableErrors.checkers) {
         if (entry.second->IsRecoverable(sqlState, nativeError)) {
            return true;
         }
      }
   }
   return false;
}

}  // namespace

const KdbRecoverableErrors& GetKdbRecoverableErrors() {
   return gRecoverableErrors;
}

bool Kdb::IsRecoverableErrorCode(const std::string& sqlState, int32_t nativeError, DbType dbType,
                                 int32_t queryTimeoutSeconds) {
   if (Classify(sqlState, nativeError, dbType, queryTimeoutSeconds)) {
      return true;
   }
   // Written per refused code, so a diagnostic list logs a line for each refused record that comes
   // before one that recovers.
   Fundix::Service::Log2(KdbLogger(), Error, "[Kdb::IsRecoverableErrorCode] Unable to recover from %1:%2",
                         sqlState, nativeError);
   return false;
}

bool KdbODBCDiagList::IsRecoverable(DbType dbType, int32_t queryTimeoutSeconds) const {
   // Checked before the records, so the switch accepts even an empty list, which otherwise ends in
   // false.
   if (Kdb::recoverForAllErrors.load()) {
      return true;
   }
   for (const auto* records : {&_statement, &_connection, &_environment}) {
      for (const Record& record : *records) {
         if (Kdb::IsRecoverableErrorCode(record->SqlState(), record->nativeError, dbType,
                                         queryTimeoutSeconds)) {
            return true;
         }
      }
   }
   return false;
}

}  // namespace JexKdb
