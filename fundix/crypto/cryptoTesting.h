// What the crypto objects' tests compare: the bytes of blobs and chains.
#pragma once

#include <cstdint>
#include <vector>

#include "fundix/crypto/certificate.h"

namespace CryptoTesting {

inline std::vector<uint8_t> BlobBytes(Fundix::Crypto::Blob* blob) {
   return std::vector<uint8_t>(blob->GetData(), blob->GetData() + blob->GetSize());
}

// The DER of each certificate of a chain, head first.
inline std::vector<std::vector<uint8_t>> ChainBytes(Fundix::Crypto::Certificate* head) {
   std::vector<std::vector<uint8_t>> chain;
   for (; head != nullptr; head = head->GetNext()) chain.push_back(BlobBytes(head->GetBlob()));
   return chain;
}

}  // namespace CryptoTesting
