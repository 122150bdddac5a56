// The management server's catalogue of named queries: one name can carry a
// different text for each database product. A statement is made from a name
// with KdbStatement(guard, gQordDbQueries, name).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kdb/kdbSqlList.h"

class QordDbQueries : public JexKdb::KdbSQLList {
public:
   // Registers the whole catalogue.
   QordDbQueries();
};

// Built during static initialisation and only read afterwards.
extern const QordDbQueries gQordDbQueries;

// The statistics queries named ...Ex1 to ...Ex4 take a list of entity ids in
// place of "%1": the text with "%1" replaced by the ids in decimal, joined by
// ", ". Only integers go into the text; an empty list gives "NULL", which
// matches nothing.
std::string QordDbQueries_FillIdList(const std::string& sql, const std::vector<int64_t>& ids);

// The partition statements take the partition number in place of "%d" (or
// "%D" in the SQL Server texts).
std::string QordDbQueries_FillPartition(const std::string& sql, int32_t partition);
