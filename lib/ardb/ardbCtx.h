// Ardb contexts: the handle through which one user of a database reads and
// writes values. A context carries a current path against which relative
// paths are resolved, its callback parameters and its state in the
// database heap.
#pragma once

#include <cstddef>
#include <cstdint>

struct ArdbDb;  // the database handle; it begins with its heap table

// The context record, in the memory of the creating heap.
struct ArdbCtx {
   ArdbDb* db;
   void* updateFn;        // parameter 1
   void* secondCallback;  // parameter 7, stored only
   void* clientData;      // parameter 2
   void* waitFn;          // parameter 4
   void* reserved[2];     // cleared when the context leaves its work-queue pool
   uint8_t ownsRecord;
   struct ArdbCtxState* state;
};
static_assert(sizeof(ArdbCtx) == 72);

// The context's state in the database heap; every link is a heap offset.
struct ArdbCtxState {
   uint64_t description;  // text of parameter 5
   uint64_t currentPath;  // absolute, ends with '/', "/" at creation
   uint32_t reserved0;
   int32_t callbackNesting;
   int32_t dispatchState;  // 0 idle, 1 delivering, 2 being freed; atomic updates only
   uint8_t notifyPending;
   uint64_t next;  // the next state in the database's context list
   uint8_t inTransaction;
   uint8_t reserved1;
   uint8_t hasPending;
   uint64_t pending;        // exact-string tree: path to pending record
   uint64_t registrations;  // the first callback registration
   uint8_t ignoreOwnCommits;
   uint8_t waiting;
   uint8_t woken;
   uint64_t poolEntry;
   uint32_t creationFlags;
   uint32_t hookBypass;
   uint8_t callbacksQueued;
   uint64_t hookData;
   uint64_t user;
};
static_assert(sizeof(ArdbCtxState) == 112 && offsetof(ArdbCtxState, next) == 32 &&
              offsetof(ArdbCtxState, pending) == 48 && offsetof(ArdbCtxState, poolEntry) == 72 &&
              offsetof(ArdbCtxState, hookData) == 96);

// One path touched by the open transaction of a context, in the heap.
struct ArdbPending {
   uint32_t action;  // 0 read, 1 set, 2 unset
   uint64_t value;   // string offset, 0 for none
   uint64_t seq;     // the number the tuple is expected to reach
   uint8_t isSet;
   uint8_t reserved;
   uint8_t readFirst;  // read first, then set or unset
};
static_assert(sizeof(ArdbPending) == 32 && offsetof(ArdbPending, value) == 8 &&
              offsetof(ArdbPending, isSet) == 24 && offsetof(ArdbPending, readFirst) == 26);

extern "C" {

// The database handle of a context.
ArdbDb* Ardb_GetDb(ArdbCtx* context);
// True when the context has no open transaction.
bool ArdbCtxNotInTransaction(ArdbCtx* context);

// Copies the current path into a buffer of ARDB_PATH_BUFFER_SIZE bytes;
// returns 0.
int32_t Ardb_GetCurrentPath(ArdbCtx* context, char* buffer);

}  // extern "C"
