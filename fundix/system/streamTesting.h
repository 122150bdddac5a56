// A stream for the stream base's tests: its operations only start and
// finish as the test says, so every step of the state machine can be
// placed exactly.
#pragma once

#include <atomic>
#include <string>

#include "fundix/main/assert.h"
#include "fundix/system/streamBase.h"

namespace TrevaloTesting {

class ManualStream : public Fundix::System::StreamBase {
public:
   void Write(const void*, int32_t) override { FUNDIX_NOT_REACHED(); }
   int32_t Read(void*, int32_t) override { FUNDIX_NOT_REACHED(); }
   void AsyncWrite(const void*, int32_t, const WriteCompletion& completion) override {
      Fundix::System::Locker lock(this);
      CheckCanStartAsync(_asyncWrite);
      StartAsync(_asyncWrite, completion.IsNull());
      writeFun = completion;
   }
   void AsyncRead(void*, int32_t, const ReadCompletion& completion) override {
      Fundix::System::Locker lock(this);
      CheckCanStartAsync(_asyncRead);
      StartAsync(_asyncRead, completion.IsNull());
      readFun = completion;
   }
   void Close() override {
      Fundix::System::Locker lock(this);
      CloseLocked();
   }

   // The I/O of the direction has ended: the base delivers the result.
   void Finish(bool isRead, int32_t bytes, Fundix::Exception* failure) {
      Fundix::System::Locker lock(this);
      CompleteAsync(isRead, bytes, failure);
   }

   std::string ToString() const override { return text; }

   AsyncState& ReadState() { return _asyncRead; }
   AsyncState& WriteState() { return _asyncWrite; }

   std::atomic<int> closes{0};
   std::string text = "<manual stream>";

protected:
   void CloseLocked() override { closes++; }
};

}  // namespace TrevaloTesting
