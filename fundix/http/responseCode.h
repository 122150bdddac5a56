// The HTTP status codes this layer knows, each with its reason text. The
// response header parser accepts only these and takes the reason from here,
// never from the wire.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/main/printFormatter.h"

namespace Fundix::Http {

struct ResponseCode {
   int32_t code;
   std::string reason;

   // A print-formatter value for a code: "HTTP Status:<code> '<reason>'".
   // It points to the record, which must outlive the printing.
   class Formatter : public PrintFormatter::FormatValue {
   public:
      explicit Formatter(const ResponseCode& code);
      static void Format(Writer* writer, const PrintFormatter::FormatValue& value,
                         const char* options);
   };

   static const ResponseCode Continue;
   static const ResponseCode SwitchingProtocols;
   static const ResponseCode Ok;
   static const ResponseCode Created;
   static const ResponseCode Accepted;
   static const ResponseCode NonAuthoritativeInformation;
   static const ResponseCode NoContent;
   static const ResponseCode ResetContent;
   static const ResponseCode PartialContent;
   static const ResponseCode MultipleChoices;
   static const ResponseCode MovedPermanently;
   static const ResponseCode Found;
   static const ResponseCode SeeOther;
   static const ResponseCode NotModified;
   static const ResponseCode UseProxy;
   static const ResponseCode TemporaryRedirect;
   static const ResponseCode BadRequest;
   static const ResponseCode Unauthorized;
   static const ResponseCode PaymentRequired;
   static const ResponseCode Forbidden;
   static const ResponseCode NotFound;
   static const ResponseCode MethodNotAllowed;
   static const ResponseCode NotAcceptable;
   static const ResponseCode ProxyAuthorizationRequired;
   static const ResponseCode RequestTimeout;
   static const ResponseCode Conflict;
   static const ResponseCode Gone;
   static const ResponseCode LengthRequired;
   static const ResponseCode PreconditionFailed;
   static const ResponseCode RequestEntityTooLarge;
   static const ResponseCode RequestURITooLong;
   static const ResponseCode UnsupportedMediaType;
   static const ResponseCode RequestedRangeNotSatisfiable;
   static const ResponseCode ExpectationFailed;
   static const ResponseCode InternalServerError;
   static const ResponseCode NotImplemented;
   static const ResponseCode BadGateway;
   static const ResponseCode ServiceUnavailable;
   static const ResponseCode GatewayTimeout;
   static const ResponseCode HttpVersionNotSupported;
};

// The constant of a code; NotFoundException "Object not found:
// GetResponseCodeInfo: code = <code>" for a code that is not in the table.
// Any thread may call it.
const ResponseCode& GetResponseCodeInfo(int32_t code);

}  // namespace Fundix::Http
