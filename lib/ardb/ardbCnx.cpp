#include "lib/ardb/ardbCnx.h"

#include "lib/ardb/ardbResult.h"

// PLACEHOLDER(Ardb configuration database: connections) stands for removing
// every connection of a database at its teardown. Nothing adds a connection
// yet, so there is nothing to remove.
int32_t ArdbDbRemoveAllCnx(ArdbDb*) { return ARDB_OK; }
