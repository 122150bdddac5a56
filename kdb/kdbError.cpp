/*
 * Turns numbered codes and ODBC diagnostics into exceptions that carry a finished message.
 * KdbError's texts pass through FormatText to Fill, which looks the code up in errorTexts and puts
 * the arguments in place of the directives. The ODBC errors take SQLSTATE, native code and text
 * from a handle or a collected record, and BuildMessage then formats them as code -1.
 * KdbSQLExecError lets that finish first and wraps the result together with the SQL.
 * KdbODBCDiagList reads the records of three handles into separate lists.
 */
#include "kdb/kdbError.h"

#include <cstring>

#include "kdb/kdbLog.h"
#include "lib/log/panic.h"
#include "lib/string/str.h"

namespace JexKdb {

using Fundix::Service::Level::Error;
using Fundix::Service::Level::Verbose;

// The keys must match KdbErrorCode, and the directives stand in the order in which callers pass
// their arguments. The letter after "%" does not choose a format, since Fill writes an argument by
// its own type.
const std::map<int32_t, const char*> KdbError::errorTexts = {
   {-1, "ODBC error: (%s) - %s"},
   {-2, "TLSConnection callback functions are not provided"},
   {-3, "No sequence found with id %d"},
   {-4, "Handle allocation failed in %s"},
   {-5, "The data being fetched is NULL at column position %d for \"%s\""},
   {-6, "SQL %s for database %s is not defined in the SQLList"},
   {-7, "Sequence %s is not defined on the database"},
   {-8, "Table definition for id %d is not defined"},
   {-9, "Invalid column index - %d"},
   {-10, "Column %s does not exist in table %s"},
   {-11, "No result has been fetched for the statement from the column %s"},
   {-12, "Column %s in table %s is not bound"},
   {-13, "No columns have been added to the table %s"},
   {-14, "Failed to open file %s to read"},
   {-15, "Column %s has already been added to the table"},
   {-16, "Key column %s in table %s is NULL"},
   {-17, "\"%s\" is returned when executing SQL statement \"%s\""},
   {-18, "The connection pool already has a connection used for locking"},
   {-19, "Failed to write data to table %s column %s"},
   {-20, "Failed to create connection for user %s"},
   {-21, "Repository has not been created"},
   {-22, "Type not matched when access bind value"},
   {-23, "Bind parameters have different batch size for SQL \"%s\""},
   {-24, "Kdb instance is not initialized or terminated"},
   {-25, "The database does not support identity coulmn: %s"},
   {-26, "A value is inserted into identity coulmn for SQL: %s"},
   {-27, "Cannot allocate memory for %d number of string of size: %zu"},
};

namespace {

// The text of code, or an empty one; the table is only read.
const char* TextOf(KdbErrorCode code) {
   auto it = KdbError::errorTexts.find(static_cast<int32_t>(code));
   return it == KdbError::errorTexts.end() ? "" : it->second;
}

// The characters that may stand between a "%" and its conversion.
bool IsDirectiveModifier(char c) {
   // strchr also finds the terminating NUL of its list, so without the first test the skipping
   // loop in Fill would run past the end of a text.
   return c != '\0' && strchr("-+ #0123456789.hlLqjzt", c) != nullptr;
}

}  // namespace

// Walks the text once and never hands it to a printf function, so a wrong directive cannot misread
// an argument. For code -27 with 4 and 4002, "%d" takes "4", and "%zu" skips the "z", stops at "u"
// and takes "4002".
std::string KdbError::Fill(KdbErrorCode code, std::initializer_list<std::string> arguments) {
   std::string filled;
   auto next = arguments.begin();
   for (const char* p = TextOf(code); *p != '\0'; ++p) {
      if (*p != '%') {
         filled.push_back(*p);
         continue;
      }
      if (p[1] == '%') {
         filled.push_back('%');
         ++p;
         continue;
      }
      while (IsDirectiveModifier(p[1])) {
         ++p;
      }
      // A text that ends inside a directive drops that directive and takes no argument for it.
      if (p[1] == '\0') {
         break;
      }
      ++p;  // the conversion itself; the argument's type decides its form
      // With too few arguments the remaining directives vanish; surplus arguments are ignored.
      if (next != arguments.end()) {
         filled += *next++;
      }
   }
   // A text that does not fit is cut at a character boundary and kept.
   char buffer[kMessageCapacity];
   buffer[0] = '\0';
   // The filled text goes in as an argument, not as the format, so a "%" inside SQL or driver text
   // stays as it is.
   Str_Snprintf(buffer, sizeof buffer, "%s", filled.c_str());
   return buffer;
}

std::string KdbError::GetClassName() const {
   return "KdbError";
}

bool KdbError::IsKdbError() const {
   return true;
}

std::string ODBCDiagRec::SqlState() const {
   // Reads at most five bytes, so the result does not depend on the sixth being a NUL.
   return std::string(reinterpret_cast<const char*>(sqlState), strnlen(reinterpret_cast<const char*>(sqlState), 5));
}

std::string ODBCDiagRec::Text() const {
   size_t length = textLength > 0 ? static_cast<size_t>(textLength) : 0;
   const char* text = reinterpret_cast<const char*>(messageText);
   // Three limits apply: the reported length, the buffer size and the first NUL. If the driver
   // reports 3000 but stored 2047 bytes and a NUL, min gives 2048 and strnlen stops at 2047.
   return std::string(text, strnlen(text, std::min(length, sizeof messageText)));
}

// Construct this before the handle is used again, because ODBC discards a handle's diagnostics
// when the next ordinary call on it starts.
KdbODBCError::KdbODBCError(SQLSMALLINT handleType, SQLHANDLE handle) {
   SQLCHAR text[kMessageCapacity];
   memset(text, 0, sizeof text);
   SQLSMALLINT textLength = 0;
   SQLINTEGER nativeError = 0;
   // Stays SQL_ERROR for a null handle, where no call is made. The value is only logged; the
   // fields rely on being zeroed beforehand when nothing is written to them.
   SQLRETURN rc = SQL_ERROR;
   if (handle != SQL_NULL_HANDLE) {
      rc = Odbc().GetDiagRec(handleType, handle, 1, reinterpret_cast<SQLCHAR*>(_sqlState),
                             &nativeError, text, sizeof text, &textLength);
   }
   // GetSqlState hands this array out as a C string and BuildMessage reads it as one, so it must
   // end here whatever the driver wrote.
   _sqlState[5] = '\0';
   _nativeError = nativeError;
   size_t length = textLength > 0 ? static_cast<size_t>(textLength) : 0;
   std::string message(reinterpret_cast<const char*>(text),
                       strnlen(reinterpret_cast<const char*>(text), std::min(length, sizeof text)));
   if (KdbLogEnabled(Verbose)) {
      Fundix::Service::Log4(KdbLogger(), Verbose,
                            "[KdbODBCError::KdbODBCError] SQLGetDiagRec SQLState='%1' "
                            "NativeError=%2 MessageText='%3' rc=%4",
                            std::string(_sqlState, strnlen(_sqlState, 5)), _nativeError, message,
                            static_cast<int>(rc));
   }
   BuildMessage(message);
}

KdbODBCError::KdbODBCError(const ODBCDiagRec* record) {
   if (record == nullptr) {
      // Five bytes are the four letters and their NUL. The native code keeps its initial 0.
      memcpy(_sqlState, "NONE", 5);
      BuildMessage("");
      return;
   }
   memcpy(_sqlState, record->sqlState, sizeof _sqlState);
   _sqlState[5] = '\0';
   _nativeError = record->nativeError;
   BuildMessage(record->Text());
}

// The protected KdbError constructor formats nothing, so both ODBC constructors must end here,
// with _sqlState already filled and terminated.
void KdbODBCError::BuildMessage(const std::string& text) {
   _code = static_cast<int32_t>(KdbErrorCode::OdbcError);
   _detail.clear();
   _message = FormatText(KdbErrorCode::OdbcError, std::string(_sqlState), text);
}

std::string KdbODBCError::GetClassName() const {
   return "KdbODBCError";
}

// The base constructor reads the statement's first record and builds _message before AddSql wraps
// it.
KdbSQLExecError::KdbSQLExecError(SQLHSTMT statement, const std::string& sql)
   : KdbODBCError(SQL_HANDLE_STMT, statement), _sql(sql) {
   AddSql();
}

KdbSQLExecError::KdbSQLExecError(const ODBCDiagRec* record, const std::string& sql)
   : KdbODBCError(record), _sql(sql) {
   AddSql();
}

// Runs once, after the base has built its message; a second run would wrap the wrapped text. Two
// parts of 512 bytes and 46 fixed ones make at most 1070, so a long driver text cannot push the
// SQL out of the 2048-byte buffer. The code stays -1 although the text is that of -17, and _sql
// keeps the whole statement.
void KdbSQLExecError::AddSql() {
   constexpr size_t kPart = 512;
   std::string odbc = _message.substr(0, kPart);
   std::string sql = _sql.substr(0, kPart);
   _message = FormatText(KdbErrorCode::StatementFailed, odbc, sql);
}

KdbODBCDiagList::KdbODBCDiagList(SQLHSTMT statement, SQLHDBC connection, SQLHENV environment) {
   Collect(SQL_HANDLE_STMT, statement, "STMT", _statement);
   Collect(SQL_HANDLE_DBC, connection, "DBC", _connection);
   Collect(SQL_HANDLE_ENV, environment, "ENV", _environment);
}

// Appends to out until the driver has no further record, ten are held or a call fails; records
// gathered before that stay in the list.
void KdbODBCDiagList::Collect(SQLSMALLINT handleType, SQLHANDLE handle, const char* name,
                              std::vector<Record>& out) {
   // A handle that was never made holds no records.
   if (handle == SQL_NULL_HANDLE) {
      return;
   }
   // ODBC numbers its records from 1, while the getters index from 0, so record 1 ends up at index
   // 0.
   for (SQLSMALLINT number = 1; number <= kMaxRecords; ++number) {
      auto record = std::make_shared<ODBCDiagRec>();
      // Zeroed so that fields the driver leaves untouched read as empty text and code 0.
      memset(record.get(), 0, sizeof(ODBCDiagRec));
      SQLRETURN rc = Odbc().GetDiagRec(handleType, handle, number, record->sqlState,
                                       &record->nativeError, record->messageText,
                                       sizeof record->messageText, &record->textLength);
      // SQL_SUCCESS_WITH_INFO means the text did not fit the buffer. The shortened record is still
      // kept, and Text() copes with a textLength larger than what was stored.
      if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
         out.push_back(std::move(record));
         continue;
      }
      // Null handles were turned away above, so this is a non-null value the driver does not
      // recognise, which is treated as a programming error and not as an empty list.
      if (rc == SQL_INVALID_HANDLE) {
         Fundix::Service::Log1(KdbLogger(), Fundix::Service::Level::Panic,
                               "[KdbODBCDiagList::KdbODBCDiagList] SQLGetDiagRec(%1) returned "
                               "SQL_INVALID_HANDLE.",
                               name);
         BASE_NOT_REACHED();
      }
      // SQL_NO_DATA, the normal end of the records, skips this log entry and just returns.
      if (rc == SQL_ERROR) {
         Fundix::Service::Log1(KdbLogger(), Error,
                               "[KdbODBCDiagList::KdbODBCDiagList] SQLGetDiagRec(%1) returned "
                               "SQL_ERROR.",
                               name);
      }
      return;
   }
}

}  // namespace JexKdb
