// The single factory of the system layer's objects. Every creation operation
// fills an out reference or throws.
#pragma once

#include "fundix/system/backtrace.h"
#include "public/fundix/common.h"

namespace Fundix::System {

class SystemFactory : public virtual Object {
public:
   // A backtrace of the calling thread; never leaves out null.
   virtual void CreateBacktrace(Ref<Backtrace>& out) = 0;
};

// The process-wide factory, made on first use.
Ref<SystemFactory> GetSystemFactory();

}  // namespace Fundix::System
