/*
 * Calls waiter functions after they have been woken, from a poll's readiness call. Waiters with
 * the same handle id and poll share an entry, which owns a wait queue and a registered descriptor.
 * A wake sets the waiter's flag and wakes the queue; ArdbWqpoolOnReady then finds the entry by id
 * in a process-wide table, arms a new descriptor and starts ArdbWqpoolRun, directly or on the main
 * loop. The pool lock guards the lists and running counts, and reference counts keep an entry
 * until its last run ends.
 */
#include "lib/ardb/wqpool.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "lib/ardb/ardbFatal.h"
#include "lib/ardb/ardbObjectTable.h"
#include "lib/ardb/ardbResult.h"
#include "lib/lock/rankLock.h"
#include "lib/string/str.h"

namespace {

constexpr uint32_t kPoolLockRank = 0xf0005570;

// The process-wide table from entry id to entry; made on first use.
std::atomic<ArdbObjectTable*> gEntryTable{nullptr};

ArdbObjectTable* EntryTable() { return ArdbObjectTable_Shared(&gEntryTable, "objectTableLock"); }

// The poll is given an id instead of the entry's address, so a readiness call that comes late
// looks the id up and finds nothing, instead of touching a freed entry.
void* IdArgument(uint32_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }

ArdbWqpool* PoolOf(ArdbWqEntry* entry) {
   return ArdbHeap_At<ArdbWqpool>(&entry->heap, entry->pool);
}

ArdbWqEntry* EntryOf(const ArdbHeap* heap, const ArdbWaiter* waiter) {
   return ArdbHeap_At<ArdbWqEntry>(heap, waiter->entry);
}

void Lock(ArdbWqpool* pool) { RankLock_AcquireRecLock(pool->lock); }
void Unlock(ArdbWqpool* pool) { RankLock_ReleaseRecLock(pool->lock); }

// The flag is a plain integer in the record, and this wraps it for atomic access, because a wake
// sets it without the pool lock.
std::atomic_ref<int32_t> Signalled(ArdbWaiter* waiter) {
   return std::atomic_ref<int32_t>(waiter->signalled);
}

std::atomic_ref<int32_t> RefCount(ArdbWqEntry* entry) {
   return std::atomic_ref<int32_t>(entry->refCount);
}

void DestroyPool(ArdbHeap* heap, ArdbWqpool* pool) {
   RankLock_DestroyRecLock(pool->lock);
   heap->Free(heap, ArdbHeap_Ptr(heap, pool->name));
   heap->Free(heap, pool);
}

void RemoveFromTable(uint32_t id) {
   ArdbObjectTable* table = EntryTable();
   ArdbObjectTable_Lock(table);
   ArdbObjectTable_Remove(table, id);
   ArdbObjectTable_Unlock(table);
}

// Frees an entry whose last reference went, and then the pool when its
// destroy waited for this entry.
void DestroyEntry(ArdbWqEntry* entry) {
   RemoveFromTable(entry->id);
   IArdbPoll* poll = entry->poll;
   poll->Unregister(poll, ARDB_POLL_READABLE, ArdbWqpoolOnReady, IdArgument(entry->id));
   poll->Release(poll);
   if (entry->descriptor >= 0) {
      SyncWaitQ_Remove(&entry->waitQueue, entry->descriptor);
   }
   ArdbHeap heap = entry->heap;
   for (ArdbWaiter* waiter = entry->waiters; waiter != nullptr;) {
      ArdbWaiter* next = waiter->next;
      heap.Free(&heap, waiter);
      waiter = next;
   }
   SyncWaitQ_Destroy(&entry->waitQueue);
   entry->waitQueue.~SyncWaitQ();
   ArdbWqpool* pool = PoolOf(entry);
   heap.Free(&heap, entry);

   // liveEntries counts entries not yet freed, including unlinked ones, so a pending destroy waits
   // for each entry that still refers to the pool. The pool is destroyed after the unlock because
   // its lock goes with it.
   Lock(pool);
   pool->liveEntries--;
   bool destroyPool = pool->destroyPending != 0 && pool->liveEntries == 0;
   Unlock(pool);
   if (destroyPool) {
      DestroyPool(&heap, pool);
   }
}

// Drops one reference; the last one destroys the entry. Never called with
// the pool lock held, since it may free the pool.
void DropEntry(ArdbWqEntry* entry) {
   if (RefCount(entry).fetch_sub(1, std::memory_order_acq_rel) == 1) {
      DestroyEntry(entry);
   }
}

// Takes the entry out of its pool's list and out of the id table, so that
// no add and no readiness call finds it any more (pool lock held).
void UnlinkEntry(ArdbWqpool* pool, ArdbWqEntry* entry) {
   ArdbHeap* heap = &entry->heap;
   uint64_t offset = ArdbHeap_Offset(heap, entry);
   // The walk keeps the address of the link rather than the entry, so the store goes to firstEntry
   // or to the previous entry's next without a special case for the head.
   uint64_t* link = &pool->firstEntry;
   while (*link != 0 && *link != offset) {
      link = &ArdbHeap_At<ArdbWqEntry>(heap, *link)->next;
   }
   if (*link == offset) {
      *link = entry->next;
   }
   entry->next = 0;
   RemoveFromTable(entry->id);
}

void UnlinkWaiter(ArdbWqEntry* entry, ArdbWaiter* waiter) {
   if (waiter->prev != nullptr) {
      waiter->prev->next = waiter->next;
   } else {
      entry->waiters = waiter->next;
   }
   if (waiter->next != nullptr) {
      waiter->next->prev = waiter->prev;
   }
   entry->heap.Free(&entry->heap, waiter);
}

// A new entry of the view's handle id watched by the poll, linked into the
// pool with one reference (pool lock held); null when it cannot be
// allocated.
ArdbWqEntry* NewEntry(ArdbWqpoolView* view, IArdbPoll* poll) {
   ArdbHeap* heap = &view->heap;
   ArdbWqpool* pool = view->pool;
   auto* entry = static_cast<ArdbWqEntry*>(heap->Calloc(heap, 1, sizeof(ArdbWqEntry)));
   if (entry == nullptr) {
      return nullptr;
   }
   entry->handleId = view->handleId;
   entry->descriptor = -1;
   // Readiness calls reach the pool through these, so they are set before
   // the descriptor is registered.
   entry->heap = *heap;
   entry->pool = ArdbHeap_Offset(heap, pool);
   // Zeroed bytes from Calloc are not a constructed object, so the queue is constructed in place;
   // DestroyEntry calls the matching destructor by hand.
   new (&entry->waitQueue) SyncWaitQ{};
   const char* name = ArdbHeap_At<const char>(heap, pool->name);
   char* queuePath = nullptr;
   if (name != nullptr) {
      queuePath = Str_SafeAsprintf(nullptr, "%s/wqppollWQ%d.%p", name, entry->handleId,
                                   static_cast<void*>(&entry->waitQueue));
   }
   bool initialised = SyncWaitQ_Init(&entry->waitQueue, queuePath);
   free(queuePath);
   entry->poll = poll;
   poll->AddRef(poll);
   entry->descriptor = initialised ? SyncWaitQ_Add(&entry->waitQueue) : -1;
   if (entry->descriptor < 0) {
      ARDB_NOT_IMPLEMENTED();
   }
   ArdbObjectTable* table = EntryTable();
   ArdbObjectTable_Lock(table);
   bool added = ArdbObjectTable_Add(table, entry, &entry->id);
   ArdbObjectTable_Unlock(table);
   if (!added) {
      ARDB_NOT_IMPLEMENTED();
   }
   // This first reference belongs to the pool's list. It is set before Register, as a readiness
   // call on another thread may add its own from then on.
   entry->refCount = 1;
   if (poll->Register(poll, ARDB_POLL_READABLE, ArdbWqpoolOnReady, IdArgument(entry->id),
                      entry->descriptor) != 0) {
      ARDB_NOT_IMPLEMENTED();
   }
   entry->next = pool->firstEntry;
   pool->firstEntry = ArdbHeap_Offset(heap, entry);
   pool->liveEntries++;
   return entry;
}

// After the readiness call, a descriptor that is readable at the next
// wake-up replaces the one that fired (pool lock held).
void Rearm(ArdbWqEntry* entry) {
   IArdbPoll* poll = entry->poll;
   void* id = IdArgument(entry->id);
   poll->Unregister(poll, ARDB_POLL_READABLE, ArdbWqpoolOnReady, id);
   SyncWaitQ_Remove(&entry->waitQueue, entry->descriptor);
   entry->descriptor = SyncWaitQ_Add(&entry->waitQueue);
   if (entry->descriptor < 0 ||
       poll->Register(poll, ARDB_POLL_READABLE, ArdbWqpoolOnReady, id, entry->descriptor) != 0) {
      ARDB_NOT_IMPLEMENTED();
   }
}

// True when a waiter whose removal waits for the run still has a signal
// (pool lock held): the run serves it before it goes, or its owner, which
// counts on that call, would never get it.
bool RemovedWaiterSignalled(ArdbWqEntry* entry) {
   for (ArdbWaiter* waiter = entry->waiters; waiter != nullptr; waiter = waiter->next) {
      if (waiter->removeRequested != 0 && Signalled(waiter).load(std::memory_order_acquire) != 0) {
         return true;
      }
   }
   return false;
}

}  // namespace

int32_t ArdbWqpoolInit(ArdbWqpoolView* view, const char* name) {
   ArdbHeap* heap = &view->heap;
   auto* pool = static_cast<ArdbWqpool*>(heap->Calloc(heap, 1, sizeof(ArdbWqpool)));
   if (pool == nullptr) {
      return ARDB_E_NO_MEMORY;
   }
   char* nameCopy = nullptr;
   if (name != nullptr && (nameCopy = ArdbDbStrDup(heap, name)) == nullptr) {
      heap->Free(heap, pool);
      return ARDB_E_NO_MEMORY;
   }
   pool->lock = RankLock_CreateRecLock("ardbWqpoolLock", kPoolLockRank);
   if (pool->lock == nullptr) {
      heap->Free(heap, nameCopy);
      heap->Free(heap, pool);
      return ARDB_E_FAILURE;
   }
   pool->name = ArdbHeap_Offset(heap, nameCopy);
   view->pool = pool;
   return ARDB_OK;
}

void ArdbWqpoolDestroy(ArdbWqpoolView* view) {
   ArdbHeap* heap = &view->heap;
   if (ArdbWqpool* pool = view->pool; pool != nullptr) {
      Lock(pool);
      // Entries may still be held by waiters or by a run in progress. The pool is then left to the
      // last DestroyEntry, while the view lets go of it at once.
      bool wait = pool->liveEntries > 0;
      if (wait) {
         pool->destroyPending = 1;
      }
      Unlock(pool);
      if (!wait) {
         DestroyPool(heap, pool);
      }
      view->pool = nullptr;
   }
   if (view->owned) {
      // The heap record lives inside the view, so a copy is needed to free the view through it.
      ArdbHeap copy = view->heap;
      copy.Free(&copy, view);
   }
}

int32_t ArdbWqpoolAdd(ArdbWqpoolView* view, IArdbPoll* poll, ArdbWaiterFn function, void* argument,
                      ArdbWaiter** waiter) {
   if (view == nullptr || poll == nullptr || function == nullptr) {
      return ARDB_E_INVALID_POINTER;
   }
   ArdbHeap* heap = &view->heap;
   ArdbWqpool* pool = view->pool;
   Lock(pool);
   ArdbWqEntry* entry = nullptr;
   for (uint64_t at = pool->firstEntry; at != 0 && entry == nullptr;) {
      auto* candidate = ArdbHeap_At<ArdbWqEntry>(heap, at);
      if (candidate->handleId == view->handleId && candidate->poll == poll) {
         entry = candidate;
      }
      at = candidate->next;
   }
   if (entry == nullptr && (entry = NewEntry(view, poll)) == nullptr) {
      Unlock(pool);
      return ARDB_E_NO_MEMORY;
   }
   auto* made = static_cast<ArdbWaiter*>(heap->Calloc(heap, 1, sizeof(ArdbWaiter)));
   if (made == nullptr) {
      // An empty list means that this call made the entry, because a removal that empties an entry
      // unlinks it under the same lock. An older entry stays with its waiters.
      bool drop = entry->waiters == nullptr;
      if (drop) {
         UnlinkEntry(pool, entry);
      }
      Unlock(pool);
      if (drop) {
         DropEntry(entry);
      }
      return ARDB_E_NO_MEMORY;
   }
   made->entry = ArdbHeap_Offset(heap, entry);
   made->function = function;
   made->argument = argument;
   made->next = entry->waiters;
   if (made->next != nullptr) {
      made->next->prev = made;
   }
   entry->waiters = made;
   *waiter = made;
   Unlock(pool);
   return ARDB_OK;
}

int32_t ArdbWqpoolRemove(ArdbWqpoolView* view, ArdbWaiter* waiter, uint8_t* removed) {
   ArdbWqEntry* entry = EntryOf(&view->heap, waiter);
   if (entry->handleId != view->handleId) {
      return ARDB_E_WRONG_PROCESS;
   }
   ArdbWqpool* pool = PoolOf(entry);
   Lock(pool);
   // A run walks the list without the lock, so while one is in progress the waiter is only marked,
   // and the last run to end frees it. The caller then gets 0 in removed: the function may still
   // be called.
   bool now = entry->running == 0;
   bool drop = false;
   if (!now) {
      waiter->removeRequested = 1;
   } else {
      UnlinkWaiter(entry, waiter);
      drop = entry->waiters == nullptr;
      if (drop) {
         UnlinkEntry(pool, entry);
      }
   }
   Unlock(pool);
   if (drop) {
      DropEntry(entry);
   }
   if (removed != nullptr) {
      *removed = now ? 1 : 0;
   }
   return ARDB_OK;
}

int32_t ArdbWaiterWake(ArdbWqpoolView* view, ArdbWaiter* waiter) {
   // The flag has to be set before the queue is woken. In the other order a run could look at the
   // flag while it is still 0, and nothing would start another run for it.
   Signalled(waiter).exchange(1, std::memory_order_acq_rel);
   ArdbWqEntry* entry = EntryOf(&view->heap, waiter);
   return SyncWaitQ_WakeUp(&entry->waitQueue) ? ARDB_OK : ARDB_E_FAILURE;
}

int32_t ArdbWaiterGetPoll(ArdbWqpoolView* view, uint64_t waiter, IArdbPoll** poll) {
   ArdbWqEntry* entry = EntryOf(&view->heap, ArdbHeap_At<ArdbWaiter>(&view->heap, waiter));
   if (entry->handleId != view->handleId) {
      return ARDB_E_WRONG_PROCESS;
   }
   entry->poll->AddRef(entry->poll);
   *poll = entry->poll;
   return ARDB_OK;
}

void ArdbWqpoolOnReady(void* entryId) {
   uint32_t id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entryId));
   ArdbObjectTable* table = EntryTable();
   ArdbObjectTable_Lock(table);
   auto* entry = static_cast<ArdbWqEntry*>(ArdbObjectTable_Find(table, id));
   if (entry != nullptr) {
      // The entry leaves the table before the list's reference is dropped, so one found under the
      // table lock still has a reference. The table lock is released before the pool lock is
      // taken: elsewhere it nests inside the pool lock, and the opposite nesting could deadlock.
      RefCount(entry).fetch_add(1, std::memory_order_relaxed);
   }
   ArdbObjectTable_Unlock(table);
   if (entry == nullptr) {
      return;
   }
   ArdbWqpool* pool = PoolOf(entry);
   Lock(pool);
   entry->running++;
   // Arming before the functions run means that a wake during them makes the new descriptor ready
   // and brings another readiness call.
   Rearm(entry);
   Unlock(pool);
   IArdbPoll* poll = entry->poll;
   // Either way the run takes over the reference and the running count added above, and gives both
   // back.
   if (poll->RunOnMainLoop != nullptr &&
       poll->RunOnMainLoop(poll, ArdbWqpoolRun, entry, 0, nullptr, 0)) {
      return;
   }
   ArdbWqpoolRun(entry);
}

void ArdbWqpoolRun(void* argument) {
   auto* entry = static_cast<ArdbWqEntry*>(argument);
   ArdbWqpool* pool = PoolOf(entry);
   bool dropLink = false;
   while (true) {
      // Waiters are only ever unlinked while no run is in progress, and an
      // add only puts a new head in front, so the list from the head read
      // here stays walkable without the lock.
      Lock(pool);
      ArdbWaiter* first = entry->waiters;
      Unlock(pool);
      for (ArdbWaiter* waiter = first; waiter != nullptr; waiter = waiter->next) {
         // Clearing the flag before the call keeps a wake that arrives during the function: it
         // sets the flag to 1 again for a later pass.
         if (Signalled(waiter).exchange(0, std::memory_order_acq_rel) != 0) {
            waiter->function(waiter->argument);
         }
      }
      Lock(pool);
      if (entry->running == 1 && RemovedWaiterSignalled(entry)) {
         Unlock(pool);
         continue;
      }
      // Readiness calls can overlap. With two runs the count goes 2, 1, 0, and only the run that
      // reaches 0 frees the marked waiters, when no other walk can be on them.
      entry->running--;
      if (entry->running == 0) {
         bool removedAny = false;
         for (ArdbWaiter* waiter = entry->waiters; waiter != nullptr;) {
            ArdbWaiter* next = waiter->next;
            if (waiter->removeRequested != 0) {
               UnlinkWaiter(entry, waiter);
               removedAny = true;
            }
            waiter = next;
         }
         // A removal can unlink the entry after ArdbWqpoolOnReady found it but before running was
         // raised. The run then meets an empty list without having removed anything itself, and
         // must not drop the list's reference a second time.
         dropLink = removedAny && entry->waiters == nullptr;
         if (dropLink) {
            UnlinkEntry(pool, entry);
         }
      }
      Unlock(pool);
      break;
   }
   // This run's own reference goes last and keeps the entry in place through the first drop. After
   // it, neither the entry nor the pool may be touched.
   if (dropLink) {
      DropEntry(entry);
   }
   DropEntry(entry);
}
