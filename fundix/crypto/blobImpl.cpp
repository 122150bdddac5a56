/*
 * Fills a byte vector once, in one of three constructors, then only hands out a read-only view of
 * it until the destructor wipes it; a pointer from GetData is valid only while the blob lives.
 */
#include "fundix/crypto/blob.h"
#include "fundix/crypto/cryptoException.h"
#include "fundix/crypto/wipe.h"
#include "lib/ssl/sslEntry.h"

namespace Fundix::Crypto {

BlobImpl::BlobImpl(const void* data, int32_t size) {
   FUNDIX_ASSERT(size >= 0 && (data != nullptr || size == 0));
   const uint8_t* bytes = static_cast<const uint8_t*>(data);
   _bytes.assign(bytes, bytes + size);
}

BlobImpl::BlobImpl(const Blob* other) {
   FUNDIX_ASSERT(other != nullptr);
   int32_t size = other->GetSize();
   const uint8_t* bytes = other->GetData();
   // An empty blob may report null data, so its pointer is not touched.
   if (size > 0) {
      _bytes.assign(bytes, bytes + size);
   }
}

BlobImpl::BlobImpl(X509* certificate) {
   int length = Ossl::i2d_X509_AUX(certificate, nullptr);
   if (length < 0) {
      throw CryptoException(TakeOpenSslErrorText());
   }
   _bytes.resize(static_cast<size_t>(length));
   // The first call only measured; the second writes and advances out past the bytes, hence a
   // separate pointer.
   unsigned char* out = _bytes.data();
   if (Ossl::i2d_X509_AUX(certificate, &out) != length) {
      throw CryptoException(TakeOpenSslErrorText());
   }
}

BlobImpl::~BlobImpl() { Wipe(_bytes); }

const uint8_t* BlobImpl::GetData() const { return _bytes.empty() ? nullptr : _bytes.data(); }

int32_t BlobImpl::GetSize() const { return static_cast<int32_t>(_bytes.size()); }

}  // namespace Fundix::Crypto
