// The callback index of a database: the path index whose node values are
// lists of the callback registrations made at that path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/ardb/ardbHeap.h"
#include "lib/ardb/ardbPathIndex.h"

struct ArdbDb;
struct ArdbDbRecord;

// One entry of a node's list, in the heap.
struct ArdbCbEntry {
   uint64_t registration;  // the ArdbCbRegistration
   uint64_t state;         // the owning ArdbCtxState
   uint64_t next;          // the next entry, 0 at the end
};
static_assert(sizeof(ArdbCbEntry) == 24);

extern "C" {

// Frees every entry of a list; heap is the index context.
void ArdbCbFreeCbNodeList(ArdbHeap* heap, uint64_t list);

// Creates the callback index ('/' separated, no default value, child
// arrays of 10 growing by 10) and stores it in the record; false when it
// cannot be made.
bool ArdbCbIndexInit(ArdbDb* db, ArdbDbRecord* record);
// Destroys the record's callback index with every node list.
void ArdbCbIndexDestroy(ArdbDb* db, ArdbDbRecord* record);

}  // extern "C"

// The context through which the record's callback index is used.
void ArdbCbIndexContext(ArdbDb* db, ArdbDbRecord* record, ArdbPathIndex* index);
