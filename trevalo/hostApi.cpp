#include "trevalo/hostApi.h"

#include "common/qorStartup.h"
#include "fundix/http/connectionSpec.h"
#include "fundix/http/userAgent.h"
#include "fundix/main/exception.h"
#include "fundix/main/narrow.h"
#include "idlex/jex/types.h"
#include "morvik/soapStubAdapter.h"
#include "morvik/version.h"
#include "public/fundix/scopeGuard.h"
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

// The API session of one host: the stub adapter over the host's TLS
// connection, the agent manager and the file-service ticket. The session
// is not logged out, but when it ends, also by a failed step, its adapter is
// closed: that drops the host's idle connections (the pool would keep them
// for its idle time) and the ping timer, which would keep the adapter and
// its ping connection alive a ping interval longer. So a run holds
// descriptors for the hosts it checks at once, not for every host checked.
class JexSession : public HostApiSession {
public:
   JexSession(const Fundix::Ref<Fundix::Service::Logger>& logger, const HostInfo& host,
              const std::string& password) {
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
                                    std::nullopt, std::nullopt, std::nullopt, _stubAdapter);

      Fundix::Ref<Jex::ServiceInstance> serviceInstance = MakeStub<Jex::ServiceInstance>(
          Morvik::GetTypeHelper<Jex::ServiceInstance, Morvik::ManagedObjectType>(),
          kServiceInstanceId, _stubAdapter.Get());
      Fundix::Ref<Jex::ServiceInstanceContent> content;
      serviceInstance->RetrieveContent(content);
      Fundix::Ref<Jex::SessionManager> sessionManager = StubOf<Jex::SessionManager>(
          content->GetSessionManager(), "session manager", _stubAdapter.Get());
      {
         // The login session lives on in the user agent's cookies.
         Fundix::Ref<Jex::UserSession> session;
         sessionManager->Login(host.userName, password, Morvik::Optional<std::string>(), session);
      }
      Fundix::Ref<Jex::InternalServiceInstanceContent> internal;
      serviceInstance->RetrieveInternalContent(internal);
      _agentManager = StubOf<Jex::AgentManager>(internal->GetAgentManager(), "agent manager",
                                                _stubAdapter.Get());
      Fundix::Ref<Jex::KopiService> kopiService =
          StubOf<Jex::KopiService>(internal->GetKopiService(), "Kopi service", _stubAdapter.Get());
      kopiService->SystemManagement(nullptr, _serviceTicket);
      if (!_serviceTicket) {
         throw Fundix::Exception("The host's answer holds no file-service ticket.");
      }
   }

   const std::string& TicketSessionId() const override { return _serviceTicket->GetSessionId(); }
   std::string PrepareToUpgrade() override { return _agentManager->PrepareToUpgrade(); }
   void Upgrade() override {
      _agentManager->Upgrade(Morvik::Optional<std::string>(), Morvik::Optional<std::string>());
   }

private:
   Fundix::Ref<Morvik::SoapStubAdapter> _stubAdapter;
   Fundix::ScopeGuard _closeStubAdapter{Fundix::Functor<void>([this] {
      if (_stubAdapter) {
         _stubAdapter->CloseNow();
      }
   })};
   Fundix::Ref<Jex::AgentManager> _agentManager;
   Fundix::Ref<Jex::HostServiceTicket> _serviceTicket;
};

}  // namespace

std::unique_ptr<HostApiSession> ConnectHostApi(const Fundix::Ref<Fundix::Service::Logger>& logger,
                                               const HostInfo& host, const std::string& password) {
   return std::make_unique<JexSession>(logger, host, password);
}

}  // namespace Trevalo
