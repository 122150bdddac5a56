/*
 * Implements shared, exclusive and upgradable locking on one status number guarded by a mutex,
 * with separate conditions for readers and for writers. Each operation first looks up the calling
 * thread's own table, which needs no mutex, then changes the status under the mutex, and updates
 * the table last. The status counts holds across all threads, while a table entry counts those of
 * one thread, so the two must change together. An upgrader waits on the writers' condition.
 */
#include "fundix/system/rwLockImpl.h"

#include <atomic>

#include "fundix/main/assert.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/tls.h"

namespace Fundix::System {

namespace {
// Allocated on the first use of any reader-writer lock.
std::atomic<TlsKey> threadLocksKey{0};
}  // namespace

RWLockImpl::LockMap& RWLockImpl::ThreadLocks() {
   TlsKey key = GetOrAllocateTlsKey(threadLocksKey);
   Thread* thread = CurrentThread();
   // An empty slot gives a null pointer, which dynamic_cast passes through, so a thread's first
   // use ends in the branch below.
   ThreadLocksHolder* holder = dynamic_cast<ThreadLocksHolder*>(thread->GetTlsObject(key));
   if (holder == nullptr) {
      holder = new ThreadLocksHolder();
      thread->SetTlsObject(key, holder);  // the thread's slot keeps it
   }
   return holder->locks;
}

RWLockImpl::RWLockImpl(int32_t policy) : policy(policy == 2 ? 1 : policy) {
   Ref<SystemFactory> factory = GetSystemFactory();
   factory->CreateCondition(readCondition);
   factory->CreateCondition(writeCondition);
   factory->CreateMutex(mutex);
}

void RWLockImpl::LockShared() {
   LockMap& locks = ThreadLocks();
   auto it = locks.find(this);
   if (it != locks.end()) {
      // Re-entry never waits, even while a writer waits: the thread already
      // keeps writers out.
      mutex->Lock();
      int32_t status = _status;
      // An entry with a status that is not positive means this thread holds the lock exclusively.
      // The mutex is released before the fatal assertion is raised.
      if (!(status > 0)) {
         mutex->Unlock();
         ::Fundix::AssertFailed("_status > 0", __FILE__, __LINE__);
      }
      ++_status;
      mutex->Unlock();
      ++it->second;
      return;
   }
   mutex->Lock();
   // The loop checks again after every wake-up, since another thread may have taken the lock
   // before this one got the mutex back.
   while (_status < 0 || writerWaiting) {
      readCondition->Wait(mutex.Get());
   }
   ++_status;
   mutex->Unlock();
   locks.emplace(this, 1);
}

void RWLockImpl::LockExclusive() {
   LockMap& locks = ThreadLocks();
   // A thread with an entry holds the lock, so the status is not 0 then; the
   // entry alone tells, without reading the status outside the mutex.
   FUNDIX_ASSERT(locks.find(this) == locks.end());
   mutex->Lock();
   while (_status != 0) {
      if (policy == 1) {
         // Set on every pass, because an Unlock or Downgrade by another holder clears the flag
         // while this writer may still have to wait.
         writerWaiting = true;
      }
      writeCondition->Wait(mutex.Get());
   }
   _status = -1;
   mutex->Unlock();
   locks.emplace(this, -1);
}

void RWLockImpl::Unlock() {
   LockMap& locks = ThreadLocks();
   auto it = locks.find(this);
   FUNDIX_ASSERT(it != locks.end());
   mutex->Lock();
   // An exclusive hold ends here. One writer and all readers are woken and compete for the mutex;
   // the losers find the new status and wait again.
   if (_status <= 0) {
      _status = 0;
      writerWaiting = false;
      writeCondition->Signal();
      readCondition->Broadcast();
   } else {
      --_status;
      if (_status == 0) {
         writeCondition->Signal();
      } else if (upgrading && _status == 1) {
         // The upgrader waits, with the writers, for its own hold to be the
         // last one.
         writeCondition->Broadcast();
      }
   }
   mutex->Unlock();
   // Covers both a last shared hold (1) and an exclusive one (-1).
   if (it->second <= 1) {
      locks.erase(it);
   } else {
      --it->second;
   }
}

bool RWLockImpl::TryUpgrade() {
   LockMap& locks = ThreadLocks();
   auto it = locks.find(this);
   FUNDIX_ASSERT(it != locks.end() && it->second == 1);
   mutex->Lock();
   // Two upgraders would each wait for the other's shared hold to go, so the second is refused and
   // keeps its hold.
   if (upgrading) {
      mutex->Unlock();
      return false;
   }
   upgrading = true;
   // The status still includes the caller's own hold, so 1 means that no other hold is left.
   while (_status != 1) {
      if (policy == 1) {
         writerWaiting = true;
      }
      writeCondition->Wait(mutex.Get());
   }
   upgrading = false;
   _status = -1;
   mutex->Unlock();
   it->second = -1;
   return true;
}

void RWLockImpl::Downgrade() {
   LockMap& locks = ThreadLocks();
   auto it = locks.find(this);
   FUNDIX_ASSERT(it != locks.end() && it->second == -1);
   mutex->Lock();
   // Goes from -1 straight to 1, never through 0, so no writer can get in between.
   _status = 1;
   writerWaiting = false;
   readCondition->Broadcast();
   writeCondition->Signal();
   mutex->Unlock();
   it->second = 1;
}

bool RWLockImpl::IsLockedShared() {
   LockMap& locks = ThreadLocks();
   auto it = locks.find(this);
   return it != locks.end() && it->second > 0;
}

bool RWLockImpl::IsLockedExclusive() {
   LockMap& locks = ThreadLocks();
   auto it = locks.find(this);
   return it != locks.end() && it->second == -1;
}

bool RWLockImpl::IsUnlocked() {
   LockMap& locks = ThreadLocks();
   return locks.find(this) == locks.end();
}

}  // namespace Fundix::System
