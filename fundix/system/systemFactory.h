// The single factory of the system layer's objects. Every creation operation
// fills an out reference (releasing what it held) or throws, leaving it
// unchanged.
#pragma once

#include <cstdint>

#include "fundix/system/backtrace.h"
#include "fundix/system/condition.h"
#include "fundix/system/mutex.h"
#include "fundix/system/rwLock.h"
#include "public/fundix/common.h"

namespace Fundix::System {

class SystemFactory : public virtual Object {
public:
   // A new, unlocked, non-recursive mutex.
   virtual void CreateMutex(Ref<Mutex>& out) = 0;
   // A new reader-writer lock with policy 0, 1 or 2 (2 behaves as 1).
   virtual void CreateRWLock(int32_t policy, Ref<RWLock>& out) = 0;
   virtual void CreateCondition(Ref<Condition>& out) = 0;
   // A backtrace of the calling thread; never leaves out null.
   virtual void CreateBacktrace(Ref<Backtrace>& out) = 0;
};

// The process-wide factory, made on first use.
Ref<SystemFactory> GetSystemFactory();

}  // namespace Fundix::System
