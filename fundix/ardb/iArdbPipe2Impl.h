// The Ardb pipe record over one runtime stream: an outgoing and an incoming
// pipe buffer, blocking and asynchronous sends and receives, and the
// stream's completions turned into calls of the library's C callbacks. The
// connection layer serialises its calls on one pipe; only the reference
// count is shared between threads, and the read side's restart state is
// guarded by the read state's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "fundix/main/lockableImpl.h"
#include "fundix/main/logger.h"
#include "fundix/main/object.h"
#include "fundix/system/stream.h"
#include "lib/ardb/ardbPipe.h"
#include "lib/ardb/ardbPipeBuf.h"

namespace Fundix::Ardb {

class IArdbPipe2Impl : public IArdbPipe2 {
public:
   static constexpr int32_t kReceiveAreaSize = 4096;

   // A new adapter with no references; the creator calls AddRef. ArdbError
   // -7 when a pipe buffer cannot be made.
   static IArdbPipe2Impl* Create(Service::Logger* logger, System::Stream* stream);

   class AsyncState : public virtual Object {
   public:
      explicit AsyncState(System::Stream* stream) : _stream(stream) {}
      // Keeps the first callback; a later one must be the same.
      void SetCallback(ArdbPipeFn cbFn, void* cbData);

      Ref<System::Stream> _stream;
      std::atomic<bool> _isInitiated{false};
      ArdbPipeFn _cbFn = nullptr;
      void* _cbData = nullptr;
   };

   class ReadState : public AsyncState, public System::LockableObjectImpl {
   public:
      ReadState(System::Stream* stream, uint8_t* area) : AsyncState(stream), _area(area) {}
      // Starts (or, while a read is in flight, asks again for) a stream read
      // whose completion calls the library; a null cbFn keeps the stored one.
      void Initiate(ArdbPipeFn cbFn, void* cbData);
      void OnReadComplete(System::Stream* stream, Exception* error, int32_t bytes);

      bool _inFlight = false;
      bool _restart = false;
      uint8_t* const _area;
      const int32_t _areaSize = kReceiveAreaSize;
   };

   class WriteState : public AsyncState, public ObjectImpl {
   public:
      explicit WriteState(System::Stream* stream) : AsyncState(stream) {}
      void Initiate(ArdbPipeFn cbFn, void* cbData, const void* data, int32_t length);
      void OnWriteComplete(System::Stream* stream, Exception* error);
   };

   // What a completion callback hands to CompleteOperation on its thread.
   class CompletionState : public ObjectImpl {
   public:
      uint8_t type = 0;  // 0 write, 1 read
      bool error = false;
      std::string errorText;
      int32_t bytes = 0;
   };

   int32_t GetRefCount() const { return _refCount.load(); }

private:
   IArdbPipe2Impl(Service::Logger* logger, System::Stream* stream);
   ~IArdbPipe2Impl();

   static void DoAddRef(IArdbPipe2* pipe);
   static void DoRelease(IArdbPipe2* pipe);
   static int32_t DoWriteStr(IArdbPipe2* pipe, const char* text);
   static int32_t DoReadStr(IArdbPipe2* pipe, char* buffer, int32_t size);
   static int32_t DoAllocReadStr(IArdbPipe2* pipe, ArdbHeap* heap, char** out);
   static int32_t DoWrite(IArdbPipe2* pipe, uint32_t timeoutMs);
   static int32_t DoRead(IArdbPipe2* pipe, uint32_t timeoutMs);
   static int32_t DoInitiateWrite(IArdbPipe2* pipe, ArdbPipeFn function, void* clientData);
   static int32_t DoInitiateRead(IArdbPipe2* pipe, ArdbPipeFn function, void* clientData);
   static int32_t DoCompleteOperation(IArdbPipe2* pipe, int32_t type);
   static int32_t DoTimedWaitWrite(IArdbPipe2* pipe, uint32_t timeoutMs);
   static uint32_t DoGetFlags(IArdbPipe2* pipe);

   int32_t HandleWriteStr(const char* text);
   int32_t HandleReadStr(char* buffer, int32_t size, ArdbHeap* heap, char** out);
   int32_t HandleWrite(uint32_t timeoutMs);
   int32_t HandleRead(uint32_t timeoutMs);
   int32_t HandleInitiateWrite(ArdbPipeFn function, void* clientData);
   int32_t HandleInitiateRead(ArdbPipeFn function, void* clientData);
   int32_t HandleCompleteOperation(int32_t type);
   int32_t HandleTimedWaitWrite(uint32_t timeoutMs);
   uint32_t HandleGetFlags();
   // Sent: the outgoing buffer is empty and strings may be composed again.
   void OnSent();

   void SetFlag(uint32_t bit) { _flags.fetch_or(bit); }
   void ClearFlag(uint32_t bit) { _flags.fetch_and(~bit); }
   bool HasFlag(uint32_t bit) const { return (_flags.load() & bit) != 0; }

   std::atomic<int32_t> _refCount{0};
   std::atomic<uint32_t> _flags{0};
   ArdbPipeBuf* _incoming = nullptr;
   ArdbPipeBuf* _outgoing = nullptr;
   Ref<Service::Logger> _logger;
   Ref<System::Stream> _stream;
   Ref<ReadState> _readState;
   Ref<WriteState> _writeState;
   uint8_t _receiveArea[kReceiveAreaSize];
};

}  // namespace Fundix::Ardb
