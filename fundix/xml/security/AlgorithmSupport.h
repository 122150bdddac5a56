// What the digest, signing and verifying algorithms share: OpenSSL failures
// as CryptoException, the decoding of a key's DER bytes, and the start of a
// digest over the data.
#pragma once

#include <cstddef>

#include "fundix/crypto/blob.h"
#include "fundix/xml/security/Algorithms.h"
#include "fundix/xml/security/DigestContext.h"

namespace Fundix::Xml::Security {

// Empties the calling thread's OpenSSL error queue, so that what a failed
// call left there cannot be taken later for the failure of another call on
// this thread (a TLS read, say), and throws CryptoException with the text.
[[noreturn]] void FailWith(const char* text);

// Only the queue; for a verification that found no match.
void ForgetOpenSslErrors();

// The RSA key of the blob's PKCS#1 DER bytes, decoded as a private or a
// public key; FailWith(refusal) when there are no bytes or they are no such
// key.
EvpKeyHandle DecodeRsaKey(Crypto::Blob* blob, bool privateKey, const char* refusal);

// Initialises the context for the digest and feeds it the data;
// FailWith(initFailure) or FailWith(updateFailure) when OpenSSL fails.
void DigestData(const DigestContext& context, const EVP_MD* digest, const unsigned char* data,
                size_t length, const char* initFailure, const char* updateFailure);

}  // namespace Fundix::Xml::Security
