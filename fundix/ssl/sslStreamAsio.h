// The TLS stream of the asynchronous family: a generic stream whose I/O
// object is a TLS connection over the socket object of a connected stream of
// the same family. The transport hands its socket over when the TLS stream is
// made and can do no I/O afterwards.
//
// The handshake runs on the I/O service; the synchronous forms wait for it
// at most the handshake time-out and close the stream when it fails. A peer
// that closes the connection without a TLS close alert ends the stream as an
// orderly close does.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/asio/genericStream.h"
#include "fundix/ssl/sslBindingInfo.h"
#include "fundix/ssl/sslStream.h"
#include "fundix/system/heldDataStream.h"

namespace boost::asio::ssl {
class context;
}

namespace Fundix::Ssl {

class SSLStreamAsio : public virtual SSLStream,
                      public virtual System::HeldDataStream,
                      public System::GenericStream {
public:
   // transport must be a connected GenericStream (TypeMismatchException
   // otherwise). The context must outlive the stream.
   SSLStreamAsio(boost::asio::ssl::context& context, System::Stream* transport,
                 bool requestClientCertificate);

   void ClientHandshake(const std::string& peerName, const std::string& thumbprint) override;
   void ServerHandshake() override;
   void AsyncClientHandshake(const std::string& peerName, const std::string& thumbprint,
                             const HandshakeCompletion& completion) override;
   void AsyncServerHandshake(const HandshakeCompletion& completion) override;

   // Refused with InvalidStateException until a handshake succeeded.
   void Write(const void* data, int32_t length) override;
   void AsyncWrite(const void* data, int32_t length, const WriteCompletion& completion) override;
   int32_t Read(void* buffer, int32_t length) override;
   void AsyncRead(void* buffer, int32_t length, const ReadCompletion& completion) override;
   // The byte a zero-length read took, with the rest of its record.
   int32_t ReadHeld(void* buffer, int32_t length) override;

private:
   static constexpr int kClient = 0;
   static constexpr int kServer = 1;

   void StartHandshake(int type, const std::string& peerName, const std::string& thumbprint,
                       const HandshakeCompletion& completion);
   void SslHandshakeCb(int type, const boost::system::error_code& error,
                       const HandshakeCompletion& completion);
   void RunHandshake(int type, const std::string& peerName, const std::string& thumbprint);
   // With the lock held.
   void RefuseBeforeHandshake();
   // With the lock held: the byte read ahead, and what is decrypted after it,
   // into a buffer of length > 0; the count copied.
   int32_t TakeReadAhead(void* buffer, int32_t length);
   // After the read-ahead byte at buffer[0]: decrypted bytes of its record
   // into the rest of the buffer; the count copied.
   int32_t ReadRestOfRecord(void* buffer, int32_t length);
   // A read served from the byte read ahead, delivered through the pool:
   // its start under the lock (the bytes it has, 0 or 1), then its
   // completion queued without the lock.
   int32_t StartReadFromReadAhead(void* buffer, int32_t length, const ReadCompletion& completion);
   void QueueReadAheadCompletion(void* buffer, int32_t length, int32_t bytes);
   // The zero-length read of an idle connection waits for the socket, not
   // on the connection, which stays free meanwhile for a thread that takes
   // the connection and writes (it then starts its write itself instead of
   // handing it to the strand). Once the socket is readable the byte is
   // read on the thread that learnt it, when the connection is free, else
   // through the strand (ReadProbeByte); records without data only take the
   // wait up again.
   // What the socket has, read now when the connection is free; starting:
   // the read's first try, whose result is delivered through the pool.
   void TryProbeByte(bool starting);
   void WaitForProbe();
   void ReadProbeByte(std::size_t length);
   void OnProbeReadable(const boost::system::error_code& waitError);
   void OnProbeDone(const boost::system::error_code& error, std::size_t bytes);

   bool requestClientCertificate;
   Ref<System::SslStreamObject> _sslIoObject;
   // The lock's from here on.
   Ref<System::SSLBindingInfo> _peerBindingInfo;
   bool _handshakeStarted = false;
   bool _handshakeDone = false;
   // A zero-length read takes one byte to learn that data came; the next
   // read gets it, with whatever of its record is decrypted already.
   bool _readAheadHeld = false;
   uint8_t _readAhead = 0;
   uint8_t _probeByte = 0;
};

}  // namespace Fundix::Ssl
