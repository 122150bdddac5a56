// The host's management API as the per-host worker calls it: a session
// opened over HTTPS (service content, login, internal content and the
// file-service ticket), then the agent manager's two calls. A SOAP fault
// comes back as the fault's exception, any other failure as the lower
// layer's Fundix::Exception.
#pragma once

#include <memory>
#include <string>

#include "fundix/main/logger.h"
#include "trevalo/hostInfo.h"

namespace Trevalo {

class HostApiSession {
public:
   virtual ~HostApiSession() = default;
   // The file-service ticket's session id, which authd accepts once.
   virtual const std::string& TicketSessionId() const = 0;
   // "prepareToUpgrade": the upgrade folder on the host.
   virtual std::string PrepareToUpgrade() = 0;
   // "upgrade" without executable or signature: runs the agent just placed.
   virtual void Upgrade() = 0;
};

// Connects to the host's API on its IP address and SOAP port over TLS,
// verified by the host's DNS name and expected thumbprint, and logs in with
// its user name and the decrypted password.
using HostApiConnector = std::unique_ptr<HostApiSession> (*)(
    const Fundix::Ref<Fundix::Service::Logger>& logger, const HostInfo& host,
    const std::string& password);

std::unique_ptr<HostApiSession> ConnectHostApi(const Fundix::Ref<Fundix::Service::Logger>& logger,
                                               const HostInfo& host, const std::string& password);

}  // namespace Trevalo
