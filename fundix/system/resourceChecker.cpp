#include "fundix/system/resourceChecker.h"

#include "fundix/main/exception.h"
#include "fundix/system/panic.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/threadPool.h"

namespace Fundix::System {

ResourceChecker::ResourceChecker(const std::string& name) {
   Service::GetDefaultLogger()->GetLogger(name, _logger);
}

ResourceChecker::~ResourceChecker() {
   try {
      Stop();
   } catch (...) {
   }
}

void ResourceChecker::SetLimits(int32_t period, int32_t softLimit, int32_t hardLimit,
                                int32_t systemLimit) {
   Locker lock(this);
   _period = period;
   SetSoftLimit(softLimit);
   SetHardLimit(hardLimit);
   if (systemLimit >= 1) {
      Service::Log1(_logger.Get(), Service::Level::Info, "Setting system limit of %1",
                    systemLimit);
      SetSystemLimit(systemLimit);
   }
}

void ResourceChecker::Start() {
   Locker lock(this);
   Service::Log3(_logger.Get(), Service::Level::Info,
                 "Check resources every %1 secs, soft limit %2, hard limit %3.", _period,
                 GetSoftLimit(), GetHardLimit());
   if (_period > 0 && (GetSoftLimit() > 0 || GetHardLimit() > 0)) {
      ScheduleCheck();
   }
}

void ResourceChecker::DoCheck() {
   Locker lock(this);
   int32_t current = GetCurrentValue();
   int32_t hard = GetHardLimit();
   int32_t soft = GetSoftLimit();
   if (hard > 0 && current > hard) {
      Service::Log2(_logger.Get(), Service::Level::Error,
                    "Current value %1 exceeds hard limit %2. Shutting down process.", current,
                    hard);
      Panic("Memory exceeds hard limit. Panic");
   }
   if (soft > 0 && current > soft) {
      Service::Log2(_logger.Get(), Service::Level::Warning,
                    "Current value %1 exceeds soft limit %2.", current, soft);
   } else {
      Service::Log2(_logger.Get(), Service::Level::Trivia, "Current usage is %1. Hardlimit %2",
                    current, hard);
   }
   if (!_scheduledCheck.IsNull()) {
      ScheduleCheck();
   }
}

void ResourceChecker::Stop() {
   Locker lock(this);
   if (_scheduledCheck.IsNull()) {
      return;
   }
   Service::LogText(_logger.Get(), Service::Level::Info, "Resource checker stopped.");
   _scheduledCheck->Cancel();
   _scheduledCheck = nullptr;
}

void ResourceChecker::ScheduleCheck() {
   // The work item keeps the checker alive until it has run; on a thread
   // outside the pool the pool lookup throws WrongThreadException.
   ScheduleWorkItem(GetThreadPool(),
                    Functor<void>(Ref<ResourceChecker>(this), &ResourceChecker::DoCheck),
                    static_cast<int64_t>(_period) * 1000000, _scheduledCheck);
}

HandleChecker::HandleChecker() : ResourceChecker("Handle checker") {}

void CreateHandleChecker(Ref<ResourceChecker>& out) { out = new HandleChecker(); }

}  // namespace Fundix::System
