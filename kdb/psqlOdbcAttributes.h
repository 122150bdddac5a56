// psqlODBC's own connection attributes: its declare/fetch mode (the rows of
// a query come from a server-side cursor, a block at a time) and the number
// of rows of a block.
#pragma once

#include <sql.h>

namespace JexKdb {

constexpr SQLINTEGER kPsqlOdbcUseDeclareFetch = 65539;
constexpr SQLINTEGER kPsqlOdbcFetchRows = 65541;

}  // namespace JexKdb
