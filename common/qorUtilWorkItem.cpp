/*
 * Runs callables on the application's thread pool and lets a thread wait until a group of them has
 * finished. A queued callable is bound into InvokeWrapper, which drops the exceptions its flag
 * allows and goes through InvokeWithOpId to set the operation id around the call. The fan-out puts
 * QorUtil_RunWorkItemAndCount inside that wrapper, so an item is counted before its exception, if
 * any, gets there. Waiter and items share a counter guarded by one QorMutex; the barrier keeps a
 * counter and mutex of its own.
 */
#include "common/qorUtilWorkItem.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "common/handledException.h"
#include "common/qorMutex.h"
#include "common/qorUtilInternal.h"
#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "fundix/system/clock.h"
#include "idlex/core/types.h"
#include "lib/misc/random.h"
#include "morvik/client.h"
#include "public/fundix/scopeGuard.h"

using Fundix::Service::Level::Error;

void InvokeWithOpId(const std::string& opId, const Fundix::Functor<void>& callable) {
   // Scheduled items arrive with an empty id and run in whatever log and request context the pool
   // thread has.
   if (opId.empty()) {
      callable.Invoke();
      return;
   }
   std::string previousOpId = Fundix::Service::SetLogContext("opID", opId);
   Fundix::ScopeGuard restoreLogContext(
      [&previousOpId] { Fundix::Service::SetLogContext("opID", previousOpId); });
   // Ends first: the request-context value is put back before the log
   // context.
   Morvik::ScopedRequestContextValue operationId(nullptr, "operationID", opId);
   callable.Invoke();
}

void InvokeWrapper(const std::string& opId, const Fundix::Functor<void>& callable,
                   bool onlyManagedObjectNotFound) {
   Fundix::Service::Logger* logger = Fundix::Service::GetDefaultLogger();
   try {
      InvokeWithOpId(opId, callable);
   } catch (const Morvik::Fault::ManagedObjectNotFound::Exception& e) {
      // The exception may carry no fault; obj is then null and the line is still logged.
      Morvik::Fault::ManagedObjectNotFound* fault = e.GetFault();
      const Fundix::Object* obj = fault != nullptr ? fault->GetObj() : nullptr;
      Fundix::Service::Log1(logger, Error, "[InvokeWrapper] Ignoring ManagedObjectNotFound::Exception : %1 ",
                            obj);
   } catch (const Fundix::Exception& e) {
      // A std::runtime_error matches neither handler, so it leaves this function whatever the flag
      // says.
      if (onlyManagedObjectNotFound) {
         throw;
      }
      Fundix::Service::Log2(logger, Error, "[InvokeWrapper] Ignoring Exception : %1 with backtrace:\n%2", e,
                            e.GetBacktrace());
   }
}

namespace {

Fundix::Ref<Fundix::System::ThreadPool> AppThreadPool() {
   return Fundix::Service::GetApp()->GetThreadPool();
}

// The generator's state. Each draw moves it one step of the
// minimal-standard generator with a compare-and-swap, so two threads never
// take the same step (and the generator's period is far longer than any run).
std::atomic<uint32_t> randomState{0};

// When another thread wins the exchange, current is reloaded with its value and next is worked out
// again from that. Relaxed order is enough because the state guards no other data.
uint32_t DrawRandom() {
   uint32_t current = randomState.load(std::memory_order_relaxed);
   uint32_t next;
   do {
      next = Random_Quick(current);
   } while (!randomState.compare_exchange_weak(current, next, std::memory_order_relaxed));
   return next;
}

}  // namespace

std::string QorUtil_RandomHexString(uint32_t bits) {
   uint64_t number;
   if (bits == 64) {
      // Separate statements fix which draw becomes the high half: draws of 1 and 16807 give
      // 0x1000041a7. Another thread may draw between the two.
      uint64_t high = DrawRandom();
      uint64_t low = DrawRandom();
      number = high << 32 | low;
   } else if (bits == 8) {
      number = DrawRandom() & 0xFF;
   } else {
      return std::string();
   }
   return Fundix::FormatValue(static_cast<unsigned long>(number), "%lx").ToString();
}

void QorUtil_QueueWorkItem(const Fundix::Functor<void>& callable, bool onlyManagedObjectNotFound) {
   std::string opId = "SWI-" + QorUtil_RandomHexString(64);
   Fundix::Functor<void> call(&InvokeWrapper, opId, callable, onlyManagedObjectNotFound);
   AppThreadPool()->QueueWork(call);
}

void QorUtil_ScheduleWorkItem(const Fundix::Functor<void>& callable, uint64_t delayMicros,
                              Fundix::Ref<Fundix::System::ScheduledItem>& out,
                              bool onlyManagedObjectNotFound) {
   Fundix::Functor<void> call(&InvokeWrapper, std::string(), callable, onlyManagedObjectNotFound);
   // The pool takes a signed delay; a larger one cannot be meant.
   int64_t delay = delayMicros > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                      ? std::numeric_limits<int64_t>::max()
                      : static_cast<int64_t>(delayMicros);
   Fundix::System::ScheduleWorkItem(AppThreadPool().Get(), call, delay, out);
}

void QorUtil_RunWorkItemAndCount(const Fundix::Functor<void>& item, const Fundix::Ref<QorMutex>& mutex,
                                 int32_t* remaining) {
   // Counted on every way out: the waiter must come back whatever the item
   // did. Once the count reaches 0 the waiter's frame may be gone, so
   // nothing here touches remaining after the broadcast and unlock.
   Fundix::ScopeGuard countDown([&mutex, remaining] {
      // Runs after the handlers below, so a failure logged there is written before the waiter can
      // return. A ManagedObjectNotFound fault is counted first and logged afterwards by
      // InvokeWrapper, perhaps when the waiter has already gone on.
      QorMutexLock lock(mutex.Get(), "QorUtil_RunWorkItemAndCount");
      if (--*remaining == 0) {
         mutex->Broadcast();
      }
   });
   try {
      item.Invoke();
   } catch (const Morvik::Fault::ManagedObjectNotFound::Exception&) {
      throw;  // the wrapper logs and drops it
   } catch (...) {
      // Dropped here because the wrapper, queued with its flag true, would let it through to the
      // pool.
      Fundix::Service::Log1(QorUtilInternal::Logger(), Error,
                            "[QorUtil_SchedWorkItemsAndWait] Work item failed: %1",
                            DescribeHandledException().text);
   }
}

void QorUtil_SchedWorkItemsAndWait(const std::vector<Fundix::Functor<void>>& items) {
   if (items.empty()) {
      return;
   }
   Fundix::Ref<QorMutex> mutex(new QorMutex("QorUtil_SchedWorkItemsAndWait", 0, false));
   // Held while queueing, so an item that ends early blocks in its count-down until Wait releases
   // the mutex, and the wake-up at 0 cannot be missed. The counter lives on this frame, so the
   // function has to stay until it is 0.
   QorMutexLock lock(mutex.Get(), "");
   int32_t remaining = static_cast<int32_t>(items.size());
   for (const Fundix::Functor<void>& item : items) {
      QorUtil_QueueWorkItem(Fundix::Functor<void>(&QorUtil_RunWorkItemAndCount, item, mutex, &remaining),
                            true);
   }
   while (remaining != 0) {
      mutex->Wait(0);
   }
}

namespace Qor::Util {

SynchronizationBarrier::SynchronizationBarrier(const char* mutexName)
   : _mutex(new QorMutex(mutexName, 0, false)) {}

SynchronizationBarrier::~SynchronizationBarrier() = default;

// Completions count from construction, so those reported before the call are included. The
// time-out is capped at INT64_MAX / 2000 milliseconds, so that its microseconds leave room for
// adding the clock.
bool SynchronizationBarrier::Wait(uint32_t count, uint64_t timeoutMs) {
   QorMutexLock lock(_mutex.Get(), "SynchronizationBarrier::Wait");
   _expectedInvocations = count;
   // Waits again after a wake-up that came before the count (a spurious
   // one), each time for what is left of the time-out.
   const int64_t deadline = Fundix::System::GetMonotonicTimeMicros() +
                            static_cast<int64_t>(std::min<uint64_t>(timeoutMs, INT64_MAX / 2000) * 1000);
   bool reached = true;
   while (count > _completedInvocations) {
      if (timeoutMs == 0) {
         _mutex->Wait(0);
         continue;
      }
      int64_t left = deadline - Fundix::System::GetMonotonicTimeMicros();
      if (left <= 0) {
         reached = false;
         break;
      }
      // Rounds up to whole milliseconds: 1 microsecond left gives 1, where plain division would
      // give 0, a wait without time-out.
      _mutex->Wait(static_cast<uint64_t>((left + 999) / 1000));
   }
   if (reached) {
      Fundix::Service::Log1(QorUtilInternal::Logger(), Fundix::Service::Level::Verbose,
                            "[SynchronizationBarrier::Wait] Waking up after %1 invocation completions.",
                            _completedInvocations);
   } else {
      Fundix::Service::Log1(QorUtilInternal::Logger(), Fundix::Service::Level::Warning,
                            "[SynchronizationBarrier::Wait] Wait timed out. Only %1 invocations completed.",
                            _completedInvocations);
   }
   // Cleared on success and on time-out and not set again, so a barrier serves one wait.
   _waiting = false;
   return reached;
}

bool SynchronizationBarrier::InvocationCompleted() {
   QorMutexLock lock(_mutex.Get(), "SynchronizationBarrier::InvocationCompleted");
   // Equality is enough: if the total has passed the count before Wait begins, Wait does not
   // sleep. The completion that wakes the waiter still returns true, because Wait cannot clear
   // _waiting until this lock is released.
   if (++_completedInvocations == _expectedInvocations) {
      _mutex->Broadcast();
   }
   return _waiting;
}

}  // namespace Qor::Util
