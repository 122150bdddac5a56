#include "lib/ardb/ardbCnx.h"

#include <atomic>

#include "lib/ardb/ardbResult.h"

// PLACEHOLDER(Ardb configuration database: connections) stands for the
// connection records: removing every connection of a database at its
// teardown, destroying a record at its last reference, and carrying a
// commit to the peer. Nothing adds a connection yet, so there is nothing
// to remove or destroy, and no peer takes a commit.
int32_t ArdbDbRemoveAllCnx(ArdbDb*) { return ARDB_OK; }

void ArdbCnxAddRef(ArdbCnx* connection) {
   std::atomic_ref<int32_t>(connection->refCount).fetch_add(1, std::memory_order_relaxed);
}

void ArdbCnxRelease(ArdbCnx* connection, ArdbDb*) {
   std::atomic_ref<int32_t>(connection->refCount).fetch_sub(1, std::memory_order_acq_rel);
}

int32_t ArdbCnxCommit(ArdbCnx*, ArdbDb*, const char*, ArdbUpdate*, uint64_t, bool) {
   return ARDB_E_PIPE_BROKEN;
}
