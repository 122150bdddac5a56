#include "qord/util/qordDbQueries.h"

#include "qord/util/qordDbQueryRows.h"

namespace {

void Register(QordDbQueries& list, std::span<const QordDbQueryRow> rows) {
   for (const QordDbQueryRow& row : rows) {
      if (row.allTypes != nullptr) {
         list.AddSQL(row.name, row.allTypes);
      }
      if (row.oracle != nullptr) {
         list.AddSQL(row.name, row.oracle, JexKdb::DbType::Oracle);
      }
      if (row.mssql != nullptr) {
         list.AddSQL(row.name, row.mssql, JexKdb::DbType::MsSql);
      }
      if (row.postgres != nullptr) {
         list.AddSQL(row.name, row.postgres, JexKdb::DbType::PostgreSql);
      }
   }
}

// Replaces every occurrence of each of the placeholders by value.
std::string Replace(const std::string& sql, std::initializer_list<const char*> placeholders,
                    const std::string& value) {
   std::string out;
   out.reserve(sql.size() + value.size());
   size_t i = 0;
   while (i < sql.size()) {
      bool replaced = false;
      for (const char* placeholder : placeholders) {
         size_t length = std::char_traits<char>::length(placeholder);
         if (sql.compare(i, length, placeholder) == 0) {
            out += value;
            i += length;
            replaced = true;
            break;
         }
      }
      if (!replaced) {
         out += sql[i++];
      }
   }
   return out;
}

}  // namespace

QordDbQueries::QordDbQueries() {
   Register(*this, QordDbQueries_StatisticsRows());
   Register(*this, QordDbQueries_InventoryRows());
   Register(*this, QordDbQueries_NetworkRows());
}

const QordDbQueries gQordDbQueries;

std::string QordDbQueries_FillIdList(const std::string& sql, const std::vector<int64_t>& ids) {
   std::string list;
   for (int64_t id : ids) {
      if (!list.empty()) {
         list += ", ";
      }
      list += std::to_string(id);
   }
   return Replace(sql, {"%1"}, list.empty() ? "NULL" : list);
}

std::string QordDbQueries_FillPartition(const std::string& sql, int32_t partition) {
   return Replace(sql, {"%d", "%D"}, std::to_string(partition));
}
