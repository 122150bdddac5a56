/*
 * Closes streams whose reads or writes stay pending for too many ticks. The first Register starts
 * the single thread and plans a tick; Run sleeps on the ticker's condition until that time and
 * calls TickLocked, which goes through CheckStream to CheckDirection for each stream. The set,
 * nextTick and the thread flag are guarded by the ticker's lock, and a stream's lock is taken
 * inside it.
 */
#include "fundix/system/timeoutTicker.h"

#include <atomic>
#include <exception>

#include "fundix/asio/escapedException.h"
#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "fundix/main/noDestructor.h"
#include "fundix/system/clock.h"
#include "fundix/system/thread.h"

namespace Fundix::System {

namespace {

std::atomic<int64_t> sTickPeriodForTesting{0};

// The thread only counts, logs and closes.
constexpr unsigned kStackSizeKb = 256;

int64_t TickPeriod() {
   int64_t period = sTickPeriodForTesting.load();
   return period > 0 ? period : TimeoutTicker::kTickMicros;
}

}  // namespace

TimeoutTicker* TimeoutTicker::Get() {
   static NoDestructor<Ref<TimeoutTicker>> ticker(new TimeoutTicker());
   return ticker->Get();
}

void TimeoutTicker::SetTickPeriodForTesting(int64_t micros) { sTickPeriodForTesting = micros; }

void TimeoutTicker::Register(StreamBase* stream) {
   Locker lock(this);
   if (streams.find(stream) != streams.end()) {
      return;
   }
   if (!threadStarted) {
      // Started before the stream goes in, so a failure leaves no pointer
      // behind. The ticker is never destroyed: the thread needs no
      // reference of its own.
      TimeoutTicker* self = this;
      Ref<Thread> thread;
      StartThread(Functor<void>([self] { self->Run(); }), kStackSizeKb, thread);
      // Set only after StartThread returns, so a failed start is tried again by the next Register.
      // The new thread first waits in Run for the lock held here.
      threadStarted = true;
   }
   streams.emplace(stream, stream->ToString());
   if (nextTick == 0) {
      nextTick = GetMonotonicTimeMicros() + TickPeriod();
      Broadcast();
   }
}

void TimeoutTicker::Unregister(StreamBase* stream) {
   Locker lock(this);
   if (streams.erase(stream) != 0 && streams.empty()) {
      // The thread wakes at the planned tick once more and finds nothing.
      nextTick = 0;
   }
}

void TimeoutTicker::Run() {
   try {
      Locker lock(this);
      for (;;) {
         if (nextTick == 0) {
            Wait();
            continue;
         }
         int64_t left = nextTick - GetMonotonicTimeMicros();
         if (left > 0) {
            // Each wake-up starts over from nextTick, so an early wake or a tick cancelled
            // meanwhile only leads to another wait.
            TimedWait(left);
            continue;
         }
         TickLocked();
      }
   } catch (...) {
      EndOnEscapedException("Timeout ticker", std::current_exception());
   }
}

void TimeoutTicker::Tick() {
   Locker lock(this);
   TickLocked();
}

void TimeoutTicker::TickLocked() {
   for (auto entry = streams.begin(); entry != streams.end();) {
      if (CheckStream(entry->first, entry->second)) {
         entry = streams.erase(entry);
      } else {
         ++entry;
      }
   }
   // Counted from the end of the pass, so a slow pass delays the next tick rather than letting
   // ticks pile up.
   nextTick = streams.empty() ? 0 : GetMonotonicTimeMicros() + TickPeriod();
}

bool TimeoutTicker::CheckStream(StreamBase* stream, const std::string& text) {
   // A write that times out closes the whole stream, so the read is then not checked.
   return CheckDirection(stream, stream->_asyncWrite, "Write", text) ||
          CheckDirection(stream, stream->_asyncRead, "Read", text);
}

bool TimeoutTicker::CheckDirection(StreamBase* stream, StreamBase::AsyncState& async,
                                   const char* name, const std::string& text) {
   if (async.state.load(std::memory_order_relaxed) != StreamBase::AsyncState::PENDING) {
      return false;
   }
   int32_t left = async.ticksLeft.load();
   // The count is changed without the stream's lock, so a failed exchange reloads left and the
   // test for 0 runs again.
   do {
      if (left <= 0) {
         return false;  // no time-out armed, or already expired
      }
   } while (!async.ticksLeft.compare_exchange_weak(left, left - 1));
   // left still holds the value before the decrement. A time-out of 12 s is armed as 12000000 /
   // 5000000 + 1 = 3 ticks, so the passes see 3, 2 and 1, and the third goes on to close the
   // stream.
   if (left != 1) {
      return false;
   }

   Locker streamLock(stream);
   if (async.state.load(std::memory_order_relaxed) != StreamBase::AsyncState::PENDING) {
      // Finished between the count and the lock: a fresh countdown.
      async.ticksLeft.store(async.timeoutTicks);
      return false;
   }
   const std::string& prefix = stream->timeoutText;
   Service::Log5(Service::GetDefaultLogger(), static_cast<uint32_t>(stream->timeoutLogLevel),
                 "%1%2%3 timeout after approximately %4ms. Closing stream %5", prefix,
                 prefix.empty() ? "" : " : ", name,
                 async.timeoutTicks * (kTickMicros / 1000), text);
   // A close that throws a standard exception is logged and the stream still leaves the set, so
   // the ticking goes on for the others.
   try {
      stream->CloseLocked();
   } catch (const std::exception& e) {
      Service::Log2(Service::GetDefaultLogger(), Service::Level::Warning,
                    "Closing a timed-out stream failed; %1, e: %2", text, e);
   }
   return true;
}

}  // namespace Fundix::System
