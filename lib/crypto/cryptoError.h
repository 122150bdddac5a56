// Result codes of the procedural crypto library. Every function returns 0
// on success and one of these codes on failure.
#pragma once

enum CryptoError {
   CRYPTO_ERROR_SUCCESS = 0,
   CRYPTO_ERROR_OPERATION_FAILED = 1,
   CRYPTO_ERROR_UNKNOWN_ALGORITHM = 2,
   CRYPTO_ERROR_BAD_BUFFER_SIZE = 3,
   CRYPTO_ERROR_INVALID_OPERATION = 4,
   CRYPTO_ERROR_NOMEM = 5,
   CRYPTO_ERROR_NEED_PASSWORD = 6,
   CRYPTO_ERROR_BAD_PASSWORD = 7,
   CRYPTO_ERROR_IOERROR = 8,
   CRYPTO_ERROR_UNKNOWN_ERROR = 9,
   CRYPTO_ERROR_NAME_NOT_FOUND = 10,
   CRYPTO_ERROR_NO_CRYPTO = 11,
   CRYPTO_ERROR_LOCK_FAILURE = 12,
};

// The code's message without its catalogue prefix; a constant text. Any
// code outside the table (negative ones included) gives "Unknown
// cryptographic error".
const char* CryptoError_ToString(int code);
