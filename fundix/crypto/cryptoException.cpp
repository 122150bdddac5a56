/*
 * Puts the fixed prefix on crypto exception messages, and turns the oldest queued OpenSSL error
 * into text before emptying the queue.
 */
#include "fundix/crypto/cryptoException.h"

#include "fundix/asio/sslErrorQueue.h"
#include "lib/ssl/sslEntry.h"

namespace Fundix::Crypto {

CryptoException::CryptoException(const std::string& text)
    : Exception("Crypto Exception: " + text) {}

std::string TakeOpenSslErrorText() {
   std::string text = Ssl::GetErrorString(Ossl::ERR_get_error());
   Ossl::ERR_clear_error();
   return text;
}

}  // namespace Fundix::Crypto
