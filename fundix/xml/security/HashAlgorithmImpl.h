#pragma once

#include <cstdint>

#include "fundix/xml/security/Algorithms.h"

namespace Fundix::Xml::Security {

// The id is not checked here: an invalid one fails at the first Digest.
class HashAlgorithmImpl final : public HashAlgorithm {
public:
   explicit HashAlgorithmImpl(int32_t digestId) : _digestId(digestId) {}

   // CryptoException "Digest context initialization failed" or "Digest
   // calculation failed" when OpenSSL fails.
   void Digest(const unsigned char* data, size_t length,
               std::vector<unsigned char>& out) const override;

private:
   int32_t _digestId;
};

}  // namespace Fundix::Xml::Security
