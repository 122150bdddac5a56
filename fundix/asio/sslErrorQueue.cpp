#include "fundix/asio/sslErrorQueue.h"

#include <cstdio>

namespace Fundix::Ssl {

// PLACEHOLDER(Crypto: OpenSSL error queue) stands for ERR_clear_error
// through the OpenSSL run-time loader, called only once the libraries are
// loaded. Nothing loads OpenSSL yet, so no thread has an error queue.
void ClearErrorQueue() {}

// PLACEHOLDER(Crypto: OpenSSL error queue) stands for ERR_error_string_n of
// the loaded library into a 256-byte buffer. Without the library only the
// code's own part of that text is known.
std::string GetErrorString(unsigned long code) {
   char buffer[256];
   std::snprintf(buffer, sizeof(buffer), "error:%08lX", code);
   return buffer;
}

}  // namespace Fundix::Ssl
