#include "fundix/asio/scheduledTimer.h"

#include <boost/asio/error.hpp>

#include "fundix/asio/threadPoolWorkBinder.h"
#include "fundix/system/clock.h"

namespace Fundix::System {

ScheduledTimer::time_traits::time_type ScheduledTimer::time_traits::now() {
   return GetMonotonicTimeMicros();
}

ScheduledTimer::ScheduledTimer(boost::asio::io_context& service)
    : _timer(service.get_executor(), time_traits::time_type(0)) {}

// The timer's own destructor cancels a pending wait and destroys what is
// still attached; the context reference goes with the mixin.
ScheduledTimer::~ScheduledTimer() = default;

void ScheduledTimer::Schedule(int64_t delayMicros, const ThreadPool::ScheduledFunctor& function) {
   time_traits::time_type now = time_traits::now();
   // Setting the expiry cancels a pending wait first; neither step fails.
   _timer.expires_at(time_traits::add(now, time_traits::duration_type(delayMicros)));
   // The handler keeps the timer alive until it has run or is destroyed.
   Ref<ScheduledTimer> self(this);
   _timer.async_wait(ThreadPoolWorkBinder::Bind1(
       ThreadPoolAsio::kTaskGroup, [self, function](const boost::system::error_code& error) {
          self->OnTimer(function, error);
       }));
}

bool ScheduledTimer::Cancel() {
   _cancelLock.Lock();
   boost::system::error_code ignored;
   std::size_t cancelled = _timer.cancel(ignored);
   _cancelLock.Unlock();
   return cancelled != 0;
}

void ScheduledTimer::OnTimer(const ThreadPool::ScheduledFunctor& function,
                             const boost::system::error_code& error) {
   if (error == boost::asio::error::operation_aborted) {
      return;  // cancelled
   }
   function.Invoke(this);
}

}  // namespace Fundix::System
