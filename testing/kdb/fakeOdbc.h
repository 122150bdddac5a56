// A scripted ODBC driver for the database layer's tests, installed in the
// layer's ODBC table in place of the driver manager. It stands for the
// databases that cannot run here (Oracle, SQL Server, DB2) and for driver
// answers a real database gives only by accident: a test scripts the DBMS
// name, the outcome of logins, executions and commits with their diagnostic
// records, and the rows a query returns; the fake records every call.
//
// Handles are never deleted while the fake lives: a call on a freed handle
// answers SQL_INVALID_HANDLE and is counted in misuse, so a test sees a
// use-after-free instead of crashing on one.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kdb/kdbString16.h"
#include "kdb/odbcApi.h"

namespace TrevaloTesting {

struct FakeDiag {
   std::string sqlState;
   int32_t nativeError = 0;
   std::string text;
};

struct FakeOutcome {
   SQLRETURN rc = SQL_SUCCESS;
   std::vector<FakeDiag> diagnostics;
};

inline FakeOutcome Failure(const std::string& sqlState, int32_t nativeError = 0,
                           const std::string& text = "scripted failure") {
   return FakeOutcome{SQL_ERROR, {FakeDiag{sqlState, nativeError, text}}};
}

struct FakeBinding {
   SQLUSMALLINT number = 0;
   SQLSMALLINT cType = 0;
   SQLSMALLINT sqlType = 0;
   SQLULEN columnSize = 0;
   SQLSMALLINT digits = 0;
   SQLPOINTER value = nullptr;
   SQLLEN capacity = 0;
   SQLLEN* indicator = nullptr;
   SQLLEN indicatorAtBind = 0;
   // The indicator of each row when the statement executed.
   std::vector<SQLLEN> indicators;
   // A single value as text when the statement executed: integers in
   // decimal, texts in UTF-8; empty for NULL and other kinds.
   std::string executedValue;
};

// One column value of a scripted row; nullopt is SQL NULL.
using FakeValue = std::optional<std::string>;
using FakeRow = std::vector<FakeValue>;

class FakeOdbc {
public:
   FakeOdbc() {
      Current() = this;
      JexKdb::SetOdbcApi(&kApi);
   }
   ~FakeOdbc() {
      JexKdb::SetOdbcApi(nullptr);
      Current() = nullptr;
   }
   FakeOdbc(const FakeOdbc&) = delete;
   FakeOdbc& operator=(const FakeOdbc&) = delete;

   // --- Script ---
   std::string dbmsName = "PostgreSQL";
   std::string userName = "kdbuser";
   // What SQL_DRIVER_NAME answers; "psqlodbcw.so" makes the layer use
   // psqlODBC's UTF-8 texts and streaming.
   std::string driverName = "fakeodbc.so";
   // Connection attributes SQLGetConnectAttr answers (others fail), and
   // which SQLSetConnectAttr then changes.
   std::map<SQLINTEGER, SQLULEN> connectAttributes;
   // Logins in order (ConnectW and DriverConnectW); success when empty.
   std::deque<FakeOutcome> connectOutcomes;
   // Executions of a text, in order; then `always` of the text, then
   // success.
   std::map<std::string, std::deque<FakeOutcome>> executeOutcomes;
   std::map<std::string, FakeOutcome> executeAlways;
   // Commits in order; success when empty. A commit right after the pool's
   // connection test ("select 1 from qor_dual") always succeeds and takes
   // none of them.
   std::deque<FakeOutcome> commitOutcomes;
   // Rows a query returns, by its text.
   std::map<std::string, std::vector<FakeRow>> rows;
   // Rows of the next executions of a text, one set per execution, in
   // order; then `rows`.
   std::map<std::string, std::deque<std::vector<FakeRow>>> rowsPerExecution;
   // Texts whose fetch fails.
   std::set<std::string> fetchFailures;
   // Text columns answer SQL_NO_TOTAL instead of their length.
   bool noTotal = false;
   // SQLParamData hands back this token instead of the bound one.
   std::optional<intptr_t> forcedToken;
   // Diagnostic records a new statement handle holds (for the list's limit).
   std::vector<FakeDiag> statementDiagnosticsOnAlloc;
   // Milliseconds each execution takes.
   int executeDelayMs = 0;
   // Connection attributes the driver refuses.
   std::set<SQLINTEGER> failingConnectAttributes;

   // --- Record ---
   std::vector<std::string> calls;
   // The parameters of the last statement handle that executed.
   std::map<SQLUSMALLINT, FakeBinding> lastBindings;
   // Bytes streamed with SQLPutData per parameter number, and the chunks.
   std::map<SQLUSMALLINT, std::string> streamed;
   std::vector<SQLLEN> putChunks;
   int getDataCalls = 0;
   int misuse = 0;

   size_t Count(const std::string& call) const {
      std::lock_guard<std::mutex> lock(_mutex);
      size_t n = 0;
      for (const auto& c : calls) {
         n += c == call;
      }
      return n;
   }
   size_t CountPrefix(const std::string& prefix) const {
      std::lock_guard<std::mutex> lock(_mutex);
      size_t n = 0;
      for (const auto& c : calls) {
         n += c.compare(0, prefix.size(), prefix) == 0;
      }
      return n;
   }
   // Handles of a type not yet freed.
   size_t LiveHandles(SQLSMALLINT type) const {
      std::lock_guard<std::mutex> lock(_mutex);
      size_t n = 0;
      for (const auto& h : _handles) {
         n += h->type == type && !h->freed;
      }
      return n;
   }
   // The login number of a connection handle (1 for the first login).
   int LinkOf(SQLHDBC dbc) const { return static_cast<Handle*>(dbc)->link; }

   static FakeOdbc*& Current() {
      static FakeOdbc* current = nullptr;
      return current;
   }

private:
   struct Handle {
      Handle(SQLSMALLINT type, Handle* parent) : type(type), parent(parent) {}
      SQLSMALLINT type;
      Handle* parent;
      bool freed = false;
      std::vector<FakeDiag> diagnostics;
      // Connections.
      int link = 0;
      bool connected = false;
      std::string lastSql;
      // Statements.
      std::string sql;
      std::map<SQLUSMALLINT, FakeBinding> bindings;
      std::deque<SQLUSMALLINT> pendingData;
      SQLUSMALLINT streaming = 0;
      SQLULEN paramsetSize = 1;
      size_t row = 0;  // rows fetched so far
      std::optional<std::vector<FakeRow>> executionRows;  // from rowsPerExecution
      std::map<SQLUSMALLINT, size_t> readOffset;  // bytes of a column already read
   };

   static FakeOdbc& F() { return *Current(); }

   Handle* Use(SQLHANDLE h) {
      auto* handle = static_cast<Handle*>(h);
      if (handle == nullptr || handle->freed) {
         ++misuse;
         return nullptr;
      }
      handle->diagnostics.clear();
      return handle;
   }

   static SQLRETURN Apply(Handle* h, const FakeOutcome& outcome) {
      h->diagnostics = outcome.diagnostics;
      return outcome.rc;
   }

   static std::string Narrow(SQLWCHAR* text, SQLSMALLINT length) {
      size_t n = 0;
      if (length == SQL_NTS) {
         while (text[n] != 0) {
            ++n;
         }
      } else {
         n = static_cast<size_t>(length);
      }
      return JexKdb::FromString16(text, n);
   }

   static SQLRETURN AllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
      FakeOdbc& f = F();
      std::lock_guard<std::mutex> lock(f._mutex);
      Handle* parent = static_cast<Handle*>(input);
      if (type != SQL_HANDLE_ENV && (parent == nullptr || parent->freed)) {
         ++f.misuse;
         return SQL_INVALID_HANDLE;
      }
      f._handles.push_back(std::make_unique<Handle>(type, parent));
      Handle* h = f._handles.back().get();
      if (type == SQL_HANDLE_STMT) {
         h->diagnostics = f.statementDiagnosticsOnAlloc;
      }
      *output = h;
      return SQL_SUCCESS;
   }

   static SQLRETURN FreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
      FakeOdbc& f = F();
      std::lock_guard<std::mutex> lock(f._mutex);
      Handle* h = f.Use(handle);
      if (h == nullptr || h->type != type) {
         return SQL_INVALID_HANDLE;
      }
      h->freed = true;
      f.calls.push_back(std::string("FreeHandle ") + TypeName(type));
      return SQL_SUCCESS;
   }

   static const char* TypeName(SQLSMALLINT type) {
      return type == SQL_HANDLE_ENV ? "ENV" : type == SQL_HANDLE_DBC ? "DBC" : "STMT";
   }

   static SQLRETURN SetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
      FakeOdbc& f = F();
      std::lock_guard<std::mutex> lock(f._mutex);
      if (f.Use(env) == nullptr) {
         return SQL_INVALID_HANDLE;
      }
      f.calls.push_back("SetEnvAttr " + std::to_string(attribute) + "=" +
                        std::to_string(reinterpret_cast<intptr_t>(value)));
      return SQL_SUCCESS;
   }

   static SQLRETURN SetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                   SQLINTEGER) {
      FakeOdbc& f = F();
      std::lock_guard<std::mutex> lock(f._mutex);
      Handle* h = f.Use(dbc);
      if (h == nullptr) {
         return SQL_INVALID_HANDLE;
      }
      f.calls.push_back("SetConnectAttr " + std::to_string(attribute) + "=" +
                        std::to_string(reinterpret_cast<intptr_t>(value)));
      if (f.failingConnectAttributes.count(attribute) != 0) {
         return Apply(h, Failure("HY092", 0, "attribute refused"));
      }
      if (auto known = f.connectAttributes.find(attribute); known != f.connectAttributes.end()) {
         known->second = reinterpret_cast<SQLULEN>(value);
      }
      return SQL_SUCCESS;
   }

   static SQLRETURN SetStmtAttr(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER) {
      FakeOdbc& f = F();
      std::lock_guard<std::mutex> lock(f._mutex);
      Handle* h = f.Use(stmt);
      if (h == nullptr) {
         return SQL_INVALID_HANDLE;
      }
      if (attribute == SQL_ATTR_PARAMSET_SIZE) {
         h->paramsetSize = reinterpret_cast<SQLULEN>(value);
      }
      f.calls.push_back("SetStmtAttr " + std::to_string(attribute) + "=" +
                        std::to_string(reinterpret_cast<intptr_t>(value)));
      return SQL_SUCCESS;
   }

   SQLRETURN Login(Handle* dbc) {
      FakeOutcome outcome;
      if (!connectOutcomes.empty()) {
         outcome = connectOutcomes.front();
         connectOutcomes.pop_front();
      }
      SQLRETURN rc = Apply(dbc, outcome);
      if (SQL_SUCCEEDED(rc)) {
         dbc->connected = true;
         dbc->link = ++_links;
      }
      return rc;
   }

   static SQLRETURN ConnectW(SQLHDBC dbc, SQLWCHAR* dsn, SQLSMALLINT dsnLength, SQLWCHAR* user,
                             SQLSMALLINT userLength, SQLWCHAR* password,
                             SQLSMALLINT passwordLength) {
      FakeOdbc& f = F();
      std::lock_guard<std::mutex> lock(f._mutex);
      Handle* h = f.Use(dbc);
      if (h == nullptr) {
         return SQL_INVALID_HANDLE;
      }
      f.calls.push_back("ConnectW " + Narrow(dsn, dsnLength) + "|" + Narrow(user, userLength) +
                        "|" + Narrow(password, passwordLength));
      return f.Login(h);
   }

   static SQLRETURN DriverConnectW(SQLHDBC dbc, SQLHWND, SQLWCHAR* in, SQLSMALLINT inLength,
                                   SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLUSMALLINT completion) {
      FakeOdbc& f = F();
      std::lock_guard<std::mutex> lock(f._mutex);
      Handle* h = f.Use(dbc);
      if (h == nullptr) {
         return SQL_INVALID_HANDLE;
      }
      f.calls.push_back("DriverConnectW " + Narrow(in, inLength) +
                        (completion == SQL_DRIVER_NOPROMPT ? " NOPROMPT" : " PROMPT"));
      return f.Login(h);
   }

   static SQLRETURN Disconnect(SQLHDBC dbc) {
      FakeOdbc& f = F();
      std::lock_guard<std::mutex> lock(f._mutex);
      Handle* h = f.Use(dbc);
      if (h == nullptr) {
         return SQL_INVALID_HANDLE;
      }
      h->connected = false;
      f.calls.push_back("Disconnect");
      return SQL_SUCCESS;
   }

   static SQLRETURN GetInfo(SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value,
                            SQLSMALLINT capacity, SQLSMALLINT* length) {
      FakeOdbc& f = F();
      std::lock_guard<std::mutex> lock(f._mutex);
      if (f.Use(dbc) == nullptr) {
         return SQL_INVALID_HANDLE;
      }
      const std::string& text = type == SQL_DBMS_NAME     ? f.dbmsName
                                : type == SQL_DRIVER_NAME ? f.driverName
                                                          : f.userName;
      size_t n = std::min(text.size(), static_cast<size_t>(capacity - 1));
      memcpy(value, text.data(), n);
      static_cast<char*>(value)[n] = '\0';
      *length = static_cast<SQLSMALLINT>(text.size());
      return n < text.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
   }

   static SQLRETURN EndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
      FakeOdbc& f = F();
      std::lock_guard<std::mutex> lock(f._mutex);
      Handle* h = f.Use(handle);
      if (h == nullptr || type != SQL_HANDLE_DBC) {
         return SQL_INVALID_HANDLE;
      }
      bool commit = completion == SQL_COMMIT;
      bool afterTest = h->lastSql == "select 1 from qor_dual";
      h->lastSql.clear();
      f.calls.push_back(!commit ? "EndTran ROLLBACK" : afterTest ? "EndTran COMMIT (test)" : "EndTran COMMIT");
      if (commit && !f.commitOutcomes.empty() && !afterTest) {
         FakeOutcome outcome = f.commitOutcomes.front();
         f.commitOutcomes.pop_front();
         return Apply(h, outcome);
      }
      return SQL_SUCCESS;
   }

   static SQLRETURN Prepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
      FakeOdbc& f = F();
      std::lock_guard<std::mutex> lock(f._mutex);
      Handle* h = f.Use(stmt);
      if (h == nullptr) {
         return SQL_INVALID_HANDLE;
      }
      h->sql = length == SQL_NTS ? std::string(reinterpret_cast<char*>(text))
                                 : std::string(reinterpret_cast<char*>(text), length);
      f.calls.push_back("Prepare " + h->sql);
      return SQL_SUCCESS;
   }

   SQLRETURN Finish(Handle* h) {
      FakeOutcome outcome;
      auto scripted = executeOutcomes.find(h->sql);
      if (scripted != executeOutcomes.end() && !scripted->second.empty()) {
         outcome = scripted->second.front();
         scripted->second.pop_front();
      } else if (auto always = executeAlways.find(h->sql); always != executeAlways.end()) {
         outcome = always->second;
      }
      return Apply(h, outcome);
   }

   static std::string ExecutedValue(const FakeBinding& binding) {
      if (binding.value == nullptr || binding.indicator == nullptr ||
          *binding.indicator == SQL_NULL_DATA) {
         return "";
      }
      switch (binding.cType) {
         case SQL_C_LONG:
            return std::to_string(*static_cast<SQLINTEGER*>(binding.value));
         case SQL_C_SBIGINT:
            return std::to_string(*static_cast<int64_t*>(binding.value));
         case SQL_C_CHAR:
            return std::string(static_cast<char*>(binding.value),
                               static_cast<size_t>(*binding.indicator));
         case SQL_C_WCHAR:
            return JexKdb::FromString16(static_cast<SQLWCHAR*>(binding.value),
                                        static_cast<size_t>(*binding.indicator) / 2);
         default:
            return "";
      }
   }

   SQLRETURN Run(Handle* h) {
      calls.push_back("Execute " + h->sql);
      h->parent->lastSql = h->sql;
      for (auto& [number, binding] : h->bindings) {
         binding.indicators.clear();
         for (SQLULEN row = 0; binding.indicator != nullptr && row < h->paramsetSize; ++row) {
            binding.indicators.push_back(binding.indicator[row]);
         }
         binding.executedValue = ExecutedValue(binding);
      }
      lastBindings = h->bindings;
      h->row = 0;
      h->executionRows.reset();
      if (auto queued = rowsPerExecution.find(h->sql);
          queued != rowsPerExecution.end() && !queued->second.empty()) {
         h->executionRows = std::move(queued->second.front());
         queued->second.pop_front();
      }
      h->readOffset.clear();
      h->pendingData.clear();
      h->streaming = 0;
      if (executeDelayMs > 0) {
         struct timespec pause = {executeDelayMs / 1000, (executeDelayMs % 1000) * 1000000L};
         nanosleep(&pause, nullptr);
      }
      for (auto& [number, binding] : h->bindings) {
         if (binding.indicator != nullptr && *binding.indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
            h->pendingData.push_back(number);
         }
      }
      if (!h->pendingData.empty()) {
         return SQL_NEED_DATA;
      }
      return Finish(h);
   }

   static SQLRETURN Execute(SQLHSTMT stmt) {
      FakeOdbc& f = F();
      std::lock_guard<std::mutex> lock(f._mutex);
      Handle* h = f.Use(stmt);
      return h == nullptr ? SQL_INVALID_HANDLE : f.Run(h);
   }

   static SQLRETURN ExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
      FakeOdbc& f = F();
      std::lock_guard<std::mutex> lock(f._mutex);
      Handle* h = f.Use(stmt);
      if (h == nullptr) {
         return SQL_INVALID_HANDLE;
      }
      h->sql = length == SQL_NTS ? std::string(reinterpret_cast<char*>(text))
                                 : std::string(reinterpret_cast<char*>(text), length);
      return f.Run(h);
   }

   static SQLRETURN BindParameter(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT,
                                  SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize,
                                  SQLSMALLINT digits, SQLPOINTER value, SQLLEN capacity,
                                  SQLLEN* indicator) {
      FakeOdbc& f = F();
      std::lock_guard<std::mutex> lock(f._mutex);
      Handle* h = f.Use(stmt);
      if (h == nullptr) {
         return SQL_INVALID_HANDLE;
      }
      FakeBinding& binding = h->bindings[number];
      binding = FakeBinding();
      binding.number = number;
      binding.cType = cType;
      binding.sqlType = sqlType;
      binding.columnSize = columnSize;
      binding.digits = digits;
      binding.value = value;
      binding.capacity = capacity;
      binding.indicator = indicator;
      binding.indicatorAtBind = indicator != nullptr ? *indicator : 0;
      return SQL_SUCCESS;
   }

   static SQLRETURN ParamData(SQLHSTMT stmt, SQLPOINTER* token) {
      FakeOdbc& f = F();
      std::lock_guard<std::mutex> lock(f._mutex);
      Handle* h = f.Use(stmt);
      if (h == nullptr) {
         return SQL_INVALID_HANDLE;
      }
      f.calls.push_back("ParamData");
      if (h->pendingData.empty()) {
         return f.Finish(h);
      }
      h->streaming = h->pendingData.front();
      h->pendingData.pop_front();
      *token = f.forcedToken ? reinterpret_cast<SQLPOINTER>(*f.forcedToken)
                             : h->bindings[h->streaming].value;
      return SQL_NEED_DATA;
   }

   static SQLRETURN PutData(SQLHSTMT stmt, SQLPOINTER data, SQLLEN length) {
      FakeOdbc& f = F();
      std::lock_guard<std::mutex> lock(f._mutex);
      Handle* h = f.Use(stmt);
      if (h == nullptr || h->streaming == 0) {
         return SQL_ERROR;
      }
      f.streamed[h->streaming].append(static_cast<char*>(data), static_cast<size_t>(length));
      f.putChunks.push_back(length);
      return SQL_SUCCESS;
   }

   static SQLRETURN Fetch(SQLHSTMT stmt) {
      FakeOdbc& f = F();
      std::lock_guard<std::mutex> lock(f._mutex);
      Handle* h = f.Use(stmt);
      if (h == nullptr) {
         return SQL_INVALID_HANDLE;
      }
      if (f.fetchFailures.count(h->sql) != 0) {
         return Apply(h, Failure("HY000", 7, "fetch failed"));
      }
      const auto& table = h->executionRows ? *h->executionRows : f.rows[h->sql];
      if (h->row >= table.size()) {
         return SQL_NO_DATA;
      }
      ++h->row;
      h->readOffset.clear();
      return SQL_SUCCESS;
   }

   static SQLRETURN GetData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType,
                            SQLPOINTER value, SQLLEN capacity, SQLLEN* indicator) {
      FakeOdbc& f = F();
      std::lock_guard<std::mutex> lock(f._mutex);
      Handle* h = f.Use(stmt);
      if (h == nullptr) {
         return SQL_INVALID_HANDLE;
      }
      ++f.getDataCalls;
      const auto& table = h->executionRows ? *h->executionRows : f.rows[h->sql];
      if (h->row == 0 || h->row > table.size() || column == 0 ||
          column > table[h->row - 1].size()) {
         return Apply(h, Failure("07009", 0, "invalid descriptor index"));
      }
      const FakeValue& cell = table[h->row - 1][column - 1];
      if (!cell) {
         *indicator = SQL_NULL_DATA;
         return SQL_SUCCESS;
      }
      if (cType == SQL_C_SBIGINT || cType == SQL_C_UBIGINT) {
         int64_t number = std::stoll(*cell);
         memcpy(value, &number, sizeof number);
         *indicator = sizeof number;
         return SQL_SUCCESS;
      }
      // Text: UTF-16 units or bytes, in chunks, each NUL-terminated.
      std::string bytes;
      size_t unit = 1;
      if (cType == SQL_C_WCHAR) {
         JexKdb::String16 wide = JexKdb::ToString16(*cell);
         bytes.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
         unit = 2;
      } else {
         bytes = *cell;
      }
      size_t& offset = h->readOffset[column];
      if (offset > 0 && offset >= bytes.size()) {
         return SQL_NO_DATA;
      }
      size_t left = bytes.size() - offset;
      size_t room = capacity >= static_cast<SQLLEN>(unit) ? (capacity / unit - 1) * unit : 0;
      size_t n = std::min(left, room);
      memcpy(value, bytes.data() + offset, n);
      memset(static_cast<char*>(value) + n, 0, unit);
      *indicator = f.noTotal ? SQL_NO_TOTAL : static_cast<SQLLEN>(left);
      offset += n;
      return n < left ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
   }

   static SQLRETURN GetDiagRec(SQLSMALLINT, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR* state,
                               SQLINTEGER* nativeError, SQLCHAR* text, SQLSMALLINT capacity,
                               SQLSMALLINT* textLength) {
      FakeOdbc& f = F();
      std::lock_guard<std::mutex> lock(f._mutex);
      auto* h = static_cast<Handle*>(handle);
      if (h == nullptr || h->freed) {
         ++f.misuse;
         return SQL_INVALID_HANDLE;
      }
      if (record < 1 || static_cast<size_t>(record) > h->diagnostics.size()) {
         return SQL_NO_DATA;
      }
      const FakeDiag& d = h->diagnostics[record - 1];
      memset(state, 0, 6);
      memcpy(state, d.sqlState.data(), std::min<size_t>(5, d.sqlState.size()));
      *nativeError = d.nativeError;
      size_t n = std::min(d.text.size(), static_cast<size_t>(capacity - 1));
      memcpy(text, d.text.data(), n);
      text[n] = '\0';
      *textLength = static_cast<SQLSMALLINT>(d.text.size());
      return n < d.text.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
   }

   static SQLRETURN FreeStmt(SQLHSTMT stmt, SQLUSMALLINT option) {
      FakeOdbc& f = F();
      std::lock_guard<std::mutex> lock(f._mutex);
      Handle* h = f.Use(stmt);
      if (h == nullptr || h->type != SQL_HANDLE_STMT) {
         return SQL_INVALID_HANDLE;
      }
      f.calls.push_back(option == SQL_CLOSE ? "FreeStmt CLOSE" : "FreeStmt");
      h->row = 0;
      return SQL_SUCCESS;
   }

   static SQLRETURN GetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                   SQLINTEGER, SQLINTEGER*) {
      FakeOdbc& f = F();
      std::lock_guard<std::mutex> lock(f._mutex);
      if (f.Use(dbc) == nullptr) {
         return SQL_INVALID_HANDLE;
      }
      auto known = f.connectAttributes.find(attribute);
      if (known == f.connectAttributes.end()) {
         return SQL_ERROR;
      }
      memcpy(value, &known->second, sizeof known->second);
      return SQL_SUCCESS;
   }

   static constexpr JexKdb::OdbcApi kApi = {
      AllocHandle, FreeHandle, SetEnvAttr, SetConnectAttr, SetStmtAttr, ConnectW,
      DriverConnectW, Disconnect, GetInfo,  EndTran,        Prepare,     Execute,
      ExecDirect,  BindParameter, ParamData, PutData,      Fetch,       GetData,
      GetDiagRec,  FreeStmt,    GetConnectAttr, nullptr,   nullptr,
   };

   mutable std::mutex _mutex;
   std::vector<std::unique_ptr<Handle>> _handles;
   int _links = 0;
};

}  // namespace TrevaloTesting
