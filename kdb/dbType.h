// The database type of a Kdb. The number keys the typed SQL texts and
// appears in messages; None means not determined yet.
#pragma once

#include <cstdint>

namespace JexKdb {

enum class DbType : int32_t {
   Oracle = 0,
   MsSql = 1,
   Db2 = 2,
   PostgreSql = 3,
   Other = 4,
   None = 5,
};

}  // namespace JexKdb
