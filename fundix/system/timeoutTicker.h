// The countdown of every stream's read and write time-out: one work item on
// the thread pool that runs every tick (5 s) while a stream is registered,
// counts down each registered stream's pending operations and closes a
// stream whose pending operation ran out of ticks. Closing makes the I/O
// finish, and the stream base reports it as a time-out.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "fundix/main/lockableImpl.h"
#include "fundix/system/streamBase.h"
#include "fundix/system/threadPool.h"

namespace Fundix::System {

class TimeoutTicker : public LockableObjectImpl {
public:
   // A time-out of t microseconds is armed as t / kTickMicros + 1 ticks.
   static constexpr int64_t kTickMicros = 5000000;

   // The process's ticker, made on first use and never destroyed.
   static TimeoutTicker* Get();

   // Adds the stream (keeping the first text form when it is there already)
   // and schedules a tick when none is; WrongThreadException, nothing
   // added, on a thread outside a pool.
   void Register(StreamBase* stream);
   // From the stream's last release; a stream not in the set is ignored.
   // The last stream out cancels the scheduled tick.
   void Unregister(StreamBase* stream);
   // One pass over the registered streams.
   void Tick();

   // Tests run the ticks sooner; the counts and what is logged stay those
   // of 5-second ticks. 0 restores the real period.
   static void SetTickPeriodForTesting(int64_t micros);

private:
   TimeoutTicker() = default;

   void ScheduleTick();
   void OnTick(ScheduledItem* item);
   bool CheckStream(StreamBase* stream, const std::string& text);
   bool CheckDirection(StreamBase* stream, StreamBase::AsyncState& async, const char* name,
                       const std::string& text);

   // Plain pointers: a stream leaves the set before it is destroyed.
   std::unordered_map<StreamBase*, std::string> streams;
   Ref<ScheduledItem> tickItem;  // the next tick; empty while idle
};

}  // namespace Fundix::System
