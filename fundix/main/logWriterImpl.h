#pragma once

#include <cstdint>
#include <string>

#include "fundix/main/logOutput.h"
#include "fundix/main/object.h"
#include "fundix/system/mutex.h"

namespace Fundix::Service {

class LogWriterImpl : public LogWriter, public ObjectImpl {
public:
   enum FailureAction : int32_t { Continue = 0, Break = 1, Abort = 2 };

   LogWriterImpl(int32_t failureAction, Writer* writer, uint32_t levelMask);

   // A memory writer's text is the wrapped writer's (the in-memory log);
   // every other writer's is empty.
   std::string ToString() const override;

   void Write(uint32_t levelBits, const char* data, int32_t length) override;
   void Close() override;
   uint32_t GetLevelMask() override { return _levelMask; }
   void GetWriter(Ref<Writer>& out) override { out = _writer; }
   bool IsEnabled(uint32_t levelBits) override { return (levelBits & _levelMask) != 0; }
   void Lock() override;
   void Unlock() override;

private:
   void HandleFailure();

   int32_t _failureAction;
   Ref<Writer> _writer;
   uint32_t _levelMask;
   int32_t _lockDepth = 0;  // changed only by the thread that holds _mutex
   Ref<System::Mutex> _mutex;
};

}  // namespace Fundix::Service
