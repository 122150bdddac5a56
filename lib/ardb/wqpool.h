// The work-queue pool of a database: lets a thread that changes the
// database wake the thread that owns a context or a connection. Waiters are
// grouped per database handle and poll into entries whose wait-queue
// descriptor that poll watches; waking a waiter makes the descriptor
// readable, and the poll's thread then runs the waiter's function.
//
// Locking: the pool lock (recursive) guards the pool's entry list, every
// entry's waiter list and running count; the process-wide entry table's
// lock guards the id mapping and is taken inside the pool lock or alone.
// Waking takes no lock. Waiter functions run without the pool lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/ardb/ardbHeap.h"
#include "lib/ardb/ardbPoll.h"
#include "lib/sync/syncWaitQ.h"

struct RankLockRecLock;

// The pool, in the database heap.
struct ArdbWqpool {
   uint64_t name;  // string offset, 0 for none
   uint64_t firstEntry;
   RankLockRecLock* lock;  // "ardbWqpoolLock", process memory
   uint8_t destroyPending;
   // Entries not yet destroyed, linked or not: a destroy waits for all of
   // them, since a readiness call may still hold one that was unlinked.
   uint32_t liveEntries;
};
static_assert(sizeof(ArdbWqpool) == 32 && offsetof(ArdbWqpool, liveEntries) == 28);

// The transient access record through which the pool is used.
struct ArdbWqpoolView {
   ArdbHeap heap;
   uint8_t owned;  // the record was allocated through its heap and goes with Destroy
   int32_t handleId;
   ArdbWqpool* pool;
};

typedef void (*ArdbWaiterFn)(void* argument);

// One waiter, in the heap.
struct ArdbWaiter {
   uint64_t entry;
   int32_t signalled;  // atomic exchange only
   ArdbWaiter* next;
   ArdbWaiter* prev;
   ArdbWaiterFn function;
   void* argument;
   uint8_t removeRequested;  // removed when the running entry's run ends
};
static_assert(sizeof(ArdbWaiter) == 56);

// One entry per (database handle id, poll), in the heap. The wait queue
// carries a spin lock for its descriptor pair, so the entry is 152 bytes.
struct ArdbWqEntry {
   uint64_t next;
   int32_t handleId;
   SyncWaitQ waitQueue;
   IArdbPoll* poll;     // a reference is held
   int32_t descriptor;  // readable at the next wake-up; -1 for none
   ArdbWaiter* waiters;
   int32_t running;   // runs in progress
   uint32_t id;       // in the process-wide entry table; the poll calls carry it
   int32_t refCount;  // atomic access only
   ArdbHeap heap;
   uint64_t pool;
};
static_assert(sizeof(ArdbWqEntry) == 152 && offsetof(ArdbWqEntry, waitQueue) == 16 &&
              offsetof(ArdbWqEntry, heap) == 96 && offsetof(ArdbWqEntry, pool) == 144);

extern "C" {

// Creates the pool and stores it in the view: 0, ARDB_E_NO_MEMORY, or
// ARDB_E_FAILURE when the lock cannot be made.
int32_t ArdbWqpoolInit(ArdbWqpoolView* view, const char* name);
// Destroys the view's pool, and the view when it is owned. While entries
// still exist the pool is only marked; the last entry to go frees it.
void ArdbWqpoolDestroy(ArdbWqpoolView* view);

// Adds a waiter to the entry of the view's handle id and the poll, making
// the entry (its wait queue, its descriptor registered with the poll) when
// there is none. 0, ARDB_E_INVALID_POINTER (null view, poll or function) or
// ARDB_E_NO_MEMORY.
int32_t ArdbWqpoolAdd(ArdbWqpoolView* view, IArdbPoll* poll, ArdbWaiterFn function, void* argument,
                      ArdbWaiter** waiter);
// Removes a waiter. While its entry runs the waiter is only marked and goes
// when the run ends; *removed (when given) tells which happened. 0, or
// ARDB_E_WRONG_PROCESS for a waiter of another handle id.
int32_t ArdbWqpoolRemove(ArdbWqpoolView* view, ArdbWaiter* waiter, uint8_t* removed);
// Marks the waiter signalled and wakes its entry's wait queue; 0, or
// ARDB_E_FAILURE when the queue cannot be woken.
int32_t ArdbWaiterWake(ArdbWqpoolView* view, ArdbWaiter* waiter);
// The poll of the waiter's entry with a new reference: 0, or
// ARDB_E_WRONG_PROCESS for a waiter of another handle id.
int32_t ArdbWaiterGetPoll(ArdbWqpoolView* view, uint64_t waiter, IArdbPoll** poll);

// Registered with the poll for an entry's descriptor; the argument is the
// entry's id.
void ArdbWqpoolOnReady(void* entryId);
// Runs the signalled waiters of an entry (for a main loop that took the
// call over).
void ArdbWqpoolRun(void* entry);

}  // extern "C"
