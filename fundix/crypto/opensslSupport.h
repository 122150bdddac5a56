// What the crypto objects share in their use of OpenSSL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/ssl/sslOwners.h"

namespace Fundix::Crypto {

// A file BIO open for reading; CryptoException with OpenSSL's text,
// ":unable to load " and the file name when it cannot be opened.
Ossl::BioOwner OpenPemFileForReading(const std::string& fileName);

// The pass phrase argument of OpenSSL's PEM readers. Never null: with a null
// pass phrase OpenSSL would ask for one on the terminal, so an empty one
// just fails an encrypted block.
inline void* PassPhrase(const std::string& password) { return const_cast<char*>(password.c_str()); }

// The DER that i2d_PublicKey or i2d_PrivateKey makes of the key, in new
// bytes; CryptoException with OpenSSL's text when it makes none.
std::vector<uint8_t> EncodeKey(int (*encode)(const EVP_PKEY*, unsigned char**),
                               const EVP_PKEY* key);

}  // namespace Fundix::Crypto
