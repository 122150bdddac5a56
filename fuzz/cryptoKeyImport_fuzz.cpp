// Fuzzes key import from text: key texts, password-wrapped texts and PEM
// keys (CryptoKey_Import with and without a password, and through it
// ImportEncryptedKey, Crypto_PasswordUnwrapData and the RSA and DSA
// readers), and the MAC-protected format read by CryptoKey_DecryptWithMAC
// under fixed AES and RSA keys. Input: one byte of mode, then the text.
// Mode bit 0: a password is given; bit 1: the text is also read as
// MAC-protected data.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/crypto/cryptoHash.h"
#include "lib/crypto/cryptoKey.h"
#include "lib/crypto/cryptoKeyText.h"
#include "lib/crypto/cryptoTesting.h"
#include "lib/log/log.h"
#include "lib/ssl/ssl.h"

namespace {

void Discard(int, const char*) {}

const char password[] = "fuzz password";
CryptoKey* aesKey = nullptr;
CryptoKey* rsaKey = nullptr;

void DecryptUnder(CryptoKey* key, const uint8_t* data, size_t size) {
   uint8_t* plain = nullptr;
   size_t length = 0;
   if (CryptoKey_DecryptWithMAC(key, CryptoKeyedHash_HMAC_SHA_1, data, size, &plain, &length) ==
       CRYPTO_ERROR_SUCCESS) {
      free(plain);
   } else if (plain != nullptr || length != 0) {
      __builtin_trap();
   }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
   Log_SetOutputFunction(Discard);
   SSLLoadSharedLibraries(nullptr, nullptr, 0);
   // Texts name their own round counts; a low bound keeps each run short
   // (the texts the system writes use 1000).
   CryptoTestSeam_SetRoundLimit(2000);
   const CryptoCipher* cipher = nullptr;
   CryptoCipher_FromString("AES-128", &cipher);
   CryptoKey_Create(cipher, reinterpret_cast<const uint8_t*>("0123456789abcdef"), 16, &aesKey);
   CryptoCipher_FromString("RSA-512", &cipher);
   CryptoKey_Generate(cipher, &rsaKey);
   return aesKey != nullptr && rsaKey != nullptr ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   if (size == 0) {
      return 0;
   }
   uint8_t mode = data[0];
   const char* text = reinterpret_cast<const char*>(data + 1);
   size_t length = size - 1;

   CryptoKey* key = nullptr;
   CryptoError result = CryptoKey_Import(text, length, (mode & 1) ? password : nullptr, &key);
   if (result == CRYPTO_ERROR_SUCCESS) {
      char* exported = nullptr;
      size_t exportedLength = 0;
      if (CryptoKey_Export(key, nullptr, &exported, &exportedLength) == CRYPTO_ERROR_SUCCESS) {
         free(exported);
      }
      CryptoKey_Unref(key);
   } else if (key != nullptr) {
      __builtin_trap();
   }

   uint8_t* plain = nullptr;
   size_t plainLength = 0;
   if (Crypto_PasswordUnwrapData(reinterpret_cast<const uint8_t*>(password), sizeof password - 1,
                                 text, length, &plain, &plainLength) == CRYPTO_ERROR_SUCCESS) {
      free(plain);
   }

   if (mode & 2) {
      DecryptUnder(aesKey, data + 1, length);
      DecryptUnder(rsaKey, data + 1, length);
   }
   return 0;
}
