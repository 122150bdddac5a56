// One SQL statement on the connection a guard holds for the calling thread:
// prepared on first execution, executed with the layer's recovery policy
// (mend the connection, replay the open transaction, retry), fetched row by
// row, each column read through the statement's single result value.
//
//    Kdb::ConnectionGuard guard(kdb);
//    KdbStatement statement(&guard, "SELECT name FROM t WHERE id = ?");
//    statement.GetBindValue(0)->SetInt64(id);
//    statement.Execute();
//    while (statement.Fetch()) {
//       std::string name = statement.GetResult(0)->GetString();
//    }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fundix/main/object.h"
#include "kdb/kdb.h"
#include "kdb/kdbError.h"
#include "kdb/kdbSqlList.h"
#include "kdb/kdbString16.h"

namespace JexKdb {

// The bytes of a binary parameter streamed at execution. A replay streams
// the value again, so a source must be able to start over.
class KdbBinarySource : public virtual Fundix::Object {
public:
   virtual int64_t GetSize() = 0;
   // Back to the first byte.
   virtual void Rewind() = 0;
   // Up to count bytes into buffer; the number read, 0 at the end.
   virtual int64_t Read(void* buffer, int64_t count) = 0;
};

class KdbStatement : public Fundix::ObjectImpl {
public:
   class BindValue;
   class ResultValue;
   class RowText;

   // Execute results other than success.
   static constexpr int32_t kExecuted = 0;
   static constexpr int32_t kNoData = 1;
   // A recoverable error while the connection was replaying: replay again.
   static constexpr int32_t kReplayFailed = 2;
   // An ignorable error while a failed commit was retried: the earlier
   // commit went through, the replay stops.
   static constexpr int32_t kStopReplay = 3;

   // direct: executed with SQLExecDirect, never prepared.
   KdbStatement(Kdb::ConnectionGuard* guard, const std::string& sql, bool direct = false);
   // The text of the name for the database's type; KdbError -6 when the
   // list has none.
   KdbStatement(Kdb::ConnectionGuard* guard, const KdbSQLList& list, const std::string& name);
   // Re-executes a logged statement with copies of its values (replay).
   KdbStatement(Kdb::ConnectionGuard* guard, KdbStatementInfo* info);
   ~KdbStatement() override;
   KdbStatement(const KdbStatement&) = delete;
   KdbStatement& operator=(const KdbStatement&) = delete;

   // The value of parameter position + 1, made (as NULL) when missing.
   BindValue* GetBindValue(size_t position);
   // Asks for the rows of the next executions in blocks of rowsPerBlock as
   // they are fetched, so that neither the driver nor the client holds the
   // whole result (where the driver can, Kdb::CanStreamRows; otherwise the
   // statement runs as usual). The rows and their order stay the same.
   void StreamRows(int32_t rowsPerBlock) { _streamRows = rowsPerBlock; }
   // Reads the text columns at the given positions (from 0) of the next
   // executions' rows into buffers bound to them, rowsPerFetch rows per call
   // of the driver, where the driver hands out UTF-8 texts and can bind
   // (otherwise the statement reads as usual). GetString of such a column
   // reads its buffer; a value longer than the buffer, and every other
   // column, is read from the driver at the row. The rows and their values
   // stay the same.
   void ReadTextsInBlocks(std::vector<int32_t> positions, int32_t rowsPerFetch);
   // kExecuted, kNoData, kReplayFailed or kStopReplay; any other failure is
   // thrown (KdbError, KdbODBCError, KdbSQLExecError).
   int32_t Execute();
   bool Fetch();
   // The single result value pointed at column position (from 0); valid
   // until the next call or the statement's end.
   ResultValue* GetResult(int32_t position);
   // A new info with the SQL text and deep copies of the bound values.
   void SaveStatementInfo(Fundix::Ref<KdbStatementInfo>& info) const;

   const std::string& GetSql() const { return _sql; }

   // The connection's rows-per-block setting that a streamed execution
   // replaced, given back when the statement's rows are read or it ends.
   struct BlockRows {
      SQLHDBC dbc = SQL_NULL_HDBC;
      SQLULEN saved = 0;
   };

private:
   struct RowBlock;

   Kdb* GetKdb() const;
   void PrepareHandle();
   // Binds the block's columns and row count to the handle, once per handle.
   void BindBlock();
   // The block when the handle's rows are read through it.
   RowBlock* ActiveBlock() const;
   // 0 without arrays, the common row count, or -1 when they differ.
   int32_t GetBatchSize() const;
   void BindParameters();
   void ArrayBindParameters();
   void FreeArrayBuffers();
   void ClearArrayBinds();
   void ResetParamsetSize();
   SQLRETURN StreamBinaryParameters();
   bool RecoverAndReplay();
   void ResetForReplay();
   void DropHandle();
   void RestoreBlockRows();
   void DumpDiagnostics(uint32_t level, const char* word, int64_t startMicros,
                        const KdbODBCDiagList& list) const;

   OdbcHandle _handle;
   SQLHDBC _preparedOn = SQL_NULL_HDBC;
   std::string _sql;
   Kdb::ConnectionGuard* _guard;
   std::vector<Fundix::Ref<BindValue>> _bindValues;
   bool _fetched = false;
   std::unique_ptr<ResultValue> _result;
   bool _prepared = false;
   bool _direct = false;
   int32_t _streamRows = 0;
   BlockRows _blockRows;
   std::unique_ptr<RowBlock> _block;
   KdbStatementInfo* _sourceInfo = nullptr;
};

// The buffers of ReadTextsInBlocks: per bound column a text slot and a
// length or NULL indicator per row of a fetch.
struct KdbStatement::RowBlock {
   // Bytes of a text slot, its NUL included: longer values are read from
   // the driver.
   static constexpr SQLLEN kTextCapacity = 256;
   static constexpr SQLULEN kNoRow = ~SQLULEN{0};

   struct Column {
      int32_t position;
      std::vector<char> texts;
      std::vector<SQLLEN> indicators;
   };

   // The bound column at position, or null.
   Column* Find(int32_t position);
   // Points the driver at the current row, for a read from the driver.
   void PositionOn(SQLHSTMT handle);

   SQLULEN rows = 1;
   std::vector<Column> columns;
   SQLHSTMT boundOn = SQL_NULL_HSTMT;
   // Rows of the last fetch, the row the caller is on, and the row the
   // driver was last positioned on.
   SQLULEN fetched = 0;
   SQLULEN current = 0;
   SQLULEN positioned = kNoRow;
};

// One row's UTF-16 text of a text array.
class KdbStatement::RowText : public Fundix::ObjectImpl {
public:
   explicit RowText(String16 text) : text(std::move(text)) {}
   String16 text;
};

// One SQL parameter. A fresh value binds as SQL NULL. A value is either
// single or an array of rows (column-wise binding of a batch); an array is
// dropped after each execution.
class KdbStatement::BindValue : public Fundix::ObjectImpl {
public:
   explicit BindValue(Kdb* kdb);
   ~BindValue() override;
   BindValue(const BindValue&) = delete;
   BindValue& operator=(const BindValue&) = delete;

   // Natively as Int64 when the database binds big integers, else as its
   // decimal text.
   void SetInt64(int64_t value);
   void SetInt(int32_t value);
   // UTF-16: WText up to 4,000 bytes, LongWText beyond.
   void SetString(const std::string& utf8);

   void SetInt8(int8_t value);
   void SetInt32(int32_t value);
   void SetUInt32(uint32_t value);
   void SetUInt64(uint64_t value);
   void SetFloat(float value);
   void SetDouble(double value);
   // Narrow text: Text up to 4,000 bytes, LongText beyond.
   void SetText(const std::string& text);
   void SetTimestamp(const SQL_TIMESTAMP_STRUCT& timestamp);
   // The bytes are the caller's and must outlive every execution and
   // replay of the statement.
   void SetBinary(const void* data, int64_t length);
   // Streamed at execution in chunks of 4,096 bytes.
   void SetBinarySource(KdbBinarySource* source);
   void SetNull();

   // Rows of an array value; the first non-NULL row fixes the kind, a row of
   // another kind throws KdbError -22.
   void AddInt64Row(int64_t value);
   void AddStringRow(const std::string& utf8);
   void AddNullRow();

   void CopyFrom(const BindValue& other);
   void ClearArray();

   KdbValueKind GetKind() const { return _kind; }
   SQLLEN GetLength() const { return _length; }
   int32_t GetRowCount() const { return _rowCount; }

private:
   friend class KdbStatement;

   union Slot {
      int8_t i8;
      int32_t i32;
      uint32_t u32;
      int64_t i64;
      uint64_t u64;
      float f;
      double d;
   };

   // Back to a single value.
   void DropArray();
   // A single value of the kind and length, with nothing left of the value
   // before: no array rows, texts, timestamp, binary data or number mark.
   void Reset(KdbValueKind kind, SQLLEN length);
   // A number bound as its decimal text.
   void SetNumberText(std::string text);
   void AppendRow(KdbValueKind kind, SQLLEN elementLength, const void* data, SQLLEN length);

   Kdb* _kdb;
   Slot _slot;
   SQLLEN _length = SQL_NULL_DATA;
   const void* _binary = nullptr;
   KdbValueKind _kind = KdbValueKind::Null;
   std::string _text;
   String16 _wideText;
   Fundix::Ref<KdbBinarySource> _source;
   std::optional<SQL_TIMESTAMP_STRUCT> _timestamp;
   // The rows of an array: one element slot per row for fixed-size kinds,
   // or (texts) the rows gathered at binding and dropped after execution.
   std::vector<unsigned char> _arrayBuffer;
   std::vector<SQLLEN> _arrayLengths;  // one length or NULL indicator per row
   int32_t _rowCount = 0;
   std::vector<Fundix::Ref<RowText>> _rowTexts;
   // The narrow text holds a number (SetInt64 on a database without native
   // big integers); the diagnostic dump prints it.
   bool _numberText = false;
};

// Reads the columns of the current row.
class KdbStatement::ResultValue {
public:
   ResultValue(int32_t position, SQLHSTMT handle, const std::string& sql, Kdb* kdb);

   // SQLGetData of the column into buffer with the kind's C type; the
   // length or indicator, NULL as 0.
   int32_t GetText(void* buffer, SQLLEN capacity, KdbValueKind kind);
   // SQLGetData of a fixed-size C type; a NULL column throws KdbError -5.
   void GetValue(KdbValueKind kind, void* buffer);
   // A NULL or empty column throws KdbError -5.
   int64_t GetInt64();
   // NULL reads as the empty text.
   String16 GetWideString();
   // UTF-8; read as such where the driver hands it out (Kdb::ReadsTextAsUtf8),
   // else converted from the wide text.
   std::string GetString();

private:
   friend class KdbStatement;

   // The statement's handle was freed or replaced: reads fail until the
   // statement points the value at a column again.
   void Invalidate() {
      _handle = SQL_NULL_HSTMT;
      _block = nullptr;
      _text = nullptr;
   }
   // block: the handle's rows are read through it (null: row by row); text:
   // the position's bound column in it, if any.
   void PointAt(int32_t position, SQLHSTMT handle, RowBlock* block = nullptr,
                const RowBlock::Column* text = nullptr) {
      _position = position;
      _handle = handle;
      _block = block;
      _text = text;
   }
   void RequireHandle() const;
   SQLRETURN Read(void* buffer, SQLLEN capacity, KdbValueKind kind, SQLLEN& indicator);
   std::string GetUtf8String();

   int32_t _position;
   SQLHSTMT _handle;
   std::string _sql;
   Kdb* _kdb;
   RowBlock* _block = nullptr;
   const RowBlock::Column* _text = nullptr;
};

// An executed statement as the transaction log keeps it for a replay.
class KdbStatementInfo : public Fundix::ObjectImpl {
public:
   explicit KdbStatementInfo(const std::string& sql) : sql(sql) {}

   // The text begins, after blanks and tabs, with "SELECT" in any case.
   bool IsSelect() const;
   // After any white space, "DELETE" or "INSERT" in any case.
   static bool IsDeleteStatement(const std::string& sql);
   static bool IsInsertStatement(const std::string& sql);

   std::string sql;
   std::vector<Fundix::Ref<KdbStatement::BindValue>> bindValues;
   // A replayed execution of it hit an ignorable error.
   bool ignored = false;
};

}  // namespace JexKdb
