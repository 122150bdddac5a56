/*
 * Builds key stores from objects in memory or from a key-store file, and writes them back. The
 * key, the chain and the trusted list are separate sections with their own readers and writers,
 * which Load and Save call in turn on the same file. A new store reaches the caller's Ref only
 * once it is complete, so a failure on the way leaves the old one in place.
 */
#include "fundix/crypto/keyStoreImpl.h"

#include "fundix/crypto/certificateImpl.h"
#include "fundix/crypto/cryptoFile.h"
#include "fundix/main/exception.h"

namespace Fundix::Crypto {

void TrustedCertificatesImpl::ReadPEMFile(const std::string& fileName) {
   Ref<TrustedCertificatesReadWrite> reader;
   GetTrustedCertificatesReadWrite(PEM_FILE, reader);
   reader->Read(fileName, std::string(), this);
}

void TrustedCertificatesImpl::ReadKeystore(const std::string& fileName) {
   Ref<TrustedCertificatesReadWrite> reader;
   GetTrustedCertificatesReadWrite(KEYSTORE_FILE, reader);
   reader->Read(fileName, std::string(), this);
}

void TrustedCertificatesImpl::WriteKeystore(const std::string& fileName) {
   Ref<TrustedCertificatesReadWrite> writer;
   GetTrustedCertificatesReadWrite(KEYSTORE_FILE, writer);
   writer->Write(fileName, std::string(), this);
}

KeyStoreImpl::KeyStoreImpl(PrivateKey* key, Certificate* certificate,
                           const CertificateList& trusted) {
   // True when exactly one is null. With both null the store is valid and holds only the trusted
   // list.
   if ((key == nullptr) != (certificate == nullptr)) {
      throw InvalidArgumentException(std::string());
   }
   if (key != nullptr) {
      _privateKey = new PrivateKeyImpl(key);
      _certificate = new CertificateImpl(certificate);
   }
   _trusted = new TrustedCertificatesImpl(trusted);
}

CertificateList KeyStoreImpl::GetTrustedCertificates() {
   // Only a store made by the default constructor and not yet loaded has no list.
   if (!_trusted) {
      throw NotInitializedException();
   }
   return _trusted->GetCertificates();
}

void KeyStoreImpl::Save(const std::string& fileName, int32_t format) {
   if (format != kKeyStoreFile) {
      FUNDIX_NOT_IMPLEMENTED();
   }
   // A part the store lacks is skipped, so its section in the file stays as it was.
   if (_privateKey) {
      _privateKey->WriteKeystore(fileName);
   }
   if (_certificate) {
      // WriteKeystore belongs to the implementation, not to the Certificate interface that the
      // member is typed with.
      CertificateImpl* chain = dynamic_cast<CertificateImpl*>(_certificate.Get());
      FUNDIX_ASSERT(chain != nullptr);
      chain->WriteKeystore(fileName);
   }
   _trusted->WriteKeystore(fileName);
}

void KeyStoreImpl::Load(const std::string& fileName) {
   _privateKey = new PrivateKeyImpl();
   _trusted = new TrustedCertificatesImpl();
   _privateKey->ReadKeystore(fileName);
   _trusted->ReadKeystore(fileName);
   Ref<CertificateReadWrite> reader;
   GetCertificateReadWrite(KEYSTORE_FILE, reader);
   reader->Read(fileName, std::string(), _certificate);
   // Without a key section the key object has no blob. It is dropped so that GetPrivateKey returns
   // null and Save writes no key.
   if (_privateKey->GetBlob() == nullptr) {
      _privateKey = nullptr;
   }
}

void CreateKeyStore(PrivateKey* key, Certificate* certificate, const CertificateList& trusted,
                    Ref<KeyStore>& result) {
   result = new KeyStoreImpl(key, certificate, trusted);
}

void LoadKeyStore(const std::string& fileName, int32_t format, Ref<KeyStore>& result) {
   if (format != kKeyStoreFile) {
      FUNDIX_NOT_IMPLEMENTED();
   }
   Ref<KeyStoreImpl> store = new KeyStoreImpl();
   store->Load(fileName);
   result = store;
}

}  // namespace Fundix::Crypto
