// The transaction log of a connection, its replay on a mended link, and the
// commit that retries through mend and replay.
//
// A replay cannot tell a commit that failed from one whose reply was lost:
// when the first commit did reach the database, the replay executes the
// logged statements a second time. A duplicate INSERT refused by a unique
// key or a DELETE that finds nothing stops it; any other statement (an
// UPDATE that adds to a value, an INSERT without a unique key) is written
// twice.
#include <algorithm>

#include "fundix/system/clock.h"
#include "fundix/system/thread.h"
#include "kdb/kdb.h"
#include "kdb/kdbClock.h"
#include "kdb/kdbError.h"
#include "kdb/kdbErrorChecker.h"
#include "kdb/kdbLog.h"
#include "kdb/kdbStatement.h"

namespace JexKdb {

using Fundix::Service::Level::Error;
using Fundix::Service::Level::Trivia;
using Fundix::Service::Level::Verbose;

namespace {

// Clears the replaying flag however the replay ends.
class ReplayingScope {
public:
   explicit ReplayingScope(bool& flag) : _flag(flag) { _flag = true; }
   ~ReplayingScope() { _flag = false; }
   ReplayingScope(const ReplayingScope&) = delete;
   ReplayingScope& operator=(const ReplayingScope&) = delete;

private:
   bool& _flag;
};

}  // namespace

void Kdb::Connection::LogStatement(const KdbStatement& statement) {
   if (replaying) {
      return;
   }
   Fundix::Ref<KdbStatementInfo> info;
   statement.SaveStatementInfo(info);
   log.push_back(std::move(info));
   inTransaction = true;
}

void Kdb::Connection::LogTransaction(uint32_t level, const char* name, bool force) {
   int64_t elapsed = MonotonicMs() - lastUsedMs;
   int64_t count = static_cast<int64_t>(log.size());
   if (!force && elapsed <= kdb->transactionLogTimeMs && count <= kdb->transactionLogStatements) {
      return;
   }
   if (!KdbLogEnabled(level)) {
      return;
   }
   Fundix::Service::Log3(KdbLogger(), level,
                         "[Kdb::Connection::%1] Transaction took %2 ms with %3 statements", name,
                         elapsed, count);
   int64_t number = 1;
   for (const auto& info : log) {
      Fundix::Service::Log3(KdbLogger(), level, "[Kdb::Connection::%1] SQL Statement %2: %3", name,
                            number++, info->sql);
   }
}

bool Kdb::Connection::Replay(ConnectionGuard* guard) {
   if (log.empty()) {
      return true;
   }
   ++kdb->replayCount;
   // An error raised by a replayed statement propagates; the connection must
   // not stay marked as replaying, or it would never log or recover again.
   ReplayingScope scope(replaying);
   // Statements executed while replaying are not logged, so the log does not
   // change under the walk.
   for (const auto& info : log) {
      if (info->IsSelect()) {
         continue;
      }
      KdbStatement statement(guard, info.Get());
      Fundix::Service::Log1(KdbLogger(), Verbose, "[Kdb::Connection::Replay] Playing back %1",
                            info->sql);
      int32_t result = statement.Execute();
      if (result == KdbStatement::kReplayFailed) {
         return false;
      }
      if (result == KdbStatement::kStopReplay) {
         break;
      }
   }
   return true;
}

void Kdb::Connection::Mend() {
   Fundix::Service::LogText(KdbLogger(), Verbose, "[Kdb::Connection::Mend] Mending the connection ");
   if (!hdbc.IsNull()) {
      Odbc().EndTran(SQL_HANDLE_DBC, hdbc.Get(), SQL_ROLLBACK);
   }
   Fundix::System::CurrentThread()->Sleep(static_cast<int64_t>(kdb->replayIntervalMs) * 1000);
   Connection* other = kdb->GetConnection();
   int64_t limit = kdb->GetPoolSize() + 10;
   int64_t tries = 0;
   std::string sqlState;
   while (!other->TestConnection(sqlState) && tries < limit) {
      other->good = false;
      other->Release();
      other = kdb->GetConnection();
      ++tries;
   }
   // The broken link leaves with other, which the next fetch drops.
   other->good = false;
   swap(hdbc, other->hdbc);
   other->Release();
}

void Kdb::Connection::Commit(ConnectionGuard* guard) {
   int64_t start = Fundix::System::GetMonotonicTimeMicros();
   if (inTransaction) {
      kdb->NotifyBeforeEnd(this, true);
   }
   // Before Init the maximum is negative: then the first failure is final.
   int32_t attempts = std::max(0, 2 * kdb->GetMaxConnections());
   for (;;) {
      SQLRETURN rc = Odbc().EndTran(SQL_HANDLE_DBC, hdbc.Get(), SQL_COMMIT);
      if (SQL_SUCCEEDED(rc)) {
         break;
      }
      Fundix::Service::Log2(KdbLogger(), Error,
                            "[Kdb::Connection::Commit] Connection commit failed: %1. Start "
                            "retrying %2 more times.",
                            static_cast<int>(rc), attempts);
      guard->commitReplay = true;
      do {
         if (attempts == 0) {
            throw KdbODBCError(SQL_HANDLE_DBC, hdbc.Get());
         }
         --attempts;
         Mend();
      } while (!Replay(guard));
   }
   if (kdb->verbose) {
      Fundix::Service::LogText(KdbLogger(), Verbose, "[Kdb]commit");
   }
   ++kdb->commitCount;
   LogTransaction(Trivia, "Commit", false);
   lastUsedMs = MonotonicMs();
   ClearStatementLog();
   if (inTransaction) {
      kdb->NotifyAfterEnd(this, true);
      inTransaction = false;
   }
   int64_t end = Fundix::System::GetMonotonicTimeMicros();
   if (end >= start) {
      kdb->ReportCommitTime((end - start) / 1000);
   }
}

bool IsIgnoreableReplayError(const std::string& sql, SQLRETURN rc,
                             const KdbODBCDiagList& diagnostics) {
   if (KdbStatementInfo::IsDeleteStatement(sql) && rc == SQL_NO_DATA) {
      return true;
   }
   if (!KdbStatementInfo::IsInsertStatement(sql)) {
      return false;
   }
   if (diagnostics.StatementRecordCount() == 0) {
      Fundix::Service::Log2(KdbLogger(), Error, "[%1] Unable to get ODBC diag code for statement:%2",
                            "IsIgnoreableReplayError", sql);
      return false;
   }
   const KdbRecoverableErrors& errors = GetKdbRecoverableErrors();
   for (size_t i = 0; i < diagnostics.StatementRecordCount(); ++i) {
      std::string state = diagnostics.GetStatementRecord(i)->SqlState();
      if (state == errors.uniqueViolationSqlState || state == errors.integrityViolationSqlState) {
         return true;
      }
   }
   return false;
}

}  // namespace JexKdb
