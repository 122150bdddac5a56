// The TLS stream over any other stream (the TLS stream of the POSIX family).
// OpenSSL runs on an SSL object whose two BIOs are of the runtime's own
// method ("SSL Stream"): every byte OpenSSL reads or writes passes through
// the underlying stream.
//
// Handshakes are synchronous and hold the stream's lock throughout; each
// underlying read of a handshake waits at most the handshake time-out, and a
// read that times out closes the underlying stream (SSLHandshakeTimeoutException).
// Data transfer is asynchronous, one TLS read and one TLS write at a time:
// OpenSSL runs only under the lock, so while one direction is inside OpenSSL
// the other is deferred (_mode, _pendingMode). Raw input comes in pieces of up
// to 4096 bytes through the stream's own buffer; raw output goes to the
// underlying stream straight from OpenSSL's buffer. A failed TLS read or write
// leaves the stream in error state for good.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "fundix/ssl/sslBindingInfo.h"
#include "fundix/ssl/sslStream.h"
#include "fundix/system/streamBase.h"

namespace Fundix::Ssl {

class SSLStreamImpl : public virtual SSLStream, public System::StreamBase {
public:
   // _mode: what runs inside OpenSSL.
   static constexpr int32_t NONE = 0;
   static constexpr int32_t WRITE = 1;
   static constexpr int32_t READ = 2;
   static constexpr int32_t BAD = 3;  // a data operation failed
   // _bioWriteState: the raw write of an asynchronous TLS write.
   static constexpr int32_t ASYNCWRITE_NONE = 0;
   static constexpr int32_t ASYNCWRITE_SCHEDULED = 1;  // outstanding
   static constexpr int32_t ASYNCWRITE_DONE = 2;       // finished; OpenSSL's retry is acknowledged
   static constexpr int32_t ASYNCWRITE_ABANDONED = 3;  // the TLS write failed meanwhile

   static constexpr int32_t kBioReadBufferSize = 4096;

   // Takes over ssl, a new SSL object of the context.
   SSLStreamImpl(System::Stream* stream, SSL* ssl, bool requestClientCertificate);
   ~SSLStreamImpl() override;

   void ClientHandshake(const std::string& peerName, const std::string& thumbprint) override;
   void ServerHandshake() override;
   // NotSupportedException: the handshakes are synchronous.
   void AsyncClientHandshake(const std::string& peerName, const std::string& thumbprint,
                             const HandshakeCompletion& completion) override;
   void AsyncServerHandshake(const HandshakeCompletion& completion) override;

   // Reads and writes are refused with InvalidStateException until a
   // handshake has succeeded and after Close.
   void Write(const void* data, int32_t length) override;
   void AsyncWrite(const void* data, int32_t length, const WriteCompletion& completion) override;
   int32_t Read(void* buffer, int32_t length) override;
   void AsyncRead(void* buffer, int32_t length, const ReadCompletion& completion) override;
   void Close() override;
   // The TLS kind: an empty local end and the peer's binding; any other
   // kind is the underlying stream's.
   void GetBindingInfo(const std::type_info& type, Ref<System::BindingInfo>& local,
                       Ref<System::BindingInfo>& remote) override;
   // "SSL(" and the underlying stream's text, or "no stream", then ")".
   std::string ToString() const override;
   // The state, one item a line, on standard output.
   void DebugDump();

   // The BIO method's read and write, with the lock held.
   int BIOWrite(BIO* bio, const char* data, int length);
   int BIORead(BIO* bio, char* buffer, int length);

protected:
   void CloseLocked() override;

private:
   void DoHandshake(bool client);
   void RefuseBeforeHandshake();
   std::string SSLErrorText(const char* function, const char* operation, int result);
   int ReadBioBuffer(char* buffer, int length);
   bool SSLRead();
   bool SSLWrite();
   void StartAsyncRead();
   void StartAsyncWrite();
   void CompleteAsyncRead(Exception* failure, int bytes);
   void CompleteAsyncWrite(Exception* failure, int bytes);
   void OnRawReadComplete(System::Stream* stream, Exception* failure, int32_t bytes);
   void OnRawWriteComplete(System::Stream* stream, Exception* failure);
   // Completes a direction that is still waiting for its result.
   void CompleteIfPending(bool isRead, Exception* failure, int32_t bytes = 0);
   void SetStream(System::Stream* stream);
   // "SSL(" and the stream's text, or "no stream", then ")".
   static std::string Describe(const Ref<System::Stream>& stream);
   // The same for the underlying stream, for log lines written under the
   // lock.
   std::string DescribeLocked() const;
   void FreeSsl();

   Ref<System::Stream> _stream;
   int32_t _unverifiedAction = 1;
   std::string _peerName;
   std::string _peerCertDigest;
   Ref<System::SSLBindingInfo> _peerBindingInfo;
   SSL* _ssl;
   bool requestClientCertificate;
   BIO* _readBio = nullptr;
   BIO* _writeBio = nullptr;
   int32_t _mode = NONE;
   int32_t _pendingMode = NONE;
   void* _readBuf = nullptr;
   int32_t _readLen = 0;
   const void* _writeBuf = nullptr;
   int32_t _writeLen = 0;
   char _bioReadBuf[kBioReadBufferSize];
   int32_t _bioReadLen = -1;
   int32_t _bioReadPos = -1;
   bool _bioReadCbRegistered = false;
   const char* _bioWriteBuf = nullptr;
   int32_t _bioWriteBufLen = 0;
   int32_t _bioWriteState = ASYNCWRITE_NONE;
   std::string _handshakeTimeoutText;

   bool _handshakeDone = false;
   // The end of the stream was reported; every later read reports it again
   // without asking OpenSSL.
   bool _eof = false;
   // A zero-length read takes one byte to learn that data came; the next
   // read gets it.
   bool _readAheadHeld = false;
   uint8_t _readAhead = 0;
   uint8_t _probeByte = 0;
   // The underlying stream writes from OpenSSL's buffer: a Close meanwhile
   // leaves the SSL object to the write's completion.
   bool _rawWriteOutstanding = false;
   SSL* _sslToFree = nullptr;
   // Guards the _stream reference for ToString, which may be asked while
   // another thread holds the stream's lock.
   mutable std::mutex _streamRefLock;
};

}  // namespace Fundix::Ssl
