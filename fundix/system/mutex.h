// The runtime's mutex object: a non-recursive lock that the system factory
// makes (CreateMutex) and that conditions wait on.
#pragma once

#include "fundix/main/lockable.h"

namespace Fundix::System {

class Mutex : public virtual LockableObject {};

}  // namespace Fundix::System
