// Scheduling the lock monitor's next run.
#pragma once

#include <cstdint>

#include "public/fundix/common.h"
#include "public/fundix/functor.h"

namespace JexKdb {

// (work, delay in microseconds, out handle of the scheduled run)
using KdbScheduler = Fundix::Functor<void, const Fundix::Functor<void>&, int64_t,
                                     Fundix::Ref<Fundix::Object>&>;

// Runs work once after the delay on a thread of its own, started by the
// timer thread (the handle is the timer's Fundix::System::ScheduledItem),
// so that the run comes on time however busy the pool is; or through the
// scheduler a test installed. Work never runs on the timer thread: when no
// thread can start it is queued on the application's pool, and without one
// it is tried again a delay later (a timer the handle does not reach), with
// a warning.
void ScheduleKdbWorkItem(const Fundix::Functor<void>& work, int64_t delayMicros,
                         Fundix::Ref<Fundix::Object>& item);

// Test seam: every later ScheduleKdbWorkItem goes to scheduler; an empty
// one restores the default. Set it while no monitor runs.
void SetKdbScheduler(const KdbScheduler& scheduler);

}  // namespace JexKdb
