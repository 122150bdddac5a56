// The reader-writer lock over a mutex and two conditions. Every thread keeps
// a table of the reader-writer locks it holds (a per-thread object), which
// allows shared re-entry without waiting and catches misuse at once.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "fundix/main/object.h"
#include "fundix/system/condition.h"
#include "fundix/system/mutex.h"
#include "fundix/system/rwLock.h"

namespace Fundix::System {

class RWLockImpl : public RWLock, public ObjectImpl {
public:
   // Policy 0: a waiting writer does not hold back new readers. Policy 1
   // (and 2, stored as 1): a waiting writer or upgrader does.
   explicit RWLockImpl(int32_t policy);

   void LockShared() override;
   void LockExclusive() override;
   void Unlock() override;
   bool TryUpgrade() override;
   void Downgrade() override;
   bool IsLockedShared() override;
   bool IsLockedExclusive() override;
   bool IsUnlocked() override;

   // The locks one thread holds: n > 0 shared n times, -1 exclusive. A lock
   // the thread does not hold has no entry. Only its own thread touches it,
   // so its reference count is a plain integer.
   using LockMap = std::unordered_map<const RWLockImpl*, int32_t>;

   class ThreadLocksHolder final : public virtual Object {
   public:
      void IncRef() override { ++_refCount; }
      void DecRef() override {
         if (--_refCount == 0) {
            delete this;
         }
      }
      std::string ToString() const override { return std::string(); }
      int32_t GetRefCount() const override { return _refCount; }

      LockMap locks;

   private:
      int32_t _refCount = 0;
   };

protected:
   // The calling thread's table, made on first use.
   static LockMap& ThreadLocks();

   int32_t policy;
   int32_t _status = 0;  // shared holds (> 0), -1 exclusive, 0 free
   bool writerWaiting = false;
   bool upgrading = false;
   Ref<Condition> readCondition;
   Ref<Condition> writeCondition;
   Ref<Mutex> mutex;  // guards every field above
};

}  // namespace Fundix::System
