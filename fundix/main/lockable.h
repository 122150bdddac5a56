// Objects that carry their own lock: a mutex (lockable), a mutex with a
// condition (waitable) or a reader-writer lock (read-write-lockable), and the
// scope guard that holds a lockable object's mutex.
#pragma once

#include <cstdint>

#include "public/fundix/common.h"

namespace Fundix::System {

class LockableObject : public virtual Object {
public:
   // Not recursive: a second Lock by the holder is a fatal assertion.
   virtual void Lock() = 0;
   // The caller must hold the lock.
   virtual void Unlock() = 0;
   // True when the calling thread holds the lock.
   virtual bool IsLocked() const = 0;
};

class WaitableObject : public virtual LockableObject {
public:
   // The caller holds the object's mutex; it is released while waiting and
   // held again on return. Wake-ups do not promise the awaited state: callers
   // wait in a loop that tests it.
   virtual void Wait() = 0;
   // The same with a time-out in microseconds; true when woken, false when
   // the time ran out. A negative time-out returns false at once.
   virtual bool TimedWait(int64_t microseconds) = 0;
   virtual void Signal() = 0;
   virtual void Broadcast() = 0;
};

// Also the interface of the system layer's reader-writer lock (RWLock), as
// LockableObject is the mutex's.
class RWLockableObject : public virtual Object {
public:
   // A thread may take the lock shared again while it holds it shared; such
   // a re-entry never waits.
   virtual void LockShared() = 0;
   // Not while the calling thread holds the lock in any way.
   virtual void LockExclusive() = 0;
   // Ends the calling thread's most recent hold (one shared level or the
   // exclusive hold).
   virtual void Unlock() = 0;
   // The caller holds the lock shared exactly once. True: it now holds it
   // exclusive. False: another thread is upgrading; the caller still holds
   // it shared and is expected to release it.
   virtual bool TryUpgrade() = 0;
   // The caller holds it exclusive; afterwards it holds it shared once.
   virtual void Downgrade() = 0;
   // The tests answer for the calling thread only.
   virtual bool IsLockedShared() = 0;
   virtual bool IsLockedExclusive() = 0;
   virtual bool IsUnlocked() = 0;
};

// Holds a lockable object's lock for its scope, including the unwinding of an
// exception. It takes no reference: the object must outlive the guard.
class Locker {
public:
   explicit Locker(LockableObject* object) : _object(object) { _object->Lock(); }
   ~Locker() { _object->Unlock(); }
   Locker(const Locker&) = delete;
   Locker& operator=(const Locker&) = delete;

private:
   LockableObject* _object;
};

// A Locker that can let go before its scope ends, where a completion must
// run without the lock.
class ReleasableLocker {
public:
   explicit ReleasableLocker(LockableObject* object) : _object(object) { _object->Lock(); }
   ~ReleasableLocker() { Unlock(); }
   ReleasableLocker(const ReleasableLocker&) = delete;
   ReleasableLocker& operator=(const ReleasableLocker&) = delete;

   void Unlock() {
      if (_held) {
         _held = false;
         _object->Unlock();
      }
   }

private:
   LockableObject* _object;
   bool _held = true;
};

}  // namespace Fundix::System
