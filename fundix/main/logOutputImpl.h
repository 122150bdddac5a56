#pragma once

#include <atomic>
#include <cstdint>

#include "fundix/main/logOutput.h"
#include "fundix/main/object.h"
#include "fundix/main/traceHistory.h"
#include "fundix/system/condition.h"
#include "fundix/system/mutex.h"

namespace Fundix::Service {

// The recursive reader-writer lock counts each thread's holds in the
// thread's logger state, so a thread that logs while it holds either lock
// (a nested record) never waits for itself.
class LogOutputImpl : public LogOutput, public ObjectImpl {
public:
   LogOutputImpl(const LogWriterMap& writers, int32_t traceCapacity);
   // Closes every writer still held; failures are swallowed.
   ~LogOutputImpl() override;

   void Write(uint32_t levelBits, const char* data, int32_t length) override;
   void WriteShared(uint32_t levelBits, const char* data, int32_t length) override;
   void Close() override;
   TraceHistory* GetTraceHistory() override { return _traceHistory.Get(); }
   void AddWriter(const std::string& name, LogWriter* writer) override;
   bool RemoveWriter(const std::string& name, Ref<LogWriter>& out) override;
   void RecursiveWriteLock() override;
   void WriteUnlock() override;

   void RecursiveReadLock();
   void ReadUnlock();

private:
   void Dispatch(uint32_t levelBits, const char* data, int32_t length);

   // The lock word: writers in the high half, readers in the low half.
   static constexpr uint64_t kOneWriter = uint64_t{1} << 32;
   static uint32_t Writers(uint64_t state) { return static_cast<uint32_t>(state >> 32); }
   static uint32_t Readers(uint64_t state) { return static_cast<uint32_t>(state); }
   // Takes the lock when nobody holds it / when no writer holds it.
   bool TryWriteLock();
   bool TryReadLock();
   // Tries a while, then sleeps on the condition until tryLock succeeds.
   template <class TryLock>
   void Acquire(TryLock tryLock, System::Condition* condition);
   // After the lock became free: wakes a waiting writer, and the waiting
   // readers unless only the readers let it go.
   void WakeSleepers(bool writerOnly);

   LogWriterMap _writers;
   Ref<TraceHistory> _traceHistory;
   std::atomic<uint64_t> _lockState{0};
   // Threads waiting on a condition (counted under _mutex).
   std::atomic<int32_t> _sleepers{0};
   Ref<System::Mutex> _mutex;
   Ref<System::Condition> _readerCondition;
   Ref<System::Condition> _writerCondition;
};

}  // namespace Fundix::Service
