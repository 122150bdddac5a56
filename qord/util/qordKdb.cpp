// The front end object: construction, options, durations and sequences.
#include "qord/util/qordKdb.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "common/qorUtilArdb.h"
#include "fundix/main/assert.h"
#include "kdb/kdbError.h"
#include "qord/util/qordKdbScripts.h"
#include "qord/util/qordKdbServerCommon.h"

using Fundix::Service::Level::Verbose;

namespace {

constexpr int32_t kMinClobBufferKb = 320;
constexpr int32_t kMaxClobBufferKb = 1048576;

// Set before any object is made (by tests only), read by constructors.
JexKdb::Kdb::LockTimings gLockTimings;
std::mutex gLockTimingsMutex;

int32_t ReadInt(int32_t current, const char* key) {
   return static_cast<int32_t>(QorConfig_GetInt(current, key));
}

}  // namespace

QordKdb::QordKdb(int32_t instanceId) : instanceId(instanceId) {
   FUNDIX_ASSERT(instanceId >= 0);
   // The indexed thread-connection hooks serve every instance; the plain
   // ones must stay unused.
   FUNDIX_ASSERT(kdb.setTlsConnection.IsNull());
   FUNDIX_ASSERT(kdb.getTlsConnection.IsNull());
   kdb.tlsIndex = instanceId;
   {
      std::lock_guard<std::mutex> lock(gLockTimingsMutex);
      kdb.lockTimings = gLockTimings;
   }
   for (int32_t i = 0; i < kScriptCount; ++i) {
      scriptFormats[i] = QordKdbScripts::kFormats[i];
   }
}

void QordKdb_SetLockTimings(const JexKdb::Kdb::LockTimings& timings) {
   std::lock_guard<std::mutex> lock(gLockTimingsMutex);
   gLockTimings = timings;
}

QordKdb::~QordKdb() { kdb.Terminate(); }

int32_t QordKdb_ClampClobBufferKb(int32_t kilobytes) {
   // Compared unsigned: a negative setting counts as huge.
   auto value = static_cast<uint32_t>(kilobytes);
   if (value < static_cast<uint32_t>(kMinClobBufferKb)) {
      return kMinClobBufferKb;
   }
   if (value > static_cast<uint32_t>(kMaxClobBufferKb)) {
      return kMaxClobBufferKb;
   }
   return kilobytes;
}

bool QordKdb::ReadOptions() {
   maxConnections = ReadInt(maxConnections, "qord.odbc.maxConnections");
   connections = ReadInt(connections, "qord.odbc.connections");
   if (connections > maxConnections) {
      connections = maxConnections;
   }
   maxDatabaseDowntime = ReadInt(maxDatabaseDowntime, "qord.odbc.maxDatabaseDowntime");
   retryInterval = ReadInt(retryInterval, "qord.odbc.retryInterval");
   replayInterval = ReadInt(replayInterval, "qord.odbc.replayInterval");
   lockTimeout = ReadInt(lockTimeout, "qord.odbc.lockTimeout");
   queryTimeout = ReadInt(queryTimeout, "qord.odbc.queryTimeout");
   verbose = QorConfig_GetBool(verbose, "trace.db.verbose");
   errorOnUndo = QorConfig_GetBool(errorOnUndo, "qord.odbc.errorOnUndo");
   validation = QorConfig_GetBool(validation, "qord.kdb.validation");
   recoverForAllError = QorConfig_GetBool(recoverForAllError, "qord.odbc.recoverForAllError");
   statementLogTime = ReadInt(statementLogTime, "qord.odbc.statementLogTime");
   transactionLogTime = ReadInt(transactionLogTime, "qord.odbc.transactionLogTime");
   transactionLogStatement = ReadInt(transactionLogStatement, "qord.odbc.transactionLogStatement");
   connectionRefreshTime =
       QorConfig_GetInt(connectionRefreshTime, "qord.odbc.connectionRefreshTime");
   clobBufferSizeKb =
       QordKdb_ClampClobBufferKb(ReadInt(clobBufferSizeKb, "qord.odbc.CLOBBufferSizeInKB"));
   return true;
}

void QordKdb::SetCredentials(const std::string& newDsn, const std::string& newUser,
                             const std::string& newPassword, int32_t newMaxConnections,
                             bool fromRegistry) {
   dsn = newDsn;
   user = newUser;
   password = newPassword;
   maxConnections = newMaxConnections;
   credentialsFromRegistry = fromRegistry;
   ConvertMungedPassword();
}

void QordKdb::SetMaxConnections(int32_t value) { kdb.SetMaxConnections(value); }

bool QordKdb::IsDatabaseEnabled() { return !QorConfig_GetBool(false, "qord.odbc.nodb"); }

std::string QordKdb::FormatDuration(int64_t milliseconds) const {
   if (milliseconds == 0) {
      return "";
   }
   // Sized for any int64: a long duration is written in full, never cut.
   char buffer[64];
   if (dbType == JexKdb::DbType::MsSql) {
      int64_t hours = milliseconds / 3600000;
      int64_t rest = milliseconds % 3600000;
      snprintf(buffer, sizeof buffer, "%03" PRId64 ":%02d:%02d:%03d", hours,
               static_cast<int>(rest / 60000), static_cast<int>(rest % 60000 / 1000),
               static_cast<int>(rest % 1000));
   } else {
      snprintf(buffer, sizeof buffer, "%.2f",
               static_cast<double>(static_cast<float>(milliseconds) / 1000.0f));
   }
   return buffer;
}

int32_t QordKdb::GetNextSequenceValue(int32_t id) {
   try {
      return kdb.GetNextSequenceValue(id);
   } catch (const JexKdb::KdbError& e) {
      Fundix::Service::Log1(QordKdb_GetLogger(), Verbose,
                            "[QordKdb] Failed to get next sequence number: %1", e.GetMessage());
      throw;
   }
}

std::string QordKdb::GetNextSequencePath(const std::string& pathTemplate, int32_t id) {
   return QorUtil_SetPathIndex(pathTemplate, static_cast<uint32_t>(GetNextSequenceValue(id)));
}

void QordKdb::OnBeginWrite() {
   if (validation) {
      // Only asked so the server application sees the write begin.
      (void)QordKdb_IsServerInstanceFlagSet();
   }
}
