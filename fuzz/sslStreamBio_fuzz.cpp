// Fuzzes the TLS stream over a stream BIO as a client: the server's bytes
// come from the input through a stream of its own, handed out in pieces the
// input chooses, with read failures and early ends of stream among them.
// What the client writes is swallowed. A handshake that gets through is
// followed by reads and a write in both forms; then the stream is closed.
//
// Input: one byte of flags (bit 0: a zero-length read first, bit 1: the
// client expects a name rather than a thumbprint), one byte n, n control
// bytes, then the server's bytes. Each read of the underlying stream takes
// the next control byte: 0 fails the read, 1 ends the stream, any other
// value hands out up to that many bytes. Once the control bytes are used up
// every read gets whatever is left, then the end of the stream.
//
// Seeds: testing/tls/recordFlight.py writes the first flight of openssl
// s_server (TLS 1.2 and 1.3) in this form.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fundix/crypto/keyStore.h"
#include "fundix/main/exception.h"
#include "fundix/ssl/contextImpl.h"
#include "fundix/ssl/ssl.h"
#include "fundix/system/streamBase.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/threadPool.h"

namespace {

using Fundix::Ref;

// The server's side: its reads complete on the pool, never inside the call
// that started them, as a socket's do.
class FlightStream : public Fundix::System::StreamBase {
public:
   FlightStream(const uint8_t* control, size_t controlSize, const uint8_t* data, size_t size)
      : _control(control, control + controlSize), _data(data, data + size) {}

   void Write(const void*, int32_t) override {}
   int32_t Read(void* buffer, int32_t length) override {
      AsyncRead(buffer, length, ReadCompletion());
      return WaitForRead();
   }
   void AsyncWrite(const void*, int32_t length, const WriteCompletion& completion) override {
      Fundix::System::Locker lock(this);
      CheckCanStartAsync(_asyncWrite);
      StartAsync(_asyncWrite, completion.IsNull());
      writeFun = completion;
      Post(false, length, false);
   }
   void AsyncRead(void* buffer, int32_t length, const ReadCompletion& completion) override {
      Fundix::System::Locker lock(this);
      if (_closed) {
         throw Fundix::InvalidStateException();
      }
      CheckCanStartAsync(_asyncRead);
      StartAsync(_asyncRead, completion.IsNull());
      readFun = completion;
      bool fail = false;
      int32_t bytes = 0;
      size_t left = _data.size() - _position;
      if (_next < _control.size()) {
         uint8_t step = _control[_next++];
         if (step == 0) {
            fail = true;
         } else if (step > 1) {
            bytes = static_cast<int32_t>(std::min<size_t>({step, left, size_t(length)}));
         }
      } else {
         bytes = static_cast<int32_t>(std::min<size_t>(left, size_t(length)));
      }
      if (bytes > 0) {
         std::memcpy(buffer, _data.data() + _position, static_cast<size_t>(bytes));
         _position += static_cast<size_t>(bytes);
      }
      Post(true, bytes, fail);
   }
   void Close() override {
      Fundix::System::Locker lock(this);
      CloseLocked();
   }
   std::string ToString() const override { return "<flight>"; }

   // Every posted completion has run.
   void WaitIdle() {
      std::unique_lock<std::mutex> lock(_idleLock);
      _idle.wait(lock, [this] { return _posted == 0; });
   }

protected:
   void CloseLocked() override { _closed = true; }

private:
   void Post(bool isRead, int32_t bytes, bool fail) {
      Ref<FlightStream> self(this);
      {
         std::lock_guard<std::mutex> lock(_idleLock);
         _posted++;
      }
      Fundix::System::GetThreadPool()->QueueWork(Fundix::Functor<void>([self, isRead, bytes, fail] {
         {
            Fundix::System::Locker lock(self.Get());
            Fundix::IOException failure;
            self->CompleteAsync(isRead, fail ? 0 : bytes, fail ? &failure : nullptr);
         }
         std::lock_guard<std::mutex> lock(self->_idleLock);
         self->_posted--;
         self->_idle.notify_all();
      }));
   }

   std::vector<uint8_t> _control;
   std::vector<uint8_t> _data;
   size_t _next = 0;
   size_t _position = 0;
   bool _closed = false;
   std::mutex _idleLock;
   std::condition_variable _idle;
   int _posted = 0;
};

Ref<Fundix::Ssl::SSLContextImpl> g_context;
Ref<Fundix::System::ThreadPool> g_pool;

// Waits for a completion of the stream.
struct Waiter {
   std::mutex lock;
   std::condition_variable changed;
   bool done = false;
   void Set() {
      std::lock_guard<std::mutex> hold(lock);
      done = true;
      changed.notify_all();
   }
   void Wait() {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [this] { return done; });
   }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
   Fundix::System::GetSystemFactory()->CreateThreadPool(nullptr, g_pool);
   g_pool->EnlistThread();
   Fundix::InitSSL(std::string());
   // A failed handshake read gives up at once instead of after 20 s.
   Fundix::Ssl::SetHandshakeTimeoutUsForTesting(2000000);
   Ref<Fundix::Crypto::KeyStore> none;
   Fundix::Crypto::CreateKeyStore(nullptr, nullptr, Fundix::Crypto::CertificateList(), none);
   g_context = new Fundix::Ssl::SSLContextImpl(0, false, false);
   g_context->LoadCredentials(none.Get());
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   if (size < 2 || size < 2u + data[1]) {
      return 0;
   }
   uint8_t flags = data[0];
   size_t controlSize = data[1];
   Ref<FlightStream> flight =
       new FlightStream(data + 2, controlSize, data + 2 + controlSize, size - 2 - controlSize);
   {
      Ref<Fundix::Ssl::SSLStream> stream;
      g_context->CreateSSLStream(flight.Get(), stream);
      try {
         if ((flags & 2) != 0) {
            stream->ClientHandshake("cn.trevalo.test", "");
         } else {
            stream->ClientHandshake("", "AA:BB");
         }
         char buffer[512];
         if ((flags & 1) != 0) {
            Waiter probe;
            stream->AsyncRead(nullptr, 0, [&probe](Fundix::System::Stream*, Fundix::Exception*,
                                                   int32_t) { probe.Set(); });
            probe.Wait();
         }
         // The write may still be under way when a read fails.
         auto written = std::make_shared<Waiter>();
         stream->AsyncWrite("ping", 4, [written](Fundix::System::Stream*, Fundix::Exception*) {
            written->Set();
         });
         for (int i = 0; i < 4 && stream->Read(buffer, sizeof buffer) > 0; i++) {
         }
         written->Wait();
      } catch (const Fundix::Exception&) {
      }
      stream->Close();
   }
   flight->WaitIdle();
   return 0;
}
