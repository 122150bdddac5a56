// Entry points whose functions OpenSSL 3 removed or turned into macros,
// built over the OpenSSL 3 calls that replaced them.
#include <atomic>
#include <cstring>

#include "lib/ssl/sslInternal.h"

namespace {

using LockingFunction = void (*)(int, int, const char*, int);
using IdFunction = unsigned long (*)();
using AddLockFunction = int (*)(int*, int, int, const char*, int);

std::atomic<LockingFunction> g_lockingFunction{nullptr};
std::atomic<IdFunction> g_idFunction{nullptr};
std::atomic<AddLockFunction> g_addLockFunction{nullptr};

void InitCrypto(uint64_t options, const char* name) {
   SSLWrapRequire(OPENSSL_init_cryptoFn, name)(options, nullptr);
}

// A key of the AES-NI entry points: the raw key, kept where the key
// schedule of AES_set_encrypt_key would be, and the number of rounds that
// goes with its size.
int SetRawKey(const unsigned char* userKey, int bits, AES_KEY* key) {
   if (userKey == nullptr || key == nullptr) {
      return -1;
   }
   if (bits != 128 && bits != 192 && bits != 256) {
      return -2;
   }
   memset(key, 0, sizeof *key);
   memcpy(key->rd_key, userKey, static_cast<size_t>(bits / 8));
   key->rounds = bits / 32 + 6;
   return 0;
}

const EVP_CIPHER* AesCipher(const AES_KEY* key, bool cbc, const char* name) {
   switch (key->rounds) {
      case 10:
         return SSLWrapRequire(cbc ? EVP_aes_128_cbcFn : EVP_aes_128_ecbFn, name)();
      case 12:
         return SSLWrapRequire(cbc ? EVP_aes_192_cbcFn : EVP_aes_192_ecbFn, name)();
      default:
         return SSLWrapRequire(cbc ? EVP_aes_256_cbcFn : EVP_aes_256_ecbFn, name)();
   }
}

// Runs whole blocks through EVP AES without padding.
void AesBlocks(const unsigned char* in, unsigned char* out, size_t length, const AES_KEY* key,
               const unsigned char* iv, int encrypt, bool cbc, const char* name) {
   EVP_CIPHER_CTX* context = SSLWrapRequire(EVP_CIPHER_CTX_newFn, name)();
   if (context == nullptr) {
      return;
   }
   const unsigned char* rawKey = reinterpret_cast<const unsigned char*>(key->rd_key);
   SSLWrapRequire(EVP_CipherInit_exFn, name)(context, AesCipher(key, cbc, name), nullptr, rawKey,
                                             iv, encrypt);
   SSLWrapRequire(EVP_CIPHER_CTX_set_paddingFn, name)(context, 0);
   while (length > 0) {
      // EVP counts in int.
      size_t chunk = length < (1u << 30) ? length : (1u << 30);
      int written = 0;
      SSLWrapRequire(EVP_CipherUpdateFn, name)(context, out, &written, in, static_cast<int>(chunk));
      in += chunk;
      out += chunk;
      length -= chunk;
   }
   SSLWrapRequire(EVP_CIPHER_CTX_freeFn, name)(context);
}

}  // namespace

namespace Ossl {

void CRYPTO_set_locking_callback(LockingFunction function) { g_lockingFunction.store(function); }

LockingFunction CRYPTO_get_locking_callback() { return g_lockingFunction.load(); }

void CRYPTO_set_id_callback(IdFunction function) { g_idFunction.store(function); }

void CRYPTO_set_add_lock_callback(AddLockFunction function) { g_addLockFunction.store(function); }

int CRYPTO_num_locks() { return 1; }

int SSL_library_init() {
   return SSLWrapRequire(OPENSSL_init_sslFn, "SSL_library_init")(0, nullptr);
}

void SSL_load_error_strings() {
   SSLWrapRequire(OPENSSL_init_sslFn, "SSL_load_error_strings")(
       OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

void ERR_load_crypto_strings() {
   InitCrypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, "ERR_load_crypto_strings");
}

void OpenSSL_add_all_ciphers() {
   InitCrypto(OPENSSL_INIT_ADD_ALL_CIPHERS, "OpenSSL_add_all_ciphers");
}

void OPENSSL_add_all_algorithms_noconf() {
   InitCrypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS,
              "OPENSSL_add_all_algorithms_noconf");
}

int SSL_get_ex_new_index(long argl, void* argp, CRYPTO_EX_new* newFunction,
                         CRYPTO_EX_dup* dupFunction, CRYPTO_EX_free* freeFunction) {
   return SSLWrapRequire(CRYPTO_get_ex_new_indexFn, "SSL_get_ex_new_index")(
       CRYPTO_EX_INDEX_SSL, argl, argp, newFunction, dupFunction, freeFunction);
}

int aesni_set_encrypt_key(const unsigned char* userKey, int bits, AES_KEY* key) {
   return SetRawKey(userKey, bits, key);
}

int aesni_set_decrypt_key(const unsigned char* userKey, int bits, AES_KEY* key) {
   return SetRawKey(userKey, bits, key);
}

void aesni_ecb_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                       const AES_KEY* key, int encrypt) {
   AesBlocks(in, out, length & ~size_t{AES_BLOCK_SIZE - 1}, key, nullptr, encrypt, false,
             "aesni_ecb_encrypt");
}

void aesni_cbc_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                       const AES_KEY* key, unsigned char* ivec, int encrypt) {
   const char* name = "aesni_cbc_encrypt";
   size_t whole = length & ~size_t{AES_BLOCK_SIZE - 1};
   size_t tail = length - whole;
   unsigned char nextIv[AES_BLOCK_SIZE];
   if (whole > 0) {
      // The chaining value after the blocks: the last cipher block, which
      // for decryption must be taken before out (maybe in itself) is written.
      if (!encrypt) {
         memcpy(nextIv, in + whole - AES_BLOCK_SIZE, AES_BLOCK_SIZE);
      }
      AesBlocks(in, out, whole, key, ivec, encrypt, true, name);
      memcpy(ivec, encrypt ? out + whole - AES_BLOCK_SIZE : nextIv, AES_BLOCK_SIZE);
   }
   if (tail > 0) {
      // As AES_cbc_encrypt: a short last block is encrypted zero-padded to a
      // whole block; decrypting one reads a whole block and writes the short
      // part.
      unsigned char block[AES_BLOCK_SIZE] = {};
      unsigned char result[AES_BLOCK_SIZE];
      if (encrypt) {
         memcpy(block, in + whole, tail);
         AesBlocks(block, result, AES_BLOCK_SIZE, key, ivec, 1, true, name);
         memcpy(out + whole, result, AES_BLOCK_SIZE);
         memcpy(ivec, result, AES_BLOCK_SIZE);
      } else {
         memcpy(block, in + whole, AES_BLOCK_SIZE);
         AesBlocks(block, result, AES_BLOCK_SIZE, key, ivec, 0, true, name);
         memcpy(out + whole, result, tail);
         memcpy(ivec, block, AES_BLOCK_SIZE);
      }
   }
}

}  // namespace Ossl
