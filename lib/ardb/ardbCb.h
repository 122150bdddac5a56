// Ardb callbacks. A context registers interest in a path (with or without
// the subtree below it); a commit finds the registrations whose path matches
// each changed path through the database's callback index, queues the
// change for each of them and wakes their contexts; each context then
// delivers its queued changes to its update callback, on its own thread.
//
// The callback index is the database record's path index whose node values
// are lists of the registrations made at that path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/ardb/ardbHeap.h"
#include "lib/ardb/ardbPathIndex.h"
#include "lib/ardb/ardbPoll.h"

struct ArdbCtx;
struct ArdbCtxState;
struct ArdbDb;
struct ArdbDbRecord;
struct ArdbUpdate;

// One registration, in the heap, linked into its context's list (newest
// first).
struct ArdbCbRegistration {
   uint64_t set;   // the ArdbCbUpdateSet
   uint64_t path;  // absolute directory path, wildcards allowed
   uint32_t pathLength;
   uint64_t next;
};
static_assert(sizeof(ArdbCbRegistration) == 32);

// One entry of a node's list, in the heap.
struct ArdbCbEntry {
   uint64_t registration;  // the ArdbCbRegistration
   uint64_t state;         // the owning ArdbCtxState
   uint64_t next;          // the next entry, 0 at the end
};
static_assert(sizeof(ArdbCbEntry) == 24);

extern "C" {

// Registers the path (relative to the current path) with the ARDB_CB_*
// flags and the caller's word: 0, ARDB_E_INVALID_PATH, ARDB_E_NO_SCHEMA_PATH
// or ARDB_E_NO_MEMORY (each failure logged).
int32_t Ardb_RegisterCallback(ArdbCtx* context, const char* path, uint32_t flags,
                              uint64_t registrationData);
// Removes the newest registration of the path with that word: 0, 1 when
// there is none, ARDB_E_INVALID_PATH. During a delivery of the context the
// registration is only marked and goes when the delivery ends.
int32_t Ardb_UnregisterCallback(ArdbCtx* context, const char* path, uint64_t registrationData);
// Delivers what is queued for the context's registrations; 1, or 0 when it
// freed the context (a free arrived meanwhile).
int32_t Ardb_ProcessCallbacks(ArdbCtx* context);

// Registers the context with the database's work-queue pool, so that a
// wake-up of the context calls notify (argument) on the poll's thread;
// replaces a previous registration. 0 or the pool's code.
int32_t ArdbCtxSetPoll(ArdbCtx* context, IArdbPoll* poll, void (*notify)(void*), void* argument);
// The same with ArdbCtxNotify and the context as its argument: the
// context is then delivered on the poll's thread, and its owner does not
// deliver it as well (a free may be left to a pending call of the pool).
int32_t Ardb_SetCtxPoll(ArdbCtx* context, IArdbPoll* poll);
// Calls Ardb_ProcessCallbacks of the context given as argument.
void ArdbCtxNotify(void* context);
// Ends the pool registration: 1 when there was none or it was removed at
// once, 0 when its entry was running and removes it afterwards.
int32_t ArdbCtxDetachPool(ArdbCtx* context);

// Node lists of the callback index; heap is the index context.
// Puts a copy of entry (registration, state) in front of the list; true, or
// false when it cannot be allocated. Without an entry the list is kept.
bool ArdbCbAddCb(ArdbHeap* heap, uint64_t list, const ArdbCbEntry* entry, uint64_t* newList);
// Unlinks and frees the first entry of the registration; true when found.
bool ArdbCbRemoveCb(ArdbHeap* heap, uint64_t list, uint64_t registration, uint64_t* newList);
// A copy of the list, entries in reverse order; false after freeing the
// partial copy when an allocation fails.
bool ArdbCbCloneCb(ArdbHeap* heap, uint64_t list, uint64_t* newList);
// Frees every entry of a list.
void ArdbCbFreeCbNodeList(ArdbHeap* heap, uint64_t list);

// Creates the callback index ('/' separated, no default value, child
// arrays of 10 growing by 10) and stores it in the record; false when it
// cannot be made.
bool ArdbCbIndexInit(ArdbDb* db, ArdbDbRecord* record);
// Destroys the record's callback index with every node list.
void ArdbCbIndexDestroy(ArdbDb* db, ArdbDbRecord* record);

// Index operations (database lock held by the caller): the registration at
// its path; its removal (false when the index refused); every registration
// of a state; and the queueing of one committed update for the
// registrations it concerns (0, or the first negative result).
bool ArdbCbInsert(ArdbDb* db, ArdbCtxState* state, uint64_t registration);
bool ArdbCbRemove(ArdbDb* db, uint64_t registration);
void ArdbCbRemoveAll(ArdbDb* db, ArdbCtxState* state);
int32_t ArdbCbQueueUpdate(ArdbPathIndex* index, ArdbDb* db, const ArdbUpdate* update,
                          ArdbCtxState* committing);

}  // extern "C"

// The context through which the record's callback index is used.
void ArdbCbIndexContext(ArdbDb* db, ArdbDbRecord* record, ArdbPathIndex* index);
// Frees a state's registrations with their sets (after ArdbCbRemoveAll).
void ArdbCb_FreeRegistrations(ArdbDb* db, ArdbCtxState* state);
