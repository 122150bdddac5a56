// The OpenSSL entry points of the run-time loader.
//
// Nothing links libssl or libcrypto: the loader (lib/ssl/ssl.h) opens them at
// run time and fills one pointer per row of sslFunctions.def. Every OpenSSL
// call of the system goes through an entry point Ossl::<name>, which bears
// OpenSSL's own name and OpenSSL 3's signature and forwards through its
// pointer; called before the load it panics with "SSL wrapper: invoked
// uninitialized function <name>!". OpenSSL's headers give the types only. A
// direct call of an OpenSSL function fails to link, which keeps every call
// on this road.
//
// OpenSSL 3 declares several of the older names as macros (SSL_library_init,
// sk_num, SSLv23_method, ...). They are undefined here, after every header
// that defines them, so Ossl::<name> means the entry point; include this
// header rather than the OpenSSL headers below.
#pragma once

#include <openssl/aes.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/buffer.h>
#include <openssl/comp.h>
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md4.h>
#include <openssl/md5.h>
#include <openssl/objects.h>
#include <openssl/opensslv.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/stack.h>
#include <openssl/ui.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstddef>

#undef BUF_strlcpy
#undef CRYPTO_cleanup_all_ex_data
#undef CRYPTO_get_locking_callback
#undef CRYPTO_num_locks
#undef CRYPTO_set_add_lock_callback
#undef CRYPTO_set_id_callback
#undef CRYPTO_set_locking_callback
#undef ENGINE_cleanup
#undef ERR_free_strings
#undef ERR_load_crypto_strings
#undef EVP_CIPHER_CTX_block_size
#undef EVP_CIPHER_CTX_cleanup
#undef EVP_CIPHER_CTX_init
#undef EVP_CIPHER_iv_length
#undef EVP_MD_CTX_init
#undef EVP_MD_size
#undef EVP_PKEY_bits
#undef EVP_PKEY_size
#undef EVP_cleanup
#undef OPENSSL_add_all_algorithms_noconf
#undef OpenSSL_add_all_ciphers
#undef RSA_get_ex_new_index
#undef SSL_CTX_set_tmp_rsa_callback
#undef SSL_get_ex_new_index
#undef SSL_get_peer_certificate
#undef SSL_library_init
#undef SSL_load_error_strings
#undef SSLeay
#undef SSLv23_client_method
#undef SSLv23_method
#undef SSLv23_server_method
#undef X509_STORE_CTX_get_chain
#undef X509_STORE_CTX_trusted_stack
#undef X509_get_ex_new_index
#undef sk_free
#undef sk_new_null
#undef sk_num
#undef sk_pop_free
#undef sk_push
#undef sk_value
#undef sk_zero

// Ends the process: an entry point was called before the libraries were
// loaded.
[[noreturn]] void SSLWrapUninitialized(const char* name);

// The guarded forwarder of one row: takes the row's pointer, panics with the
// entry point's name while it is null, and calls it with the arguments as
// they came.
template <typename Function>
struct SSLWrapOf;

template <typename Result, typename... Args>
struct SSLWrapOf<Result (*)(Args...)> {
   template <Result (**slot)(Args...), const char* name>
   static Result Call(Args... args) {
      Result (*function)(Args...) = *slot;
      if (function == nullptr) {
         SSLWrapUninitialized(name);
      }
      return function(args...);
   }
};

// The pointer of a row, checked: the function itself, or the panic naming
// the entry point that needed it. For the entry points written by hand.
template <typename Function>
Function SSLWrapRequire(Function function, const char* name) {
   if (function == nullptr) {
      SSLWrapUninitialized(name);
   }
   return function;
}

// One pointer per row, named after the row with the suffix Fn and visible
// to the dynamic linker; rows without an OpenSSL 3 function keep a null
// pointer of no particular type. For each entry row, the forwarder
// SSLWrap_<name> and the entry point Ossl::<name>, an alias of it.
#define SSL_ROW_AS(lib, name, symbol) extern "C" decltype(&::symbol) name##Fn;
#define SSL_ROW(lib, name) SSL_ROW_AS(lib, name, name)
#define SSL_ENTRY_AS(lib, name, symbol)                                     \
   SSL_ROW_AS(lib, name, symbol)                                            \
   inline constexpr char SSLWrapName_##name[] = #name;                      \
   inline constexpr auto& SSLWrap_##name =                                  \
       SSLWrapOf<decltype(&::symbol)>::Call<&name##Fn, SSLWrapName_##name>; \
   namespace Ossl {                                                         \
   inline constexpr auto& name = ::SSLWrap_##name;                          \
   }
#define SSL_ENTRY(lib, name) SSL_ENTRY_AS(lib, name, name)
#define SSL_ABSENT(lib, name) extern "C" void (*name##Fn)();
#include "lib/ssl/sslFunctions.def"

// Entry points over OpenSSL 3 equivalents, for functions that OpenSSL 3
// removed or turned into macros (sslCompat.cpp).
namespace Ossl {

// OpenSSL 3 locks for itself: these keep what is set and hand it back, but
// OpenSSL never calls it. One lock number is reported. They touch no
// library and work before the load.
void CRYPTO_set_locking_callback(void (*function)(int mode, int type, const char* file, int line));
void (*CRYPTO_get_locking_callback())(int mode, int type, const char* file, int line);
void CRYPTO_set_id_callback(unsigned long (*function)());
void CRYPTO_set_add_lock_callback(int (*function)(int* counter, int amount, int type,
                                                  const char* file, int line));
int CRYPTO_num_locks();

// Start-up calls, all of them one OPENSSL_init_crypto or OPENSSL_init_ssl.
int SSL_library_init();
void SSL_load_error_strings();
void ERR_load_crypto_strings();
void OpenSSL_add_all_ciphers();
void OPENSSL_add_all_algorithms_noconf();

int SSL_get_ex_new_index(long argl, void* argp, CRYPTO_EX_new* newFunction,
                         CRYPTO_EX_dup* dupFunction, CRYPTO_EX_free* freeFunction);

// AES with the processor's instructions, over EVP AES (OpenSSL 3 uses them
// there). A key made by aesni_set_*_key holds the raw key and serves only
// these two; a partial last block is treated as AES_cbc_encrypt treats it.
int aesni_set_encrypt_key(const unsigned char* userKey, int bits, AES_KEY* key);
int aesni_set_decrypt_key(const unsigned char* userKey, int bits, AES_KEY* key);
void aesni_ecb_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                       const AES_KEY* key, int encrypt);
void aesni_cbc_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                       const AES_KEY* key, unsigned char* ivec, int encrypt);

}  // namespace Ossl
