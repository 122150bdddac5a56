// The implementations of the key objects, for the readers and the key store
// that build them.
#pragma once

#include <string>

#include "fundix/crypto/keys.h"

namespace Fundix::Crypto {

class PublicKeyImpl : public PublicKey, public ObjectImpl {
public:
   PublicKeyImpl() = default;
   // A new blob copied from other's (which must have one); the PEM text of
   // the copy is empty.
   explicit PublicKeyImpl(PublicKey* other);

   Blob* GetBlob() override { return _blob.Get(); }
   std::string GetPEM() override { return _pem; }

   // Only while the key is being built.
   void SetBlob(Blob* blob) { _blob = blob; }
   // The public key of the first certificate of the file: first the blob,
   // then the PEM text, so a failure of the second keeps the new blob.
   void LoadFromPEMFile(const std::string& fileName, const std::string& password);

private:
   Ref<Blob> _blob;
   std::string _pem;
};

class PrivateKeyImpl : public PrivateKey, public ObjectImpl {
public:
   PrivateKeyImpl() = default;
   // A new blob copied from other's, which must have one.
   explicit PrivateKeyImpl(PrivateKey* other);

   Blob* GetBlob() override { return _blob.Get(); }

   // Only while the key is being built.
   void SetBlob(Blob* blob) { _blob = blob; }
   // The PEM reader, and the key-store section, with an empty password.
   void ReadPEMFile(const std::string& fileName, const std::string& password);
   void ReadKeystore(const std::string& fileName);
   void WriteKeystore(const std::string& fileName);

private:
   Ref<Blob> _blob;
};

}  // namespace Fundix::Crypto
