/*
 * Builds the key objects by turning key material into DER bytes held in a blob. A public key is
 * taken out of a PEM certificate with OpenSSL, while a private key passes itself to a reader or
 * writer picked by file kind. The Create functions fill a new object through a local reference and
 * assign the caller's result last, so an exception on the way leaves that result alone.
 */
#include "fundix/crypto/keysImpl.h"

#include <vector>

#include "fundix/crypto/cryptoException.h"
#include "fundix/crypto/cryptoFile.h"
#include "fundix/crypto/opensslSupport.h"
#include "lib/ssl/sslOwners.h"

namespace Fundix::Crypto {

PublicKeyImpl::PublicKeyImpl(PublicKey* other) {
   FUNDIX_ASSERT(other != nullptr && other->GetBlob() != nullptr);
   _blob = new BlobImpl(other->GetBlob());
}

void PublicKeyImpl::LoadFromPEMFile(const std::string& fileName, const std::string& password) {
   Ossl::PkeyOwner key;
   {
      // The inner scope closes the file and frees the certificate before encoding starts. The key
      // outlives both because X509_get_pubkey returns a reference of its own, which the owner
      // releases.
      Ossl::BioOwner bio = OpenPemFileForReading(fileName);
      Ossl::X509Owner certificate(
          Ossl::PEM_read_bio_X509(bio.get(), nullptr, nullptr, PassPhrase(password)));
      if (!certificate) {
         throw CryptoException(TakeOpenSslErrorText());
      }
      key.reset(Ossl::X509_get_pubkey(certificate.get()));
      if (!key) {
         throw CryptoException(TakeOpenSslErrorText());
      }
   }

   std::vector<uint8_t> bytes = EncodeKey(Ossl::i2d_PublicKey, key.get());
   _blob = new BlobImpl(bytes.data(), static_cast<int32_t>(bytes.size()));

   // The PEM text is written to a memory BIO, so no temporary file is involved.
   Ossl::BioOwner memory(Ossl::BIO_new(Ossl::BIO_s_mem()));
   if (!memory || Ossl::PEM_write_bio_PUBKEY(memory.get(), key.get()) != 1) {
      throw CryptoException(TakeOpenSslErrorText());
   }
   char* data = nullptr;
   // BIO_CTRL_INFO returns the byte count and points data into the BIO's own buffer. The text must
   // therefore be copied into _pem while memory still exists.
   long size = Ossl::BIO_ctrl(memory.get(), BIO_CTRL_INFO, 0, &data);
   if (size < 1) {
      throw CryptoException(TakeOpenSslErrorText());
   }
   _pem.assign(data, static_cast<size_t>(size));
}

PrivateKeyImpl::PrivateKeyImpl(PrivateKey* other) {
   FUNDIX_ASSERT(other != nullptr && other->GetBlob() != nullptr);
   _blob = new BlobImpl(other->GetBlob());
}

void PrivateKeyImpl::ReadPEMFile(const std::string& fileName, const std::string& password) {
   Ref<PrivateKeyReadWrite> reader;
   GetPrivateKeyReadWrite(PEM_FILE, reader);
   reader->Read(fileName, password, this);
}

// A file without a private key section raises no error here and leaves the blob as it was, so a
// new key can still have a null blob afterwards.
void PrivateKeyImpl::ReadKeystore(const std::string& fileName) {
   Ref<PrivateKeyReadWrite> reader;
   GetPrivateKeyReadWrite(KEYSTORE_FILE, reader);
   reader->Read(fileName, std::string(), this);
}

// The key must have been filled before; a null blob is refused.
void PrivateKeyImpl::WriteKeystore(const std::string& fileName) {
   Ref<PrivateKeyReadWrite> writer;
   GetPrivateKeyReadWrite(KEYSTORE_FILE, writer);
   writer->Write(fileName, std::string(), this);
}

void CreatePublicKey(const uint8_t* data, int32_t length, Ref<PublicKey>& result) {
   Ref<PublicKeyImpl> key = new PublicKeyImpl();
   Ref<Blob> blob = new BlobImpl(data, length);
   key->SetBlob(blob.Get());
   result = key;
}

void CreatePublicKey(const std::string& fileName, const std::string& password,
                     Ref<PublicKey>& result) {
   Ref<PublicKeyImpl> key = new PublicKeyImpl();
   key->LoadFromPEMFile(fileName, password);
   result = key;
}

void CreatePrivateKey(const std::string& fileName, const std::string& password,
                      Ref<PrivateKey>& result) {
   Ref<PrivateKeyImpl> key = new PrivateKeyImpl();
   key->ReadPEMFile(fileName, password);
   result = key;
}

void CreatePrivateKey(const uint8_t* data, int32_t length, Ref<PrivateKey>& result) {
   Ref<PrivateKeyImpl> key = new PrivateKeyImpl();
   Ref<Blob> blob = new BlobImpl(data, length);
   key->SetBlob(blob.Get());
   result = key;
}

}  // namespace Fundix::Crypto
