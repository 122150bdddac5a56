// The commit of an Ardb database: every change of values arrives as a list
// of update records and passes through ArdbDbCommitUpdates, which decides
// whether the list is local or belongs to a subscription mounted from a
// peer, checks sequence numbers, schema and permissions, asks the
// authorisation hooks, and then applies the list and fires the callbacks,
// or forwards it to the peer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/ardb/ardbHandles.h"
#include "lib/ardb/ardbHeap.h"
#include "lib/ardb/ardbTree.h"

struct ArdbCnx;
struct ArdbCtx;
struct ArdbCtxState;
struct ArdbDb;

// One update, in the heap. A list is linked by the offsets in next; the
// address fields are filled where a list leaves the library (the
// authorisation hook, the update callbacks).
struct ArdbUpdate {
   ArdbUpdate* nextAddress;
   int32_t action;      // 0 read, 1 set, 2 unset
   uint8_t localOnly;   // applied locally even below a subscription
   uint8_t testAndSet;  // the committing context read the path first
   const char* pathAddress;
   const char* valueAddress;
   uint64_t next;   // 0 ends the list
   uint64_t path;   // absolute directory path
   uint64_t value;  // 0 for none
   uint64_t seq;    // the number the path gets when the update is applied
   uint8_t skip;    // an unknown path that the connection tolerates
   int32_t result;  // handed back to the committer's completion
   uint64_t callerWord;
};
static_assert(sizeof(ArdbUpdate) == 80 && offsetof(ArdbUpdate, next) == 32 &&
              offsetof(ArdbUpdate, seq) == 56 && offsetof(ArdbUpdate, skip) == 64 &&
              offsetof(ArdbUpdate, result) == 68 && offsetof(ArdbUpdate, callerWord) == 72);

// The records handed to update callbacks, linked by nextAddress.
typedef ArdbUpdate ArdbUpdateInfo;

// The changes queued for one callback registration, in the heap.
struct ArdbCbUpdateSet {
   uint64_t registrationData;  // the registrant's word, passed to the callback
   uint32_t flags;             // registration flags; bit value 2: keep each change
   uint8_t reserved;
   uint8_t hasUpdates;  // something to deliver
   uint64_t updates;    // exact-string tree: path to ArdbCbUpdate (flag 2 only)
   uint8_t removed;     // unregistered during a delivery; freed when it ends
};
static_assert(sizeof(ArdbCbUpdateSet) == 32 && offsetof(ArdbCbUpdateSet, updates) == 16);

enum : uint32_t {
   ARDB_CB_BELOW = 1,       // also changes below the registered path
   ARDB_CB_COLLECT = 2,     // deliver the changed paths with their values
   ARDB_CB_MAP_UNSETS = 8,  // also unsets of paths holding a map element
};

extern "C" {

// A zeroed record with copies of path and value and both addresses filled;
// null when an allocation fails (nothing left).
ArdbUpdate* ArdbDbNewUpdate(ArdbHeap* heap, int32_t action, const char* path, const char* value,
                            uint64_t seq, int32_t result, uint64_t callerWord);
void ArdbDbFreeUpdate(ArdbHeap* heap, ArdbUpdate* update);

ArdbCbUpdate* ArdbDbNewCbUpdate(ArdbHeap* heap, int32_t action, const char* value, uint64_t seq,
                                int32_t result, uint64_t callerWord);
void ArdbDbFreeCbUpdate(ArdbHeap* heap, ArdbCbUpdate* record);

// A set for a registration; with collect the flags get bit value 2, and
// that bit makes the update tree. Null on failure.
ArdbCbUpdateSet* ArdbDbNewCbUpdateSet(ArdbHeap* heap, uint64_t owner, uint32_t flags, bool collect);
// Marks the set as having updates; when it collects, keeps only the latest
// change per path. 0 or ARDB_E_NO_MEMORY.
int32_t ArdbDbAddCbUpdate(ArdbHeap* heap, ArdbCbUpdateSet* set, const ArdbUpdate* update);
void ArdbDbFreeCbUpdateSet(ArdbHeap* heap, ArdbCbUpdateSet* set);

// The subscription entry whose mounted path is a directory prefix of path,
// or null.
ArdbTreeNode* ArdbDbFindSub(const ArdbTreeView* subscriptions, const char* path);

// Commits the list on behalf of the context (its state is the origin of the
// callbacks) and, for updates received from a peer, the connection.
// *applied tells whether the list was applied here (true) or forwarded to
// the peer that a subscription belongs to. 0 or a negative code; a failed
// check leaves the database unchanged.
int32_t ArdbDbCommitUpdates(ArdbDb* db, ArdbUpdate* first, ArdbCtx* context, ArdbCnx* connection,
                            bool asynchronous, bool* applied);
// Applies every update but reads and skipped ones, then fires the
// callbacks; the first negative result of an apply is returned.
int32_t ArdbDbApplyUpdates(ArdbDb* db, ArdbUpdate* first, uint64_t origin);
// Queues each change for the registrations it concerns and wakes the
// contexts that have something to deliver or wait. Returns 0.
int32_t ArdbDbFireCallbacks(ArdbDb* db, ArdbUpdate* first, uint64_t origin);
// Wakes the work-queue waiter of a context state, when it has one.
int32_t ArdbDbWakeContext(ArdbDb* db, ArdbCtxState* state);

}  // extern "C"

// The update after this one in its list, or null (by offsets).
ArdbUpdate* ArdbUpdate_Next(const ArdbHeap* heap, const ArdbUpdate* update);
const char* ArdbUpdate_Path(const ArdbHeap* heap, const ArdbUpdate* update);
const char* ArdbUpdate_Value(const ArdbHeap* heap, const ArdbUpdate* update);
