// Resource checkers: one numeric resource of the process watched against a
// soft limit (a warning) and a hard limit (a panic) by checks on the thread
// pool, and a system limit that can be set for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "fundix/main/lockableImpl.h"
#include "fundix/main/logger.h"
#include "fundix/system/threadPool.h"

namespace Fundix::System {

class ResourceChecker : public LockableObjectImpl {
public:
   // Under the lock: stores period (seconds) and the limits (0 or less:
   // none); a system limit of 1 or more is logged and applied.
   void SetLimits(int32_t period, int32_t softLimit, int32_t hardLimit, int32_t systemLimit);
   // Schedules the first check after the period when the period and a limit
   // are positive. On a thread outside the pool this throws
   // WrongThreadException, as the pool lookup does.
   void Start();
   // One check: a value above the hard limit panics, above the soft limit
   // warns; then the next check is scheduled unless stopped.
   void DoCheck();
   // Cancels the scheduled check.
   void Stop();

   // Without the lock (a check on a pool thread may read them meanwhile).
   virtual void SetHardLimit(int32_t limit) { _hardLimit.store(limit, std::memory_order_relaxed); }
   virtual void SetSoftLimit(int32_t limit) { _softLimit.store(limit, std::memory_order_relaxed); }
   virtual int32_t GetHardLimit() { return _hardLimit.load(std::memory_order_relaxed); }
   virtual int32_t GetSoftLimit() { return _softLimit.load(std::memory_order_relaxed); }
   // Sets the operating system's limit of the resource; failures are logged.
   virtual void SetSystemLimit(int32_t limit) = 0;
   virtual int32_t GetCurrentValue() = 0;

protected:
   // Logs through the default logger's child of this name.
   explicit ResourceChecker(const std::string& name);
   ~ResourceChecker() override;

   Ref<Service::Logger> _logger;

private:
   void ScheduleCheck();

   int32_t _period = 0;  // under the lock
   std::atomic<int32_t> _softLimit{0};
   std::atomic<int32_t> _hardLimit{0};
   // The pending check; Stop cancels it. Null while no check is scheduled.
   Ref<ScheduledItem> _scheduledCheck;
};

// The limit of open descriptors (RLIMIT_NOFILE); its current value is 0,
// so it never warns or panics.
class HandleChecker : public ResourceChecker {
public:
   HandleChecker();

   void SetSystemLimit(int32_t limit) override;
   int32_t GetCurrentValue() override { return 0; }
};

// A new handle checker, "Handle checker".
void CreateHandleChecker(Ref<ResourceChecker>& out);

}  // namespace Fundix::System
