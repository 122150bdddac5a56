// The database layer's errors and the ODBC diagnostics behind them.
//
// KdbError: a failure the layer detects itself, a numbered code with a
// fixed message text. KdbODBCError: a failed ODBC call with the driver's
// SQLSTATE, native code and text. KdbSQLExecError: a failed execution or
// fetch, an ODBC error together with the SQL text. All are thrown by value
// and caught by reference.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "common/qorError.h"
#include "kdb/dbType.h"
#include "kdb/odbcApi.h"

namespace JexKdb {

// The codes of KdbError, each with its text in KdbError::errorTexts.
enum class KdbErrorCode : int32_t {
   OdbcError = -1,
   NoTlsCallbacks = -2,
   NoSequenceWithId = -3,
   HandleAllocationFailed = -4,
   NullData = -5,
   SqlNotInList = -6,
   SequenceNotDefined = -7,
   TableNotDefined = -8,
   InvalidColumnIndex = -9,
   NoSuchColumn = -10,
   NotFetched = -11,
   ColumnNotBound = -12,
   NoColumns = -13,
   FileNotReadable = -14,
   ColumnAddedTwice = -15,
   NullKeyColumn = -16,
   StatementFailed = -17,
   LockConnectionInPool = -18,
   WriteFailed = -19,
   ConnectionFailed = -20,
   RepositoryNotCreated = -21,
   BindTypeMismatch = -22,
   BatchSizeMismatch = -23,
   NotInitialized = -24,
   NoIdentityColumn = -25,
   IdentityColumnInsert = -26,
   ArrayAllocationFailed = -27,
};

class KdbError : public TamRootError {
public:
   // The message is the code's text from errorTexts with each directive
   // ("%s", "%d", "%zu") replaced by the next argument (texts and integers,
   // written by their type), cut at a character boundary to fit 2,048
   // bytes. A code not in the table gives an empty message.
   template <class... Args>
   explicit KdbError(KdbErrorCode code, const Args&... args) {
      _code = static_cast<int32_t>(code);
      _message = FormatText(code, args...);
   }
   KdbError(const KdbError&) = default;
   KdbError& operator=(const KdbError&) = default;

   std::string GetClassName() const override;
   bool IsKdbError() const override;

   // Code to text; filled before main and read-only afterwards.
   static const std::map<int32_t, const char*> errorTexts;

   // Bytes a message may take, its NUL included.
   static constexpr size_t kMessageCapacity = 2048;

   // The message the code and arguments give.
   template <class... Args>
   static std::string FormatText(KdbErrorCode code, const Args&... args) {
      return Fill(code, {Argument(args)...});
   }

protected:
   KdbError() = default;

private:
   static std::string Argument(const std::string& text) { return text; }
   static std::string Argument(const char* text) { return text != nullptr ? text : "(null)"; }
   template <class T>
      requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
   static std::string Argument(T number) {
      return std::to_string(number);
   }
   static std::string Fill(KdbErrorCode code, std::initializer_list<std::string> arguments);
};

// One diagnostic record as SQLGetDiagRec fills it.
struct ODBCDiagRec {
   SQLCHAR sqlState[6];
   SQLINTEGER nativeError;
   SQLCHAR messageText[KdbError::kMessageCapacity];
   SQLSMALLINT textLength;  // as the driver reported it; may exceed what fits

   // The five SQLSTATE characters.
   std::string SqlState() const;
   // The text: at most textLength bytes, never past the buffer.
   std::string Text() const;
};

class KdbODBCError : public KdbError {
public:
   // From diagnostic record 1 of the handle (SQL_HANDLE_ENV, _DBC, _STMT);
   // no record leaves the fields empty.
   KdbODBCError(SQLSMALLINT handleType, SQLHANDLE handle);
   // From a collected record; null gives SQLSTATE "NONE", native code 0 and
   // an empty text.
   explicit KdbODBCError(const ODBCDiagRec* record);
   KdbODBCError(const KdbODBCError&) = default;
   KdbODBCError& operator=(const KdbODBCError&) = default;

   std::string GetClassName() const override;
   const char* GetSqlState() const { return _sqlState; }
   int32_t GetNativeError() const { return _nativeError; }

protected:
   // The message of code -1 from the SQLSTATE and text; the code is -1.
   void BuildMessage(const std::string& text);

   int32_t _nativeError = 0;
   char _sqlState[6] = {};
};

// Its class name stays "KdbODBCError".
class KdbSQLExecError : public KdbODBCError {
public:
   KdbSQLExecError(SQLHSTMT statement, const std::string& sql);
   KdbSQLExecError(const ODBCDiagRec* record, const std::string& sql);
   KdbSQLExecError(const KdbSQLExecError&) = default;
   KdbSQLExecError& operator=(const KdbSQLExecError&) = default;

   const std::string& GetSql() const { return _sql; }

private:
   // Replaces the message by code -17's text with the first 512 bytes of the
   // ODBC message and of the SQL text.
   void AddSql();

   std::string _sql;
};

// Every diagnostic record the driver holds for a statement, its connection
// and the environment (at most 10 each), collected after a failure.
class KdbODBCDiagList {
public:
   using Record = std::shared_ptr<ODBCDiagRec>;
   static constexpr int kMaxRecords = 10;

   KdbODBCDiagList(SQLHSTMT statement, SQLHDBC connection, SQLHENV environment);
   KdbODBCDiagList(const KdbODBCDiagList&) = delete;
   KdbODBCDiagList& operator=(const KdbODBCDiagList&) = delete;

   // Indexes count from 0 and are not checked: stay below the count.
   ODBCDiagRec* GetStatementRecord(size_t i) const { return _statement[i].get(); }
   size_t StatementRecordCount() const { return _statement.size(); }
   ODBCDiagRec* GetConnectionRecord(size_t i) const { return _connection[i].get(); }
   size_t ConnectionRecordCount() const { return _connection.size(); }
   ODBCDiagRec* GetEnvironmentRecord(size_t i) const { return _environment[i].get(); }
   size_t EnvironmentRecordCount() const { return _environment.size(); }

   // True when any record (statement, then connection, then environment)
   // is recoverable for the database type and query time-out, or when
   // Kdb::recoverForAllErrors is set.
   bool IsRecoverable(DbType dbType, int32_t queryTimeoutSeconds) const;

private:
   static void Collect(SQLSMALLINT handleType, SQLHANDLE handle, const char* name,
                       std::vector<Record>& out);

   std::vector<Record> _statement;
   std::vector<Record> _connection;
   std::vector<Record> _environment;
};

}  // namespace JexKdb
