// DER bytes shared between crypto objects. A blob never changes after it is
// made, so any number of objects and threads may hold it.
#pragma once

#include <cstdint>
#include <vector>

#include "fundix/main/object.h"

typedef struct x509_st X509;

namespace Fundix::Crypto {

class Blob : public virtual Object {
public:
   // The first byte; null for an empty blob.
   virtual const uint8_t* GetData() const = 0;
   virtual int32_t GetSize() const = 0;
};

class BlobImpl : public Blob, public ObjectImpl {
public:
   BlobImpl() = default;
   // A copy of size bytes at data.
   BlobImpl(const void* data, int32_t size);
   // A copy of another blob's bytes.
   explicit BlobImpl(const Blob* other);
   // The certificate's DER with OpenSSL's auxiliary trust data, when it
   // carries any (i2d_X509_AUX).
   explicit BlobImpl(X509* certificate);
   // The bytes are overwritten before they are freed: a blob may hold a
   // private key.
   ~BlobImpl() override;

   const uint8_t* GetData() const override;
   int32_t GetSize() const override;

private:
   std::vector<uint8_t> _bytes;
};

}  // namespace Fundix::Crypto
