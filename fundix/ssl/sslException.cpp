#include "fundix/ssl/sslException.h"

namespace Fundix::Ssl {

SSLException::SSLException(const std::string& errorText)
   : Exception("SSL Exception: " + errorText), _errorText(errorText) {}

}  // namespace Fundix::Ssl
