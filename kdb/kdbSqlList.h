// A registry of SQL statements by name: one text for every database type
// and, where the dialects differ, texts of their own for single types. A
// statement made from a name (KdbStatement) takes the text of its
// database's type.
//
// The owner fills a list once, before any lookup (for the server's named
// queries, during static initialisation); lookups only read it, on any
// number of threads at once, without a lock.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kdb/dbType.h"

namespace JexKdb {

class KdbSQLList {
public:
   class KdbSQLSet;

   KdbSQLList();
   ~KdbSQLList();
   KdbSQLList(const KdbSQLList&) = delete;
   KdbSQLList& operator=(const KdbSQLList&) = delete;

   // The text for every type that has none of its own; the last one given
   // stays. Typed texts of the name are kept.
   void AddSQL(const std::string& name, const std::string& sql);
   // The text of one type; the last one given for the type stays.
   void AddSQL(const std::string& name, const std::string& sql, DbType type);
   // The text to run; KdbError -6 when the name is unknown (nothing
   // logged) or has no text for the type (logged at error level). The
   // reference stays valid while the list is not changed.
   const std::string& GetSQL(const std::string& name, DbType type) const;

   // The registered sets by name.
   const std::map<std::string, std::unique_ptr<KdbSQLSet>>& GetSets() const { return _sets; }

private:
   std::map<std::string, std::unique_ptr<KdbSQLSet>> _sets;
};

// The texts of one name.
class KdbSQLList::KdbSQLSet {
public:
   struct TypedSQL {
      DbType type;
      std::string sql;
   };

   KdbSQLSet(const std::string& name, const std::string& sql);
   KdbSQLSet(const std::string& name, const std::string& sql, DbType type);
   KdbSQLSet(const KdbSQLSet&) = delete;
   KdbSQLSet& operator=(const KdbSQLSet&) = delete;

   // Replaces the text of the type, or appends it after the others.
   void AddSQL(const std::string& sql, DbType type);
   // The typed text of the type (also when empty), else the default text
   // when it is not empty; otherwise logs and throws KdbError -6.
   const std::string& GetSQL(DbType type) const;

   const std::string name;
   // Empty: no text for all types.
   std::string defaultSql;
   std::vector<TypedSQL> typedSql;
};

}  // namespace JexKdb
