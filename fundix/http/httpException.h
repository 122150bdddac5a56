// Failures of the HTTP client that have no class in the core runtime. A
// request body written after sending started is the runtime's IOException.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/main/exception.h"

namespace Fundix::Http {

// A response header block that cannot be read or parsed; the message is the
// whole text given.
FUNDIX_DECLARE_TEXT_EXCEPTION(MalformedHeaderException, Exception);

// A response body that ends before its framing says.
FUNDIX_DECLARE_TEXT_EXCEPTION(TruncatedResponseException, Exception);

}  // namespace Fundix::Http

namespace Fundix::Http {

// A refused proxy tunnel: the status code of the proxy's reply and the
// response-code table's text for it.
class HttpException : public Exception {
public:
   HttpException(int32_t statusCode, const std::string& reason)
       : Exception("HTTP error response: " + reason), _statusCode(statusCode), _reason(reason) {}
   int32_t GetStatusCode() const { return _statusCode; }
   const std::string& GetReason() const { return _reason; }
   FUNDIX_EXCEPTION_COPY_OPERATIONS(HttpException)

private:
   int32_t _statusCode;
   std::string _reason;
};

}  // namespace Fundix::Http
