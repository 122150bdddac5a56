#include "fundix/main/exception.h"
#include "trevalo/hostApi.h"

namespace Trevalo {

// PLACEHOLDER(Core object-model types and the generated binding pattern: the
// tool's API package) stands for the session over the generated stubs of
// the host's API (service instance, session manager, agent manager, Kopi
// service) on the SOAP stub adapter, which are not built yet: the host fails
// before anything is sent.
std::unique_ptr<HostApiSession> ConnectHostApi(const Fundix::Ref<Fundix::Service::Logger>& /*logger*/,
                                               const HostInfo& /*host*/,
                                               const std::string& /*password*/) {
   throw Fundix::Exception("The host's management API is not available in this build.");
}

}  // namespace Trevalo
