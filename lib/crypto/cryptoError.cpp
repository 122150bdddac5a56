/*
 * Turns a result code into readable text by using the code as an index into a table of catalogue
 * texts. The order of the table must therefore follow the numbers of CryptoError, and a new code
 * needs its row at the matching position.
 */
#include "lib/crypto/cryptoError.h"

#include "lib/misc/msgList.h"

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

const char* CryptoError_ToString(int code) {
   const int count = static_cast<int>(sizeof storedTexts / sizeof storedTexts[0]);
   // The table has 13 rows, so 12 is the last valid index; 13 and -1 both select unknownText.
   return MsgDefaultText(code >= 0 && code < count ? storedTexts[code] : unknownText);
}
