// The system factory of POSIX hosts.
#pragma once

#include "fundix/main/object.h"
#include "fundix/system/systemFactory.h"

namespace Fundix::System {

class SystemFactoryPosix : public SystemFactory, public ObjectImpl {
public:
   void CreateMutex(Ref<Mutex>& out) override;
   void CreateRWLock(int32_t policy, Ref<RWLock>& out) override;
   void CreateCondition(Ref<Condition>& out) override;
   void CreateBacktrace(Ref<Backtrace>& out) override;
};

}  // namespace Fundix::System
