// Key stores: what a TLS context needs, a private key with its certificate
// chain and a list of trusted certificates. A store is complete when it is
// made and never changes afterwards, so any thread may read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fundix/crypto/certificate.h"
#include "fundix/crypto/keys.h"

namespace Fundix::Crypto {

using CertificateList = std::vector<Ref<Certificate>>;

// The one format code of Save and LoadKeyStore: the key-store file.
constexpr int32_t kKeyStoreFile = 1;

class KeyStore : public virtual Object {
public:
   // Null when the store has none.
   virtual PrivateKey* GetPrivateKey() = 0;
   // The head of the chain, or null.
   virtual Certificate* GetCertificate() = 0;
   // A copy of the list; the certificates are shared. An entry may be null.
   virtual CertificateList GetTrustedCertificates() = 0;
   // Rewrites the existing file section by section (an empty file is an
   // empty key store): the key and the chain when the store has them, and
   // the trusted list. Any format but kKeyStoreFile is a not-implemented
   // stop.
   virtual void Save(const std::string& fileName, int32_t format) = 0;
};

// The store keeps its own copies of the key and of the chain, and the very
// certificates of the list. Key and certificate come together or not at
// all: InvalidArgumentException "Invalid argument : " otherwise.
void CreateKeyStore(PrivateKey* key, Certificate* certificate, const CertificateList& trusted,
                    Ref<KeyStore>& result);
// The store of a key-store file; a missing section leaves that part empty.
// On failure result keeps its value. Any format but kKeyStoreFile is a
// not-implemented stop.
void LoadKeyStore(const std::string& fileName, int32_t format, Ref<KeyStore>& result);

}  // namespace Fundix::Crypto
