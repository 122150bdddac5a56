#include "fundix/http/responseCode.h"

#include <atomic>
#include <map>

#include "fundix/main/exception.h"

namespace Fundix::Http {

// The texts are the system's own, spellings included.
const ResponseCode ResponseCode::Continue{100, "Continue"};
const ResponseCode ResponseCode::SwitchingProtocols{101, "Switching Protocols"};
const ResponseCode ResponseCode::Ok{200, "OK"};
const ResponseCode ResponseCode::Created{201, "Created"};
const ResponseCode ResponseCode::Accepted{202, "Accepted"};
const ResponseCode ResponseCode::NonAuthoritativeInformation{203,
                                                             "Non-Authoritative Information"};
const ResponseCode ResponseCode::NoContent{204, "No Content"};
const ResponseCode ResponseCode::ResetContent{205, "Reset Content"};
const ResponseCode ResponseCode::PartialContent{206, "Partial Content"};
const ResponseCode ResponseCode::MultipleChoices{300, "Multiple Choices"};
const ResponseCode ResponseCode::MovedPermanently{301, "Moved Permanently"};
const ResponseCode ResponseCode::Found{302, "Found"};
const ResponseCode ResponseCode::SeeOther{303, "See Other"};
const ResponseCode ResponseCode::NotModified{304, "Not Modified"};
const ResponseCode ResponseCode::UseProxy{305, "Use Proxy"};
const ResponseCode ResponseCode::TemporaryRedirect{307, "Temporary Redirect"};
const ResponseCode ResponseCode::BadRequest{400, "Bad Request"};
const ResponseCode ResponseCode::Unauthorized{401, "Unauthorized"};
const ResponseCode ResponseCode::PaymentRequired{402, "Payment Required"};
const ResponseCode ResponseCode::Forbidden{403, "Forbidden"};
const ResponseCode ResponseCode::NotFound{404, "Not Found"};
const ResponseCode ResponseCode::MethodNotAllowed{405, "Method Not Allowed"};
const ResponseCode ResponseCode::NotAcceptable{406, "Not Acceptable"};
const ResponseCode ResponseCode::ProxyAuthorizationRequired{407, "Proxy Authorization Required"};
const ResponseCode ResponseCode::RequestTimeout{408, "Request Timeout"};
const ResponseCode ResponseCode::Conflict{409, "Conflict"};
const ResponseCode ResponseCode::Gone{410, "Gone"};
const ResponseCode ResponseCode::LengthRequired{411, "Length Required"};
const ResponseCode ResponseCode::PreconditionFailed{412, "Precondition Failed"};
const ResponseCode ResponseCode::RequestEntityTooLarge{413, "Request Entity Too Large"};
const ResponseCode ResponseCode::RequestURITooLong{414, "Request URI Too Long"};
const ResponseCode ResponseCode::UnsupportedMediaType{415, "Unsuppored Media Type"};
const ResponseCode ResponseCode::RequestedRangeNotSatisfiable{416,
                                                              "Requested Range Not Satisfiable"};
const ResponseCode ResponseCode::ExpectationFailed{417, "Expectation Failed"};
const ResponseCode ResponseCode::InternalServerError{500, "Internal Server Error"};
const ResponseCode ResponseCode::NotImplemented{501, "Not Implemented"};
const ResponseCode ResponseCode::BadGateway{502, "Bad Gateway"};
const ResponseCode ResponseCode::ServiceUnavailable{503, "Service Unavailable"};
const ResponseCode ResponseCode::GatewayTimeout{504, "Gateway Timeout"};
const ResponseCode ResponseCode::HttpVersionNotSupported{505, "HTTP Version Not Supported"};

namespace {

using CodeIndex = std::map<int32_t, const ResponseCode*>;

// Built on the first lookup and never freed or changed afterwards.
std::atomic<const CodeIndex*> codeIndex{nullptr};

const CodeIndex* BuildIndex() {
   auto* index = new CodeIndex();
   for (const ResponseCode* c : {
           &ResponseCode::Continue,
           &ResponseCode::SwitchingProtocols,
           &ResponseCode::Ok,
           &ResponseCode::Created,
           &ResponseCode::Accepted,
           &ResponseCode::NonAuthoritativeInformation,
           &ResponseCode::NoContent,
           &ResponseCode::ResetContent,
           &ResponseCode::PartialContent,
           &ResponseCode::MultipleChoices,
           &ResponseCode::MovedPermanently,
           &ResponseCode::Found,
           &ResponseCode::SeeOther,
           &ResponseCode::NotModified,
           &ResponseCode::UseProxy,
           &ResponseCode::TemporaryRedirect,
           &ResponseCode::BadRequest,
           &ResponseCode::Unauthorized,
           &ResponseCode::PaymentRequired,
           &ResponseCode::Forbidden,
           &ResponseCode::NotFound,
           &ResponseCode::MethodNotAllowed,
           &ResponseCode::NotAcceptable,
           &ResponseCode::ProxyAuthorizationRequired,
           &ResponseCode::RequestTimeout,
           &ResponseCode::Conflict,
           &ResponseCode::Gone,
           &ResponseCode::LengthRequired,
           &ResponseCode::PreconditionFailed,
           &ResponseCode::RequestEntityTooLarge,
           &ResponseCode::RequestURITooLong,
           &ResponseCode::UnsupportedMediaType,
           &ResponseCode::RequestedRangeNotSatisfiable,
           &ResponseCode::ExpectationFailed,
           &ResponseCode::InternalServerError,
           &ResponseCode::NotImplemented,
           &ResponseCode::BadGateway,
           &ResponseCode::ServiceUnavailable,
           &ResponseCode::GatewayTimeout,
           &ResponseCode::HttpVersionNotSupported,
        }) {
      index->emplace(c->code, c);
   }
   return index;
}

const CodeIndex& Index() {
   const CodeIndex* index = codeIndex.load(std::memory_order_acquire);
   if (index != nullptr) {
      return *index;
   }
   // Threads racing on the first lookup each build one; the first to
   // install wins and the others drop theirs.
   const CodeIndex* built = BuildIndex();
   const CodeIndex* expected = nullptr;
   if (codeIndex.compare_exchange_strong(expected, built, std::memory_order_acq_rel)) {
      return *built;
   }
   delete built;
   return *expected;
}

}  // namespace

const ResponseCode& GetResponseCodeInfo(int32_t code) {
   const CodeIndex& index = Index();
   auto it = index.find(code);
   if (it == index.end()) {
      throw NotFoundException("GetResponseCodeInfo: code = " + std::to_string(code));
   }
   return *it->second;
}

ResponseCode::Formatter::Formatter(const ResponseCode& code)
   : FormatValue(Value{.p = &code}, nullptr, &Formatter::Format) {}

void ResponseCode::Formatter::Format(Writer* writer, const PrintFormatter::FormatValue& value,
                                     const char*) {
   const auto* code = static_cast<const ResponseCode*>(value.value.p);
   Print2(writer, "HTTP Status:%1 '%2'", code->code, code->reason);
}

}  // namespace Fundix::Http
