// The object table: numbers objects with 32-bit ids, so that other parties
// can name an object by id and find out whether it still exists. The
// work-queue pool and the connection table use it (each with a lock of its
// own name, of the same rank).
//
// The caller holds the table's lock around every call but create and
// destroy; the lock guards the id tree and the last issued id.
#pragma once

#include <atomic>
#include <cstdint>

#include "lib/ardb/ardbTree.h"
#include "lib/lock/rankLock.h"

struct ArdbObjectTable {
   RankLockExclLock* lock;  // "objectTableLock"
   ArdbTreeView* ids;       // integer-kind tree over the default heap: id to object
   uint32_t lastId;         // the last issued id
};
static_assert(sizeof(ArdbObjectTable) == 24);

extern "C" {

// Null when the lock or the tree cannot be made. The lock is
// "objectTableLock", or the given name.
ArdbObjectTable* ArdbObjectTable_Create(void);
ArdbObjectTable* ArdbObjectTable_CreateNamed(const char* lockName);
void ArdbObjectTable_Destroy(ArdbObjectTable* table);
void ArdbObjectTable_Lock(ArdbObjectTable* table);
void ArdbObjectTable_Unlock(ArdbObjectTable* table);

// Issues the next id (the last one plus one, never 0, and none that is in
// use; ids wrap around 32 bits), enters the object under it and returns
// true with the id; false when the entry cannot be made.
bool ArdbObjectTable_Add(ArdbObjectTable* table, void* object, uint32_t* id);
// The object of an id, or null (also for a null table).
void* ArdbObjectTable_Find(ArdbObjectTable* table, uint32_t id);
// True when the id was present.
bool ArdbObjectTable_Remove(ArdbObjectTable* table, uint32_t id);

}  // extern "C"

// The process-wide table kept in the slot: made with the lock name on first
// use and installed with a compare-and-swap, so that racing first users
// agree on one. A table that cannot be made stops the process.
ArdbObjectTable* ArdbObjectTable_Shared(std::atomic<ArdbObjectTable*>* slot, const char* lockName);
