// The Ardb database: one record in a heap, reached through per-user handles.
//
// The record holds the database's trees (tuples, schema, cross references,
// subscriptions, connections), its callback index, the list of context
// states, the work-queue pool and one recursive lock that serialises every
// operation on them. Each handle carries a copy of the heap table, so a
// handle is passed where a heap is expected.
//
// Locking: every public operation takes the database lock itself (it is
// recursive, so callers that already hold it may call in); the functions
// documented as "lock held by the caller" do not. The reference count and
// the handle-id counter are the only fields changed without the lock, by
// atomic read-modify-write.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/ardb/ardbHandles.h"
#include "lib/ardb/ardbHeap.h"
#include "lib/ardb/ardbTree.h"

struct ArdbCtx;
struct ArdbUpdate;
struct ArdbWqpoolView;
struct RankLockRecLock;

// An external hook table, for a database shared with code outside this
// library. Each function receives the table itself first, so an extension
// embeds the table at the start of its own record. Lock (hooks, 1) is taken
// before and Lock (hooks, 0) released after the database lock. The two
// authorisation functions answer 0 to allow, 1 to ask for per-update
// decisions, or ARDB_E_NO_PERMISSION.
struct ArdbDbHooks {
   void (*Attach)(ArdbDbHooks* hooks);
   void (*Destroy)(ArdbDbHooks* hooks);
   void (*Lock)(ArdbDbHooks* hooks, int32_t take);
   int32_t (*AuthorizeUpdate)(ArdbDbHooks* hooks, const char* user, const char* path,
                              int32_t action, const char* value, uint64_t* securityWord,
                              uint64_t policyWord);
   int32_t (*AuthorizeUpdates)(ArdbDbHooks* hooks, const char* user, uint64_t* securityWord,
                               ArdbUpdate* first);
};

// Context events: 0 created, 1 about to be freed, 2 parameters changed,
// 3 parameters about to be copied by a clone.
typedef void (*ArdbCtxEventFn)(int32_t code, ArdbCtx* context, void* clientData);
typedef void (*ArdbDbTraceFn)(struct ArdbDb* db);

struct ArdbDbRecord;

// A database handle.
struct ArdbDb {
   ArdbHeap heap;
   ArdbDbHooks* hooks;  // read and written with atomic access only
   uint8_t owned;       // allocated by ArdbDbAlloc, freed with the last reference
   ArdbCtxEventFn contextEvent;
   void* contextEventData;
   int32_t handleId;  // unique among the handles of one record
   ArdbDbRecord* record;
};
static_assert(sizeof(ArdbDb) == 96 && offsetof(ArdbDb, hooks) == 48 &&
              offsetof(ArdbDb, contextEvent) == 64 && offsetof(ArdbDb, handleId) == 80 &&
              offsetof(ArdbDb, record) == 88);

// The database record, in the heap. Tree fields hold the offsets of tree
// headers: tuples (exact string, path to ArdbTuple), schema (exact string,
// schema path to ArdbSchema), xrefs (path prefix, schema path to target text
// or 0), subscriptions (path prefix, mounted path to connection record),
// connections (exact string, connection path to connection record).
struct ArdbDbRecord {
   uint64_t tuples;
   uint64_t schema;
   uint64_t xrefs;
   uint64_t subscriptions;
   uint64_t connections;
   uint64_t callbackIndex;  // the path index descriptor
   uint64_t contextStates;  // the first ArdbCtxState of the database's contexts
   uint64_t wqpool;
   uint64_t nextElement;    // counter for new array and map element numbers
   RankLockRecLock* lock;   // "ardbDbLock", process memory
   uint64_t name;           // string offset, 0 for none
   int32_t refCount;        // atomic access only
   uint32_t nextHandleId;   // atomic access only
   int32_t traceLevel;
   ArdbDbTraceFn traceFn;
   int32_t commitMode;
};
static_assert(sizeof(ArdbDbRecord) == 120 && offsetof(ArdbDbRecord, lock) == 72 &&
              offsetof(ArdbDbRecord, refCount) == 88 && offsetof(ArdbDbRecord, traceLevel) == 96 &&
              offsetof(ArdbDbRecord, traceFn) == 104 && offsetof(ArdbDbRecord, commitMode) == 112);

// Which store ArdbDbEnumerate walks.
enum ArdbDbStore : int32_t {
   ARDB_STORE_TUPLES = 0,
   ARDB_STORE_SCHEMA = 1,
};

// Called for each entry: the record is an ArdbTuple or an ArdbSchema; a
// negative result stops the walk.
typedef int32_t (*ArdbDbEnumFn)(void* argument, const char* directory, const char* path,
                                void* record);

// Update actions.
enum ArdbAction : int32_t {
   ARDB_ACTION_READ = 0,
   ARDB_ACTION_SET = 1,
   ARDB_ACTION_UNSET = 2,
};

extern "C" {

// A database over process memory, without a name; 0 or a negative code.
int32_t Ardb_AllocDb(ArdbDb** db);
// A database over the heap with an optional name. The handle is owned (freed
// with the last reference) and holds the one reference; on failure *db is
// null.
int32_t ArdbDbAlloc(const ArdbHeap* heap, const char* name, ArdbDb** db);
// Fills a handle; with a record (its offset in the heap) it takes a
// reference and a handle id. Attach is called when hooks are given.
void ArdbDbInitHandle(ArdbDb* db, const ArdbHeap* heap, ArdbDbHooks* hooks, uint64_t recordOffset,
                      bool owned);
// Creates the record of a handle that has none, with the root schema and
// the declared schema of the root; the handle gets its id. 0, ARDB_E_NO_MEMORY,
// ARDB_E_FAILURE (the lock) or the schema's code; on failure nothing is left.
int32_t ArdbDbInitRecord(ArdbDb* db, const char* name);

// The new reference count.
int32_t ArdbDbAddRef(ArdbDb* db);
void ArdbDbAssignHandleId(ArdbDb* db);
// Drops one reference and returns the remaining count; the last one
// destroys the record and, for an owned handle, the handle.
int32_t ArdbDbRelease(ArdbDb* db);
// Gives up the hooks, then the handle's reference.
void ArdbDbFreeHandle(ArdbDb* db);
ArdbDbHooks* ArdbDbGetHooks(ArdbDb* db);

void ArdbDbLock(ArdbDb* db);
void ArdbDbUnlock(ArdbDb* db);

// Calls function for every entry of the store whose path begins with the
// directory, in tree order, under the lock; a negative result of the
// function stops the walk. Returns 0.
int32_t ArdbDbEnumerate(ArdbDb* db, const char* directory, ArdbDbStore store, ArdbDbEnumFn function,
                        void* argument);

// Applies one update to the tuple store (lock held by the caller): a read
// gives 1; an unset numbered non-zero of an array or map element erases its
// subtree; an unset numbered 0 resets the set tuples below the path to
// number 0 and erases the unset markers there; anything else writes the
// tuple of the path (value copy, number, set flag). 0 or ARDB_E_NO_MEMORY.
int32_t ArdbDbApplyUpdate(ArdbDb* db, int32_t action, const char* path, uint64_t seq,
                          const char* value);
// Erases every tuple at or below the directory path (lock held by the
// caller). Returns 0.
int32_t ArdbDbUnsetTree(ArdbDb* db, const char* path);

// Frees a context's pending record: its value, then the record.
void ArdbDbFreePending(ArdbHeap* heap, uint64_t pending);

}  // extern "C"

// Views over the record's trees, with the release function of what each
// holds; the lock is held by the caller while a view is used.
void ArdbDb_TuplesView(ArdbDb* db, ArdbTreeView* view);
void ArdbDb_SchemaView(ArdbDb* db, ArdbTreeView* view);
void ArdbDb_XrefsView(ArdbDb* db, ArdbTreeView* view);
void ArdbDb_SubscriptionsView(ArdbDb* db, ArdbTreeView* view);
void ArdbDb_ConnectionsView(ArdbDb* db, ArdbTreeView* view);
// The access record of the database's work-queue pool, for this handle.
void ArdbDb_PoolView(ArdbDb* db, ArdbWqpoolView* view);
