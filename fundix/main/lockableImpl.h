// Implementation bases that give an object its own lock: a mutex, a mutex
// with a condition, or a reader-writer lock, each made by the system factory
// when the object is built and released with it. Every operation forwards to
// the inner lock object.
#pragma once

#include <cstdint>

#include "fundix/main/lockable.h"
#include "fundix/main/object.h"
#include "fundix/system/condition.h"
#include "fundix/system/mutex.h"
#include "fundix/system/rwLock.h"

namespace Fundix::System {

class LockableObjectImpl : public virtual LockableObject, public ObjectImpl {
public:
   LockableObjectImpl();
   ~LockableObjectImpl() override;

   void Lock() override;
   void Unlock() override;
   bool IsLocked() const override;

protected:
   Ref<Mutex> _mutex;
};

class WaitableObjectImpl : public virtual WaitableObject, public LockableObjectImpl {
public:
   WaitableObjectImpl();
   ~WaitableObjectImpl() override;

   // The condition releases and retakes exactly the object's own mutex.
   void Wait() override;
   bool TimedWait(int64_t microseconds) override;
   void Signal() override;
   void Broadcast() override;

protected:
   Ref<Condition> _condition;
};

class RWLockableObjectImpl : public virtual RWLockableObject, public ObjectImpl {
public:
   explicit RWLockableObjectImpl(int32_t policy);
   ~RWLockableObjectImpl() override;

   void LockShared() override;
   void LockExclusive() override;
   void Unlock() override;
   bool TryUpgrade() override;
   void Downgrade() override;
   bool IsLockedShared() override;
   bool IsLockedExclusive() override;
   bool IsUnlocked() override;

protected:
   Ref<RWLock> _rwLock;
};

}  // namespace Fundix::System
