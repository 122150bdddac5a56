// What the units of the crypto library share: the key record and the
// operations of the cipher table's rows.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/crypto/cryptoKey.h"
#include "lib/misc/wipe.h"

struct CryptoKey {
   std::atomic<int32_t> refCount;
   const CryptoCipher* cipher;
   uint8_t* keyData;  // the raw key for AES, the key's PEM text for RSA and DSA
   size_t keyLength;
   void* implementation;  // AES key schedules, or the OpenSSL key object
   bool isPrivate;        // asymmetric keys: the bytes held a private key
};

// A malloc'd buffer that is wiped and freed unless it is released to the
// caller.
class CryptoBuffer {
public:
   CryptoBuffer() = default;
   explicit CryptoBuffer(size_t size)
       : _data(static_cast<uint8_t*>(malloc(size > 0 ? size : 1))),
         _size(_data != nullptr ? size : 0) {}
   ~CryptoBuffer() { Wipe_FreeBytes(_data, _size); }
   CryptoBuffer(const CryptoBuffer&) = delete;
   CryptoBuffer& operator=(const CryptoBuffer&) = delete;

   // Takes over a buffer of that size.
   void Adopt(uint8_t* data, size_t size) {
      Wipe_FreeBytes(_data, _size);
      _data = data;
      _size = data != nullptr ? size : 0;
   }
   uint8_t* Release() {
      uint8_t* data = _data;
      _data = nullptr;
      _size = 0;
      return data;
   }
   bool Ok() const { return _data != nullptr; }
   uint8_t* Data() const { return _data; }
   size_t Size() const { return _size; }

private:
   uint8_t* _data = nullptr;
   size_t _size = 0;
};

// The row of a constant table whose name is exactly this one, or null.
template <typename Row, size_t count>
const Row* CryptoFindRow(const Row (&table)[count], const char* name) {
   for (const Row& row : table) {
      if (strcmp(row.name, name) == 0) {
         return &row;
      }
   }
   return nullptr;
}

// AES rows (cryptoAes.cpp).
CryptoError CryptoAesInit(CryptoKey* key);
CryptoError CryptoAesGenerate(const CryptoCipher* cipher, uint8_t** bytes, size_t* length);
void CryptoAesFree(CryptoKey* key);
void CryptoAesEcbEncrypt(CryptoKey* key, const uint8_t* in, uint8_t* out);
void CryptoAesEcbDecrypt(CryptoKey* key, const uint8_t* in, uint8_t* out);
void CryptoAesCbcEncrypt(CryptoKey* key, const uint8_t* in, uint8_t* out, uint8_t* iv,
                         size_t blocks);
void CryptoAesCbcDecrypt(CryptoKey* key, const uint8_t* in, uint8_t* out, uint8_t* iv,
                         size_t blocks);

// RSA rows (cryptoRsa.cpp).
CryptoError CryptoRsaInit(CryptoKey* key);
CryptoError CryptoRsaGenerate(const CryptoCipher* cipher, uint8_t** bytes, size_t* length);
CryptoError CryptoRsaPublicExport(CryptoKey* key, uint8_t** bytes, size_t* length);
void CryptoRsaFree(CryptoKey* key);
CryptoError CryptoRsaEncrypt(CryptoKey* key, int padding, const uint8_t* in, size_t inLength,
                             uint8_t** out, size_t* outLength);
CryptoError CryptoRsaDecrypt(CryptoKey* key, int padding, const uint8_t* in, size_t* inLength,
                             uint8_t** out, size_t* outLength);
CryptoError CryptoRsaSign(CryptoKey* key, const CryptoHash* hash, const uint8_t* digest,
                          size_t digestLength, uint8_t** signature, size_t* signatureLength);
CryptoError CryptoRsaVerify(CryptoKey* key, const CryptoHash* hash, const uint8_t* digest,
                            size_t digestLength, const uint8_t* signature, size_t signatureLength);

// The DSA row (cryptoDsa.cpp).
CryptoError CryptoDsaInit(CryptoKey* key);
CryptoError CryptoDsaGenerate(const CryptoCipher* cipher, uint8_t** bytes, size_t* length);
CryptoError CryptoDsaPublicExport(CryptoKey* key, uint8_t** bytes, size_t* length);
void CryptoDsaFree(CryptoKey* key);
CryptoError CryptoDsaSign(CryptoKey* key, const CryptoHash* hash, const uint8_t* digest,
                          size_t digestLength, uint8_t** signature, size_t* signatureLength);
CryptoError CryptoDsaVerify(CryptoKey* key, const CryptoHash* hash, const uint8_t* digest,
                            size_t digestLength, const uint8_t* signature, size_t signatureLength);

// The OpenSSL key object of an RSA or DSA key (cryptoPem.cpp).
CryptoError CryptoPemNativeHandle(CryptoKey* key, void** handle);

// The rows of the cipher table, in order.
const CryptoCipher* CryptoCipherTable(size_t* count);
