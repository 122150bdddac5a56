// The implementations of key stores and of their trusted-certificate lists.
#pragma once

#include <string>

#include "fundix/crypto/keyStore.h"
#include "fundix/crypto/keysImpl.h"

namespace Fundix::Crypto {

// Certificates in insertion order; an entry may be null or the head of a
// chain. Changed only while it is being built.
class TrustedCertificatesImpl : public ObjectImpl {
public:
   TrustedCertificatesImpl() = default;
   explicit TrustedCertificatesImpl(const CertificateList& certificates)
       : _certificates(certificates) {}

   void Add(Certificate* certificate) { _certificates.emplace_back(certificate); }
   CertificateList GetCertificates() const { return _certificates; }

   // The whole PEM file as one more entry, with an empty password.
   void ReadPEMFile(const std::string& fileName);
   // The trusted-certificates section of a key-store file; reading appends.
   void ReadKeystore(const std::string& fileName);
   void WriteKeystore(const std::string& fileName);

private:
   CertificateList _certificates;
};

class KeyStoreImpl : public KeyStore, public ObjectImpl {
public:
   // Empty: only for Load, which fills it before anyone sees it.
   KeyStoreImpl() = default;
   KeyStoreImpl(PrivateKey* key, Certificate* certificate, const CertificateList& trusted);

   PrivateKey* GetPrivateKey() override { return _privateKey.Get(); }
   Certificate* GetCertificate() override { return _certificate.Get(); }
   CertificateList GetTrustedCertificates() override;
   void Save(const std::string& fileName, int32_t format) override;

   void Load(const std::string& fileName);

private:
   Ref<PrivateKeyImpl> _privateKey;
   Ref<Certificate> _certificate;
   Ref<TrustedCertificatesImpl> _trusted;
};

}  // namespace Fundix::Crypto
