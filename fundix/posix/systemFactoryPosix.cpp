#include "fundix/posix/systemFactoryPosix.h"

#include "fundix/posix/backtracePosix.h"
#include "fundix/posix/conditionPosix.h"
#include "fundix/system/lockStripe.h"
#include "fundix/system/mutexImpl.h"
#include "fundix/system/rwLockImpl.h"

namespace Fundix::System {

// Each operation builds the object first, so a throwing constructor leaves
// out as it was.

void SystemFactoryPosix::CreateMutex(Ref<Mutex>& out) { out = new MutexImpl(); }

void SystemFactoryPosix::CreateRWLock(int32_t policy, Ref<RWLock>& out) {
   out = new RWLockImpl(policy);
}

void SystemFactoryPosix::CreateCondition(Ref<Condition>& out) { out = new ConditionPosix(); }

void SystemFactoryPosix::CreateBacktrace(Ref<Backtrace>& out) { out = new BacktracePosix(); }

namespace {
Ref<SystemFactory>& FactorySlot() {
   static Ref<SystemFactory>* slot = new Ref<SystemFactory>();  // lives until exit
   return *slot;
}
}  // namespace

Ref<SystemFactory> GetSystemFactory() {
   return LockStripe::GetOrCreateSlot(FactorySlot(),
                                      [] { return Ref<SystemFactory>(new SystemFactoryPosix()); });
}

}  // namespace Fundix::System
