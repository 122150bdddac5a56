// The cipher table, keys, CBC, and the MAC-protected encryption format.
#include <new>

#include "lib/crypto/cryptoHash.h"
#include "lib/crypto/cryptoInternal.h"
#include "lib/crypto/cryptoRandom.h"
#include "lib/crypto/cryptoRsaDsa.h"
#include "lib/log/log.h"
#include "lib/misc/wipe.h"

namespace {

// Stands in for the block and key size of asymmetric rows, which have neither; code that does
// arithmetic on blockSize has to test kind first, as Cbc does.
constexpr size_t allOnes = ~size_t{0};
// The largest block of a symmetric row (AES).
constexpr size_t maxBlockSize = 16;

// Initialises one AES row; bytes is the key length, so 24 makes the 192-bit row. The null import
// and exportKey matter: CryptoKey_Import and CryptoKey_Export test them to tell ciphers with a
// text format of their own from those that use the dictionary text.
#define AES_ROW(rowName, bytes)                                                                    \
   {                                                                                               \
      .name = rowName, .kind = CRYPTO_CIPHER_SYMMETRIC, .blockSize = 16, .keySize = bytes,         \
      .init = CryptoAesInit, .generate = CryptoAesGenerate, .publicExport = nullptr,               \
      .free = CryptoAesFree, .ecbEncrypt = CryptoAesEcbEncrypt, .ecbDecrypt = CryptoAesEcbDecrypt, \
      .asymmetricEncrypt = nullptr, .asymmetricDecrypt = nullptr, .sign = nullptr,                 \
      .verify = nullptr, .import = nullptr, .exportKey = nullptr, .nativeHandle = nullptr,         \
      .cbcEncrypt = CryptoAesCbcEncrypt, .cbcDecrypt = CryptoAesCbcDecrypt                         \
   }

// The RSA rows differ in name alone, so whatever depends on the modulus size has to come from the
// row handed to generate or from the key itself.
#define RSA_ROW(rowName)                                                                           \
   {                                                                                               \
      .name = rowName, .kind = CRYPTO_CIPHER_ASYMMETRIC, .blockSize = allOnes, .keySize = allOnes, \
      .init = CryptoRsaInit, .generate = CryptoRsaGenerate, .publicExport = CryptoRsaPublicExport, \
      .free = CryptoRsaFree, .ecbEncrypt = nullptr, .ecbDecrypt = nullptr,                         \
      .asymmetricEncrypt = CryptoRsaEncrypt, .asymmetricDecrypt = CryptoRsaDecrypt,                \
      .sign = CryptoRsaSign, .verify = CryptoRsaVerify, .import = CryptoRSA_Import,                \
      .exportKey = CryptoRSA_Export, .nativeHandle = CryptoPemNativeHandle, .cbcEncrypt = nullptr, \
      .cbcDecrypt = nullptr                                                                        \
   }

// The order matters to other code: Aes128() takes row 0 by position, and CryptoKey_Import tries
// the import functions from top to bottom. A row inserted before AES-128 would change the inner
// cipher of the asymmetric format.
const CryptoCipher cipherTable[] = {
    AES_ROW("AES-128", 16),
    AES_ROW("AES-192", 24),
    AES_ROW("AES-256", 32),
    RSA_ROW("RSA-512"),
    RSA_ROW("RSA-1024"),
    RSA_ROW("RSA-2048"),
    RSA_ROW("RSA-4096"),
    {.name = "DSA-1024",
     .kind = CRYPTO_CIPHER_ASYMMETRIC,
     .blockSize = allOnes,
     .keySize = allOnes,
     .init = CryptoDsaInit,
     .generate = CryptoDsaGenerate,
     .publicExport = CryptoDsaPublicExport,
     .free = CryptoDsaFree,
     .ecbEncrypt = nullptr,
     .ecbDecrypt = nullptr,
     .asymmetricEncrypt = nullptr,
     .asymmetricDecrypt = nullptr,
     .sign = CryptoDsaSign,
     .verify = CryptoDsaVerify,
     .import = CryptoDSA_Import,
     .exportKey = CryptoDSA_Export,
     .nativeHandle = CryptoPemNativeHandle,
     .cbcEncrypt = nullptr,
     .cbcDecrypt = nullptr},
};

#undef AES_ROW
#undef RSA_ROW

// Compares without an early exit, so the time taken does not tell where
// two MACs differ.
bool EqualInConstantTime(const uint8_t* a, const uint8_t* b, size_t length) {
   uint8_t difference = 0;
   for (size_t i = 0; i < length; i++) {
      // OR never clears a bit once it is set, so one mismatch at any position leaves difference
      // nonzero to the end.
      difference |= a[i] ^ b[i];
   }
   return difference == 0;
}

// The symmetric path of CryptoKey_EncryptWithMAC: IV, CBC ciphertext of the
// data and 1..B bytes of padding that each hold the padding length, and
// the keyed hash of the plaintext keyed with the key's bytes.
CryptoError EncryptWithPadding(CryptoKey* key, const CryptoKeyedHash* keyedHash,
                               const uint8_t* data, size_t length, uint8_t** out,
                               size_t* outLength) {
   // Whole blocks are encrypted straight from data; the remainder goes through a padded block on
   // the stack. With b = 16, m = 20 and length = 20, whole is 16, c is 32, and the 4 bytes left
   // over are followed by 12 bytes of value 12, for 16 + 32 + 20 = 68 bytes of output. With length
   // = 32, c is 48 and a full block of sixteen 16s is added. Padding is never empty, so the last
   // plaintext byte can be read as its length in every case.
   const size_t b = key->cipher->blockSize;
   const size_t m = keyedHash->outputSize;
   const size_t whole = length / b * b;
   const size_t c = whole + b;
   uint8_t iv[maxBlockSize];
   uint8_t last[maxBlockSize];
   // iv and last are fixed arrays, so a row with a larger block has to be turned away before the
   // copies below.
   if (b > sizeof iv) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   CryptoBuffer output(b + c + m);
   if (!output.Ok()) {
      return CRYPTO_ERROR_NOMEM;
   }
   uint8_t* p = output.Data();
   // The IV is drawn straight into its place at the front of the output, and CBC then works on the
   // copy in iv. CBC overwrites the buffer it is given, while the stored IV must stay as drawn for
   // decryption.
   CryptoError result = Crypto_RandomBytes(p, b);
   if (result == CRYPTO_ERROR_SUCCESS) {
      memcpy(iv, p, b);
      // For data shorter than one block whole is 0, and this call succeeds without changing iv or
      // the output.
      result = CryptoKey_CBCEncrypt(key, iv, b, data, p + b, whole);
   }
   if (result == CRYPTO_ERROR_SUCCESS) {
      size_t rest = length - whole;
      if (rest > 0) {
         memcpy(last, data + whole, rest);
      }
      memset(last + rest, (int)(c - length), b - rest);
      // iv now holds the chaining value left by the first call, so the two calls give the same
      // ciphertext as one call over the padded data would.
      result = CryptoKey_CBCEncrypt(key, iv, b, last, p + b + whole, b);
   }
   if (result == CRYPTO_ERROR_SUCCESS) {
      // The hash covers the data without its padding, so the decrypting side has to find the
      // padding length before it can check the MAC.
      result = CryptoKeyedHash_Compute(keyedHash, key->keyData, key->keyLength, data, length,
                                       p + b + c, m);
   }
   Wipe_Bytes(iv, sizeof iv);
   Wipe_Bytes(last, sizeof last);
   // On this return the destructor of output wipes and frees the partial result, and the caller's
   // out and outLength are left alone.
   if (result != CRYPTO_ERROR_SUCCESS) {
      return result;
   }
   *outLength = output.Size();
   *out = output.Release();
   return CRYPTO_ERROR_SUCCESS;
}

// The symmetric path of CryptoKey_DecryptWithMAC. The MAC is computed and
// compared whether or not the padding is sound, so both failures cost the
// same work.
CryptoError SymmetricDecryptWithMAC(CryptoKey* key, const CryptoKeyedHash* keyedHash,
                                    const uint8_t* data, size_t length, uint8_t** out,
                                    size_t* outLength) {
   const size_t b = key->cipher->blockSize;
   const size_t m = keyedHash->outputSize;
   // The shortest valid input is an IV, one ciphertext block and a MAC, which is 52 bytes for b =
   // 16 and m = 20. The test also keeps c below from wrapping around and makes it at least b,
   // which the padding loop needs to stay inside the buffer.
   if (length < m + 2 * b) {
      Log("%s: inputSize (%u bytes) less than minimum (%u bytes)\n", "SymmetricDecryptWithMAC",
          (unsigned)length, (unsigned)(m + 2 * b));
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   const size_t c = length - b - m;
   CryptoBuffer plain(c);
   CryptoBuffer mac(m);
   uint8_t iv[maxBlockSize];
   if (b > sizeof iv) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   if (!plain.Ok() || !mac.Ok()) {
      return CRYPTO_ERROR_NOMEM;
   }
   if (c % b != 0) {
      Log("%s: ciphertext (%u bytes) not a multiple of block size (%u bytes)\n",
          "DecryptWithPadding", (unsigned)c, (unsigned)b);
      return CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }
   // CBC writes the chaining value into its IV buffer and data is const, so it gets a copy.
   memcpy(iv, data, b);
   CryptoError result = CryptoKey_CBCDecrypt(key, iv, b, data + b, plain.Data(), c);
   Wipe_Bytes(iv, sizeof iv);
   if (result != CRYPTO_ERROR_SUCCESS) {
      return result;
   }
   // Padding: the last byte n lies in 1..B and the last n bytes all hold n;
   // checked over the whole last block without branching on the bytes.
   const uint8_t* p = plain.Data();
   // With b = 16 and a last byte of 3, the loop compares p[c - 1], p[c - 2] and p[c - 3] with 3
   // and masks out the other 13 results. A last byte of 0 or 17 is marked bad before the loop
   // starts.
   unsigned n = p[c - 1];
   unsigned bad = (unsigned)(n == 0) | (unsigned)(n > b);
   for (size_t i = 0; i < b; i++) {
      unsigned inPadding = (unsigned)(i < n);
      bad |= inPadding & (unsigned)(p[c - 1 - i] != n);
   }
   // With bad padding n can be larger than c, for example 200 against 16, and c - n would wrap
   // around. All c bytes are hashed in that case, only to give the MAC step something to work on.
   size_t plainLength = bad ? c : c - n;
   result = CryptoKeyedHash_Compute(keyedHash, key->keyData, key->keyLength, p, plainLength,
                                    mac.Data(), m);
   if (result != CRYPTO_ERROR_SUCCESS) {
      return result;
   }
   bool macMatches = EqualInConstantTime(mac.Data(), data + b + c, m);
   if (bad) {
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   if (!macMatches) {
      Log("%s: MAC verification failed\n", "SymmetricDecryptWithMAC");
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   // The caller learns only plainLength, so its own wipe would not reach the n padding bytes
   // behind the plaintext; they are cleared before the buffer changes hands.
   Wipe_Bytes(plain.Data() + plainLength, n);
   *outLength = plainLength;
   *out = plain.Release();
   return CRYPTO_ERROR_SUCCESS;
}

const CryptoCipher* Aes128() { return &cipherTable[0]; }

// The asymmetric path: the OAEP-encrypted bytes of a fresh AES-128 key,
// then the symmetric format under that key.
CryptoError AsymmetricEncryptWithMAC(CryptoKey* key, const CryptoKeyedHash* keyedHash,
                                     const uint8_t* data, size_t length, uint8_t** out,
                                     size_t* outLength) {
   // The DSA row has no asymmetricEncrypt, so a DSA key ends here.
   if (key->cipher->asymmetricEncrypt == nullptr) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   // RSA-OAEP can carry only a short input, so RSA encrypts just the 16 key bytes and AES encrypts
   // the data, whatever its length.
   CryptoKey* fresh = nullptr;
   CryptoError result = CryptoKey_Generate(Aes128(), &fresh);
   if (result != CRYPTO_ERROR_SUCCESS) {
      return result;
   }
   uint8_t* wrapped = nullptr;
   size_t wrappedLength = 0;
   uint8_t* sealed = nullptr;
   size_t sealedLength = 0;
   result = key->cipher->asymmetricEncrypt(key, CRYPTO_PADDING_DEFAULT, fresh->keyData,
                                           fresh->keyLength, &wrapped, &wrappedLength);
   if (result == CRYPTO_ERROR_SUCCESS) {
      result = EncryptWithPadding(fresh, keyedHash, data, length, &sealed, &sealedLength);
   }
   if (result == CRYPTO_ERROR_SUCCESS) {
      // No length field separates the two parts; the decrypting side learns the boundary from the
      // count that asymmetricDecrypt reports as consumed.
      CryptoBuffer output(wrappedLength + sealedLength);
      if (output.Ok()) {
         memcpy(output.Data(), wrapped, wrappedLength);
         memcpy(output.Data() + wrappedLength, sealed, sealedLength);
         *outLength = output.Size();
         *out = output.Release();
      } else {
         result = CRYPTO_ERROR_NOMEM;
      }
   }
   // Success and failure both pass through here once fresh exists, and a buffer whose step did not
   // run is still null with length 0.
   Wipe_FreeBytes(wrapped, wrappedLength);
   Wipe_FreeBytes(sealed, sealedLength);
   CryptoKey_Unref(fresh);
   return result;
}

// Undoes AsymmetricEncryptWithMAC: the private key recovers the AES key from the front of the
// data, and the rest goes to SymmetricDecryptWithMAC under that key, whose bytes also key the MAC.
CryptoError AsymmetricDecryptWithMAC(CryptoKey* key, const CryptoKeyedHash* keyedHash,
                                     const uint8_t* data, size_t length, uint8_t** out,
                                     size_t* outLength) {
   if (key->cipher->asymmetricDecrypt == nullptr) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   if (!key->isPrivate) {
      Log("%s: can't decrypt without private key\n", "CryptoKey_DecryptWithMAC");
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   // Goes in as the bytes available and comes back as the length of the RSA part. For a 2048-bit
   // modulus that is 256, so the symmetric format starts at data + 256.
   size_t consumed = length;
   uint8_t* keyBytes = nullptr;
   size_t keyLength = 0;
   CryptoError result = key->cipher->asymmetricDecrypt(key, CRYPTO_PADDING_DEFAULT, data, &consumed,
                                                       &keyBytes, &keyLength);
   if (result != CRYPTO_ERROR_SUCCESS) {
      return result;
   }
   CryptoKey* inner = nullptr;
   result = CryptoKey_Create(Aes128(), keyBytes, keyLength, &inner);
   // CryptoKey_Create works on a copy, so these bytes are wiped whether or not it succeeded.
   Wipe_FreeBytes(keyBytes, keyLength);
   if (result == CRYPTO_ERROR_SUCCESS) {
      result = SymmetricDecryptWithMAC(inner, keyedHash, data + consumed, length - consumed, out,
                                       outLength);
   }
   // inner is null if CryptoKey_Create failed, which CryptoKey_Unref ignores.
   CryptoKey_Unref(inner);
   return result;
}

// Shared body of the two public CBC calls. The checks run in the order kind, IV size, text size,
// empty text, so an empty text with a wrong IV size still fails. Both size errors zero a non-null
// out over length bytes, so no earlier content remains there; the error for a wrong kind leaves it
// untouched.
CryptoError Cbc(CryptoKey* key, bool encrypt, uint8_t* iv, size_t ivLength, const uint8_t* in,
                uint8_t* out, size_t length) {
   const CryptoCipher* cipher = key->cipher;
   if (cipher->kind != CRYPTO_CIPHER_SYMMETRIC) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   const char* name = encrypt ? "CryptoKey_CBCEncrypt" : "CryptoKey_CBCDecrypt";
   size_t b = cipher->blockSize;
   if (ivLength != b) {
      Log("%s: wrong IV size (expected %u bytes, got %u)\n", name, (unsigned)b, (unsigned)ivLength);
      if (out != nullptr) {
         memset(out, 0, length);
      }
      return CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }
   if (length % b != 0) {
      Log("%s: text size (%u bytes) not a multiple of block size (%u bytes)\n", name,
          (unsigned)length, (unsigned)b);
      if (out != nullptr) {
         memset(out, 0, length);
      }
      return CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }
   // The row's function is not called for an empty text, so in and out are not read here and iv
   // keeps its value.
   if (length == 0) {
      return CRYPTO_ERROR_SUCCESS;
   }
   (encrypt ? cipher->cbcEncrypt : cipher->cbcDecrypt)(key, in, out, iv, length / b);
   return CRYPTO_ERROR_SUCCESS;
}

}  // namespace

CryptoError CryptoCipher_FromString(const char* name, const CryptoCipher** cipher) {
   *cipher = CryptoFindRow(cipherTable, name);
   return *cipher != nullptr ? CRYPTO_ERROR_SUCCESS : CRYPTO_ERROR_UNKNOWN_ALGORITHM;
}

// Lets other units walk the table, whose own name is local to this one; the division of sizes
// gives 8.
const CryptoCipher* CryptoCipherTable(size_t* count) {
   *count = sizeof cipherTable / sizeof cipherTable[0];
   return cipherTable;
}

const char* CryptoCipher_ToString(const CryptoCipher* cipher) { return cipher->name; }

int CryptoCipher_GetType(const CryptoCipher* cipher) { return cipher->kind; }

// init comes last because it builds its state from keyData and keyLength, which must be in place
// by then. *key stays null until init has succeeded, so a caller may hand it to CryptoKey_Unref
// after a failure.
CryptoError CryptoKey_Create(const CryptoCipher* cipher, const uint8_t* bytes, size_t length,
                             CryptoKey** key) {
   *key = nullptr;
   // The empty parentheses zero the record, so implementation is null and isPrivate false when
   // init starts.
   CryptoKey* made = new (std::nothrow) CryptoKey();
   if (made == nullptr) {
      return CRYPTO_ERROR_NOMEM;
   }
   made->refCount.store(1, std::memory_order_relaxed);
   made->cipher = cipher;
   // An empty key still gets one byte, so a null result can only mean that memory ran out.
   made->keyData = static_cast<uint8_t*>(malloc(length > 0 ? length : 1));
   if (made->keyData == nullptr) {
      delete made;
      return CRYPTO_ERROR_NOMEM;
   }
   if (length > 0) {
      memcpy(made->keyData, bytes, length);
   }
   made->keyLength = length;
   CryptoError result = cipher->init(made);
   // The row's free is not called on this path, so an init that fails must itself release what it
   // attached to implementation.
   if (result != CRYPTO_ERROR_SUCCESS) {
      Wipe_FreeBytes(made->keyData, made->keyLength);
      Wipe_Bytes(made, sizeof *made);
      delete made;
      return result;
   }
   *key = made;
   return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoKey_Generate(const CryptoCipher* cipher, CryptoKey** key) {
   *key = nullptr;
   uint8_t* bytes = nullptr;
   size_t length = 0;
   CryptoError result = cipher->generate(cipher, &bytes, &length);
   if (result != CRYPTO_ERROR_SUCCESS) {
      Log("%s: generation of %s key failed\n", "CryptoKey_Generate", cipher->name);
      return result;
   }
   result = CryptoKey_Create(cipher, bytes, length, key);
   // The new key holds its own copy, so the generated bytes are wiped even when CryptoKey_Create
   // failed.
   Wipe_FreeBytes(bytes, length);
   return result;
}

CryptoKey* CryptoKey_Ref(CryptoKey* key) {
   // Relaxed order is enough because the caller already holds a reference, so the count cannot
   // reach zero meanwhile.
   key->refCount.fetch_add(1, std::memory_order_relaxed);
   return key;
}

void CryptoKey_Unref(CryptoKey* key) {
   // fetch_sub returns the count before the subtraction: of two holders the first sees 2 and
   // returns, the second sees 1 and goes on to free. The acquire-release order makes the other
   // threads' use of the key happen before that.
   if (key == nullptr || key->refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) {
      return;
   }
   // The row's free goes first, while implementation and the cipher pointer can still be read; the
   // wipe of the record erases both.
   key->cipher->free(key);
   Wipe_FreeBytes(key->keyData, key->keyLength);
   Wipe_Bytes(key, sizeof *key);
   delete key;
}

const CryptoCipher* CryptoKey_GetCipher(const CryptoKey* key) { return key->cipher; }

void CryptoKey_GetKeyData(const CryptoKey* key, const uint8_t** bytes, size_t* length) {
   *bytes = key->keyData;
   *length = key->keyLength;
}

CryptoError CryptoKey_CBCEncrypt(CryptoKey* key, uint8_t* iv, size_t ivLength, const uint8_t* in,
                                 uint8_t* out, size_t length) {
   return Cbc(key, true, iv, ivLength, in, out, length);
}

CryptoError CryptoKey_CBCDecrypt(CryptoKey* key, uint8_t* iv, size_t ivLength, const uint8_t* in,
                                 uint8_t* out, size_t length) {
   return Cbc(key, false, iv, ivLength, in, out, length);
}

CryptoError CryptoKey_EncryptWithMAC(CryptoKey* key, const CryptoKeyedHash* keyedHash,
                                     const uint8_t* data, size_t length, uint8_t** out,
                                     size_t* outLength) {
   *out = nullptr;
   *outLength = 0;
   // The helpers set the outputs only after their last step that can fail, so a failure leaves the
   // null and 0 stored above.
   if (key->cipher->kind == CRYPTO_CIPHER_SYMMETRIC) {
      return EncryptWithPadding(key, keyedHash, data, length, out, outLength);
   }
   return AsymmetricEncryptWithMAC(key, keyedHash, data, length, out, outLength);
}

CryptoError CryptoKey_DecryptWithMAC(CryptoKey* key, const CryptoKeyedHash* keyedHash,
                                     const uint8_t* data, size_t length, uint8_t** out,
                                     size_t* outLength) {
   *out = nullptr;
   *outLength = 0;
   // The key's kind alone picks the format; the data carries no marker that tells the two apart.
   if (key->cipher->kind == CRYPTO_CIPHER_SYMMETRIC) {
      return SymmetricDecryptWithMAC(key, keyedHash, data, length, out, outLength);
   }
   return AsymmetricDecryptWithMAC(key, keyedHash, data, length, out, outLength);
}
