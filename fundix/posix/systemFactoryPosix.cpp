#include "fundix/posix/systemFactoryPosix.h"

#include "fundix/posix/backtracePosix.h"
#include "fundix/system/lockStripe.h"

namespace Fundix::System {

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
