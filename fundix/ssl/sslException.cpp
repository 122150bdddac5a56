/*
 * Composes the texts of the TLS failures. The base class puts its prefix before the error text and
 * also keeps that text without it; the verification failure formats its details into the text it
 * passes down, so they appear in the message as well as in its own fields.
 */
#include "fundix/ssl/sslException.h"

#include "fundix/crypto/certificate.h"
#include "fundix/main/printFormatter.h"

namespace Fundix::Ssl {

SSLException::SSLException(const std::string& errorText)
   : Exception("SSL Exception: " + errorText), _errorText(errorText) {}

SSLVerifyException::SSLVerifyException(const std::string& peerThumbprint,
                                       const std::string& expectedThumbprint,
                                       const std::string& expectedPeerName,
                                       Crypto::Certificate* peerCertificate, bool selfSigned,
                                       uint64_t verifyErrorFlags,
                                       const std::string& verifyErrorText)
   : SSLException(Format4(
         "Verification parameters:\nPeerThumbprint: %1\nExpectedThumbprint: %2\n"
         "ExpectedPeerName: %3\n%4",
         peerThumbprint, expectedThumbprint, expectedPeerName, verifyErrorText)),
     _peerThumbprint(peerThumbprint),
     _expectedThumbprint(expectedThumbprint),
     _expectedPeerName(expectedPeerName),
     _peerCertificate(peerCertificate),
     _selfSigned(selfSigned),
     _verifyErrorFlags(verifyErrorFlags),
     _verifyErrorText(verifyErrorText) {}

// Copy constructor and destructor stand here, where certificate.h is included: both handle the Ref
// to a Certificate that the header only declares forward.
SSLVerifyException::SSLVerifyException(const SSLVerifyException& other) = default;

SSLVerifyException::~SSLVerifyException() = default;

}  // namespace Fundix::Ssl
