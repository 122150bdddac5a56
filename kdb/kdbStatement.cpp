// Preparing, executing with recovery, fetching, and the diagnostic dump.
#include "kdb/kdbStatement.h"

#include <optional>
#include <vector>

#include "fundix/main/assert.h"
#include "fundix/system/clock.h"
#include "fundix/system/threadState.h"
#include "kdb/kdbLog.h"
#include "kdb/psqlOdbcAttributes.h"

namespace JexKdb {

using Fundix::Service::Level::Error;
using Fundix::Service::Level::Verbose;
using Fundix::Service::Level::Warning;

namespace {

constexpr size_t kStreamChunk = 4096;

// The thread-state message of an attempt, removed on every path.
class ThreadStateMessage {
public:
   explicit ThreadStateMessage(const std::string& text)
      : _slot(Fundix::System::PushThreadStateMessage(text.c_str())) {}
   ~ThreadStateMessage() { Fundix::System::PopThreadStateMessage(_slot); }
   ThreadStateMessage(const ThreadStateMessage&) = delete;
   ThreadStateMessage& operator=(const ThreadStateMessage&) = delete;

private:
   size_t _slot;
};

bool SetConnectULen(SQLHDBC dbc, SQLINTEGER attribute, SQLULEN value) {
   return SQL_SUCCEEDED(Odbc().SetConnectAttr(dbc, attribute, reinterpret_cast<SQLPOINTER>(value),
                                              SQL_IS_UINTEGER));
}

// Puts the connection in declare/fetch mode for one execution and gives it
// its own mode back afterwards; the cursor the execution opened keeps
// streaming. The driver reads the rows of a block from the connection's
// setting at each fetch, so the statement keeps that one (BlockRows) until
// its rows are read. Nothing changes when the settings cannot be read.
class StreamedExecution {
public:
   StreamedExecution(SQLHDBC dbc, int32_t rowsPerBlock, KdbStatement::BlockRows& blockRows)
      : _dbc(dbc) {
      SQLINTEGER length = 0;
      SQLULEN fetchRows = 0;
      if (rowsPerBlock <= 0 ||
          !SQL_SUCCEEDED(Odbc().GetConnectAttr(dbc, kPsqlOdbcUseDeclareFetch, &_declareFetch,
                                               sizeof _declareFetch, &length)) ||
          !SQL_SUCCEEDED(Odbc().GetConnectAttr(dbc, kPsqlOdbcFetchRows, &fetchRows,
                                               sizeof fetchRows, &length)) ||
          !SetConnectULen(dbc, kPsqlOdbcFetchRows, static_cast<SQLULEN>(rowsPerBlock))) {
         return;
      }
      blockRows.dbc = dbc;
      blockRows.saved = fetchRows;
      _changed = SetConnectULen(dbc, kPsqlOdbcUseDeclareFetch, 1);
   }
   ~StreamedExecution() {
      if (_changed) {
         SetConnectULen(_dbc, kPsqlOdbcUseDeclareFetch, _declareFetch);
      }
   }
   StreamedExecution(const StreamedExecution&) = delete;
   StreamedExecution& operator=(const StreamedExecution&) = delete;

private:
   SQLHDBC _dbc;
   SQLULEN _declareFetch = 0;
   bool _changed = false;
};

SQLCHAR* SqlText(const std::string& sql) {
   return reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str()));
}

const ODBCDiagRec* FirstRecord(const KdbODBCDiagList& list) {
   if (list.StatementRecordCount() > 0) {
      return list.GetStatementRecord(0);
   }
   if (list.ConnectionRecordCount() > 0) {
      return list.GetConnectionRecord(0);
   }
   if (list.EnvironmentRecordCount() > 0) {
      return list.GetEnvironmentRecord(0);
   }
   return nullptr;
}

}  // namespace

void KdbStatement::RestoreBlockRows() {
   // A link that a mend has since replaced went with its settings.
   if (_blockRows.dbc != SQL_NULL_HDBC && _blockRows.dbc == _guard->connection->hdbc.Get()) {
      SetConnectULen(_blockRows.dbc, kPsqlOdbcFetchRows, _blockRows.saved);
   }
   _blockRows = BlockRows{};
}

KdbStatement::KdbStatement(Kdb::ConnectionGuard* guard, const std::string& sql, bool direct)
   : _sql(sql), _guard(guard), _direct(direct) {}

KdbStatement::KdbStatement(Kdb::ConnectionGuard* guard, const KdbSQLList& list,
                           const std::string& name)
   : _sql(list.GetSQL(name, guard->connection->kdb->GetDbType())), _guard(guard) {}

KdbStatement::KdbStatement(Kdb::ConnectionGuard* guard, KdbStatementInfo* info)
   : _sql(info->sql), _guard(guard), _sourceInfo(info) {
   for (const auto& source : info->bindValues) {
      Fundix::Ref<BindValue> copy(new BindValue(GetKdb()));
      copy->CopyFrom(*source);
      _bindValues.push_back(std::move(copy));
   }
}

KdbStatement::~KdbStatement() {
   DropHandle();
   RestoreBlockRows();
}

Kdb* KdbStatement::GetKdb() const {
   return _guard->connection->kdb;
}

void KdbStatement::DropHandle() {
   // A handle allocated on a link that a mend has since replaced belongs to
   // that link, which frees it.
   if (_guard->connection->hdbc.Get() == _preparedOn) {
      _handle.Reset();
   } else {
      _handle.Abandon();
   }
   if (_result) {
      _result->Invalidate();
   }
}

KdbStatement::BindValue* KdbStatement::GetBindValue(size_t position) {
   while (_bindValues.size() <= position) {
      _bindValues.emplace_back(new BindValue(GetKdb()));
   }
   return _bindValues[position].Get();
}

void KdbStatement::PrepareHandle() {
   if (_result) {
      _result->Invalidate();
   }
   _preparedOn = _guard->connection->hdbc.Get();
   if (!_handle.Allocate(SQL_HANDLE_STMT, _preparedOn)) {
      Fundix::Service::Log1(KdbLogger(), Error,
                            "[KdbStatement::PrepareHandle] Error on allocating statement handle "
                            "for %1",
                            _sql);
      throw KdbODBCError(SQL_HANDLE_DBC, _preparedOn);
   }
   if (_guard->queryTimeoutSeconds != 0) {
      SQLRETURN rc = Odbc().SetStmtAttr(
         _handle.Get(), SQL_ATTR_QUERY_TIMEOUT,
         reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(_guard->queryTimeoutSeconds)),
         SQL_IS_UINTEGER);
      if (!SQL_SUCCEEDED(rc)) {
         Fundix::Service::Log1(KdbLogger(), Warning,
                               "[KdbStatement::PrepareHandle] Ignore error for setting query "
                               "timeout for statement %1",
                               _sql);
      }
   }
   if (!_direct && !SQL_SUCCEEDED(Odbc().Prepare(_handle.Get(), SqlText(_sql), SQL_NTS))) {
      Fundix::Service::Log1(KdbLogger(), Error,
                            "[KdbStatement::PrepareHandle] Error on preparing statement %1", _sql);
      throw KdbODBCError(SQL_HANDLE_STMT, _handle.Get());
   }
}

int32_t KdbStatement::GetBatchSize() const {
   int32_t batch = 0;
   bool first = true;
   for (const auto& v : _bindValues) {
      int32_t rows = v->_rowCount;
      if (first) {
         batch = rows;
         first = false;
      } else if (rows != batch) {
         return -1;
      }
   }
   return batch;
}

void KdbStatement::ResetParamsetSize() {
   Odbc().SetStmtAttr(_handle.Get(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
}

int32_t KdbStatement::Execute() {
   Kdb* kdb = GetKdb();
   Kdb::Connection* connection = _guard->connection;
   int32_t retries = 2 * kdb->GetMaxConnections();
   const int32_t batch = GetBatchSize();
   if (batch == -1) {
      Fundix::Service::LogText(KdbLogger(), Error,
                               "[KdbStatement::Execute]Bind parameters have different batch size");
      throw KdbError(KdbErrorCode::BatchSizeMismatch, _sql);
   }
   int32_t result = kReplayFailed;
   // Drops the rows of array values after the execution, as they are used
   // once.
   auto clearArrays = [&] {
      if (batch > 0) {
         ClearArrayBinds();
         ResetParamsetSize();
      }
   };
   for (;;) {
      const int64_t start = Fundix::System::GetMonotonicTimeMicros();
      try {
         if (!_prepared) {
            _prepared = true;
            PrepareHandle();
         }
         if (batch > 0) {
            if (!SQL_SUCCEEDED(Odbc().SetStmtAttr(
                   _handle.Get(), SQL_ATTR_PARAMSET_SIZE,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(batch)), 0))) {
               Fundix::Service::Log2(KdbLogger(), Error,
                                     "[KdbStatement::Execute] Error setting "
                                     "SQL_ATTR_PARAMSET_SIZE to %1 for %2",
                                     batch, _sql);
               throw KdbODBCError(SQL_HANDLE_STMT, _handle.Get());
            }
            if (!SQL_SUCCEEDED(Odbc().SetStmtAttr(
                   _handle.Get(), SQL_ATTR_PARAM_BIND_TYPE,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_PARAM_BIND_BY_COLUMN)),
                   0))) {
               Fundix::Service::Log1(KdbLogger(), Error,
                                     "[KdbStatement::Execute] Error setting "
                                     "SQL_ATTR_PARAM_BIND_TYPE for %1",
                                     _sql);
               throw KdbODBCError(SQL_HANDLE_STMT, _handle.Get());
            }
            ArrayBindParameters();
         } else {
            BindParameters();
         }
      } catch (const KdbODBCError& e) {
         Fundix::Service::Log1(KdbLogger(), Verbose, "[KdbStatement::Execute] Retry for %1",
                               e.GetMessage());
         if (batch > 0) {
            FreeArrayBuffers();
         }
         --retries;
         if (retries < 1 || connection->replaying || !RecoverAndReplay()) {
            if (batch > 0) {
               ClearArrayBinds();
            }
            throw;
         }
         continue;
      }

      if (kdb->verbose) {
         Fundix::Service::Log1(KdbLogger(), Verbose, "[KdbStatement]Executing SQL: %1", _sql);
      }
      BindBlock();
      {
         ThreadStateMessage mark("DB_EXEC::" + _sql);
         RestoreBlockRows();
         std::optional<StreamedExecution> streamed;
         if (_streamRows > 0 && kdb->CanStreamRows()) {
            streamed.emplace(_preparedOn, _streamRows, _blockRows);
         }
         SQLRETURN rc = _direct ? Odbc().ExecDirect(_handle.Get(), SqlText(_sql), SQL_NTS)
                                : Odbc().Execute(_handle.Get());
         streamed.reset();
         if (rc == SQL_NEED_DATA) {
            rc = StreamBinaryParameters();
         }
         if (batch > 0) {
            FreeArrayBuffers();
         }
         if (SQL_SUCCEEDED(rc)) {
            ++kdb->statementCount;
            result = kExecuted;
         } else {
            KdbODBCDiagList list(_handle.Get(), _preparedOn, kdb->GetEnvironment());
            bool ignorable = false;
            if (_sourceInfo != nullptr && !_sourceInfo->ignored) {
               ignorable = IsIgnoreableReplayError(_sourceInfo->sql, rc, list);
            }
            KdbSQLExecError error(FirstRecord(list), _sql);
            if (rc != SQL_NO_DATA) {
               Fundix::Service::Log1(KdbLogger(), Error, "[KdbStatement] Execute result code: %1",
                                     static_cast<int>(rc));
               DumpDiagnostics(Warning, "failed", start, list);
            }
            if (_guard->commitReplay && ignorable) {
               result = kStopReplay;
               Fundix::Service::Log1(KdbLogger(), Warning,
                                     "[%1] Stopping replay since previous commit is considered "
                                     "successful.",
                                     "Execute");
            } else {
               if (ignorable) {
                  _sourceInfo->ignored = true;
               }
               if (rc == SQL_NO_DATA) {
                  result = kNoData;
               } else if (!list.IsRecoverable(kdb->GetDbType(), _guard->queryTimeoutSeconds)) {
                  clearArrays();
                  Fundix::Service::Log1(KdbLogger(), Error, "[KdbStatement] SQLError was thrown: %1",
                                        error.GetMessage());
                  throw error;
               } else if (connection->replaying) {
                  clearArrays();
                  return kReplayFailed;
               } else {
                  bool recovered = RecoverAndReplay();
                  if (recovered) {
                     --retries;
                  }
                  if (!recovered || retries < 1) {
                     if (batch > 0) {
                        ClearArrayBinds();
                     }
                     Fundix::Service::Log1(KdbLogger(), Error,
                                           "[KdbStatement] SQLError was thrown: %1",
                                           error.GetMessage());
                     throw error;
                  }
                  continue;
               }
            }
         }
      }

      connection->LogStatement(*this);
      int64_t elapsed = Fundix::System::GetMonotonicTimeMicros() / 1000 - start / 1000;
      kdb->ReportStatementTime(elapsed);
      if (elapsed > kdb->statementLogTimeMs) {
         KdbODBCDiagList list(_handle.Get(), _preparedOn, kdb->GetEnvironment());
         DumpDiagnostics(Warning, "took too long", start, list);
      }
      clearArrays();
      return result;
   }
}

SQLRETURN KdbStatement::StreamBinaryParameters() {
   std::vector<char> buffer(kStreamChunk);
   for (;;) {
      SQLPOINTER token = nullptr;
      SQLRETURN rc = Odbc().ParamData(_handle.Get(), &token);
      if (rc != SQL_NEED_DATA) {
         return rc;
      }
      intptr_t position = reinterpret_cast<intptr_t>(token);
      if (position < 0 || static_cast<size_t>(position) >= _bindValues.size()) {
         Fundix::Service::Log1(KdbLogger(), Error,
                               "[KdbStatement] Got bind token out of bounds: %1",
                               static_cast<int64_t>(position));
         throw KdbSQLExecError(_handle.Get(), _sql);
      }
      BindValue* value = _bindValues[static_cast<size_t>(position)].Get();
      if (value->_kind != KdbValueKind::Binary || value->_source.IsNull()) {
         Fundix::Service::Log1(KdbLogger(), Error,
                               "[KdbStatement] Got bind token doesn't match stream parameter: %1",
                               static_cast<int64_t>(position));
         throw KdbSQLExecError(_handle.Get(), _sql);
      }
      value->_source->Rewind();
      int64_t total = 0;
      for (;;) {
         int64_t count = value->_source->Read(buffer.data(), static_cast<int64_t>(buffer.size()));
         if (count <= 0) {
            break;
         }
         rc = Odbc().PutData(_handle.Get(), buffer.data(), static_cast<SQLLEN>(count));
         if (rc != SQL_SUCCESS) {
            Fundix::Service::Log2(KdbLogger(), Error,
                                  "[KdbStatement] Failed to write all binary data to column %1: "
                                  "%2",
                                  static_cast<int64_t>(position), static_cast<int>(rc));
            throw KdbSQLExecError(_handle.Get(), _sql);
         }
         total += count;
      }
      Fundix::Service::Log2(KdbLogger(), Verbose, "[KdbStatement] Wrote %1 bytes to binary column %2",
                            total, static_cast<int64_t>(position));
   }
}

bool KdbStatement::RecoverAndReplay() {
   Kdb::Connection* connection = _guard->connection;
   if (!connection->log.empty() && KdbLogEnabled(Verbose)) {
      Fundix::Service::LogText(KdbLogger(), Verbose,
                               "[KdbStatement] SQL statements being replayed: ");
      for (const auto& info : connection->log) {
         Fundix::Service::Log1(KdbLogger(), Verbose, "   %1", info->sql);
      }
   }
   int32_t attempts = 2 * GetKdb()->GetMaxConnections();
   for (int32_t i = 0; i < attempts; ++i) {
      ResetForReplay();
      if (connection->Replay(_guard)) {
         return true;
      }
   }
   Fundix::Service::LogText(KdbLogger(), Error,
                            "[KdbStatement] Failed to recover from database error");
   return false;
}

void KdbStatement::ResetForReplay() {
   DropHandle();
   _guard->Mend();
   _prepared = false;
}

void KdbStatement::ReadTextsInBlocks(std::vector<int32_t> positions, int32_t rowsPerFetch) {
   // The handle lets go of the buffers before they go.
   if (RowBlock* bound = ActiveBlock()) {
      SQLHSTMT handle = bound->boundOn;
      Odbc().FreeStmt(handle, SQL_UNBIND);
      Odbc().SetStmtAttr(handle, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
      Odbc().SetStmtAttr(handle, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
      _fetched = false;
   }
   if (_result) {
      _result->PointAt(0, _handle.Get());
   }
   if (rowsPerFetch < 1 || positions.empty()) {
      _block.reset();
      return;
   }
   auto block = std::make_unique<RowBlock>();
   block->rows = static_cast<SQLULEN>(rowsPerFetch);
   for (int32_t position : positions) {
      FUNDIX_ASSERT(position >= 0);
      if (block->Find(position) != nullptr) {
         continue;
      }
      block->columns.push_back(
          {position, std::vector<char>(block->rows * RowBlock::kTextCapacity),
           std::vector<SQLLEN>(block->rows, SQL_NULL_DATA)});
   }
   _block = std::move(block);
}

void KdbStatement::BindBlock() {
   if (!_block || _block->boundOn == _handle.Get()) {
      if (_block) {
         _block->fetched = 0;
      }
      return;
   }
   const OdbcApi& api = Odbc();
   if (!GetKdb()->ReadsTextAsUtf8() || api.BindCol == nullptr || api.SetPos == nullptr) {
      return;
   }
   SQLHSTMT handle = _handle.Get();
   auto set = [&](SQLINTEGER attribute, SQLPOINTER value) {
      if (!SQL_SUCCEEDED(api.SetStmtAttr(handle, attribute, value, 0))) {
         throw KdbODBCError(SQL_HANDLE_STMT, handle);
      }
   };
   set(SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN));
   set(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(_block->rows));
   set(SQL_ATTR_ROWS_FETCHED_PTR, &_block->fetched);
   for (RowBlock::Column& column : _block->columns) {
      if (!SQL_SUCCEEDED(api.BindCol(handle, static_cast<SQLUSMALLINT>(column.position + 1),
                                     SQL_C_CHAR, column.texts.data(), RowBlock::kTextCapacity,
                                     column.indicators.data()))) {
         throw KdbODBCError(SQL_HANDLE_STMT, handle);
      }
   }
   _block->boundOn = handle;
   _block->fetched = 0;
}

KdbStatement::RowBlock* KdbStatement::ActiveBlock() const {
   if (_block && !_handle.IsNull() && _block->boundOn == _handle.Get()) {
      return _block.get();
   }
   return nullptr;
}

KdbStatement::RowBlock::Column* KdbStatement::RowBlock::Find(int32_t position) {
   for (Column& column : columns) {
      if (column.position == position) {
         return &column;
      }
   }
   return nullptr;
}

void KdbStatement::RowBlock::PositionOn(SQLHSTMT handle) {
   if (rows < 2 || positioned == current) {
      return;
   }
   if (!SQL_SUCCEEDED(Odbc().SetPos(handle, static_cast<SQLSETPOSIROW>(current + 1), SQL_POSITION,
                                    SQL_LOCK_NO_CHANGE))) {
      throw KdbODBCError(SQL_HANDLE_STMT, handle);
   }
   positioned = current;
}

bool KdbStatement::Fetch() {
   RowBlock* block = ActiveBlock();
   if (block != nullptr && _fetched && block->current + 1 < block->fetched) {
      ++block->current;
      return true;
   }
   SQLRETURN rc = Odbc().Fetch(_handle.Get());
   if (rc == SQL_ERROR) {
      KdbSQLExecError error(_handle.Get(), _sql);
      Fundix::Service::Log1(KdbLogger(), Error, "[KdbStatement::Fetch] SQLError was thrown: %1",
                            error.GetMessage());
      throw error;
   }
   _fetched = SQL_SUCCEEDED(rc);
   if (!_fetched) {
      RestoreBlockRows();
   }
   if (block != nullptr) {
      block->current = 0;
      block->positioned = RowBlock::kNoRow;
      if (!_fetched) {
         block->fetched = 0;
      }
   }
   if (!_fetched && rc != SQL_NO_DATA) {
      Fundix::Service::Log1(KdbLogger(), Error, "[KdbStatement::Fetch] SQLFetch returns code %1",
                            static_cast<int>(rc));
   }
   return _fetched;
}

KdbStatement::ResultValue* KdbStatement::GetResult(int32_t position) {
   if (!_fetched) {
      Fundix::Service::Log2(KdbLogger(), Error,
                            "[KdbStatement::GetResult] Error to get result at pos: %1 as not "
                            "fetched for SQL \"%2\"",
                            position, _sql);
      throw KdbError(KdbErrorCode::NotFetched, "");
   }
   if (!_result) {
      _result = std::make_unique<ResultValue>(position, _handle.Get(), _sql, GetKdb());
   }
   RowBlock* block = ActiveBlock();
   _result->PointAt(position, _handle.Get(), block,
                    block != nullptr ? block->Find(position) : nullptr);
   return _result.get();
}

void KdbStatement::SaveStatementInfo(Fundix::Ref<KdbStatementInfo>& info) const {
   Fundix::Ref<KdbStatementInfo> saved(new KdbStatementInfo(_sql));
   for (const auto& v : _bindValues) {
      Fundix::Ref<BindValue> copy(new BindValue(GetKdb()));
      copy->CopyFrom(*v);
      saved->bindValues.push_back(std::move(copy));
   }
   info = std::move(saved);
}

void KdbStatement::DumpDiagnostics(uint32_t level, const char* word, int64_t startMicros,
                                   const KdbODBCDiagList& list) const {
   using Fundix::Service::Log1;
   using Fundix::Service::Log2;
   using Fundix::Service::Log3;
   using Fundix::Service::Log5;
   if (!KdbLogEnabled(level)) {
      return;
   }
   Fundix::Service::Logger* logger = KdbLogger();
   Log2(logger, level, "[KdbStatement] SQL execution %1: %2", word, _sql);
   int64_t elapsed = Fundix::System::GetMonotonicTimeMicros() / 1000 - startMicros / 1000;
   Log1(logger, level, "[KdbStatement] Execution elapsed time: %1 ms", elapsed);
   auto records = [&](const char* kind, size_t count, auto get) {
      for (size_t i = 0; i < count; ++i) {
         const ODBCDiagRec* record = get(i);
         Log5(logger, level, "[KdbStatement] %1 diagnostic data from driver is %2:%3:%4:%5", kind,
              record->SqlState(), static_cast<int64_t>(i), record->nativeError, record->Text());
      }
   };
   records("Statement", list.StatementRecordCount(),
           [&](size_t i) { return list.GetStatementRecord(i); });
   records("Connection", list.ConnectionRecordCount(),
           [&](size_t i) { return list.GetConnectionRecord(i); });
   records("Environment", list.EnvironmentRecordCount(),
           [&](size_t i) { return list.GetEnvironmentRecord(i); });

   Fundix::Service::LogText(logger, level, "[KdbStatement] Bind parameters:");
   for (const auto& v : _bindValues) {
      Log3(logger, level, "[KdbStatement] datatype: %1, size: %2, arraySize: %3",
           static_cast<int>(v->_kind), static_cast<int64_t>(v->_length), v->_rowCount);
      switch (v->_kind) {
         case KdbValueKind::Int8:
            Log1(logger, level, "[KdbStatement] value = %1", static_cast<int32_t>(v->_slot.i8));
            break;
         case KdbValueKind::Int32:
            Log1(logger, level, "[KdbStatement] value = %1", v->_slot.i32);
            break;
         case KdbValueKind::UInt32:
            Log1(logger, level, "[KdbStatement] value = %1", v->_slot.u32);
            break;
         case KdbValueKind::Int64:
            Log1(logger, level, "[KdbStatement] value = %1", v->_slot.i64);
            break;
         case KdbValueKind::UInt64:
            Log1(logger, level, "[KdbStatement] value = %1", v->_slot.u64);
            break;
         case KdbValueKind::Text:
         case KdbValueKind::LongText:
         case KdbValueKind::WText:
         case KdbValueKind::LongWText:
            if (v->_rowCount > 0) {
               break;
            }
            if (v->_numberText) {
               // A number bound as its decimal text.
               Log1(logger, level, "[KdbStatement] value = \"%1\"", v->_text);
            } else {
               // Bound texts may be passwords or other secrets: never in
               // the clear.
               Log1(logger, level, "[KdbStatement] value = <masked text of %1 bytes>",
                    static_cast<int64_t>(v->_length));
            }
            break;
         default:
            break;
      }
   }
}

}  // namespace JexKdb
