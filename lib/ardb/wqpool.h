// The work-queue pool of a database: lets a thread that changes the
// database wake the thread that owns a context or a connection. Waiters are
// grouped per database handle and poll into entries whose wait-queue
// descriptor that poll watches.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/ardb/ardbHeap.h"

struct RankLockRecLock;

// The pool, in the database heap.
struct ArdbWqpool {
   uint64_t name;          // string offset, 0 for none
   uint64_t firstEntry;
   RankLockRecLock* lock;  // "ardbWqpoolLock", process memory
   uint8_t destroyPending;
};
static_assert(sizeof(ArdbWqpool) == 32);

// The transient access record through which the pool is used.
struct ArdbWqpoolView {
   ArdbHeap heap;
   uint8_t owned;  // the record was allocated through its heap and goes with Destroy
   int32_t handleId;
   ArdbWqpool* pool;
};

extern "C" {

// Creates the pool and stores it in the view: 0, ARDB_E_NO_MEMORY, or
// ARDB_E_FAILURE when the lock cannot be made.
int32_t ArdbWqpoolInit(ArdbWqpoolView* view, const char* name);
// Destroys the view's pool, and the view when it is owned.
void ArdbWqpoolDestroy(ArdbWqpoolView* view);

}  // extern "C"
