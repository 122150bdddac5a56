// Running work on the application's thread pool: a wrapper that runs a
// callable under an operation id and drops the exceptions a background task
// may ignore, queueing and scheduling through that wrapper, a fan-out that
// blocks until every item has run, and a barrier that lets one thread wait,
// with a time-out, for a number of completions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fundix/main/object.h"
#include "fundix/system/threadPool.h"
#include "public/fundix/functor.h"

class QorMutex;

// Runs callable with the calling thread's log context "opID" and its request
// context value "operationID" set to opId, and puts both back afterwards,
// also when the callable throws. An empty opId sets and restores nothing.
void InvokeWithOpId(const std::string& opId, const Fundix::Functor<void>& callable);

// InvokeWithOpId inside a handler. ManagedObjectNotFound faults are logged
// and dropped; with onlyManagedObjectNotFound false any other
// Fundix::Exception is too. Everything else reaches the caller.
void InvokeWrapper(const std::string& opId, const Fundix::Functor<void>& callable,
                   bool onlyManagedObjectNotFound);

// Queues InvokeWrapper with a new "SWI-<hex>" operation id on the
// application's pool and returns at once.
void QorUtil_QueueWorkItem(const Fundix::Functor<void>& callable, bool onlyManagedObjectNotFound);

// Runs InvokeWrapper with an empty operation id once, delayMicros after the
// call, on the application's pool; the pool's handle of the timer goes to
// out.
void QorUtil_ScheduleWorkItem(const Fundix::Functor<void>& callable, uint64_t delayMicros,
                              Fundix::Ref<Fundix::System::ScheduledItem>& out,
                              bool onlyManagedObjectNotFound);

// Queues every item (each under an operation id of its own) and returns once
// all of them have ended, whether they returned or threw.
void QorUtil_SchedWorkItemsAndWait(const std::vector<Fundix::Functor<void>>& items);

// What QorUtil_SchedWorkItemsAndWait queues for each item: runs it, then
// counts remaining down under mutex and wakes the waiter at 0. An item that
// throws is counted all the same; its ManagedObjectNotFound fault passes on
// to the wrapper, anything else is logged here.
void QorUtil_RunWorkItemAndCount(const Fundix::Functor<void>& item, const Fundix::Ref<QorMutex>& mutex,
                                 int32_t* remaining);

// Random lower-case hexadecimal text without leading zeros: two draws of
// the process-wide generator for 64 bits, the low byte of one draw for 8;
// "" for any other bit count. A single thread sees the draws 1, 16807, ...
// of the minimal-standard generator; concurrent draws never share one.
std::string QorUtil_RandomHexString(uint32_t bits);

namespace Qor::Util {

// One thread waits until a number of completions have been reported.
class SynchronizationBarrier : public Fundix::ObjectImpl {
public:
   explicit SynchronizationBarrier(const char* mutexName);
   ~SynchronizationBarrier() override;

   // Waits until count completions have been reported or timeoutMs passed
   // (0: no time-out). True when the count was reached, false on time-out.
   bool Wait(uint32_t count, uint64_t timeoutMs);
   // Counts one completion; false once the waiter has returned.
   bool InvocationCompleted();

private:
   Fundix::Ref<QorMutex> _mutex;
   uint32_t _expectedInvocations = 0;
   uint32_t _completedInvocations = 0;
   bool _waiting = true;
};

}  // namespace Qor::Util
