// The exception of the crypto objects, and the OpenSSL error text it usually
// carries.
#pragma once

#include <string>

#include "fundix/main/exception.h"

namespace Fundix::Crypto {

// Message: "Crypto Exception: " and the text.
class CryptoException : public Exception {
public:
   explicit CryptoException(const std::string& text);
   FUNDIX_EXCEPTION_COPY_OPERATIONS(CryptoException)
};

// OpenSSL's text of the first error queued on the calling thread (the text of
// code 0 when none is queued). The queue is emptied, so no error of this
// operation is left for the next one to report.
std::string TakeOpenSslErrorText();

}  // namespace Fundix::Crypto
