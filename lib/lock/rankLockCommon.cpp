/*
 * Holds what the lock kinds share: header setup, the process-wide list, the per-thread record of
 * held locks and the owner-counting mutex. The list is guarded by one mutex, while the held locks
 * are thread-local and need none. A first acquisition checks ranks, takes the mutex and then
 * records the lock; the final release undoes this in reverse. Re-entry by the owner changes only
 * the count.
 */
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib/lock/rankLock.h"
#include "lib/lock/rankLockInternal.h"
#include "lib/lock/threadBase.h"
#include "lib/log/panic.h"
#include "lib/misc/atomicFence.h"
#include "lib/misc/random.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"

// Both hooks must be set before a recursive lock with an external lock is used, as the callers do
// not test them.
void (*RankLockMX_LockRec)(void* externalLock) = nullptr;
void (*RankLockMX_UnlockRec)(void* externalLock) = nullptr;

namespace {

// 0 means not chosen yet, which is why Signature never settles on 0.
std::atomic<uint32_t> processSignature{0};
std::atomic<uint32_t> serialCounter{0};

pthread_mutex_t listMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
RankLockHeader* listHead = nullptr;

// The locks the calling thread holds, in acquisition order.
struct HeldLocks {
   // Locks beyond the 64th are counted but not stored, so the rank check does not see them.
   RankLockHeader* locks[64];
   int count;
};
thread_local HeldLocks held;

uint32_t Signature() {
   uint32_t value = processSignature.load(std::memory_order_acquire);
   if (value != 0) {
      return value;
   }
   // Reading the random device may log, and logging creates a lock: a
   // nested call settles for the clock.
   thread_local bool computing = false;
   uint32_t created = 0;
   if (!computing) {
      computing = true;
      for (int i = 0; i < 26 && created == 0; i++) {
         uint32_t random = 0;
         if (Random_Crypto(sizeof random, &random)) {
            // The mask leaves the top 4 bits free for the lock kind. A result of 0 counts as a
            // failed try and the loop goes on.
            created = random & 0x0FFFFFFF;
         }
      }
      computing = false;
   }
   if (created == 0) {
      time_t now = time(nullptr);
      created = now != 0 ? (uint32_t)now & 0x0FFFFFFF : 1;
      if (created == 0) {
         created = 1;
      }
   }
   uint32_t expected = 0;
   // Threads may race with different values. The first one stored wins, and the reload below makes
   // the losers return it too.
   processSignature.compare_exchange_strong(expected, created, std::memory_order_acq_rel);
   AtomicEpilogue();
   return processSignature.load(std::memory_order_acquire);
}

}  // namespace

int64_t RankLockCurrentThread(void) {
   return (int64_t)ThreadBase_CurrentId();
}

void RankLockInitHeader(RankLockHeader* header, RankLockKind kind, const char* name,
                        const char* unnamedPrefix, const void* caller, uint32_t rank,
                        void (*dump)(RankLockHeader*)) {
   // Either way the name is a heap string owned by the header and freed by RankLockFreeHeader.
   header->name = name != nullptr ? UTIL_SAFE_STRDUP(name)
                                  : Str_SafeAsprintf(nullptr, "%s-%p", unnamedPrefix, caller);
   // For kind 4 and a process value of 0x0ABCDEF1 the signature is 0x4ABCDEF1.
   header->signature.store(((uint32_t)kind << 28) | Signature(), std::memory_order_release);
   header->rank = rank;
   header->serial = serialCounter.fetch_add(1, std::memory_order_relaxed);
   AtomicEpilogue();
   header->dump = dump;
   header->statistics = nullptr;
}

void RankLockFreeHeader(RankLockHeader* header) {
   header->signature.store(0, std::memory_order_release);
   free(header->name);
   header->name = nullptr;
}

// The list is a ring, and a lone lock points to itself. New locks go right after the head: with A
// and B linked, adding C gives A, C, B.
void RankLockLink(RankLockHeader* header) {
   pthread_mutex_lock(&listMutex);
   if (listHead == nullptr) {
      listHead = header;
      header->next = header;
      header->previous = header;
   } else {
      header->previous = listHead;
      header->next = listHead->next;
      // Must come before the next line, which overwrites the pointer to the old second lock.
      listHead->next->previous = header;
      listHead->next = header;
   }
   pthread_mutex_unlock(&listMutex);
}

// The header must be linked, since its neighbours are followed without a null test.
void RankLockUnlink(RankLockHeader* header) {
   pthread_mutex_lock(&listMutex);
   if (header->next == header) {
      listHead = nullptr;
   } else {
      header->previous->next = header->next;
      header->next->previous = header->previous;
      if (listHead == header) {
         listHead = header->next;
      }
   }
   header->next = nullptr;
   header->previous = nullptr;
   pthread_mutex_unlock(&listMutex);
}

int RankLock_CountByName(const char* name) {
   int count = 0;
   pthread_mutex_lock(&listMutex);
   RankLockHeader* lock = listHead;
   if (lock != nullptr) {
      // In a ring the start is also the end, so the test comes after the first step; otherwise the
      // loop would not run at all.
      do {
         if (strcmp(lock->name, name) == 0) {
            count++;
         }
         lock = lock->next;
      } while (lock != listHead);
   }
   pthread_mutex_unlock(&listMutex);
   return count;
}

void RankLockDumpAndPanic(RankLockHeader* header, const char* format, ...) {
   header->dump(header);
   va_list args;
   va_start(args, format);
   char* text = Str_SafeVasprintf(nullptr, format, args);
   va_end(args);
   Panic("%s", text);
}

void RankLockCheckRank(RankLockHeader* header) {
   if (header->rank == 0) {
      return;
   }
   // Each stored lock is checked, not just the latest, because an unranked one may lie on top.
   // Holding 0x20, a thread may take 0x20 but not 0x10.
   for (int i = 0; i < held.count && i < 64; i++) {
      RankLockHeader* other = held.locks[i];
      if (other->rank != 0 && other->rank > header->rank) {
         RankLockDumpAndPanic(header,
                              "%s: Rank violation: %s (rank 0x%X) acquired while holding "
                              "%s (rank 0x%X)\n",
                              "RankLockAcquisition", header->name, header->rank, other->name,
                              other->rank);
      }
   }
}

void RankLockNoteAcquired(RankLockHeader* header) {
   if (held.count < 64) {
      held.locks[held.count] = header;
   }
   held.count++;
}

void RankLockNoteReleased(RankLockHeader* header) {
   // Searches from the newest, as locks may be released out of order. With A, B, C held, releasing
   // B moves one pointer and leaves A, C.
   int tracked = held.count < 64 ? held.count : 64;
   for (int i = tracked - 1; i >= 0; i--) {
      if (held.locks[i] == header) {
         memmove(&held.locks[i], &held.locks[i + 1],
                 sizeof(RankLockHeader*) * (size_t)(tracked - 1 - i));
         held.count--;
         return;
      }
   }
   if (held.count > 64) {
      held.count--;  // an untracked lock
   }
}

bool RankLockRecursorInit(RankLockRecursor* recursor) {
   if (pthread_mutex_init(&recursor->mutex, nullptr) != 0) {
      return false;
   }
   recursor->count.store(0, std::memory_order_relaxed);
   recursor->owner.store(-1, std::memory_order_relaxed);
   return true;
}

void RankLockRecursorAcquire(RankLockHeader* header, RankLockRecursor* recursor) {
   int64_t self = RankLockCurrentThread();
   // A thread stores only its own number as owner, so a match proves that it already holds the
   // mutex and relaxed reads suffice. Re-entry skips the rank check and adds no second held entry.
   if (recursor->count.load(std::memory_order_relaxed) > 0 &&
       recursor->owner.load(std::memory_order_relaxed) == self) {
      recursor->count.fetch_add(1, std::memory_order_relaxed);
      return;
   }
   RankLockCheckRank(header);
   if (pthread_mutex_trylock(&recursor->mutex) != 0) {
      pthread_mutex_lock(&recursor->mutex);
   }
   recursor->owner.store(self, std::memory_order_relaxed);
   recursor->count.store(1, std::memory_order_relaxed);
   RankLockNoteAcquired(header);
}

bool RankLockRecursorRelease(RankLockHeader* header, RankLockRecursor* recursor) {
   int64_t self = RankLockCurrentThread();
   int count = recursor->count.load(std::memory_order_relaxed);
   if (count <= 0 || recursor->owner.load(std::memory_order_relaxed) != self) {
      return false;
   }
   if (count > 1) {
      recursor->count.store(count - 1, std::memory_order_relaxed);
      return true;
   }
   // Count and owner are cleared before the unlock; afterwards these stores could overwrite what
   // the next owner has written.
   recursor->count.store(0, std::memory_order_relaxed);
   recursor->owner.store(-1, std::memory_order_relaxed);
   RankLockNoteReleased(header);
   pthread_mutex_unlock(&recursor->mutex);
   return true;
}
