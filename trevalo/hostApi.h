// The host's management API as the per-host worker reaches it: a session
// opened over HTTPS (service content, login, internal content and the
// file-service ticket) that leaves the worker the SOAP transport, the stub
// of the host's agent manager and the ticket. A SOAP fault comes back as the
// fault's exception, any other failure as the lower layer's
// Fundix::Exception.
#pragma once

#include <string>

#include "fundix/main/logger.h"
#include "trevalo/hostInfo.h"

namespace Morvik {
class SoapStubAdapter;
}  // namespace Morvik

namespace Jex {
class AgentManager;
class HostServiceTicket;
}  // namespace Jex

namespace Trevalo {

// Connects to the host's API on its IP address and SOAP port over TLS,
// verified by the host's DNS name and expected thumbprint, logs in with its
// user name and the decrypted password, and fills the three objects the
// worker keeps. Tests put a connector of their own in its place, which sets
// the objects to scripted ones.
using HostApiConnector = void (*)(const Fundix::Ref<Fundix::Service::Logger>& logger,
                                  const HostInfo& host, const std::string& password,
                                  Fundix::Ref<Morvik::SoapStubAdapter>& stubAdapter,
                                  Fundix::Ref<Jex::AgentManager>& agentManager,
                                  Fundix::Ref<Jex::HostServiceTicket>& serviceTicket);

// What the check keeps of the host's answer to the file-service ticket for
// its later steps: a ticket of the answer's session id alone (the rest of
// the answer, its dynamic properties, is the host's to fill, and would be
// held to the check's end).
Fundix::Ref<Jex::HostServiceTicket> TicketToKeep(const Jex::HostServiceTicket& answer);

void ConnectHostApi(const Fundix::Ref<Fundix::Service::Logger>& logger, const HostInfo& host,
                    const std::string& password, Fundix::Ref<Morvik::SoapStubAdapter>& stubAdapter,
                    Fundix::Ref<Jex::AgentManager>& agentManager,
                    Fundix::Ref<Jex::HostServiceTicket>& serviceTicket);

}  // namespace Trevalo
