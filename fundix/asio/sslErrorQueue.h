// The TLS library's per-thread error queue as the thread pool and the crypto
// objects see it.
#pragma once

#include <string>

namespace Fundix::Ssl {

// Empties the calling thread's OpenSSL error queue when the library is
// loaded; the asynchronous pool's workers call it before each handler so a
// handler never reads an error left by another.
void ClearErrorQueue();

// The OpenSSL error text of code (ERR_error_string_n); OpenSSL must be
// loaded.
std::string GetErrorString(unsigned long code);

}  // namespace Fundix::Ssl
