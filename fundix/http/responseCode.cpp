#include "fundix/http/responseCode.h"

#include <atomic>
#include <map>

#include "fundix/main/exception.h"

namespace Fundix::Http {

// The table: constant, code, text. The texts are the system's own,
// spellings included.
#define FUNDIX_HTTP_RESPONSE_CODES(X) \
   X(Continue, 100, "Continue") \
   X(SwitchingProtocols, 101, "Switching Protocols") \
   X(Ok, 200, "OK") \
   X(Created, 201, "Created") \
   X(Accepted, 202, "Accepted") \
   X(NonAuthoritativeInformation, 203, "Non-Authoritative Information") \
   X(NoContent, 204, "No Content") \
   X(ResetContent, 205, "Reset Content") \
   X(PartialContent, 206, "Partial Content") \
   X(MultipleChoices, 300, "Multiple Choices") \
   X(MovedPermanently, 301, "Moved Permanently") \
   X(Found, 302, "Found") \
   X(SeeOther, 303, "See Other") \
   X(NotModified, 304, "Not Modified") \
   X(UseProxy, 305, "Use Proxy") \
   X(TemporaryRedirect, 307, "Temporary Redirect") \
   X(BadRequest, 400, "Bad Request") \
   X(Unauthorized, 401, "Unauthorized") \
   X(PaymentRequired, 402, "Payment Required") \
   X(Forbidden, 403, "Forbidden") \
   X(NotFound, 404, "Not Found") \
   X(MethodNotAllowed, 405, "Method Not Allowed") \
   X(NotAcceptable, 406, "Not Acceptable") \
   X(ProxyAuthorizationRequired, 407, "Proxy Authorization Required") \
   X(RequestTimeout, 408, "Request Timeout") \
   X(Conflict, 409, "Conflict") \
   X(Gone, 410, "Gone") \
   X(LengthRequired, 411, "Length Required") \
   X(PreconditionFailed, 412, "Precondition Failed") \
   X(RequestEntityTooLarge, 413, "Request Entity Too Large") \
   X(RequestURITooLong, 414, "Request URI Too Long") \
   X(UnsupportedMediaType, 415, "Unsuppored Media Type") \
   X(RequestedRangeNotSatisfiable, 416, "Requested Range Not Satisfiable") \
   X(ExpectationFailed, 417, "Expectation Failed") \
   X(InternalServerError, 500, "Internal Server Error") \
   X(NotImplemented, 501, "Not Implemented") \
   X(BadGateway, 502, "Bad Gateway") \
   X(ServiceUnavailable, 503, "Service Unavailable") \
   X(GatewayTimeout, 504, "Gateway Timeout") \
   X(HttpVersionNotSupported, 505, "HTTP Version Not Supported")

#define FUNDIX_HTTP_DEFINE_CODE(name, code, text) const ResponseCode ResponseCode::name{code, text};
FUNDIX_HTTP_RESPONSE_CODES(FUNDIX_HTTP_DEFINE_CODE)
#undef FUNDIX_HTTP_DEFINE_CODE

namespace {

using CodeIndex = std::map<int32_t, const ResponseCode*>;

// Built on the first lookup and never freed or changed afterwards.
std::atomic<const CodeIndex*> codeIndex{nullptr};

const CodeIndex* BuildIndex() {
   auto* index = new CodeIndex();
#define FUNDIX_HTTP_INDEX_CODE(name, code, text) index->emplace(code, &ResponseCode::name);
   FUNDIX_HTTP_RESPONSE_CODES(FUNDIX_HTTP_INDEX_CODE)
#undef FUNDIX_HTTP_INDEX_CODE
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
