#pragma once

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

   LogWriterMap _writers;
   Ref<TraceHistory> _traceHistory;
   int32_t _readerCount = 0;  // guarded by _mutex
   int32_t _writerCount = 0;  // guarded by _mutex
   Ref<System::Mutex> _mutex;
   Ref<System::Condition> _readerCondition;
   Ref<System::Condition> _writerCondition;
};

}  // namespace Fundix::Service
