/*
 * Builds a peer's binding from its certificate's DER bytes, with both flags false until
 * SetVerification stores a verdict; a second call replaces flags and text together.
 */
#include "fundix/ssl/sslBindingInfoImpl.h"

namespace Fundix::Ssl {

SSLBindingInfoImpl::SSLBindingInfoImpl(const std::string& subjectName, const uint8_t* der,
                                       int32_t length, const std::string& thumbprint)
   : _subjectName(subjectName), _thumbprint(thumbprint) {
   Crypto::CreateCertificate(der, length, _certificate);
}

void SSLBindingInfoImpl::SetVerification(bool chainVerified, bool peerVerified,
                                         const std::string& errorText) {
   _chainVerified = chainVerified;
   _peerVerified = peerVerified;
   _verifyErrorText = errorText;
}

}  // namespace Fundix::Ssl
