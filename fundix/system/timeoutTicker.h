// The countdown of every stream's read and write time-out: one thread of
// its own that ticks every 5 s while a stream is registered, counts down
// each registered stream's pending operations and closes a stream whose
// pending operation ran out of ticks. Closing makes the I/O finish, and the
// stream base reports it as a time-out. The ticks need no thread of the
// pool: the threads a time-out must free are often the pool's own, every
// one of them waiting on an answer that the time-out is there to end.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "fundix/main/lockableImpl.h"
#include "fundix/system/streamBase.h"

namespace Fundix::System {

class TimeoutTicker : public WaitableObjectImpl {
public:
   // A time-out of t microseconds is armed as t / kTickMicros + 1 ticks.
   static constexpr int64_t kTickMicros = 5000000;

   // The process's ticker, made on first use and never destroyed.
   static TimeoutTicker* Get();

   // Adds the stream (keeping the first text form when it is there already);
   // the first stream of an empty set is ticked a period later. The first
   // call starts the ticking thread: SystemException, nothing added, when it
   // cannot start.
   void Register(StreamBase* stream);
   // From the stream's last release; a stream not in the set is ignored.
   // The last stream out stops the ticks.
   void Unregister(StreamBase* stream);
   // One pass over the registered streams; the next tick is a period later.
   void Tick();

   // Tests run the ticks sooner; the counts and what is logged stay those
   // of 5-second ticks. 0 restores the real period. It applies from the
   // next tick that is planned.
   static void SetTickPeriodForTesting(int64_t micros);

private:
   TimeoutTicker() = default;

   // The ticking thread: waits for the next tick while streams are
   // registered, and for a stream while none is.
   void Run();
   // The lock is held.
   void TickLocked();
   bool CheckStream(StreamBase* stream, const std::string& text);
   bool CheckDirection(StreamBase* stream, StreamBase::AsyncState& async, const char* name,
                       const std::string& text);

   // Lock order: the ticker, then a stream. Plain pointers: a stream leaves
   // the set before it is destroyed.
   std::unordered_map<StreamBase*, std::string> streams;
   // The monotonic time of the next tick; 0 exactly while the set is empty.
   int64_t nextTick = 0;
   bool threadStarted = false;
};

}  // namespace Fundix::System
