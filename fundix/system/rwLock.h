// The runtime's reader-writer lock, made by the system factory (CreateRWLock)
// with a policy: 0 lets readers in while a writer waits, 1 (and 2, which
// means the same) holds new readers back while a writer or upgrader waits.
#pragma once

#include "public/fundix/common.h"

namespace Fundix::System {

class RWLock : public virtual Object {
public:
   // A thread may take the lock shared again while it holds it shared; such
   // a re-entry never waits.
   virtual void LockShared() = 0;
   // Not while the calling thread holds the lock in any way.
   virtual void LockExclusive() = 0;
   // Ends the calling thread's most recent hold of either kind.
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

}  // namespace Fundix::System
