// What the PEM readers share.
#pragma once

#include <string>

#include "lib/ssl/sslOwners.h"

namespace Fundix::Crypto {

// A file BIO open for reading; CryptoException with OpenSSL's text,
// ":unable to load " and the file name when it cannot be opened.
Ossl::BioOwner OpenPemFileForReading(const std::string& fileName);

// The pass phrase argument of OpenSSL's PEM readers. Never null: with a null
// pass phrase OpenSSL would ask for one on the terminal, so an empty one
// just fails an encrypted block.
inline void* PassPhrase(const std::string& password) { return const_cast<char*>(password.c_str()); }

}  // namespace Fundix::Crypto
