/*
 * Carries TLS over another stream by giving OpenSSL two BIOs whose reads and writes are passed to
 * that stream. The handshake runs synchronously under the stream's lock and must succeed before
 * data is accepted. Data operations then run as a small state machine: an OpenSSL call that needs
 * the transport starts a raw operation and returns, and the raw completion re-enters OpenSSL to go
 * on. _mode records which kind of operation occupies OpenSSL, _pendingMode the one that waits for
 * it, and both are touched with the lock held. Closing detaches the transport first, so that late
 * completions find no stream and cancel what was pending.
 */
#include "fundix/ssl/sslStreamBio.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "fundix/main/logger.h"
#include "fundix/main/narrow.h"
#include "fundix/main/printFormatter.h"
#include "fundix/ssl/ssl.h"
#include "fundix/ssl/sslBindingInfoImpl.h"
#include "fundix/ssl/sslException.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/threadPool.h"
#include "fundix/system/tcpSocket.h"
#include "lib/ssl/sslBioMethod.h"
#include "lib/ssl/sslEntry.h"

namespace Fundix::Ssl {

namespace {

constexpr int kBioType = 0x207;
// The control command that attaches the stream to a BIO.
constexpr int kAttachStream = 109;

Service::Logger* Logger() { return Service::GetDefaultLogger(); }

// NONE means that OpenSSL is free; WRITE and READ mean that an operation of that kind occupies it.
// BAD is set by a failure or a close, is not left again, and makes later reads and writes end with
// InErrorStateException.
const char* ModeName(int32_t mode) {
   switch (mode) {
      case SSLStreamImpl::NONE:
         return "NONE";
      case SSLStreamImpl::WRITE:
         return "WRITE";
      case SSLStreamImpl::READ:
         return "READ";
      case SSLStreamImpl::BAD:
         return "BAD";
   }
   return "?";
}

const char* AsyncStateName(int32_t state) {
   switch (state) {
      case System::StreamBase::AsyncState::NONE:
         return "NONE";
      case System::StreamBase::AsyncState::PENDING:
         return "PENDING";
      case System::StreamBase::AsyncState::COMPLETING:
         return "COMPLETING";
      case System::StreamBase::AsyncState::TIMEDOUT:
         return "TIMEDOUT";
   }
   return "?";
}

// The pointer is the one kAttachStream stored. The constructor passes its this as an
// SSLStreamImpl*, so the cast back from void* must name exactly that type.
SSLStreamImpl* StreamOf(BIO* bio) { return static_cast<SSLStreamImpl*>(Ossl::BIO_get_data(bio)); }

// The BIO method's functions. Nothing may be thrown through OpenSSL's
// frames: a failure is a failed read or write.
int StreamBioWrite(BIO* bio, const char* data, int length) {
   // Retry flags left by an earlier call would make SSL_get_error report a real failure as
   // want-read or want-write, and the operation would wait for a completion that is not coming.
   Ossl::BIO_clear_flags(bio, SSLBIO_RETRY_FLAGS);
   try {
      return StreamOf(bio)->BIOWrite(bio, data, length);
   } catch (...) {
      return -1;
   }
}

int StreamBioRead(BIO* bio, char* buffer, int length) {
   Ossl::BIO_clear_flags(bio, SSLBIO_RETRY_FLAGS);
   try {
      return StreamOf(bio)->BIORead(bio, buffer, length);
   } catch (...) {
      return -1;
   }
}

// Attaching the stream and flushing are the only commands this BIO knows;
// every query (pending bytes, end of file, kernel TLS) is answered "no".
long StreamBioCtrl(BIO* bio, int command, long, void* pointer) {
   switch (command) {
      case kAttachStream:
         if (pointer != nullptr) {
            Ossl::BIO_set_data(bio, pointer);
            // OpenSSL refuses to read or write through a BIO that is not marked initialised.
            Ossl::BIO_set_init(bio, 1);
         }
         return 1;
      case BIO_CTRL_FLUSH:
         // The BIO holds back no bytes of its own, so there is nothing to flush. The answer must
         // still be positive, because OpenSSL flushes during a handshake and takes zero as a
         // failure.
         return 1;
      default:
         return 0;
   }
}

// One method for the process, made on first use and never freed (every BIO
// of it points to it).
BIO_METHOD* StreamBioMethod() {
   // The initialiser of a local static runs once even when several threads make their first TLS
   // stream together.
   static BIO_METHOD* method = [] {
      BIO_METHOD* made =
          SSLNewBioMethod(kBioType, "SSL Stream", StreamBioWrite, StreamBioRead, StreamBioCtrl);
      FUNDIX_ASSERT(made != nullptr);
      return made;
   }();
   return method;
}

// Signals its owner when the blocking read it waited for has let go of
// OpenSSL's buffer.
class DestructorWaiter : public System::WaitableObjectImpl {
public:
   // Read and written under the waiter's own lock. BIORead tests it in a loop, so a signal sent
   // before the wait began is not lost.
   bool done = false;
};

// The completion target of one handshake read.
class TimedReadHelper : public ObjectImpl {
public:
   // Runs when the last reference to the helper goes, not when the read reports its result.
   // Without a waiter, which is the normal case, nobody has to be told.
   ~TimedReadHelper() override {
      if (!_waiter.IsNull()) {
         System::Locker lock(_waiter.Get());
         _waiter->done = true;
         _waiter->Signal();
      }
   }

   void OnReadDone(System::Stream*, Exception* failure, int32_t bytes) {
      _result = bytes;
      // The byte count of a failed read is replaced by -1, the value OpenSSL takes as a failed BIO
      // read. The text is kept because the exception belongs to the caller of this function.
      if (failure != nullptr) {
         _result = -1;
         _readError = Format1("%1", *failure);
      }
   }

   Ref<DestructorWaiter> _waiter;
   int32_t _result = -1;
   std::string _readError;
};

}  // namespace

// Takes over ssl, also when it throws. The BIOs hold a plain pointer to this object, so the SSL
// must not be used once the object is gone.
SSLStreamImpl::SSLStreamImpl(System::Stream* stream, SSL* ssl, bool requestClientCertificate)
   : _stream(stream), _ssl(ssl), requestClientCertificate(requestClientCertificate) {
   _readBio = Ossl::BIO_new(StreamBioMethod());
   _writeBio = Ossl::BIO_new(StreamBioMethod());
   if (_readBio == nullptr || _writeBio == nullptr) {
      // Until SSL_set_bio the BIOs belong to this constructor. The destructor does not run after a
      // throw from here, so both BIOs and the SSL have to be released by hand.
      if (_readBio != nullptr) Ossl::BIO_free(_readBio);
      if (_writeBio != nullptr) Ossl::BIO_free(_writeBio);
      Ossl::SSL_free(_ssl);
      throw SSLException(DumpErrorQueue("SSLStreamImpl::SSLStreamImpl", "BIO_new", this));
   }
   Ossl::BIO_ctrl(_readBio, kAttachStream, 8, this);
   Ossl::BIO_ctrl(_writeBio, kAttachStream, 8, this);
   // From here on the SSL owns both BIOs, and SSL_free releases them with it.
   Ossl::SSL_set_bio(_ssl, _readBio, _writeBio);
}

SSLStreamImpl::~SSLStreamImpl() {
   FreeSsl();
   // Set when the stream was closed during a raw write and that write's completion has not come to
   // free the SSL.
   if (_sslToFree != nullptr) {
      Ossl::SSL_free(_sslToFree);
   }
}

void SSLStreamImpl::FreeSsl() {
   if (_ssl != nullptr) {
      Ossl::SSL_free(_ssl);
      _ssl = nullptr;
   }
}

void SSLStreamImpl::SetStream(System::Stream* stream) {
   // Changes of _stream happen with the main lock held and this small lock taken as well. A reader
   // therefore needs just one of the two, which lets ToString and GetBindingInfo work while a
   // handshake holds the main lock.
   std::lock_guard<std::mutex> lock(_streamRefLock);
   _stream = stream;
}

std::string SSLStreamImpl::Describe(const Ref<System::Stream>& stream) {
   return "SSL(" + (stream.IsNull() ? std::string("no stream") : stream->ToString()) + ")";
}

// Reads _stream without _streamRefLock, so the caller must hold the main lock.
std::string SSLStreamImpl::DescribeLocked() const { return Describe(_stream); }

std::string SSLStreamImpl::ToString() const {
   Ref<System::Stream> stream;
   {
      std::lock_guard<std::mutex> lock(_streamRefLock);
      stream = _stream;
   }
   return Describe(stream);
}

// Handshakes.

void SSLStreamImpl::ClientHandshake(const std::string& peerName, const std::string& thumbprint) {
   // One of the two is enough, but with neither there would be nothing to check the server
   // against.
   if (peerName.empty() && thumbprint.empty()) {
      throw InvalidArgumentException("SSL client handshake: missing peerName or thumbprint");
   }
   {
      System::Locker lock(this);
      _peerName = peerName;
      _peerCertDigest = thumbprint;
      _unverifiedAction = 0;
   }
   DoHandshake(true);
}

void SSLStreamImpl::ServerHandshake() { DoHandshake(false); }

void SSLStreamImpl::AsyncClientHandshake(const std::string&, const std::string&,
                                         const HandshakeCompletion&) {
   throw NotSupportedException();
}

void SSLStreamImpl::AsyncServerHandshake(const HandshakeCompletion&) {
   throw NotSupportedException();
}

// Holds the lock for the whole handshake. _mode stays NONE, which makes BIOWrite use a blocking
// write and BIORead a read with a time-out, so SSL_connect or SSL_accept returns with a final
// result.
void SSLStreamImpl::DoHandshake(bool client) {
   System::Locker lock(this);
   // Closed, already done, or data operations under way.
   if (_ssl == nullptr || _stream.IsNull() || _handshakeDone || _mode != NONE ||
       _bioReadCbRegistered) {
      throw InvalidStateException();
   }
   if (_asyncRead.state == AsyncState::TIMEDOUT || _asyncWrite.state == AsyncState::TIMEDOUT) {
      throw InvalidStateException();
   }
   if (_asyncRead.state == AsyncState::PENDING || _asyncWrite.state == AsyncState::PENDING) {
      throw InProgressException();
   }
   if (client) {
      if (Logger()->IsEnabled(Service::Level::Trivia)) {
         Service::Log3(Logger(), Service::Level::Trivia,
                       "SSLStreamImpl::DoClientHandshake: verifyPeerName (%1), peerCertDigest "
                       "(%2), unverifiedAction (%3)",
                       _peerName, _peerCertDigest, _unverifiedAction == 1 ? "proceed" : "fail");
      }
      SetVerifyParams(_ssl, _peerName, _peerCertDigest, _unverifiedAction);
   } else if (requestClientCertificate) {
      // With no name and no digest to compare, the action is 1, which the client's log line calls
      // "proceed". Without a requested certificate the verify parameters are left as they are.
      SetVerifyParams(_ssl, "", "", 1);
   }

   // BIORead fills this text when its wait times out. An old text would turn a different failure
   // into a time-out exception.
   _handshakeTimeoutText.clear();
   // SSL_get_error also looks at the calling thread's error queue, so entries left by other work
   // on this thread would falsify the result. The same holds before each later OpenSSL call that
   // clears the queue.
   ClearErrorQueue();
   int result = client ? Ossl::SSL_connect(_ssl) : Ossl::SSL_accept(_ssl);
   if (result > 0) {
      // Comes before the flag: if taking the peer's information throws, _handshakeDone stays false
      // and reads and writes remain refused.
      TakeBindingInfo(_ssl, _peerBindingInfo);
      _handshakeDone = true;
      return;
   }
   // The text is built first, while OpenSSL's error state still belongs to this call. A time-out
   // then takes precedence over a failed verification, and that over the general error.
   std::string text =
       client ? SSLErrorText("SSLStreamImpl::DoClientHandshake", "SSL_connect", result)
              : SSLErrorText("SSLStreamImpl::DoServerHandshake", "SSL_accept", result);
   if (!_handshakeTimeoutText.empty()) {
      throw SSLHandshakeTimeoutException(_handshakeTimeoutText);
   }
   ThrowIfVerifyFailed(_ssl);
   throw SSLException(text);
}

// Must follow the failed call directly, on the same thread and with the lock held, since it reads
// that call's error state. CloseLocked ignores the returned text and calls it for the logging.
std::string SSLStreamImpl::SSLErrorText(const char* function, const char* operation,
                                        int result) {
   int error = Ossl::SSL_get_error(_ssl, result);
   const char* failure = nullptr;
   std::string text;
   switch (error) {
      case SSL_ERROR_SSL:
         return DumpErrorQueue(function, operation, this);
      case SSL_ERROR_SYSCALL:
         if (Ossl::ERR_peek_error() != 0) {
            return DumpErrorQueue(function, operation, this);
         }
         // An empty error queue leaves the result as the one clue: 0 gives "Unexpected EOF", and
         // -1, which BIORead and BIOWrite return after a failed transport operation, gives "BIO
         // Error".
         failure = result == 0 ? "Unexpected EOF" : "BIO Error";
         text = failure;
         break;
      case SSL_ERROR_ZERO_RETURN:
         failure = "SSL_ERROR_ZERO_RETURN";
         text = failure;
         break;
      default:
         // The BIOs never ask OpenSSL to retry on the roads that come here;
         // should OpenSSL still answer so, the operation fails.
         text = Format1("SSL error %1", error);
         // Points into text, which must not change before the log call below.
         failure = text.c_str();
         break;
   }
   Service::Log4(Logger(), Service::Level::Error, "%1 for %2: %3 failed with %4", function,
                 DescribeLocked(), operation, failure);
   return text;
}

// The BIO.

int SSLStreamImpl::BIOWrite(BIO* bio, const char* data, int length) {
   // In WRITE mode one piece of output takes two calls. The first, say with 100 bytes, starts the
   // raw write, sets SCHEDULED and returns -1 with the retry flag. OnRawWriteComplete sets DONE
   // and repeats SSL_write, OpenSSL offers the same 100 bytes, and this call returns 100 without
   // sending anything. In other modes the write blocks.
   FUNDIX_ASSERT(IsLocked());
   if (_stream.IsNull()) {
      return -1;  // closed, or a handshake read timed out
   }
   if (_mode == WRITE) {
      int32_t state = _asyncWrite.state.load(std::memory_order_relaxed);
      FUNDIX_ASSERT(state == AsyncState::PENDING || state == AsyncState::TIMEDOUT);
      // OpenSSL must repeat an unfinished write with the same buffer and length. Other data would
      // be acknowledged by the DONE branch although it was not sent.
      FUNDIX_ASSERT(_bioWriteBuf == nullptr || (_bioWriteBuf == data && _bioWriteBufLen == length));
      if (_bioWriteState == ASYNCWRITE_DONE) {
         // OpenSSL retries the write that has finished.
         _bioWriteState = ASYNCWRITE_NONE;
         _bioWriteBuf = nullptr;
         _bioWriteBufLen = 0;
         return length;
      }
      FUNDIX_ASSERT(_bioWriteState == ASYNCWRITE_NONE);
      _bioWriteBuf = data;
      _bioWriteBufLen = length;
      try {
         // The raw write reads straight from OpenSSL's buffer, without a copy. The SSL therefore
         // has to stay allocated until OnRawWriteComplete, which is what _rawWriteOutstanding and
         // _sslToFree are for.
         _stream->AsyncWrite(data, length, WriteCompletion(this, &SSLStreamImpl::OnRawWriteComplete));
      } catch (const Exception& e) {
         Service::Log2(Logger(), Service::Level::Error,
                       "SSLStreamImpl::BIOWrite AsyncWrite to %1 failed: %2", DescribeLocked(), e);
         _bioWriteBuf = nullptr;
         _bioWriteBufLen = 0;
         return -1;
      }
      // The lock is still held, so a completion arriving on another thread waits until these
      // fields are set.
      _rawWriteOutstanding = true;
      _bioWriteState = ASYNCWRITE_SCHEDULED;
      // Tells OpenSSL that the -1 means "later": SSL_get_error then gives want-write instead of a
      // failure.
      Ossl::BIO_set_flags(bio, SSLBIO_RETRY_WRITE);
      return -1;
   }
   try {
      _stream->Write(data, length);
      return length;
   } catch (const Exception& e) {
      Service::Log2(Logger(), Service::Level::Error, "SSLStreamImpl::BIOWrite Write to %1 failed: %2",
                    DescribeLocked(), e);
      return -1;
   }
}

// _bioReadLen is -1 when nothing is buffered, 0 at the end of the stream and otherwise the bytes
// received. With 100 bytes buffered and requests for 5 and then 95, the position goes from 0 to 5
// to 100, and both fields return to -1.
int SSLStreamImpl::ReadBioBuffer(char* buffer, int length) {
   if (_bioReadLen < 0) {
      return -1;
   }
   if (_bioReadLen == 0) {
      return 0;  // the end of the stream was seen; it stays
   }
   FUNDIX_ASSERT(_bioReadLen > _bioReadPos);
   int count = std::min(length, _bioReadLen - _bioReadPos);
   std::memcpy(buffer, _bioReadBuf + _bioReadPos, static_cast<size_t>(count));
   _bioReadPos += count;
   if (_bioReadPos == _bioReadLen) {
      _bioReadLen = -1;
      _bioReadPos = -1;
   }
   return count;
}

int SSLStreamImpl::BIORead(BIO* bio, char* buffer, int length) {
   FUNDIX_ASSERT(IsLocked());
   // Buffered bytes come before all other sources, since they precede whatever the transport
   // delivers next.
   int count = ReadBioBuffer(buffer, length);
   if (count >= 0) {
      return count;
   }
   if (_mode == READ) {
      // An asynchronous TLS read: SSL_read answers want-read, and the raw
      // read it then starts brings the data.
      int32_t state = _asyncRead.state.load(std::memory_order_relaxed);
      FUNDIX_ASSERT(state == AsyncState::PENDING || state == AsyncState::TIMEDOUT);
      // An asynchronous read must not block here with the lock held. The flag makes SSL_get_error
      // answer want-read, on which SSLRead starts the raw read.
      Ossl::BIO_set_flags(bio, SSLBIO_RETRY_READ);
      return -1;
   }
   if (_stream.IsNull()) {
      return -1;
   }

   // A synchronous read (a handshake, or a TLS write that must read).
   Ref<TimedReadHelper> helper;
   Ref<DestructorWaiter> abandoned;
   bool readPending = false;  // the helper's read still writes into buffer
   // A wait that fails while the helper's read is pending leaves that read
   // writing into OpenSSL's buffer, which goes with the stream: close the
   // stream, which ends the read, and wait below until it has let go.
   auto abandonRead = [&](const std::string& self) {
      // Nothing to give up when the wait was for a registered raw read: that one fills
      // _bioReadBuf, which belongs to this object and not to OpenSSL.
      if (!readPending) {
         return;
      }
      abandoned = new DestructorWaiter();
      // Must be set before the local reference to the helper is dropped, because the destructor
      // signals just the waiter it finds.
      helper->_waiter = abandoned;
      // Keeps the transport alive for Close after the member is cleared. With the member null,
      // further BIO calls fail at once instead of touching a closed transport.
      Ref<System::Stream> stream = _stream;
      SetStream(nullptr);
      try {
         stream->Close();
      } catch (const Exception& e) {
         Service::Log2(Logger(), Service::Level::Error,
                       "SSLStreamImpl::BIORead from %1 failed: %2", self, e);
      }
   };
   count = -1;
   try {
      if (_bioReadCbRegistered) {
         // A raw read is outstanding already: take its result.
         _bioReadLen = _stream->WaitForRead(GetHandshakeTimeoutUs());
         _bioReadPos = 0;
         count = ReadBioBuffer(buffer, length);
      } else {
         helper = new TimedReadHelper();
         // Reads directly into OpenSSL's buffer, so this function may not return before the read
         // has finished or let go of it.
         _stream->AsyncRead(buffer, length,
                            ReadCompletion(helper.Get(), &TimedReadHelper::OnReadDone));
         readPending = true;
         try {
            count = _stream->WaitForRead(GetHandshakeTimeoutUs());
            readPending = false;
         } catch (const NotInProgressException&) {
            // The read completed before the wait began.
            readPending = false;
            // WaitForRead has no result to give in this case, so the one the completion stored in
            // the helper is used.
            count = helper->_result;
            if (count < 0) {
               Service::Log2(Logger(), Service::Level::Error,
                             "SSLStreamImpl::BIORead from %1 failed: %2", DescribeLocked(),
                             helper->_readError);
            }
         }
      }
   } catch (const TimeoutException&) {
      std::string self = DescribeLocked();
      Service::Log1(Logger(), Service::Level::Error, "SSLStreamImpl::BIORead from %1 timed out",
                    self);
      // DoHandshake refuses to start while a raw read is registered, so a handshake's time-out
      // takes this branch. The addresses must be collected before abandonRead, which clears
      // _stream.
      if (!_bioReadCbRegistered) {
         std::string text = "The SSL handshake timed out";
         try {
            // The addresses are an extra for the message: if they cannot be had, the time-out is
            // still reported, without them.
            Ref<System::BindingInfo> local;
            Ref<System::BindingInfo> remote;
            _stream->GetBindingInfo(typeid(System::TCPBindingInfo), local, remote);
            if (!local.IsNull()) {
               text += " local: " + Narrow<System::TCPBindingInfo>(local.Get())->ToString();
            }
            if (!remote.IsNull()) {
               text += " peer: " + Narrow<System::TCPBindingInfo>(remote.Get())->ToString();
            }
         } catch (const Exception& e) {
            Service::Log2(Logger(), Service::Level::Error,
                          "SSLStreamImpl::BIORead GetBindingInfo for %1 failed: %2", self, e);
         }
         _handshakeTimeoutText = text + ".";
      }
      abandonRead(self);
      count = -1;
   } catch (const Exception& e) {
      std::string self = DescribeLocked();
      Service::Log2(Logger(), Service::Level::Error, "SSLStreamImpl::BIORead from %1 failed: %2",
                    self, e);
      abandonRead(self);
      count = -1;
   }
   // The helper's destructor is what sets done, so keeping this reference would make the wait
   // below endless.
   helper = nullptr;
   if (!abandoned.IsNull()) {
      System::Locker lock(abandoned.Get());
      while (!abandoned->done) {
         abandoned->Wait();
      }
   }
   return count;
}

// Data transfer.

void SSLStreamImpl::RefuseBeforeHandshake() {
   // No byte passes before the peer was checked.
   if (!_handshakeDone) {
      throw InvalidStateException();
   }
}

int32_t SSLStreamImpl::Read(void* buffer, int32_t length) {
   // An empty completion makes StartAsync mark the operation as synchronous, and WaitForRead then
   // collects its result or failure.
   AsyncRead(buffer, length, ReadCompletion());
   return WaitForRead();
}

void SSLStreamImpl::Write(const void* data, int32_t length) {
   AsyncWrite(data, length, WriteCompletion());
   WaitForWrite();
}

// A length of zero is allowed and asks to be told when data has come. The buffer is kept by
// pointer and must stay valid until the read completes.
void SSLStreamImpl::AsyncRead(void* buffer, int32_t length, const ReadCompletion& completion) {
   if (length < 0) {
      throw InvalidArgumentException("Read buffer size must be non-negative");
   }
   System::Locker lock(this);
   if (_stream.IsNull()) {
      throw InvalidStateException();
   }
   RefuseBeforeHandshake();
   CheckCanStartAsync(_asyncRead);
   FUNDIX_ASSERT(_mode != READ);
   _readBuf = buffer;
   _readLen = length;
   StartAsync(_asyncRead, completion.IsNull());
   _asyncRead.xferedBytes = 0;
   readFun = completion;
   try {
      if (_mode == WRITE) {
         // The read starts when the write leaves OpenSSL.
         FUNDIX_ASSERT(_pendingMode == NONE);
         // Happens while a raw write is outstanding: OpenSSL must then be re-entered with that
         // same write. OnRawWriteComplete starts the read afterwards.
         _pendingMode = READ;
      } else {
         StartAsyncRead();
      }
   } catch (...) {
      // A failed start leaves no trace, so the caller gets the exception alone and a later read
      // can be started.
      readFun = ReadCompletion();
      _asyncRead.state.store(AsyncState::NONE, std::memory_order_relaxed);
      throw;
   }
}

void SSLStreamImpl::AsyncWrite(const void* data, int32_t length,
                               const WriteCompletion& completion) {
   // Unlike a read, a write of zero bytes is refused.
   if (length < 1) {
      throw InvalidArgumentException("Write buffer length must be positive");
   }
   System::Locker lock(this);
   if (_stream.IsNull()) {
      throw InvalidStateException();
   }
   RefuseBeforeHandshake();
   CheckCanStartAsync(_asyncWrite);
   FUNDIX_ASSERT(_mode != WRITE);
   _writeBuf = data;
   _writeLen = length;
   StartAsync(_asyncWrite, completion.IsNull());
   _asyncWrite.xferedBytes = 0;
   writeFun = completion;
   try {
      if (_mode == READ) {
         // The write starts when the read leaves OpenSSL.
         FUNDIX_ASSERT(_pendingMode == NONE);
         _pendingMode = WRITE;
      } else {
         StartAsyncWrite();
      }
   } catch (...) {
      writeFun = WriteCompletion();
      _asyncWrite.state.store(AsyncState::NONE, std::memory_order_relaxed);
      throw;
   }
}

// Returns true when the read is finished, with data or at the end of the stream, and false when a
// raw read is outstanding that will bring more. Other failures are thrown. Setting _mode
// afterwards is left to the caller.
bool SSLStreamImpl::SSLRead() {
   FUNDIX_ASSERT(_mode == READ);
   // A zero-length read takes one byte, so that only decrypted data
   // completes it.
   void* target = _readLen == 0 ? static_cast<void*>(&_probeByte) : _readBuf;
   int wanted = _readLen == 0 ? 1 : _readLen;
   ClearErrorQueue();
   int result = Ossl::SSL_read(_ssl, target, wanted);
   if (result > 0) {
      if (_readLen == 0) {
         // The byte is kept for the next read with a buffer, while this one reports 0 bytes.
         _readAhead = _probeByte;
         _readAheadHeld = true;
         _asyncRead.xferedBytes = 0;
      } else {
         // Whatever SSL_read gave completes the read, even if it is less than the buffer holds.
         _asyncRead.xferedBytes = result;
      }
      return true;
   }
   int error = Ossl::SSL_get_error(_ssl, result);
   if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      // OpenSSL asks for more after it has used up all buffered bytes, so the buffer is free for
      // the next raw read.
      FUNDIX_ASSERT(result < 0 && _bioReadPos < 0);
      // The outstanding raw read will bring the data; a second one would write into the same
      // buffer.
      if (_bioReadCbRegistered) {
         return false;
      }
      _stream->AsyncRead(_bioReadBuf, kBioReadBufferSize,
                         ReadCompletion(this, &SSLStreamImpl::OnRawReadComplete));
      // Set after the call, so that a raw read that could not be started is not waited for.
      _bioReadCbRegistered = true;
      return false;
   }
   // The peer's close alert, or its close without one: OpenSSL 3 reports the
   // latter as an unexpected end of file.
   unsigned long queued = Ossl::ERR_peek_error();
   bool closeAlert = result == 0 && error == SSL_ERROR_ZERO_RETURN;
   bool plainEof = result == 0 && error == SSL_ERROR_SYSCALL && queued == 0;
   bool unexpectedEof = error == SSL_ERROR_SSL && ERR_GET_LIB(queued) == ERR_LIB_SSL &&
                        ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
   if (closeAlert || plainEof || unexpectedEof) {
      ClearErrorQueue();
      // Later reads complete with 0 bytes without entering OpenSSL again.
      _eof = true;
      _asyncRead.xferedBytes = 0;
      return true;
   }
   throw SSLException(SSLErrorText("SSLStreamImpl::SSLRead", "SSL_read", result));
}

// Returns true once the whole buffer is accepted and false while a raw write is outstanding. If
// OpenSSL accepts 16384 bytes at a time, a write of 40000 goes on from 16384 with 23616 left, then
// from 32768 with 7232 left, with a raw write finished before each step.
bool SSLStreamImpl::SSLWrite() {
   FUNDIX_ASSERT(_mode == WRITE);
   const char* data = static_cast<const char*>(_writeBuf);
   ClearErrorQueue();
   // OpenSSL demands that an unfinished write be repeated with the same arguments. They are the
   // same because xferedBytes moves on just when SSL_write reports success.
   int result = Ossl::SSL_write(_ssl, data + _asyncWrite.xferedBytes,
                                _writeLen - _asyncWrite.xferedBytes);
   if (result > 0) {
      _asyncWrite.xferedBytes += result;
      if (_asyncWrite.xferedBytes == _writeLen) {
         return true;
      }
      ClearErrorQueue();
      result = Ossl::SSL_write(_ssl, data + _asyncWrite.xferedBytes,
                               _writeLen - _asyncWrite.xferedBytes);
      // The finished raw write was used up by the first call, so this one reaches BIOWrite with
      // new output and is put off.
      FUNDIX_ASSERT(result <= 0);
   }
   int error = Ossl::SSL_get_error(_ssl, result);
   if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      return false;
   }
   throw SSLException(SSLErrorText("SSLStreamImpl::SSLWrite", "SSL_write", result));
}

// The order of the cases matters: a byte read ahead is delivered before the end of the stream is
// reported. A read of 10 bytes then gets that 1 byte, and a zero-length read completes with 0 and
// leaves the byte held.
void SSLStreamImpl::StartAsyncRead() {
   FUNDIX_ASSERT(_asyncRead.state == AsyncState::PENDING && _asyncRead.xferedBytes == 0);
   FUNDIX_ASSERT((_mode == NONE || _mode == BAD) && _pendingMode == NONE);
   std::unique_ptr<Exception> failure;
   if (_mode == BAD) {
      failure = std::make_unique<InErrorStateException>();
   } else if (_readAheadHeld) {
      if (_readLen > 0) {
         *static_cast<uint8_t*>(_readBuf) = _readAhead;
         _readAheadHeld = false;
         _asyncRead.xferedBytes = 1;
      }
   } else if (_eof) {
      _asyncRead.xferedBytes = 0;
   } else {
      _mode = READ;
      try {
         bool done = SSLRead();
         // OpenSSL is free again even if raw data is still awaited, so a write can start
         // meanwhile. _bioReadCbRegistered, not _mode, tells that a raw read is outstanding.
         _mode = NONE;
         if (!done) {
            return;  // the raw read's completion goes on
         }
      } catch (const Exception& e) {
         failure.reset(e.Clone());
         _mode = BAD;
      }
   }
   // Never completed inside the call that started it.
   int32_t bytes = failure ? 0 : _asyncRead.xferedBytes;
   System::GetThreadPool()->QueueIoCompletion(
       failure.release(), bytes,
       System::ThreadPool::IoCompletionFunctor(this, &SSLStreamImpl::CompleteAsyncRead));
}

void SSLStreamImpl::StartAsyncWrite() {
   FUNDIX_ASSERT(_asyncWrite.state == AsyncState::PENDING && _asyncWrite.xferedBytes == 0);
   FUNDIX_ASSERT((_mode == NONE || _mode == BAD) && _pendingMode == NONE);
   std::unique_ptr<Exception> failure;
   if (_mode == BAD) {
      failure = std::make_unique<InErrorStateException>();
   } else {
      _mode = WRITE;
      try {
         if (!SSLWrite()) {
            // _mode stays WRITE here, unlike in StartAsyncRead, so reads are deferred until
            // OpenSSL has finished this write.
            return;  // the raw write's completion goes on
         }
         // The BIO defers every first raw write, so this does not happen;
         // should it, the write is done.
         _mode = NONE;
      } catch (const Exception& e) {
         failure.reset(e.Clone());
         _mode = BAD;
         if (_bioWriteState == ASYNCWRITE_SCHEDULED) {
            // The raw write will still complete, but the TLS write ends here with the failure. The
            // mark keeps OnRawWriteComplete from completing it a second time.
            _bioWriteState = ASYNCWRITE_ABANDONED;
         }
      }
   }
   int32_t bytes = failure ? 0 : _asyncWrite.xferedBytes;
   System::GetThreadPool()->QueueIoCompletion(
       failure.release(), bytes,
       System::ThreadPool::IoCompletionFunctor(this, &SSLStreamImpl::CompleteAsyncWrite));
}

void SSLStreamImpl::CompleteAsyncRead(Exception* failure, int bytes) {
   // Runs later on a pool thread, after the starter has released the lock, and so takes it itself.
   System::Locker lock(this);
   CompleteAsync(true, bytes, failure);
}

void SSLStreamImpl::CompleteAsyncWrite(Exception* failure, int bytes) {
   System::Locker lock(this);
   CompleteAsync(false, bytes, failure);
}

void SSLStreamImpl::CompleteIfPending(bool isRead, Exception* failure, int32_t bytes) {
   AsyncState& async = isRead ? _asyncRead : _asyncWrite;
   int32_t state = async.state.load(std::memory_order_relaxed);
   // A raw completion can find its TLS operation already ended, or none waiting; that must not be
   // completed again. One that timed out still has to be brought to its end.
   if (state == AsyncState::PENDING || state == AsyncState::TIMEDOUT) {
      CompleteAsync(isRead, bytes, failure);
   }
}

void SSLStreamImpl::OnRawReadComplete(System::Stream* stream, Exception* failure,
                                      int32_t bytes) {
   System::Locker lock(this);
   FUNDIX_ASSERT(_bioReadCbRegistered);
   // Cleared first, because SSLRead below may register the next raw read.
   _bioReadCbRegistered = false;
   if (_mode == BAD) {
      InErrorStateException inError;
      // The transport's own failure says more than the general error, so it is preferred when
      // there is one.
      CompleteIfPending(true, failure != nullptr ? failure : &inError);
      return;
   }
   if (_stream.IsNull()) {
      // Closed meanwhile: the read ends, and so does a write deferred
      // behind it.
      _mode = BAD;
      CanceledException canceled;
      if (std::exchange(_pendingMode, NONE) == WRITE) {
         CompleteIfPending(false, &canceled);
      }
      CompleteIfPending(true, &canceled);
      return;
   }
   // BIORead has already set the buffer's length and position from WaitForRead. Setting them again
   // would hand OpenSSL the same bytes twice.
   if (stream->IsReadCompletionConsumed()) {
      return;  // a synchronous read took the data
   }
   // Unused bytes would be lost here, as the raw read has filled the buffer from its start.
   FUNDIX_ASSERT(_bioReadLen < 0);

   std::unique_ptr<Exception> result;
   int32_t newMode = NONE;
   if (failure != nullptr) {
      if (_mode == WRITE) {
         // Retried once the write has left OpenSSL.
         FUNDIX_ASSERT(_pendingMode != WRITE);
         // The failure is not kept: StartAsyncRead enters OpenSSL afresh, and the outcome of that
         // attempt counts.
         _pendingMode = READ;
         return;
      }
      result.reset(failure->Clone());
      newMode = BAD;
   } else {
      // A count of 0 marks the end of the transport, which ReadBioBuffer then repeats for each
      // further request.
      _bioReadLen = bytes;
      _bioReadPos = 0;
      if (_mode == WRITE) {
         // The data waits in the buffer until the write has left OpenSSL.
         FUNDIX_ASSERT(_pendingMode != WRITE);
         _pendingMode = READ;
         return;
      }
      FUNDIX_ASSERT(_asyncRead.xferedBytes == 0);
      _mode = READ;
      try {
         if (!SSLRead()) {
            // More raw data is needed (a record cut at the buffer's end, or
            // records without application data such as session tickets).
            // OpenSSL is left, so a deferred write runs now: the peer may be
            // waiting for it before it sends anything more.
            _mode = NONE;
            if (_pendingMode == WRITE) {
               _pendingMode = NONE;
               StartAsyncWrite();
            }
            return;
         }
         newMode = NONE;
      } catch (const Exception& e) {
         result.reset(e.Clone());
         newMode = BAD;
      }
   }
   // Must precede the deferred write, since StartAsyncWrite requires NONE or BAD. After a failed
   // read the write thus ends with InErrorStateException instead of staying pending.
   _mode = newMode;
   if (_pendingMode == WRITE) {
      _pendingMode = NONE;
      StartAsyncWrite();
   }
   CompleteIfPending(true, result.get(), result ? 0 : _asyncRead.xferedBytes);
}

void SSLStreamImpl::OnRawWriteComplete(System::Stream*, Exception* failure) {
   System::Locker lock(this);
   _rawWriteOutstanding = false;
   if (_sslToFree != nullptr) {
      // Closed meanwhile: OpenSSL's buffer is no longer in use.
      Ossl::SSL_free(_sslToFree);
      _sslToFree = nullptr;
   }
   // The TLS write was already ended by the failure that set this mark, so just the mark is
   // removed.
   if (_bioWriteState == ASYNCWRITE_ABANDONED) {
      FUNDIX_ASSERT(_mode == BAD);
      _bioWriteState = ASYNCWRITE_NONE;
      return;
   }
   FUNDIX_ASSERT(_bioWriteState == ASYNCWRITE_SCHEDULED);
   // Reached, for example, when the stream was closed with both raw operations outstanding and the
   // read's completion came first and set BAD.
   if (_mode == BAD) {
      _bioWriteState = ASYNCWRITE_NONE;
      InErrorStateException inError;
      CompleteIfPending(false, failure != nullptr ? failure : &inError);
      return;
   }
   // Has to be tested before SSLWrite, which would otherwise use an SSL that is gone.
   if (_stream.IsNull() || _ssl == nullptr) {
      // Closed meanwhile: the write ends, and so does a read deferred
      // behind it.
      _mode = BAD;
      _bioWriteState = ASYNCWRITE_NONE;
      CanceledException canceled;
      if (std::exchange(_pendingMode, NONE) == READ) {
         CompleteIfPending(true, &canceled);
      }
      CompleteIfPending(false, &canceled);
      return;
   }
   FUNDIX_ASSERT(_mode == WRITE);

   std::unique_ptr<Exception> result;
   int32_t newMode = NONE;
   if (failure != nullptr) {
      _bioWriteState = ASYNCWRITE_NONE;
      result.reset(failure->Clone());
      newMode = BAD;
   } else {
      // Lets BIOWrite acknowledge the repeated output instead of sending it again.
      _bioWriteState = ASYNCWRITE_DONE;
      try {
         if (!SSLWrite()) {
            return;  // the next raw write is outstanding
         }
         newMode = NONE;
      } catch (const Exception& e) {
         result.reset(e.Clone());
         newMode = BAD;
         if (_bioWriteState == ASYNCWRITE_SCHEDULED) {
            _bioWriteState = ASYNCWRITE_ABANDONED;
         }
      }
   }
   // As after a raw read, the mode is set before the deferred operation starts, and a failed write
   // makes the deferred read fail too.
   _mode = newMode;
   if (_pendingMode == READ) {
      _pendingMode = NONE;
      StartAsyncRead();
   }
   CompleteIfPending(false, result.get(), result ? 0 : _asyncWrite.xferedBytes);
}

// Close.

void SSLStreamImpl::Close() {
   System::Locker lock(this);
   CloseLocked();
}

// Can be called repeatedly: a second call finds both members null and does nothing. The shutdown
// comes first, while the SSL and its transport are still there.
void SSLStreamImpl::CloseLocked() {
   FUNDIX_ASSERT(IsLocked());
   if (_ssl != nullptr) {
      // The context's quiet shutdown sends no close alert: nothing waits for
      // the peer. Before a handshake there is nothing to shut down.
      if (_handshakeDone) {
         ClearErrorQueue();
         int result = Ossl::SSL_shutdown(_ssl);
         if (result < 1) {
            // Called for the log entry; a failed shutdown does not stop the close.
            SSLErrorText("SSLStreamImpl::Close", "SSL_shutdown", result);
         }
      }
      // The raw write is still reading OpenSSL's buffer, so the SSL is set aside for
      // OnRawWriteComplete to free. A raw read needs no such care, because it fills this object's
      // own buffer.
      if (_rawWriteOutstanding) {
         _sslToFree = _ssl;
         _ssl = nullptr;
      } else {
         FreeSsl();
      }
   }
   if (!_stream.IsNull()) {
      // Outstanding raw operations end with errors, and their completions
      // end the pending TLS operations.
      Ref<System::Stream> stream = _stream;
      // Cleared before Close, so that the completions Close brings about see a closed stream and
      // cancel their operations rather than enter OpenSSL.
      SetStream(nullptr);
      stream->Close();
   }
}

void SSLStreamImpl::GetBindingInfo(const std::type_info& type, Ref<System::BindingInfo>& local,
                                   Ref<System::BindingInfo>& remote) {
   // Questions about TLS are answered here, the remote side with what the handshake stored; all
   // other types are passed to the transport.
   if (type == typeid(System::SSLBindingInfo)) {
      Ref<System::BindingInfo> peer;
      {
         System::Locker lock(this);
         peer = _peerBindingInfo;
      }
      local = new SSLBindingInfoImpl();
      remote = peer;
      return;
   }
   Ref<System::Stream> stream;
   {
      std::lock_guard<std::mutex> lock(_streamRefLock);
      // Copied under the small lock and used outside it, so the query does not wait for a
      // handshake in progress.
      stream = _stream;
   }
   if (stream.IsNull()) {
      local = nullptr;
      remote = nullptr;
      return;
   }
   stream->GetBindingInfo(type, local, remote);
}

void SSLStreamImpl::DebugDump() {
   System::Locker lock(this);
   std::printf("SSLStreamImpl::DebugDump for %p\n", static_cast<void*>(this));
   std::printf("AsyncRead State : %s\n", AsyncStateName(_asyncRead.state.load()));
   std::printf("RawReadDataCb : %s\n", _bioReadCbRegistered ? "Regsitered" : "Not Registered");
   std::printf("AsyncWrite State : %s\n", AsyncStateName(_asyncWrite.state.load()));
   std::printf("Current Mode : %s\n", ModeName(_mode));
   std::printf("RawReadData Info : \n");
   // An empty buffer prints -1 for position and length and 0 for the data to be read.
   std::printf("        Current Position : %d\n", _bioReadPos);
   std::printf("        Data Buf Length  : %d\n", _bioReadLen);
   std::printf("        Data To Be Read  : %d\n", _bioReadLen - _bioReadPos);
   std::fflush(stdout);
}

}  // namespace Fundix::Ssl
