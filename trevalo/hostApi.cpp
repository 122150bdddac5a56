#include "trevalo/hostApi.h"

#include "common/qorStartup.h"
#include "fundix/http/connectionSpec.h"
#include "fundix/http/userAgent.h"
#include "fundix/main/exception.h"
#include "fundix/main/narrow.h"
#include "idlex/jex/types.h"
#include "morvik/soapStubAdapter.h"
#include "morvik/version.h"
#include "trevalo/hostCheckSteps.h"

namespace Trevalo {

namespace {

constexpr const char* kApiVersion = "jex.version.version2";
constexpr const char* kSoapPath = "/sdk/jexService";
constexpr const char* kServiceInstanceId = "ServiceInstance";

// A stub of interface T for the object id over the adapter, made by the
// managed type; the checked narrowing throws for a stub of another type.
template <class T>
Fundix::Ref<T> MakeStub(Morvik::ManagedObjectType* type, const std::string& id,
                        Morvik::StubAdapter* adapter) {
   Fundix::Ref<Morvik::Stub> stub;
   type->CreateStub(id, adapter, stub);
   return Fundix::Ref<T>(Fundix::Narrow<T>(stub.Get()));
}

// The stub of an object the host named: the reference's own type makes it.
template <class T>
Fundix::Ref<T> StubOf(Morvik::MoRef* reference, const char* what, Morvik::StubAdapter* adapter) {
   if (reference == nullptr) {
      throw Fundix::Exception(std::string("The host's answer names no ") + what + ".");
   }
   return MakeStub<T>(reference->GetMoType(), reference->GetMoId(), adapter);
}

}  // namespace

Fundix::Ref<Jex::HostServiceTicket> TicketToKeep(const Jex::HostServiceTicket& answer) {
   return new Jex::HostServiceTicket(answer.GetSessionId());
}

void ConnectHostApi(const Fundix::Ref<Fundix::Service::Logger>& logger, const HostInfo& host,
                    const std::string& password, Fundix::Ref<Morvik::SoapStubAdapter>& stubAdapter,
                    Fundix::Ref<Jex::AgentManager>& agentManager,
                    Fundix::Ref<Jex::HostServiceTicket>& serviceTicket) {
   Fundix::Ssl::SSLContext* context = Qor_GetClientSSLContext();
   int port = HostPort(host.soapPort, kDefaultSoapPort, "SOAP", host.name);
   Fundix::Ref<Fundix::Http::ConnectionSpec> tls;
   {
      Fundix::Ref<Fundix::Http::ConnectionSpec> tcp;
      Fundix::Http::CreateTCPConnectionSpec(host.ipAddress, port, tcp);
      Fundix::Http::CreateSSLConnectionSpec(tcp.Get(), context, host.dnsName,
                                            host.expectedSslThumbprint, tls);
   }
   Fundix::Ref<Fundix::Http::UserAgent> userAgent;
   Fundix::Http::CreateDefaultUserAgent(tls.Get(), userAgent);
   Morvik::Version* version = Morvik::GetVersionMap()->GetVersion(kApiVersion);
   Morvik::CreateSoapStubAdapter(userAgent.Get(), kSoapPath, version, logger.Get(), nullptr,
                                 std::nullopt, std::nullopt, std::nullopt, stubAdapter);

   Fundix::Ref<Jex::ServiceInstance> serviceInstance = MakeStub<Jex::ServiceInstance>(
       Morvik::GetTypeHelper<Jex::ServiceInstance, Morvik::ManagedObjectType>(),
       kServiceInstanceId, stubAdapter.Get());
   // Of each answer the check keeps what its later steps use, and no more:
   // the stubs and the ticket's session id. The rest of an answer (its
   // dynamic properties are the host's to fill) goes with the step, so a
   // host holds one answer at a time.
   Fundix::Ref<Jex::SessionManager> sessionManager;
   {
      Fundix::Ref<Jex::ServiceInstanceContent> content;
      serviceInstance->RetrieveContent(content);
      sessionManager = StubOf<Jex::SessionManager>(content->GetSessionManager(), "session manager",
                                                   stubAdapter.Get());
   }
   {
      // The login session lives on in the user agent's cookies.
      Fundix::Ref<Jex::UserSession> session;
      sessionManager->Login(host.userName, password, Morvik::Optional<std::string>(), session);
   }
   sessionManager = nullptr;
   Fundix::Ref<Jex::KopiService> kopiService;
   {
      Fundix::Ref<Jex::InternalServiceInstanceContent> internal;
      serviceInstance->RetrieveInternalContent(internal);
      agentManager = StubOf<Jex::AgentManager>(internal->GetAgentManager(), "agent manager",
                                               stubAdapter.Get());
      kopiService =
          StubOf<Jex::KopiService>(internal->GetKopiService(), "Kopi service", stubAdapter.Get());
   }
   Fundix::Ref<Jex::HostServiceTicket> ticket;
   kopiService->SystemManagement(nullptr, ticket);
   if (!ticket) {
      throw Fundix::Exception("The host's answer holds no file-service ticket.");
   }
   serviceTicket = TicketToKeep(*ticket);
}

}  // namespace Trevalo
