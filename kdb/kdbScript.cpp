// Running SQL script files: statement by statement with progress, or as
// one batch, on the thread's write connection with autocommit on.
#include <string>

#include "kdb/kdb.h"
#include "kdb/kdbError.h"
#include "kdb/kdbLog.h"
#include "kdb/kdbScriptReader.h"

namespace JexKdb {

using Fundix::Service::Level::Verbose;

namespace {

// The script's statement handle, freed on every way out.
class ScriptStatement {
public:
   explicit ScriptStatement(SQLHDBC hdbc) {
      if (!SQL_SUCCEEDED(Odbc().AllocHandle(SQL_HANDLE_STMT, hdbc, &_handle))) {
         _handle = SQL_NULL_HSTMT;
         throw KdbODBCError(SQL_HANDLE_DBC, hdbc);
      }
   }
   ~ScriptStatement() { Odbc().FreeHandle(SQL_HANDLE_STMT, _handle); }
   ScriptStatement(const ScriptStatement&) = delete;
   ScriptStatement& operator=(const ScriptStatement&) = delete;

   // PostgreSQL takes the text up to its NUL, the others its length.
   SQLRETURN Exec(const std::string& sql, bool nulTerminated) {
      SQLINTEGER length = nulTerminated ? SQL_NTS : static_cast<SQLINTEGER>(sql.size());
      return Odbc().ExecDirect(_handle, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                               length);
   }
   SQLHSTMT Get() const { return _handle; }

private:
   SQLHSTMT _handle = SQL_NULL_HSTMT;
};

bool Answered(SQLRETURN rc) {
   return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
}

}  // namespace

void Kdb::RunScript(const std::string& path, bool continueOnError, bool wholeScript,
                    const std::string& skipPrefix) {
   int32_t progress = 0;
   RunScript(path, continueOnError, wholeScript, &progress, 0, skipPrefix);
}

void Kdb::RunScript(const std::string& path, bool continueOnError, bool wholeScript,
                    int32_t* progressCount, int32_t totalStatements,
                    const std::string& skipPrefix) {
   KdbScriptReader reader(path);
   KdbWriteConnection write(this, true);
   write.connection->SetAutoCommit(true);
   ScriptStatement statement(write.connection->hdbc);
   const bool nulTerminated = _dbType == DbType::PostgreSql;

   if (wholeScript && _dbType == DbType::Db2) {
      while (const std::string* sql = reader.NextStatement('@')) {
         SQLRETURN rc = statement.Exec(*sql, false);
         if (!continueOnError && !SQL_SUCCEEDED(rc)) {
            throw KdbSQLExecError(statement.Get(), *sql);
         }
      }
   } else if (wholeScript) {
      const std::string& sql = reader.GetText();
      SQLRETURN rc = statement.Exec(sql, nulTerminated);
      if (!continueOnError && !Answered(rc)) {
         throw KdbSQLExecError(statement.Get(), sql);
      }
   } else {
      while (const std::string* sql = reader.NextStatement(';')) {
         if (!skipPrefix.empty() && sql->compare(0, skipPrefix.size(), skipPrefix) == 0) {
            Fundix::Service::Log1(KdbLogger(), Verbose,
                                  "[Kdb::RunScript] Skipping sql statement: %1", *sql);
            continue;
         }
         SQLRETURN rc = statement.Exec(*sql, nulTerminated);
         if (!Answered(rc)) {
            if (!continueOnError) {
               throw KdbSQLExecError(statement.Get(), *sql);
            }
            if (verbose) {
               KdbSQLExecError error(statement.Get(), *sql);
               Fundix::Service::Log1(KdbLogger(), Verbose,
                                     "[Kdb::RunScript] Error executing script: %1",
                                     error.GetMessage());
            }
         }
         Odbc().FreeStmt(statement.Get(), SQL_CLOSE);
         if (totalStatements >= 1) {
            ++*progressCount;
            Fundix::Service::Log1(KdbLogger(), Verbose,
                                  "[Kdb::RunScript] Running progress: %1 percent",
                                  static_cast<double>(*progressCount) * 100.0 / totalStatements);
         }
      }
   }
   write.Commit();
}

}  // namespace JexKdb
