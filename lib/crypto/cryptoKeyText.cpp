/*
 * Turns keys into text and back, and wraps arbitrary bytes under a password. Export uses the
 * cipher row's own exportKey where there is one; other keys become a dictionary with type "key",
 * which a password turns into a second dictionary of type "wrappedData" around the first. Import
 * reads the type to choose the way back, unwraps where needed and runs itself again on the inner
 * text, and tries the rows' import functions on text that is neither type. Wrapping derives an AES
 * key from the password, encrypts with CryptoKey_EncryptWithMAC and records each parameter that
 * unwrapping needs.
 */
#include "lib/crypto/cryptoKeyText.h"

#include <climits>

#include "lib/crypto/cryptoDict.h"
#include "lib/crypto/cryptoHash.h"
#include "lib/crypto/cryptoInternal.h"
#include "lib/log/log.h"
#include "lib/misc/wipe.h"

namespace {

// Used for wrapping only. The count is written into the text and unwrapping reads it from there,
// so texts made with another count stay readable after a change here.
constexpr int wrapRounds = 1000;

// A dictionary freed (and wiped) at the end of its scope.
class DictHolder {
public:
   DictHolder() = default;
   ~DictHolder() { CryptoDict_Free(_dict); }
   DictHolder(const DictHolder&) = delete;
   DictHolder& operator=(const DictHolder&) = delete;
   // For a call that stores a new dictionary. Use it once per holder, since a second store would
   // drop the first dictionary without freeing it.
   CryptoDict** Out() { return &_dict; }
   CryptoDict* Get() const { return _dict; }

private:
   CryptoDict* _dict = nullptr;
};

// The first failure of a series of steps that all run.
void KeepFirst(CryptoError& first, CryptoError result) {
   // The argument is evaluated before this call, so a step runs even after an earlier failure. An
   // unknown algorithm followed by a lack of memory still reports the unknown algorithm.
   if (first == CRYPTO_ERROR_SUCCESS) {
      first = result;
   }
}

// The key text of a symmetric key, in compact form.
CryptoError CryptoKeyExportDict(CryptoKey* key, char** text, size_t* length) {
   DictHolder dict;
   CryptoError result = CryptoDict_Create(dict.Out());
   if (result != CRYPTO_ERROR_SUCCESS) {
      return result;
   }
   // The results of these two calls are not looked at; CryptoDict_HadError below is what reports a
   // failed store.
   CryptoDict_Set(dict.Get(), "type", "key");
   CryptoDict_Set(dict.Get(), "cipher", key->cipher->name);
   result = CryptoDict_SetBase64(dict.Get(), "key", key->keyData, key->keyLength);
   if (CryptoDict_HadError(dict.Get())) {
      return CRYPTO_ERROR_NOMEM;
   }
   if (result != CRYPTO_ERROR_SUCCESS) {
      return result;
   }
   return CryptoDict_Export(dict.Get(), false, text, length);
}

// The key text wrapped under the password's bytes.
CryptoError CryptoKeyExportDefault(CryptoKey* key, const char* password, char** text,
                                   size_t* length) {
   char* plain = nullptr;
   size_t plainLength = 0;
   CryptoError result = CryptoKeyExportDict(key, &plain, &plainLength);
   if (result != CRYPTO_ERROR_SUCCESS) {
      return result;
   }
   result =
       Crypto_PasswordWrapData(reinterpret_cast<const uint8_t*>(password), strlen(password),
                               reinterpret_cast<const uint8_t*>(plain), plainLength, text, length);
   // The plain text holds the key in base64, so it is wiped as well as freed, whether or not the
   // wrapping succeeded.
   Wipe_FreeBytes(plain, plainLength);
   return result;
}

// ImportEncryptedKey, telling whether the text was a key text or a wrapped
// text at all.
CryptoError ImportKeyText(const char* text, size_t length, const char* password, CryptoKey** key,
                          bool* recognised) {
   *key = nullptr;
   *recognised = false;
   DictHolder dict;
   CryptoError result = CryptoDict_Import(text, length, dict.Out());
   if (result != CRYPTO_ERROR_SUCCESS) {
      return result;
   }
   const char* type = CryptoDict_Get(dict.Get(), "type");
   if (strcmp(type, "wrappedData") == 0) {
      *recognised = true;
      // recognised is already set here, so CryptoKey_Import returns this code to its caller and
      // does not go on to the rows' import functions.
      if (password == nullptr) {
         Log("%s: cannot import encrypted key without password\n", "ImportEncryptedKey");
         return CRYPTO_ERROR_NEED_PASSWORD;
      }
      uint8_t* plain = nullptr;
      size_t plainLength = 0;
      result = Crypto_PasswordUnwrapData(reinterpret_cast<const uint8_t*>(password),
                                         strlen(password), text, length, &plain, &plainLength);
      if (result == CRYPTO_ERROR_SUCCESS) {
         // The inner text may take any form CryptoKey_Import accepts. The null password limits the
         // nesting to one level: wrapped text inside wrapped text ends with
         // CRYPTO_ERROR_NEED_PASSWORD.
         result = CryptoKey_Import(reinterpret_cast<const char*>(plain), plainLength, nullptr, key);
      }
      Wipe_FreeBytes(plain, plainLength);
      return result;
   }
   if (strcmp(type, "key") == 0) {
      *recognised = true;
      const CryptoCipher* cipher = nullptr;
      result = CryptoCipher_FromString(CryptoDict_Get(dict.Get(), "cipher"), &cipher);
      if (result != CRYPTO_ERROR_SUCCESS) {
         return result;
      }
      uint8_t* bytes = nullptr;
      size_t bytesLength = 0;
      result = CryptoDict_GetBase64(dict.Get(), "key", &bytes, &bytesLength);
      if (result == CRYPTO_ERROR_SUCCESS) {
         result = CryptoKey_Create(cipher, bytes, bytesLength, key);
      }
      Wipe_FreeBytes(bytes, bytesLength);
      return result;
   }
   // The text parsed as a dictionary but has another type. recognised stays false, so
   // CryptoKey_Import still offers it to the rows.
   return CRYPTO_ERROR_UNKNOWN_ALGORITHM;
}

}  // namespace

CryptoError CryptoKey_Export(CryptoKey* key, const char* password, char** text, size_t* length) {
   *text = nullptr;
   *length = 0;
   // RSA and DSA rows have an exportKey and handle the password themselves; AES rows leave it null
   // and go on to the dictionary text.
   if (key->cipher->exportKey != nullptr) {
      return key->cipher->exportKey(key, password, text, length);
   }
   if (password == nullptr) {
      return CryptoKeyExportDict(key, text, length);
   }
   return CryptoKeyExportDefault(key, password, text, length);
}

CryptoError ImportEncryptedKey(const char* text, size_t length, const char* password,
                               CryptoKey** key) {
   bool recognised;
   // Unlike CryptoKey_Import, this stops at the dictionary formats and returns their error for
   // other text.
   return ImportKeyText(text, length, password, key, &recognised);
}

CryptoError CryptoKey_Import(const char* text, size_t length, const char* password,
                             CryptoKey** key) {
   bool recognised = false;
   CryptoError result = ImportKeyText(text, length, password, key, &recognised);
   // A recognised text has a final answer even when it failed, such as a wrong password; trying
   // the rows after it would replace that code with an unrelated one.
   if (result == CRYPTO_ERROR_SUCCESS || recognised) {
      return result;
   }
   size_t count = 0;
   const CryptoCipher* rows = CryptoCipherTable(&count);
   for (size_t i = 0; i < count; i++) {
      if (rows[i].import == nullptr) {
         continue;
      }
      result = rows[i].import(text, length, password, key);
      if (result == CRYPTO_ERROR_SUCCESS) {
         return result;
      }
   }
   // When no row accepts the text, this is the code of the last import tried, which is the DSA
   // row's.
   return result;
}

CryptoError Crypto_PasswordWrapData(const uint8_t* password, size_t passwordLength,
                                    const uint8_t* data, size_t length, char** text,
                                    size_t* textLength) {
   *text = nullptr;
   *textLength = 0;
   const CryptoCipher* cipher = nullptr;
   CryptoError result = CryptoCipher_FromString("AES-128", &cipher);
   if (result != CRYPTO_ERROR_SUCCESS) {
      return result;
   }
   // The salt goes in as null and is filled in by the derivation. It is stored in the text because
   // unwrapping has to derive the same key from it.
   uint8_t* salt = nullptr;
   size_t saltLength = 0;
   CryptoKey* key = nullptr;
   result = CryptoPass2Key_ComputeKey(CryptoPass2Key_PBKDF2_HMAC_SHA_1, cipher, wrapRounds,
                                      password, passwordLength, &salt, &saltLength, &key);
   uint8_t* sealed = nullptr;
   size_t sealedLength = 0;
   if (result == CRYPTO_ERROR_SUCCESS) {
      // For 100 bytes of data the sealed form has 148: a 16-byte IV, 112 bytes of padded
      // ciphertext and a 20-byte HMAC-SHA-1.
      result = CryptoKey_EncryptWithMAC(key, CryptoKeyedHash_HMAC_SHA_1, data, length, &sealed,
                                        &sealedLength);
   }
   DictHolder dict;
   if (result == CRYPTO_ERROR_SUCCESS) {
      result = CryptoDict_Create(dict.Out());
   }
   if (result == CRYPTO_ERROR_SUCCESS) {
      CryptoDict* d = dict.Get();
      CryptoError set = CryptoDict_Set(d, "type", "wrappedData");
      KeepFirst(set, CryptoDict_Set(d, "pass2key",
                                    CryptoPass2Key_ToString(CryptoPass2Key_PBKDF2_HMAC_SHA_1)));
      KeepFirst(set, CryptoDict_Set(d, "cipher", CryptoCipher_ToString(cipher)));
      KeepFirst(set, CryptoDict_SetUInt(d, "rounds", wrapRounds));
      KeepFirst(set, CryptoDict_SetBase64(d, "salt", salt, saltLength));
      KeepFirst(set,
                CryptoDict_Set(d, "mac", CryptoKeyedHash_ToString(CryptoKeyedHash_HMAC_SHA_1)));
      KeepFirst(set, CryptoDict_SetBase64(d, "data", sealed, sealedLength));
      // An error recorded by the dictionary itself counts as lack of memory and goes before the
      // first failed store.
      result = CryptoDict_HadError(d) ? CRYPTO_ERROR_NOMEM : set;
   }
   if (result == CRYPTO_ERROR_SUCCESS) {
      result = CryptoDict_Export(dict.Get(), false, text, textLength);
   }
   CryptoKey_Unref(key);
   Wipe_FreeBytes(salt, saltLength);
   Wipe_FreeBytes(sealed, sealedLength);
   return result;
}

CryptoError Crypto_PasswordUnwrapData(const uint8_t* password, size_t passwordLength,
                                      const char* text, size_t textLength, uint8_t** data,
                                      size_t* dataLength) {
   *data = nullptr;
   *dataLength = 0;
   DictHolder dict;
   CryptoError result = CryptoDict_Import(text, textLength, dict.Out());
   if (result != CRYPTO_ERROR_SUCCESS) {
      return result;
   }
   CryptoDict* d = dict.Get();
   const CryptoPass2Key* algorithm = nullptr;
   const CryptoCipher* cipher = nullptr;
   unsigned long rounds = 0;
   // These own the decoded salt and data, so each return below wipes and frees them.
   CryptoBuffer salt;
   CryptoBuffer sealed;
   const CryptoKeyedHash* mac = nullptr;
   uint8_t* bytes = nullptr;
   size_t bytesLength = 0;

   // Every lookup runs; the first failure in this order is the result.
   result = CryptoPass2Key_FromString(CryptoDict_Get(d, "pass2key"), &algorithm);
   KeepFirst(result, CryptoCipher_FromString(CryptoDict_Get(d, "cipher"), &cipher));
   KeepFirst(result, CryptoDict_GetUInt(d, "rounds", &rounds));
   KeepFirst(result, CryptoDict_GetBase64(d, "salt", &bytes, &bytesLength));
   salt.Adopt(bytes, bytesLength);
   KeepFirst(result, CryptoKeyedHash_FromString(CryptoDict_Get(d, "mac"), &mac));
   KeepFirst(result, CryptoDict_GetBase64(d, "data", &bytes, &bytesLength));
   sealed.Adopt(bytes, bytesLength);
   // Nothing looked up may be used before this test, as algorithm, cipher or mac can still be null
   // after a failed lookup.
   if (result != CRYPTO_ERROR_SUCCESS) {
      return result;
   }
   // A count that does not fit the derivation's int is malformed.
   if (rounds > INT_MAX) {
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   // The derivation takes the salt by address, so it gets copies of the pointer and size while
   // salt stays the owner.
   uint8_t* saltBytes = salt.Data();
   size_t saltLength = salt.Size();
   CryptoKey* key = nullptr;
   // The limit checked above makes the cast exact; without it a count of 4294967297 would
   // typically turn into 1 round.
   result = CryptoPass2Key_ComputeKey(algorithm, cipher, (int)rounds, password, passwordLength,
                                      &saltBytes, &saltLength, &key);
   if (result != CRYPTO_ERROR_SUCCESS) {
      return result;
   }
   result = CryptoKey_DecryptWithMAC(key, mac, sealed.Data(), sealed.Size(), data, dataLength);
   CryptoKey_Unref(key);
   // A wrong password derives a wrong key, which shows up as bad padding or a MAC that does not
   // match. Every decryption failure is reported under this one code, a lack of memory included.
   if (result != CRYPTO_ERROR_SUCCESS) {
      Log("%s: decryption failed\n", "Crypto_PasswordUnwrapData");
      return CRYPTO_ERROR_BAD_PASSWORD;
   }
   return CRYPTO_ERROR_SUCCESS;
}
