#include "fundix/asio/sslErrorQueue.h"

#include "lib/ssl/ssl.h"
#include "lib/ssl/sslEntry.h"

namespace Fundix::Ssl {

void ClearErrorQueue() {
   // Before the load no thread has an error queue, and the entry points
   // would end the process.
   if (!SSL_IsLoaded()) {
      return;
   }
   while (Ossl::ERR_get_error() != 0) {
   }
}

std::string GetErrorString(unsigned long code) {
   char buffer[256];
   Ossl::ERR_error_string_n(code, buffer, sizeof buffer);
   return buffer;
}

}  // namespace Fundix::Ssl
