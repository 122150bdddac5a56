// Keys as text, and byte strings wrapped under a pass phrase.
//
// The text of a symmetric key is a compact CryptoDict of "type" = "key",
// "cipher" = the cipher's name and "key" = the key bytes in base64. A
// password-wrapped text is a compact CryptoDict of "type" = "wrappedData",
// "pass2key", "cipher", "rounds", "salt" (base64), "mac" and "data" (base64
// of CryptoKey_EncryptWithMAC of the bytes under the key derived from the
// pass phrase). RSA and DSA keys leave as PEM text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/crypto/cryptoError.h"

struct CryptoKey;

// The key's text in a new NUL-terminated buffer (the length leaves the NUL
// out): the PEM export of RSA and DSA keys, the key text of symmetric keys,
// wrapped under the password when one is given.
CryptoError CryptoKey_Export(CryptoKey* key, const char* password, char** text, size_t* length);
// A key from any of the texts above. A key text or wrapped text answers
// with its own result; any other text is tried as a PEM key by each row
// that imports (the RSA rows, then "DSA-1024"), and the last one's code is
// the result when none succeeds.
CryptoError CryptoKey_Import(const char* text, size_t length, const char* password,
                             CryptoKey** key);
// The key-text part of CryptoKey_Import: 6 for a wrapped text without a
// password, 7 for a wrong password, 2 for a text of another type.
CryptoError ImportEncryptedKey(const char* text, size_t length, const char* password,
                               CryptoKey** key);

// The wrapped text of the data under the password (PBKDF2-HMAC-SHA-1, 1000
// rounds, a new 8-byte salt, AES-128, HMAC-SHA-1).
CryptoError Crypto_PasswordWrapData(const uint8_t* password, size_t passwordLength,
                                    const uint8_t* data, size_t length, char** text,
                                    size_t* textLength);
// The data back (a new buffer the caller wipes and frees), with the
// algorithms, rounds and salt the text names; 7 when decryption fails.
CryptoError Crypto_PasswordUnwrapData(const uint8_t* password, size_t passwordLength,
                                      const char* text, size_t textLength, uint8_t** data,
                                      size_t* dataLength);
