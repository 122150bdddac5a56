// The runtime's reader-writer lock, made by the system factory (CreateRWLock)
// with a policy: 0 lets readers in while a writer waits, 1 (and 2, which
// means the same) holds new readers back while a writer or upgrader waits.
// Its operations are those of RWLockableObject (fundix/main/lockable.h), as
// the mutex's are those of LockableObject.
#pragma once

#include "fundix/main/lockable.h"

namespace Fundix::System {

class RWLock : public virtual RWLockableObject {};

}  // namespace Fundix::System
