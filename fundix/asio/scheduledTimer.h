// A one-shot timer on an I/O service, handed out as the ScheduledItem of the
// asynchronous pool's ScheduleWork. Its clock is the runtime's monotonic
// microsecond clock, and its waits go through the I/O service's reactor
// like every other timer. When it fires, its function runs as task work of
// the pool (through HandleWork), with the timer as the argument.
#pragma once

#include <boost/asio/basic_deadline_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>

#include "fundix/system/nativeMutex.h"
#include "fundix/system/threadPool.h"

namespace Fundix::System {

class ScheduledTimer : public ScheduledItemMixin, public ObjectImpl {
public:
   // Only names the timer type; the traits fix the real time type.
   struct dummy {};

   struct time_traits {
      // Microseconds on the monotonic clock.
      using time_type = int64_t;
      // Also a signed 64-bit count of microseconds, of its own type so the
      // timer's overloads for times and durations stay apart.
      using duration_type = std::chrono::microseconds;
      static time_type now();
      static time_type add(time_type t, duration_type d) { return t + d.count(); }
      static duration_type subtract(time_type t1, time_type t2) { return duration_type(t1 - t2); }
      static bool less_than(time_type t1, time_type t2) { return t1 < t2; }
      static boost::posix_time::time_duration to_posix_duration(duration_type d) {
         return boost::posix_time::microseconds(d.count());
      }
   };

   // Not armed. The timer must not outlive the I/O service.
   explicit ScheduledTimer(boost::asio::io_context& service);
   ~ScheduledTimer() override;

   // Cancels a pending wait, then arms the timer so that function runs once,
   // with this timer as its argument, delayMicros from now. The pool calls
   // it once, before it hands the timer out.
   void Schedule(int64_t delayMicros, const ThreadPool::ScheduledFunctor& function);

   // True when a pending wait was stopped (the function will not run); false
   // when none was (never armed, already fired or already cancelled).
   bool Cancel() override;

private:
   using Timer = boost::asio::basic_deadline_timer<dummy, time_traits,
                                                   boost::asio::io_context::executor_type>;

   void OnTimer(const ThreadPool::ScheduledFunctor& function,
                const boost::system::error_code& error);

   Timer _timer;
   // Two threads may cancel the same item: the timer's pending-wait flag is
   // plain data.
   NativeMutex _cancelLock;
};

}  // namespace Fundix::System
