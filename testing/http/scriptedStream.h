// An in-memory stream that plays a script of chunks to its reader: each
// asynchronous read takes at most the rest of the current chunk, and an
// empty script reads as the end of the stream. Completions run inside the
// read, so a wait that follows finds nothing pending (the path a completion
// that beat its waiter takes). What is written is collected, and a Close is
// recorded. A variant below queues its completions instead.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/main/object.h"
#include "fundix/system/stream.h"
#include "fundix/system/threadPool.h"

namespace TrevaloTesting {

class ScriptedStream : public virtual Fundix::System::Stream, public Fundix::ObjectImpl {
public:
   explicit ScriptedStream(std::deque<std::string> chunks) : _chunks(std::move(chunks)) {}

   std::string written;
   int reads = 0;
   bool closed = false;

   void Write(const void* data, int32_t length) override {
      written.append(static_cast<const char*>(data), static_cast<size_t>(length));
   }
   void AsyncWrite(const void* data, int32_t length, const WriteCompletion& completion) override {
      Write(data, length);
      completion.Invoke(this, nullptr);
   }
   int32_t Read(void* buffer, int32_t length) override { return Take(buffer, length); }
   void AsyncRead(void* buffer, int32_t length, const ReadCompletion& completion) override {
      int32_t n = Take(buffer, length);
      completion.Invoke(this, nullptr, n);
   }
   int32_t WaitForRead() override { throw Fundix::NotInProgressException(); }
   int32_t WaitForRead(int64_t) override { throw Fundix::NotInProgressException(); }
   int32_t WaitForWrite() override { throw Fundix::NotInProgressException(); }
   int32_t WaitForWrite(int64_t) override { throw Fundix::NotInProgressException(); }
   bool IsWriteCompletionConsumed() override { return false; }
   bool IsReadCompletionConsumed() override { return false; }
   void SetWriteTimeout(int64_t, int32_t, const char*) override {}
   void SetReadTimeout(int64_t, int32_t, const char*) override {}
   void Close() override {
      _chunks.clear();
      closed = true;
   }
   void GetBindingInfo(const std::type_info&, Fundix::Ref<Fundix::System::BindingInfo>& local,
                       Fundix::Ref<Fundix::System::BindingInfo>& remote) override {
      local = nullptr;
      remote = nullptr;
   }

protected:
   int32_t Take(void* buffer, int32_t length) {
      reads++;
      if (_chunks.empty()) {
         return 0;
      }
      std::string& chunk = _chunks.front();
      size_t n = std::min(chunk.size(), static_cast<size_t>(length));
      memcpy(buffer, chunk.data(), n);
      chunk.erase(0, n);
      if (chunk.empty()) {
         _chunks.pop_front();
      }
      return static_cast<int32_t>(n);
   }

   std::deque<std::string> _chunks;
};

// The scripted stream with its completions queued on the application's
// thread pool, as a socket's are, never run inside the call that started
// the operation. Write number failWrite (from 0) completes with a clone of
// writeError; every write's bytes are collected, the failed ones' too.
class QueuedScriptedStream : public ScriptedStream {
public:
   QueuedScriptedStream(std::deque<std::string> chunks, int failWrite = -1,
                        const Fundix::Exception& writeError = Fundix::IOException())
       : ScriptedStream(std::move(chunks)), _failWrite(failWrite), _writeError(writeError.Clone()) {}
   ~QueuedScriptedStream() override { delete _writeError; }

   int writes = 0;

   void AsyncWrite(const void* data, int32_t length, const WriteCompletion& completion) override {
      Write(data, length);
      Fundix::Exception* error = writes++ == _failWrite ? _writeError->Clone() : nullptr;
      Fundix::Ref<QueuedScriptedStream> self(this);
      Queue(error, [self, completion](Fundix::Exception* e, int) { completion.Invoke(self.Get(), e); });
   }
   void AsyncRead(void* buffer, int32_t length, const ReadCompletion& completion) override {
      int32_t n = Take(buffer, length);
      Fundix::Ref<QueuedScriptedStream> self(this);
      Queue(nullptr, [self, completion, n](Fundix::Exception*, int) {
         completion.Invoke(self.Get(), nullptr, n);
      });
   }

private:
   static void Queue(Fundix::Exception* error,
                     const Fundix::System::ThreadPool::IoCompletionFunctor& work) {
      Fundix::Service::GetApp()->GetThreadPool()->QueueIoCompletion(error, 0, work);
   }

   int _failWrite;
   Fundix::Exception* _writeError;
};

}  // namespace TrevaloTesting
