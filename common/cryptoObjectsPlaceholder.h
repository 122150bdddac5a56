// PLACEHOLDER(Crypto: certificates, private keys and key stores) stands for
// the core runtime's crypto objects (Fundix::Crypto::ReadCertificatePEM,
// CreatePrivateKey, CreateKeyStore and their classes), which are not built
// yet. The stand-ins hold no key material: they only tell whether the PEM
// file could be read, which is what the start-up's failure handling needs.
#pragma once

#include <list>
#include <string>

#include "fundix/main/object.h"

namespace Fundix::Crypto {

class Certificate : public virtual Object {};
class PrivateKey : public virtual Object {};
class KeyStore : public virtual Object {};

using CertificateList = std::list<Ref<Certificate>>;

// Fundix::Exception when the file cannot be read.
void ReadCertificatePEM(const std::string& path, const std::string& passPhrase,
                        Ref<Certificate>& out);
// Fundix::Exception when the file is missing or cannot be read.
void CreatePrivateKey(const std::string& path, const std::string& passPhrase, Ref<PrivateKey>& out);
// Either may be null; both null make an empty store.
void CreateKeyStore(PrivateKey* key, Certificate* certificate, const CertificateList& chain,
                    Ref<KeyStore>& out);

}  // namespace Fundix::Crypto
