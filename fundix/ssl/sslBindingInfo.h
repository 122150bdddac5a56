// The binding information of a TLS stream: asked for this kind, a TLS stream
// gives an empty object for its own end and, after a handshake in which the
// peer sent a certificate, the description of the peer.
#pragma once

#include <string>

#include "fundix/system/stream.h"

namespace Fundix::Crypto {
class Certificate;
}

namespace Fundix::System {

class SSLBindingInfo : public virtual BindingInfo {
public:
   // The peer certificate's subject name on one line.
   virtual const std::string& GetSubjectName() = 0;
   // Borrowed; null for an empty object.
   virtual Crypto::Certificate* GetCertificate() = 0;
   virtual const std::string& GetThumbprint() = 0;
   // The certificate chain verified without error.
   virtual bool IsChainVerified() = 0;
   // The peer was verified by its chain and its name.
   virtual bool IsPeerVerified() = 0;
   // The problems the verification found; empty when none.
   virtual const std::string& GetVerifyErrorText() = 0;
};

}  // namespace Fundix::System
