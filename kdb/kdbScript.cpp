// Running SQL script files: statement by statement with progress, or as
// one batch, on the thread's write connection with autocommit on.
#include <string>

#include "kdb/kdb.h"
#include "kdb/kdbError.h"
#include "kdb/kdbLog.h"
#include "kdb/kdbScriptReader.h"

namespace JexKdb {

using Fundix::Service::Level::Verbose;

// With a total of 0 the longer overload never touches the counter, so this form logs no progress.
void Kdb::RunScript(const std::string& path, bool continueOnError, bool wholeScript,
                    const std::string& skipPrefix) {
   int32_t progress = 0;
   RunScript(path, continueOnError, wholeScript, &progress, 0, skipPrefix);
}

// One reader, one write connection and one statement handle serve the whole script. skipPrefix and
// the progress count matter only when the script goes statement by statement; both whole-script
// branches ignore them.
void Kdb::RunScript(const std::string& path, bool continueOnError, bool wholeScript,
                    int32_t* progressCount, int32_t totalStatements,
                    const std::string& skipPrefix) {
   KdbScriptReader reader(path);
   KdbWriteConnection write(this, true);
   // Each statement takes effect by itself, so when a later one raises, the work of those before
   // it stays in the database.
   write.connection->SetAutoCommit(true);
   OdbcHandle statement;
   if (!statement.Allocate(SQL_HANDLE_STMT, write.connection->hdbc.Get())) {
      throw KdbODBCError(SQL_HANDLE_DBC, write.connection->hdbc.Get());
   }
   const bool nulTerminated = _dbType == DbType::PostgreSql;

   if (wholeScript && _dbType == DbType::Db2) {
      // The batches end at "@", so the semicolons inside a procedure body stay part of their
      // statement.
      while (const std::string* sql = reader.NextStatement('@')) {
         // DB2 takes the text with its length.
         SQLRETURN rc = ExecDirect(statement.Get(), *sql, false);
         // SQL_SUCCEEDED is false for SQL_NO_DATA, so a delete that finds no rows raises here
         // unless continueOnError is set.
         if (!continueOnError && !SQL_SUCCEEDED(rc)) {
            throw KdbSQLExecError(statement.Get(), *sql);
         }
      }
   } else if (wholeScript) {
      const std::string& sql = reader.GetText();
      SQLRETURN rc = ExecDirect(statement.Get(), sql, nulTerminated);
      if (!continueOnError && !Answered(rc)) {
         throw KdbSQLExecError(statement.Get(), sql);
      }
   } else {
      while (const std::string* sql = reader.NextStatement(';')) {
         // The comparison is case-sensitive and covers the statement's first characters only. A
         // skipped statement does not advance the progress count.
         if (!skipPrefix.empty() && sql->compare(0, skipPrefix.size(), skipPrefix) == 0) {
            Fundix::Service::Log1(KdbLogger(), Verbose,
                                  "[Kdb::RunScript] Skipping sql statement: %1", *sql);
            continue;
         }
         SQLRETURN rc = ExecDirect(statement.Get(), *sql, nulTerminated);
         if (!Answered(rc)) {
            if (!continueOnError) {
               throw KdbSQLExecError(statement.Get(), *sql);
            }
            if (verbose) {
               // The message must be read before FreeStmt below, because the next ODBC call on the
               // handle discards its diagnostics.
               KdbSQLExecError error(statement.Get(), *sql);
               Fundix::Service::Log1(KdbLogger(), Verbose,
                                     "[Kdb::RunScript] Error executing script: %1",
                                     error.GetMessage());
            }
         }
         // Closes any cursor the statement left open, as a select does; the handle could not
         // execute the next statement with one still open. A failed statement that is passed over
         // comes through here too.
         Odbc().FreeStmt(statement.Get(), SQL_CLOSE);
         // The test also keeps the division below from a total of 0. The count goes on from the
         // caller's value: 3 counted of 4 logs 75 percent.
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
