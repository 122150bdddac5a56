// The SOAP stub adapter: carries managed-object calls from stubs to one
// server's SOAP endpoint over an HTTP user agent and back. Every call is a
// POST of a SOAP 1.1 envelope to the adapter's path; the answer is the
// call's result (status 200), the server's fault thrown as its exception
// class (500), or InvalidResponseException (any other status, an unusable
// body). While calls are in flight the adapter pings the server's
// service-state document (the path plus "/service") and resets itself,
// ending every call in flight, when the server stops answering or changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "morvik/deserializeVisitor.h"
#include "morvik/stubAdapter.h"
#include "morvik/version.h"

namespace Fundix::Soap {

// A SOAP response that cannot be used: a status other than 200 and 500, an
// unreadable body, a fault answer without Body or Fault.
FUNDIX_DECLARE_TEXT_EXCEPTION(InvalidResponseException, Exception);

}  // namespace Fundix::Soap

namespace Morvik {

class SoapStubAdapter : public virtual StubAdapter {};

// Told of every successful response: the called method, its result (may be
// null) and the required properties the response left out because they are
// newer than its version.
class AbsentPropertyHandler : public virtual Fundix::Object {
public:
   virtual void HandleAbsentProperties(ManagedMethod* method, Any* result,
                                       AbsentPropertyList& absent, SoapStubAdapter* adapter) = 0;
};

// The time-out keys, in seconds; read only for a time-out not given.
inline constexpr const char* kBlockingTimeoutKey = "morvik/soapStubAdapter/blockingTimeoutSeconds";
inline constexpr const char* kPingIntervalKey = "morvik/soapStubAdapter/pingIntervalSeconds";
inline constexpr const char* kPingTimeoutKey = "morvik/soapStubAdapter/pingTimeoutSeconds";

// An adapter for userAgent's server at path (for the check tool
// "/sdk/jexService") speaking version. Its logger is parentLogger's child
// "morvik.soapStub[N]", N counting the adapters of the process from 0.
// handler may be null. The time-outs are in microseconds, -1 meaning no
// limit (blockingTimeout, pingTimeout) or no pings (pingInterval); one not
// given comes from its key (seconds; 0 stays 0, -1 stays -1, other negative
// values are logged and ignored) or else its default: 1800 s, 30 s, 120 s.
// A given value below -1 throws InvalidArgumentException. The blocking
// time-out bounds a whole call, the reading of the answer's body included;
// the body and one text value in it are bounded in size by the keys of
// morvik/responseBounds.h, read here too.
void CreateSoapStubAdapter(Fundix::Http::UserAgent* userAgent, const std::string& path,
                           Version* version, Fundix::Service::Logger* parentLogger,
                           AbsentPropertyHandler* handler, std::optional<int64_t> blockingTimeout,
                           std::optional<int64_t> pingInterval,
                           std::optional<int64_t> pingTimeout, Fundix::Ref<SoapStubAdapter>& out);

}  // namespace Morvik
