/*
 * Resolves a SQL text in two steps: the list's map finds the set of the name, then the set picks
 * the text of the type or falls back to its default. Registration goes the same way, creating the
 * set on the first text of a name and changing it in place after that. A failure of either step
 * ends in the same error, but only the set logs before it throws.
 */
#include "kdb/kdbSqlList.h"

#include <algorithm>

#include "kdb/kdb.h"
#include "kdb/kdbError.h"
#include "kdb/kdbLog.h"

namespace JexKdb {

namespace {

// [[noreturn]] lets KdbSQLSet::GetSQL, which returns a reference, end in this call without a
// return statement.
[[noreturn]] void ThrowNotDefined(const std::string& name, DbType type) {
   throw KdbError(KdbErrorCode::SqlNotInList, name, Kdb::GetDbTypeName(type));
}

}  // namespace

KdbSQLList::KdbSQLList() = default;

KdbSQLList::~KdbSQLList() = default;

void KdbSQLList::AddSQL(const std::string& name, const std::string& sql) {
   auto it = _sets.find(name);
   if (it != _sets.end()) {
      it->second->defaultSql = sql;
      return;
   }
   _sets.emplace(name, std::make_unique<KdbSQLSet>(name, sql));
}

void KdbSQLList::AddSQL(const std::string& name, const std::string& sql, DbType type) {
   auto it = _sets.find(name);
   if (it != _sets.end()) {
      it->second->AddSQL(sql, type);
      return;
   }
   _sets.emplace(name, std::make_unique<KdbSQLSet>(name, sql, type));
}

const std::string& KdbSQLList::GetSQL(const std::string& name, DbType type) const {
   auto it = _sets.find(name);
   if (it == _sets.end()) {
      ThrowNotDefined(name, type);
   }
   return it->second->GetSQL(type);
}

KdbSQLList::KdbSQLSet::KdbSQLSet(const std::string& name, const std::string& sql)
   : name(name), defaultSql(sql) {}

// defaultSql stays empty, so until a default is added a lookup for another type throws.
KdbSQLList::KdbSQLSet::KdbSQLSet(const std::string& name, const std::string& sql, DbType type)
   : name(name) {
   AddSQL(sql, type);
}

void KdbSQLList::KdbSQLSet::AddSQL(const std::string& sql, DbType type) {
   auto same = std::find_if(typedSql.begin(), typedSql.end(),
                            [type](const TypedSQL& typed) { return typed.type == type; });
   // Erasing first keeps at most one entry per type, so GetSQL can stop at its first match.
   if (same != typedSql.end()) {
      typedSql.erase(same);
   }
   typedSql.push_back(TypedSQL{type, sql});
}

const std::string& KdbSQLList::KdbSQLSet::GetSQL(DbType type) const {
   for (const TypedSQL& typed : typedSql) {
      if (typed.type == type) {
         return typed.sql;
      }
   }
   if (!defaultSql.empty()) {
      return defaultSql;
   }
   // Without a logger only the log line is lost; the error is thrown all the same.
   if (Fundix::Service::Logger* logger = KdbLogger()) {
      std::string line = "[KdbSQLList::KdbSQLSet::GetSQL] DB " + Kdb::GetDbTypeName(type) +
                         " missing SQL statement " + name;
      Fundix::Service::LogText(logger, Fundix::Service::Level::Error, line.c_str());
   }
   ThrowNotDefined(name, type);
}

}  // namespace JexKdb
