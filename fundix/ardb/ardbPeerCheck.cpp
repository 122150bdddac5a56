#include "fundix/ardb/ardbPeerCheck.h"

#include <pwd.h>
#include <unistd.h>

#include <typeinfo>

#include "fundix/main/exception.h"
#include "fundix/ssl/sslBindingInfo.h"
#include "fundix/system/impersonator.h"
#include "fundix/system/namedPipe.h"

namespace Fundix::Ardb {

namespace {

// The peer end of a UNIX-domain stream carries the user of its process.
bool IsLocalPeerOfOurUser(System::Stream* stream) {
   Ref<System::BindingInfo> local;
   Ref<System::BindingInfo> remote;
   stream->GetBindingInfo(typeid(System::NamedPipeBindingInfo), local, remote);
   auto* peer = dynamic_cast<System::NamedPipeBindingInfo*>(remote.Get());
   if (peer == nullptr) {
      return false;
   }
   Ref<System::AuthTokenHelper> token;
   peer->GetAuthTokenHelper(token);
   return !token.IsNull() && token->GetPasswd().pw_uid == geteuid();
}

// The peer end of a TLS stream is described only after a handshake in
// which the peer sent a certificate.
bool IsVerifiedTlsPeer(System::Stream* stream) {
   Ref<System::BindingInfo> local;
   Ref<System::BindingInfo> remote;
   stream->GetBindingInfo(typeid(System::SSLBindingInfo), local, remote);
   auto* peer = dynamic_cast<System::SSLBindingInfo*>(remote.Get());
   return peer != nullptr && peer->GetCertificate() != nullptr && peer->IsChainVerified();
}

}  // namespace

bool IsAuthenticatedArdbPeer(System::Stream* stream) {
   try {
      return IsLocalPeerOfOurUser(stream) || IsVerifiedTlsPeer(stream);
   } catch (const Exception&) {
      // A peer whose user has no entry, or a stream that cannot describe
      // its ends, is refused.
      return false;
   }
}

}  // namespace Fundix::Ardb
