/*
 * Runs TLS over the I/O object taken from another stream. All four handshake forms meet in
 * StartHandshake, and SslHandshakeCb stores the peer's binding and sets _handshakeDone, without
 * which reads and writes are refused. Writes and ordinary reads then go to GenericStream. An empty
 * read instead probes for one decrypted byte, which OnProbeDone keeps as the read-ahead byte and
 * the next read with room delivers first. The stream's lock guards the handshake flags and the
 * read-ahead byte.
 */
#include "fundix/ssl/sslStreamAsio.h"

#include <boost/asio/ssl/error.hpp>
#include <boost/shared_ptr.hpp>
#include <vector>

#include "fundix/asio/asioError.h"
#include "fundix/asio/ioLog.h"
#include "fundix/asio/threadPoolWorkBinder.h"
#include "fundix/main/narrow.h"
#include "fundix/ssl/ssl.h"
#include "fundix/ssl/sslBindingInfoImpl.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/threadPool.h"
#include "public/fundix/completionWaiter.h"
#include "public/fundix/scopeGuard.h"

namespace Fundix::Ssl {

using System::GenericStream;
using System::Locker;
using System::ThreadPoolAsio;
using System::ThreadPoolWorkBinder;

SSLStreamAsio::SSLStreamAsio(boost::asio::ssl::context& context, System::Stream* transport,
                             bool requestClientCertificate)
   : requestClientCertificate(requestClientCertificate) {
   FUNDIX_ASSERT(transport != nullptr);
   GenericStream* inner = Narrow<GenericStream>(transport);
   Ref<System::StreamIoObject> socket;
   inner->GetStreamIoObject(socket);
   if (socket.IsNull()) {
      throw NotInitializedException("Stream is not open/connected");
   }
   // The TLS object is made before the socket is detached, so a failure to make it leaves the
   // transport still holding its socket.
   socket->CreateSslStreamObject(context, _sslIoObject);
   SetStreamIoObject(_sslIoObject.Get());
   // From here on the socket is reached only through this stream.
   Ref<System::StreamIoObject> taken;
   inner->DetachStreamIoObject(taken);

   // A peer that closes without a close alert: Boost.Asio reports the
   // truncated stream, which ends reads as the transport's end of stream
   // does.
   std::vector<boost::system::error_code> eof;
   inner->GetEofErrors(eof);
   eof.push_back(boost::asio::ssl::error::stream_truncated);
   SetEofErrors(eof.data(), static_cast<int32_t>(eof.size()));
}

void SSLStreamAsio::ClientHandshake(const std::string& peerName, const std::string& thumbprint) {
   // Checked before StartHandshake, so a refused call does not use up the stream's one handshake.
   if (peerName.empty() && thumbprint.empty()) {
      throw InvalidArgumentException("SSL client handshake: missing peerName or thumbprint");
   }
   RunHandshake(kClient, peerName, thumbprint);
}

void SSLStreamAsio::ServerHandshake() { RunHandshake(kServer, std::string(), std::string()); }

void SSLStreamAsio::AsyncClientHandshake(const std::string& peerName,
                                         const std::string& thumbprint,
                                         const HandshakeCompletion& completion) {
   // Thrown to the caller; the completion is not called for missing arguments.
   if (peerName.empty() && thumbprint.empty()) {
      throw InvalidArgumentException("SSL client handshake: missing peerName or thumbprint");
   }
   StartHandshake(kClient, peerName, thumbprint, completion);
}

void SSLStreamAsio::AsyncServerHandshake(const HandshakeCompletion& completion) {
   StartHandshake(kServer, std::string(), std::string(), completion);
}

// The synchronous handshake is the asynchronous one with a waiter as its completion. The
// completion shares ownership of the waiter, so one that arrives after the time-out still finds a
// living object.
void SSLStreamAsio::RunHandshake(int type, const std::string& peerName,
                                 const std::string& thumbprint) {
   // A handshake that fails, or does not end in time, leaves a closed
   // stream; closing makes one still running end with a cancellation that
   // nobody waits for.
   ScopeGuard closeOnFailure(Functor<void>([this] { static_cast<Stream*>(this)->Close(); }));
   Ref<System::CompletionWaiter> waiter = new System::CompletionWaiter();
   StartHandshake(type, peerName, thumbprint,
                  HandshakeCompletion([waiter](Exception* failure) { waiter->Complete(failure); }));
   // The limit is in microseconds: the default of 20 s is 20,000,000. The guard is dismissed only
   // when the wait returns normally, so an exception from here or from StartHandshake closes the
   // stream.
   waiter->WaitCompleted(GetHandshakeTimeoutUs());
   closeOnFailure.Dismiss();
}

void SSLStreamAsio::StartHandshake(int type, const std::string& peerName,
                                   const std::string& thumbprint,
                                   const HandshakeCompletion& completion) {
   {
      // Test and set happen under one lock, so of two concurrent callers only one goes on.
      Locker lock(this);
      // One handshake per stream.
      if (_handshakeStarted) {
         throw InvalidStateException();
      }
      _handshakeStarted = true;
   }
   SSL* ssl = _sslIoObject->GetSSL();
   try {
      if (type == kServer) {
         if (Service::Logger* log = System::IoLogAt(Service::Level::Verbose)) {
            Service::Log2(log, Service::Level::Verbose,
                          "SSL server handshake: (%1), requestClientCertificate (%2)",
                          _sslIoObject, requestClientCertificate);
         }
         // Without the request no verification record is attached, and TakeBindingInfo later
         // yields a null peer.
         if (requestClientCertificate) {
            // The client is asked for a certificate; whatever it sends, or
            // none, is recorded and accepted.
            SetVerifyParams(ssl, "", "", 1);
         }
      } else {
         if (Service::Logger* log = System::IoLogAt(Service::Level::Verbose)) {
            Service::Log3(log, Service::Level::Verbose,
                          "SSL client handshake: (%1), expectedServerName (%2), "
                          "expectedServerThumbprint (%3), unverifiedAction (fail)",
                          _sslIoObject, peerName, thumbprint);
         }
         // The record must be on the SSL object before AsyncHandshake, because the verify callback
         // fills it while the handshake runs. Mode 0 makes an unverified peer fail the handshake.
         SetVerifyParams(ssl, peerName, thumbprint, 0);
      }
   } catch (...) {
      // Nothing has been sent yet, for example when a host name of 512 characters was refused, so
      // the stream may try a handshake again. Once AsyncHandshake is reached the flag stays set,
      // even if the handshake fails.
      Locker lock(this);
      _handshakeStarted = false;
      throw;
   }
   // Held by the handler, this reference keeps the stream alive until the handshake has completed.
   Ref<SSLStreamAsio> self(this);
   _sslIoObject->AsyncHandshake(
       type, System::ErrorHandler(ThreadPoolWorkBinder::Bind1(
                 ThreadPoolAsio::kIoGroup,
                 [self, type, completion](const boost::system::error_code& error) {
                    self->SslHandshakeCb(type, error, completion);
                 })));
}

void SSLStreamAsio::SslHandshakeCb(int, const boost::system::error_code& error,
                                   const HandshakeCompletion& completion) {
   // The binding is taken and both ends are set before _handshakeDone becomes true, so whoever is
   // let through by that flag finds them in place. The lock ends with this block; the completion
   // below is invoked without it and may start reads or writes itself.
   if (!error) {
      Ref<System::SSLBindingInfo> peer;
      TakeBindingInfo(_sslIoObject->GetSSL(), peer);
      Ref<System::BindingInfo> local = new SSLBindingInfoImpl();
      _sslIoObject->SetBindingInfos(local.Get(), peer.Get());
      Locker lock(this);
      _peerBindingInfo = peer;
      _handshakeDone = true;
   }
   if (completion.IsNull()) {
      return;
   }
   boost::shared_ptr<Exception> failure;
   if (error) {
      // The verification record is asked first, since the error code alone would give only a
      // general TLS failure. It leaves failure empty when the peer was not the reason, and then
      // the code is converted.
      GetVerifyException(_sslIoObject->GetSSL(), failure);
      if (!failure) {
         System::AsioErrorToException(error, failure);
      }
      if (Service::Logger* log = System::IoLogAt(Service::Level::Error)) {
         Service::Log2(log, Service::Level::Error, "SslHandshakeCb; %1; error: %2", _sslIoObject,
                       failure->what());
      }
   }
   completion.Invoke(failure.get());
}

void SSLStreamAsio::RefuseBeforeHandshake() {
   // The caller must hold the lock, because SslHandshakeCb sets the flag under it from a pool
   // thread.
   FUNDIX_ASSERT(IsLocked());
   if (!_handshakeDone) {
      throw InvalidStateException();
   }
}

void SSLStreamAsio::Write(const void* data, int32_t length) {
   {
      // The lock covers only the check and is released before the write starts. That is enough,
      // since _handshakeDone is not set back once a handshake has succeeded.
      Locker lock(this);
      RefuseBeforeHandshake();
   }
   GenericStream::Write(data, length);
}

void SSLStreamAsio::AsyncWrite(const void* data, int32_t length,
                               const WriteCompletion& completion) {
   {
      Locker lock(this);
      RefuseBeforeHandshake();
   }
   GenericStream::AsyncWrite(data, length, completion);
}

int32_t SSLStreamAsio::Read(void* buffer, int32_t length) {
   if (length < 0) {
      throw InvalidArgumentException("Read buffer size must be non-negative");
   }
   {
      Locker lock(this);
      RefuseBeforeHandshake();
      // A held byte is delivered at once, without waiting for the peer. PrepareIo still runs
      // first, as for any read, and the state returns to NONE because nothing is left pending. An
      // empty read does not take this path and leaves the byte where it is.
      if (_readAheadHeld && length > 0) {
         PrepareIo(PREP_IO_READ);
         _asyncRead.state.store(AsyncState::NONE, std::memory_order_relaxed);
         return TakeReadAhead(buffer, length);
      }
   }
   if (length == 0) {
      // Waits for decrypted data like the asynchronous form.
      AsyncRead(buffer, 0, ReadCompletion());
      return WaitForRead();
   }
   return GenericStream::Read(buffer, length);
}

// Gives out the held byte and what is decrypted behind it, without starting an asynchronous read.
// The result -1 is no error: it means that there is no held byte, no room for it or no finished
// handshake.
int32_t SSLStreamAsio::ReadHeld(void* buffer, int32_t length) {
   Locker lock(this);
   if (!_handshakeDone || !_readAheadHeld || length < 1) {
      return -1;
   }
   PrepareIo(PREP_IO_READ);
   _asyncRead.state.store(AsyncState::NONE, std::memory_order_relaxed);
   return TakeReadAhead(buffer, length);
}

void SSLStreamAsio::AsyncRead(void* buffer, int32_t length, const ReadCompletion& completion) {
   if (length < 0) {
      throw InvalidArgumentException("Read buffer size must be non-negative");
   }
   // Stays -1 when no byte is held; 0 is an empty read that found one, 1 a read that has taken it.
   // Values from 0 up are completed through the queue below, after the lock is released.
   int32_t aheadBytes = -1;
   {
      Locker lock(this);
      RefuseBeforeHandshake();
      if (_readAheadHeld) {
         aheadBytes = StartReadFromReadAhead(buffer, length, completion);
      } else if (length == 0) {
         // Readiness of the socket says nothing here: a TLS 1.3 server
         // sends session tickets after the handshake. Wait for one byte of
         // decrypted data, the end of the stream or an error instead.
         PrepareIo(PREP_IO_READ | (completion.IsNull() ? PREP_IO_WAIT : 0));
         try {
            if (AtEndOfStream()) {
               // At the end of the stream an empty read completes at once.
               ReadProbeByte(0);
            } else {
               TryProbeByte(true);
            }
         } catch (...) {
            // The start failed, so no handler will complete this read; the state must not stay
            // pending.
            _asyncRead.state.store(AsyncState::NONE, std::memory_order_relaxed);
            throw;
         }
         // Setting the completion after the start is in order: OnProbeDone needs the lock held
         // here before it can complete the read.
         readFun = completion;
         return;
      }
   }
   if (aheadBytes >= 0) {
      QueueReadAheadCompletion(buffer, length, aheadBytes);
      return;
   }
   GenericStream::AsyncRead(buffer, length, completion);
}

// Runs under the caller's lock. An empty read returns 0 and keeps the byte held, as its presence
// alone answers the question; a longer one copies the byte and returns 1.
int32_t SSLStreamAsio::StartReadFromReadAhead(void* buffer, int32_t length,
                                              const ReadCompletion& completion) {
   PrepareIo(PREP_IO_READ | (completion.IsNull() ? PREP_IO_WAIT : 0));
   int32_t bytes = 0;
   if (length > 0) {
      *static_cast<uint8_t*>(buffer) = _readAhead;
      _readAheadHeld = false;
      bytes = 1;
   }
   readFun = completion;
   return bytes;
}

void SSLStreamAsio::QueueReadAheadCompletion(void* buffer, int32_t length, int32_t bytes) {
   // Never completed inside the call that started it, and queued without
   // the stream's lock, which the worker that takes the completion needs
   // at once. The rest of the byte's record joins it when the read is
   // delivered, so a failure to queue loses nothing.
   Ref<SSLStreamAsio> self(this);
   try {
      System::GetThreadPool()->QueueIoCompletion(
          nullptr, bytes,
          System::ThreadPool::IoCompletionFunctor([self, buffer, length](Exception*, int count) {
             Locker lock(self.Get());
             // The read may have ended between queueing and delivery. Only while it is still
             // pending is its buffer written to again; a count of 0, from an empty read, has no
             // rest to fetch.
             if (count == 1 &&
                 self->_asyncRead.state.load(std::memory_order_relaxed) == AsyncState::PENDING) {
                count += self->ReadRestOfRecord(buffer, length);
             }
             self->CompleteAsync(true, count, nullptr);
          }));
   } catch (...) {
      Locker lock(this);
      // Undoes StartReadFromReadAhead: _readAhead still has its value, so raising the flag gives
      // the byte back to the next read. With 0 bytes it was never taken.
      if (bytes == 1) {
         _readAheadHeld = true;
      }
      readFun = ReadCompletion();
      _asyncRead.state.store(AsyncState::NONE, std::memory_order_relaxed);
      throw;
   }
}

// If the probe took the "h" of a record "hello", a buffer of 10 gets 1 + 4 = 5 bytes. A buffer of
// 3 gets 1 + 2 = 3, and "lo" is left for a later read.
int32_t SSLStreamAsio::TakeReadAhead(void* buffer, int32_t length) {
   FUNDIX_ASSERT(IsLocked() && _readAheadHeld && length > 0);
   *static_cast<uint8_t*>(buffer) = _readAhead;
   _readAheadHeld = false;
   return 1 + ReadRestOfRecord(buffer, length);
}

int32_t SSLStreamAsio::ReadRestOfRecord(void* buffer, int32_t length) {
   // The probe took one byte of a record; the rest of it is decrypted
   // already.
   if (length <= 1) {
      return 0;
   }
   auto* rest = static_cast<uint8_t*>(buffer) + 1;
   return _sslIoObject->ReadDecrypted(
       boost::asio::buffer(rest, static_cast<std::size_t>(length - 1)));
}

// One attempt to get the probe byte without blocking. AsyncRead calls it with starting true and
// the lock held, so a result must go through the queue; OnProbeReadable calls it with false from a
// handler, where OnProbeDone may run directly. While there is no data, WaitForProbe and
// OnProbeReadable lead back here, so any number of records without data can pass before the read
// completes.
void SSLStreamAsio::TryProbeByte(bool starting) {
   int bytes = 0;
   boost::system::error_code error;
   switch (_sslIoObject->ReadSomeNow(boost::asio::buffer(&_probeByte, 1), bytes, error)) {
      case System::SslStreamObject::ReadNow::kRead:
         if (!starting) {
            OnProbeDone(error, static_cast<std::size_t>(bytes));
            return;
         }
         {
            // Completed through the I/O service, never inside the call
            // that started the read.
            Ref<SSLStreamAsio> self(this);
            System::GetThreadPool()->QueueIoCompletion(
                nullptr, bytes,
                System::ThreadPool::IoCompletionFunctor([self, error](Exception*, int count) {
                   self->OnProbeDone(error, static_cast<std::size_t>(count));
                }));
         }
         return;
      case System::SslStreamObject::ReadNow::kNoData:
         // Nothing yet, or records without data, such as a TLS 1.3 server's
         // session tickets after the handshake: wait for the socket.
         WaitForProbe();
         return;
      case System::SslStreamObject::ReadNow::kInUse:
         // No immediate read is possible here, so an asynchronous read of one byte takes over; it
         // ends in OnProbeDone as well.
         ReadProbeByte(1);
         return;
   }
}

void SSLStreamAsio::WaitForProbe() {
   Ref<SSLStreamAsio> self(this);
   _sslIoObject->AsyncWaitReadable(System::IoObjectHandler(ThreadPoolWorkBinder::Bind2(
       ThreadPoolAsio::kIoGroup, [self](const boost::system::error_code& error, std::size_t) {
          self->OnProbeReadable(error);
       })));
}

// Length 1 fetches the probe byte. Length 0, used at the end of the stream, transfers nothing and
// only brings about a completion. The target is a member, so the reference in the handler also
// keeps the buffer valid.
void SSLStreamAsio::ReadProbeByte(std::size_t length) {
   Ref<SSLStreamAsio> self(this);
   _sslIoObject->AsyncReadSome(
       boost::asio::buffer(&_probeByte, length),
       System::IoObjectHandler(ThreadPoolWorkBinder::Bind2(
           ThreadPoolAsio::kIoGroup,
           [self](const boost::system::error_code& error, std::size_t bytes) {
              self->OnProbeDone(error, bytes);
           })));
}

void SSLStreamAsio::OnProbeReadable(const boost::system::error_code& waitError) {
   // A failed wait, such as a canceled one, ends the empty read. A successful one only says that
   // the socket has bytes, which may still hold no application data, so the probe is tried again.
   if (waitError) {
      OnProbeDone(waitError, 0);
      return;
   }
   TryProbeByte(false);
}

void SSLStreamAsio::OnProbeDone(const boost::system::error_code& error, std::size_t bytes) {
   boost::shared_ptr<Exception> failure;
   // An end-of-stream error is not turned into a failure: the read completes normally and the end
   // is noted below.
   if (error && !IsEof(error)) {
      System::AsioErrorToException(error, failure);
   }
   Locker lock(this);
   if (!error && bytes == 1) {
      // The byte moves from the probe's buffer to the read-ahead byte under the lock, where the
      // next read looks for it.
      _readAhead = _probeByte;
      _readAheadHeld = true;
   } else if (error && !failure) {
      NoteEndOfStream();
   }
   // The count is 0 even when a byte was fetched, because the caller asked for none; that byte is
   // reported by the read that delivers it.
   CompleteAsync(true, 0, failure.get());
}

}  // namespace Fundix::Ssl
