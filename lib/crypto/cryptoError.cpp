#include "lib/crypto/cryptoError.h"

#include <cstring>

#include "lib/crypto/cryptoInternal.h"

namespace {

// The texts as the message catalogue stores them: prefix, message id in
// parentheses, default text.
const char* const storedTexts[] = {
    "@&!*@*@(msg.crypto.success)The operation completed successfully",
    "@&!*@*@(msg.crypto.failed)Cryptographic operation failed",
    "@&!*@*@(msg.crypto.algorithm)The specified algorithm is unknown",
    "@&!*@*@(msg.crypto.buffer)Input or output buffer invalid size",
    "@&!*@*@(msg.crypto.invalid)Invalid operation",
    "@&!*@*@(msg.crypto.mem)Memory exhausted",
    "@&!*@*@(msg.crypto.password)Password required for operation",
    "@&!*@*@(msg.crypto.badPass)Incorrect password supplied",
    "@&!*@*@(msg.crypto.io)I/O error",
    "@&!*@*@(msg.crypto.unknown)Unknown error",
    "@&!*@*@(msg.crypto.name)Name not found in dictionary",
    "@&!*@*@(msg.crypto.noCrypto)Cryptography not supported",
    "@&!*@*@(msg.crypto.lockFailure)Locking failure",
};

const char unknownText[] = "@&!*@*@(msg.crypto.crypto.unknown)Unknown cryptographic error";

}  // namespace

// What follows the message id, or the whole text when it carries no prefix.
const char* CryptoWithoutCataloguePrefix(const char* text) {
   static const char prefix[] = "@&!*@*@(";
   if (strncmp(text, prefix, sizeof prefix - 1) != 0) {
      return text;
   }
   const char* close = strchr(text + sizeof prefix - 1, ')');
   return close != nullptr ? close + 1 : text;
}

const char* CryptoError_ToString(int code) {
   const int count = static_cast<int>(sizeof storedTexts / sizeof storedTexts[0]);
   return CryptoWithoutCataloguePrefix(code >= 0 && code < count ? storedTexts[code] : unknownText);
}
