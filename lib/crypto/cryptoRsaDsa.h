// Import and export of RSA and DSA keys as PEM text.
//
// The bytes of an RSA or DSA key are PEM text: a private key as unencrypted
// PKCS #8, an RSA public key as PKCS #1 RSAPublicKey, a DSA public key as
// its SubjectPublicKeyInfo under the label "DSA PUBLIC KEY".
#pragma once

#include <cstddef>

#include "lib/crypto/cryptoError.h"

struct CryptoKey;

// Any PEM private key OpenSSL reads (encrypted ones under the password), or
// a public key in the forms above, as a new key of the matching row: RSA of
// 512, 1024, 2048 or 4096 bits, DSA of 1024 bits (2 for other sizes).
CryptoError CryptoRSA_Import(const char* text, size_t length, const char* password,
                             CryptoKey** key);
CryptoError CryptoDSA_Import(const char* text, size_t length, const char* password,
                             CryptoKey** key);
// The key's PEM text, NUL-terminated (the length leaves the NUL out); a
// private key as PKCS #8, encrypted with AES-128-CBC under the password
// when one is given.
CryptoError CryptoRSA_Export(CryptoKey* key, const char* password, char** text, size_t* length);
CryptoError CryptoDSA_Export(CryptoKey* key, const char* password, char** text, size_t* length);
