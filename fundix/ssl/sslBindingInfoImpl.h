// The binding information of one end of a TLS stream. The local end is
// always an empty object; the peer's end is made by the verify callback from
// the certificate the peer sent, and handed to the stream by a successful
// handshake. The verification fields are set while that handshake runs and
// never change afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/crypto/certificate.h"
#include "fundix/main/object.h"
#include "fundix/ssl/sslBindingInfo.h"

namespace Fundix::Ssl {

class SSLBindingInfoImpl : public System::SSLBindingInfo, public ObjectImpl {
public:
   // An empty end: no certificate, empty texts, both flags false.
   SSLBindingInfoImpl() = default;
   // A peer's end over its certificate's DER bytes; the certificate's
   // failures pass on.
   SSLBindingInfoImpl(const std::string& subjectName, const uint8_t* der, int32_t length,
                      const std::string& thumbprint);

   const std::string& GetSubjectName() override { return _subjectName; }
   Crypto::Certificate* GetCertificate() override { return _certificate.Get(); }
   const std::string& GetThumbprint() override { return _thumbprint; }
   bool IsChainVerified() override { return _chainVerified; }
   bool IsPeerVerified() override { return _peerVerified; }
   const std::string& GetVerifyErrorText() override { return _verifyErrorText; }

   // The verdict of the last verification step of the handshake that made
   // the object.
   void SetVerification(bool chainVerified, bool peerVerified, const std::string& errorText);

private:
   std::string _subjectName;
   Ref<Crypto::Certificate> _certificate;
   std::string _thumbprint;
   bool _chainVerified = false;
   bool _peerVerified = false;
   std::string _verifyErrorText;
};

}  // namespace Fundix::Ssl
