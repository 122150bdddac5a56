// The rows of the named-query catalogue, by feature area. Each row is a
// query name with its texts: one for all database types and texts of
// their own for Oracle, SQL Server and PostgreSQL; null where the row has
// none. Every text of a name takes the same "?" markers in the same order.
#pragma once

#include <span>

struct QordDbQueryRow {
   const char* name;
   const char* allTypes;
   const char* oracle;
   const char* mssql;
   const char* postgres;
};

// Constant tables: safe to read during static initialisation.
std::span<const QordDbQueryRow> QordDbQueries_StatisticsRows();
std::span<const QordDbQueryRow> QordDbQueries_InventoryRows();
std::span<const QordDbQueryRow> QordDbQueries_NetworkRows();
