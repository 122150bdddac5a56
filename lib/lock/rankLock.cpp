/*
 * Builds three kinds of lock on a shared header and recursor: exclusive, recursive with a
 * reference count, and read-write with a record per thread. Creation fills the header, prepares
 * the mutex and links the lock last. Exclusive and recursive locks leave ownership and rank
 * bookkeeping to the recursor functions. The read-write lock prefers a native pthread lock and
 * does that bookkeeping itself, with the recursor as fallback. Detected misuse goes to
 * RankLockDumpAndPanic, which calls back into the dump functions here.
 */
#include "lib/lock/rankLock.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#include "lib/lock/rankLockInternal.h"
#include "lib/log/log.h"
#include "lib/misc/atomicFence.h"
#include "lib/misc/hashTable.h"
#include "lib/misc/util.h"

// The header has to stay the first member in all three lock types: the dump callbacks receive only
// a RankLockHeader pointer and cast it back to the whole lock.
struct RankLockExclLock {
   RankLockHeader header;
   RankLockRecursor recursor;
};

struct RankLockRecLock {
   RankLockHeader header;
   RankLockRecursor recursor;
   // Starts at 1 for the creator, whose reference RankLock_DestroyRecLock drops. Acquire and
   // release each add one only for the length of the call.
   std::atomic<uint32_t> refCount{1};
   // When set, the RankLockMX hooks do the locking and the recursor is left alone.
   void* externalLock = nullptr;
};

// What one thread holds of a read-write lock.
struct RankLockHolder {
   std::atomic<int> state{0};  // 0 not held, 1 for reading, 2 for writing
   int padding[3];
};

struct RankLockRWLock {
   RankLockHeader header;
   bool useNative = false;
   pthread_rwlock_t nativeLock;
   RankLockRecursor recursor;  // the fallback without a native lock
   std::atomic<int> holderCount{0};
   // Maps a thread number to that thread's RankLockHolder. A record stays after the release, in
   // state 0, and serves the thread's next acquisition.
   HashTable* holderTable = nullptr;
   void* statistics = nullptr;
};

namespace {

constexpr int stateNone = 0;
constexpr int stateRead = 1;
constexpr int stateWrite = 2;

const char* StateName(int state) {
   return state == stateRead ? "Read" : "Write";
}

// The object is built in place in calloc memory, so it must end in DeleteLock and not in a delete
// expression.
template <typename Lock>
Lock* NewLock() {
   return new (UTIL_SAFE_CALLOC(1, sizeof(Lock))) Lock();
}

template <typename Lock>
void DeleteLock(Lock* lock) {
   lock->~Lock();
   free(lock);
}

void DumpHeader(RankLockHeader* header) {
   Warning("\tsignature 0x%X\n", header->signature.load(std::memory_order_acquire));
   Warning("\tname %s\n", header->name);
   Warning("\trank 0x%X\n", header->rank);
   Warning("\tserial number %u\n", header->serial);
}

void DumpRecursor(RankLockRecursor* recursor) {
   Warning("\tcount %d\n", recursor->count.load(std::memory_order_relaxed));
   Warning("\taddress of owner data %p\n", (void*)&recursor->owner);
}

// A new exclusive or recursive lock (a header over a recursor), linked into
// the process's list; null when its mutex cannot be made.
template <typename Lock>
Lock* CreateRecursorLock(RankLockKind kind, const char* unnamedPrefix,
                         void (*dump)(RankLockHeader*), const char* name, uint32_t rank,
                         const void* caller) {
   Lock* lock = NewLock<Lock>();
   RankLockInitHeader(&lock->header, kind, name, unnamedPrefix, caller, rank, dump);
   if (!RankLockRecursorInit(&lock->recursor)) {
      RankLockFreeHeader(&lock->header);
      DeleteLock(lock);
      return nullptr;
   }
   // Linked last: from here on other threads can reach the header through the list and read its
   // name.
   RankLockLink(&lock->header);
   return lock;
}

// Publishes a new lock at a global unless another thread was first.
template <typename Lock, typename Create, typename Destroy>
Lock* Singleton(Lock** global, const char* name, uint32_t rank, Create create,
                Destroy destroy) {
   // The global is a plain pointer, so atomic_ref supplies the atomic access. The acquire load
   // pairs with the release in the exchange: whoever sees the pointer also sees the finished lock.
   std::atomic_ref<Lock*> slot(*global);
   Lock* lock = slot.load(std::memory_order_acquire);
   if (lock != nullptr) {
      return lock;
   }
   // Racing threads may each create a lock here. If creation fails, mine is null; unless another
   // thread has published a lock, the global stays null and a later call tries again.
   Lock* mine = create(name, rank);
   Lock* expected = nullptr;
   bool won = slot.compare_exchange_strong(expected, mine, std::memory_order_acq_rel,
                                           std::memory_order_acquire);
   AtomicEpilogue();
   if (won) {
      return mine;
   }
   // The failed exchange has put the winner's pointer in expected. If A and B both saw null and A
   // stores first, B destroys its own lock and returns A's.
   destroy(mine);
   return expected;
}

}  // namespace

// Exclusive locks.

void RankLockDumpExclLock(RankLockHeader* header) {
   RankLockExclLock* lock = (RankLockExclLock*)header;
   Warning("%s: Exclusive lock @ %p\n", "RankLockDumpExclLock", (void*)lock);
   DumpHeader(header);
   DumpRecursor(&lock->recursor);
}

RankLockExclLock* RankLock_CreateExclLock(const char* name, uint32_t rank) {
   // The return address is read in the public function, so an unnamed lock is named after this
   // function's caller: X- and the address.
   return CreateRecursorLock<RankLockExclLock>(RANKLOCK_KIND_EXCL, "X", RankLockDumpExclLock,
                                               name, rank, __builtin_return_address(0));
}

RankLockExclLock* RankLock_CreateSingletonExclLock(RankLockExclLock** global, const char* name,
                                                   uint32_t rank) {
   return Singleton(global, name, rank, RankLock_CreateExclLock, RankLock_DestroyExclLock);
}

void RankLock_AcquireExclLock(RankLockExclLock* lock) {
   RankLockRecursorAcquire(&lock->header, &lock->recursor);
}

void RankLock_ReleaseExclLock(RankLockExclLock* lock) {
   // False means a count of 0 or another owner. The count only picks the word: 0 gives unacquired,
   // 1 or more gives acquired.
   if (!RankLockRecursorRelease(&lock->header, &lock->recursor)) {
      RankLockDumpAndPanic(&lock->header, "%s: Non-owner release of an %s exclusive lock\n",
                           "RankLock_ReleaseExclLock",
                           lock->recursor.count.load() != 0 ? "acquired" : "unacquired");
   }
}

void RankLock_DestroyExclLock(RankLockExclLock* lock) {
   if (lock == nullptr) {
      return;
   }
   if (lock->recursor.count.load(std::memory_order_acquire) > 0) {
      RankLockDumpAndPanic(&lock->header, "%s: Destroy of an acquired exclusive lock\n",
                           "RankLock_DestroyExclLock");
   }
   lock->header.signature.store(0, std::memory_order_release);
   pthread_mutex_destroy(&lock->recursor.mutex);
   // Unlinked before the name is freed, because RankLock_CountByName reads the names of linked
   // locks.
   RankLockUnlink(&lock->header);
   RankLockFreeHeader(&lock->header);
   DeleteLock(lock);
}

// Recursive locks.

void RankLockDumpRecLock(RankLockHeader* header) {
   RankLockRecLock* lock = (RankLockRecLock*)header;
   Warning("%s: Recursive lock @ %p\n", "RankLockDumpRecLock", (void*)lock);
   DumpHeader(header);
   Warning("\treference count %u\n", lock->refCount.load(std::memory_order_acquire));
   if (lock->externalLock != nullptr) {
      Warning("\textLock %p\n", lock->externalLock);
      return;
   }
   DumpRecursor(&lock->recursor);
}

static RankLockRecLock* CreateRecLock(const char* name, uint32_t rank, const void* caller) {
   return CreateRecursorLock<RankLockRecLock>(RANKLOCK_KIND_REC, "R", RankLockDumpRecLock,
                                              name, rank, caller);
}

RankLockRecLock* RankLock_CreateRecLock(const char* name, uint32_t rank) {
   return CreateRecLock(name, rank, __builtin_return_address(0));
}

RankLockRecLock* RankLock_CreateRecLockSilent(const char* name, uint32_t rank) {
   return CreateRecLock(name, rank, __builtin_return_address(0));
}

RankLockRecLock* RankLock_CreateSingletonRecLock(RankLockRecLock** global, const char* name,
                                                 uint32_t rank) {
   return Singleton(global, name, rank, RankLock_CreateRecLock, RankLock_DestroyRecLock);
}

// Drops one reference; the last one frees the lock.
static void RankLockCondDestroyRecLock(RankLockRecLock* lock) {
   // fetch_sub returns the value before the drop, so 1 marks the last reference.
   uint32_t before = lock->refCount.fetch_sub(1, std::memory_order_acq_rel);
   AtomicEpilogue();
   if (before != 1) {
      return;
   }
   if (lock->externalLock == nullptr) {
      // Holding a lock takes no lasting reference, so destroying a held one drops the references
      // from 1 to 0 and is caught here by the positive count.
      if (lock->recursor.count.load(std::memory_order_acquire) > 0) {
         RankLockDumpAndPanic(&lock->header, "%s: Destroy of an acquired recursive lock\n",
                              "RankLockCondDestroyRecLock");
      }
      pthread_mutex_destroy(&lock->recursor.mutex);
      RankLockUnlink(&lock->header);
   }
   RankLockFreeHeader(&lock->header);
   DeleteLock(lock);
}

void RankLock_AcquireRecLock(RankLockRecLock* lock) {
   // Keeps the lock alive while this thread waits: 1 to 2, then back to 1. If the creator's
   // reference is dropped meanwhile, the fetch_sub below returns 1 and the call panics.
   lock->refCount.fetch_add(1, std::memory_order_acq_rel);
   AtomicEpilogue();
   if (lock->externalLock != nullptr) {
      RankLockMX_LockRec(lock->externalLock);
   } else {
      RankLockRecursorAcquire(&lock->header, &lock->recursor);
   }
   if (lock->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      AtomicEpilogue();
      RankLockDumpAndPanic(&lock->header, "%s: Zero reference count upon exit\n",
                           "RankLock_AcquireRecLock");
   }
   AtomicEpilogue();
}

void RankLock_ReleaseRecLock(RankLockRecLock* lock) {
   // Guards the unlock itself. Say this raises the references from 1 to 2 and unlocks, and another
   // thread then destroys the lock: that drop leaves 1 and frees nothing, and the drop at the end
   // here frees it. Without the extra reference the mutex could be freed while the unlock is still
   // running.
   lock->refCount.fetch_add(1, std::memory_order_acq_rel);
   AtomicEpilogue();
   if (lock->externalLock != nullptr) {
      RankLockMX_UnlockRec(lock->externalLock);
   } else if (!RankLockRecursorRelease(&lock->header, &lock->recursor)) {
      RankLockDumpAndPanic(&lock->header, "%s: Non-owner release of an %s recursive lock\n",
                           "RankLock_ReleaseRecLock",
                           lock->recursor.count.load() != 0 ? "acquired" : "unacquired");
   }
   RankLockCondDestroyRecLock(lock);
}

void RankLock_DestroyRecLock(RankLockRecLock* lock) {
   if (lock == nullptr) {
      return;
   }
   RankLockCondDestroyRecLock(lock);
}

// Read-write locks.

void RankLockDumpRWLock(RankLockHeader* header) {
   RankLockRWLock* lock = (RankLockRWLock*)header;
   Warning("%s: Read-write lock @ 0x%p\n", "RankLockDumpRWLock", (void*)lock);
   DumpHeader(header);
   if (lock->useNative) {
      Warning("\taddress of native lock 0x%p\n", (void*)&lock->nativeLock);
   } else {
      Warning("\tcount %d\n", lock->recursor.count.load(std::memory_order_relaxed));
   }
   Warning("\tholderCount %d\n", lock->holderCount.load(std::memory_order_acquire));
}

static RankLockRWLock* CreateRWLock(const char* name, uint32_t rank, const void* caller) {
   RankLockRWLock* lock = NewLock<RankLockRWLock>();
   RankLockInitHeader(&lock->header, RANKLOCK_KIND_RW, name, "RW", caller, rank,
                      RankLockDumpRWLock);
   // A failing native init is no error; it selects the fallback. The recursor is set up in both
   // cases, so RankLock_DestroyRWLock can destroy its mutex without asking which is in use.
   lock->useNative = pthread_rwlock_init(&lock->nativeLock, nullptr) == 0;
   if (!RankLockRecursorInit(&lock->recursor)) {
      if (lock->useNative) {
         pthread_rwlock_destroy(&lock->nativeLock);
      }
      RankLockFreeHeader(&lock->header);
      DeleteLock(lock);
      return nullptr;
   }
   // free matches the UTIL_SAFE_MALLOC in Holder. Threads look up their records before they hold
   // the lock, so the table has to cope with concurrent use.
   lock->holderTable = HashTable_Alloc(256, HT_KEY_POINTER | HT_ATOMIC, free);
   RankLockLink(&lock->header);
   return lock;
}

RankLockRWLock* RankLock_CreateRWLock(const char* name, uint32_t rank) {
   return CreateRWLock(name, rank, __builtin_return_address(0));
}

RankLockRWLock* RankLock_CreateSingletonRWLock(RankLockRWLock** global, const char* name,
                                               uint32_t rank) {
   return Singleton(global, name, rank, RankLock_CreateRWLock, RankLock_DestroyRWLock);
}

// Finds the calling thread's record. Without create, a thread that has never taken this lock gets
// null; with create, it gets a new record in state 0.
static RankLockHolder* Holder(RankLockRWLock* lock, bool create) {
   const void* key = (const void*)(uintptr_t)RankLockCurrentThread();
   void* found = nullptr;
   if (HashTable_Lookup(lock->holderTable, key, &found) || !create) {
      return (RankLockHolder*)found;
   }
   RankLockHolder* mine = new (UTIL_SAFE_MALLOC(sizeof(RankLockHolder))) RankLockHolder();
   RankLockHolder* kept = (RankLockHolder*)HashTable_LookupOrInsert(lock->holderTable, key, mine);
   if (kept != mine) {
      free(mine);
   }
   return kept;
}

// The thread's own record is checked before the lock is touched, since a second acquisition could
// block on itself. Even read after read panics, and a reader cannot upgrade to writing.
static void RankLockAcquisition(RankLockRWLock* lock, int requested) {
   RankLockHolder* holder = Holder(lock, true);
   int state = holder->state.load(std::memory_order_relaxed);
   if (state != stateNone) {
      RankLockDumpAndPanic(&lock->header, "%s: AcquireFor%s after AcquireFor%s\n",
                           "RankLockAcquisition", StateName(requested), StateName(state));
   }
   if (lock->useNative) {
      // Checked before blocking, so a wrong order is reported instead of possibly deadlocking. The
      // fallback gets its check and note from RankLockRecursorAcquire.
      RankLockCheckRank(&lock->header);
      int error = requested == stateRead ? pthread_rwlock_tryrdlock(&lock->nativeLock)
                                         : pthread_rwlock_trywrlock(&lock->nativeLock);
      // EBUSY from the try only means contention, so the blocking call follows and its result
      // replaces the error: EBUSY and then 0 is a success. Other codes go straight to the panic.
      if (error == EBUSY) {
         error = requested == stateRead ? pthread_rwlock_rdlock(&lock->nativeLock)
                                        : pthread_rwlock_wrlock(&lock->nativeLock);
      }
      if (error != 0) {
         RankLockDumpAndPanic(&lock->header, "%s: Error %d\n", "RankLockAcquisition", error);
      }
      RankLockNoteAcquired(&lock->header);
   } else {
      // The fallback is a mutex, so here readers exclude one another too.
      RankLockRecursorAcquire(&lock->header, &lock->recursor);
   }
   lock->holderCount.fetch_add(1, std::memory_order_acq_rel);
   AtomicEpilogue();
   holder->state.store(requested, std::memory_order_relaxed);
}

void RankLock_AcquireForRead(RankLockRWLock* lock) {
   RankLockAcquisition(lock, stateRead);
}

void RankLock_AcquireForWrite(RankLockRWLock* lock) {
   RankLockAcquisition(lock, stateWrite);
}

void RankLock_ReleaseRWLock(RankLockRWLock* lock) {
   RankLockHolder* holder = Holder(lock, false);
   // Catches a thread without a record and one whose record is back at 0. If another thread is
   // reading, holderCount is 1 and the text says acquired.
   if (holder == nullptr || holder->state.load(std::memory_order_relaxed) == stateNone) {
      RankLockDumpAndPanic(
         &lock->header, "%s: Non-owner release of an %s read-write lock\n",
         "RankLock_ReleaseRWLock",
         lock->holderCount.load(std::memory_order_acquire) != 0 ? "acquired" : "unacquired");
   }
   // Lowered while the lock is still held, so the next writer does not find this thread still
   // counted.
   lock->holderCount.fetch_sub(1, std::memory_order_acq_rel);
   AtomicEpilogue();
   if (lock->useNative) {
      RankLockNoteReleased(&lock->header);
      int error = pthread_rwlock_unlock(&lock->nativeLock);
      if (error != 0) {
         RankLockDumpAndPanic(&lock->header, "%s: Internal error (%d)\n",
                              "RankLock_ReleaseRWLock", error);
      }
   } else {
      RankLockRecursorRelease(&lock->header, &lock->recursor);
   }
   holder->state.store(stateNone, std::memory_order_relaxed);
}

void RankLock_DestroyRWLock(RankLockRWLock* lock) {
   if (lock == nullptr) {
      return;
   }
   if (lock->holderCount.load(std::memory_order_acquire) != 0) {
      RankLockDumpAndPanic(&lock->header, "%s: Destroy on an acquired read-write lock\n",
                           "RankLock_DestroyRWLock");
   }
   // The native lock goes first, so a failure can still be dumped with signature and name intact.
   if (lock->useNative) {
      int error = pthread_rwlock_destroy(&lock->nativeLock);
      if (error != 0) {
         RankLockDumpAndPanic(&lock->header, "%s: Internal error (%d)\n",
                              "RankLock_DestroyRWLock", error);
      }
   }
   lock->header.signature.store(0, std::memory_order_release);
   pthread_mutex_destroy(&lock->recursor.mutex);
   RankLockUnlink(&lock->header);
   HashTable_Free(lock->holderTable);
   RankLockFreeHeader(&lock->header);
   DeleteLock(lock);
}
