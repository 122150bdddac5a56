/*
 * Classifies SQL text by its first six letters, ignoring case; the select test skips just spaces
 * and tabs before them, the delete and insert tests any leading white space.
 */
#include <cctype>
#include <strings.h>

#include "kdb/kdbStatement.h"

namespace JexKdb {

namespace {

bool StartsWithWord(const std::string& sql, size_t start, const char* word) {
   // Callers stop start at sql.size() at the latest, so the subtraction cannot wrap; blank text
   // leaves 0 characters and gives false.
   return sql.size() - start >= 6 && strncasecmp(sql.c_str() + start, word, 6) == 0;
}

bool BeginsWith(const std::string& sql, const char* word) {
   size_t i = 0;
   while (i < sql.size() && isspace(static_cast<unsigned char>(sql[i]))) {
      ++i;
   }
   return StartsWithWord(sql, i, word);
}

}  // namespace

bool KdbStatementInfo::IsSelect() const {
   size_t i = 0;
   while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\t')) {
      ++i;
   }
   return StartsWithWord(sql, i, "SELECT");
}

bool KdbStatementInfo::IsDeleteStatement(const std::string& sql) {
   return BeginsWith(sql, "DELETE");
}

bool KdbStatementInfo::IsInsertStatement(const std::string& sql) {
   return BeginsWith(sql, "INSERT");
}

}  // namespace JexKdb
