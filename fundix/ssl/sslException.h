// The failures of the runtime's TLS layer.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/main/exception.h"

namespace Fundix::Crypto {
class Certificate;
}

namespace Fundix::Ssl {

// A TLS failure. Message: "SSL Exception: " and the error text, which the
// exception also keeps on its own.
class SSLException : public Exception {
public:
   explicit SSLException(const std::string& errorText);
   const std::string& GetErrorText() const { return _errorText; }
   FUNDIX_EXCEPTION_COPY_OPERATIONS(SSLException)

private:
   std::string _errorText;
};

// A handshake that failed because the peer was not verified. The text lists
// what was expected of the peer and what was found.
class SSLVerifyException : public SSLException {
public:
   SSLVerifyException(const std::string& peerThumbprint, const std::string& expectedThumbprint,
                      const std::string& expectedPeerName, Crypto::Certificate* peerCertificate,
                      bool selfSigned, uint64_t verifyErrorFlags,
                      const std::string& verifyErrorText);
   SSLVerifyException(const SSLVerifyException& other);
   ~SSLVerifyException() override;
   FUNDIX_EXCEPTION_COPY_OPERATIONS(SSLVerifyException)

   const std::string& GetPeerThumbprint() const { return _peerThumbprint; }
   const std::string& GetExpectedThumbprint() const { return _expectedThumbprint; }
   const std::string& GetExpectedPeerName() const { return _expectedPeerName; }
   // The peer's own certificate; null when none was made.
   Crypto::Certificate* GetPeerCertificate() const { return _peerCertificate.Get(); }
   bool IsSelfSigned() const { return _selfSigned; }
   uint64_t GetVerifyErrorFlags() const { return _verifyErrorFlags; }
   const std::string& GetVerifyErrorText() const { return _verifyErrorText; }

private:
   std::string _peerThumbprint;
   std::string _expectedThumbprint;
   std::string _expectedPeerName;
   Ref<Crypto::Certificate> _peerCertificate;  // shared by copies
   bool _selfSigned;
   uint64_t _verifyErrorFlags;
   std::string _verifyErrorText;
};

// A handshake over a stream BIO whose peer sent nothing within the
// handshake time-out.
class SSLHandshakeTimeoutException : public SSLException {
public:
   explicit SSLHandshakeTimeoutException(const std::string& errorText)
      : SSLException(errorText) {}
   FUNDIX_EXCEPTION_COPY_OPERATIONS(SSLHandshakeTimeoutException)
};

}  // namespace Fundix::Ssl
