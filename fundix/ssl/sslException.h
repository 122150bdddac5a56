// The failures of the runtime's TLS layer.
#pragma once

#include <string>

#include "fundix/main/exception.h"

namespace Fundix::Ssl {

// A TLS failure. Message: "SSL Exception: " and the error text, which the
// exception also keeps on its own.
class SSLException : public Exception {
public:
   explicit SSLException(const std::string& errorText);
   const std::string& GetErrorText() const { return _errorText; }
   FUNDIX_EXCEPTION_COPY_OPERATIONS(SSLException)

private:
   std::string _errorText;
};

}  // namespace Fundix::Ssl
