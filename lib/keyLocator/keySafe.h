// Key safes and user key rings.
//
// A key safe keeps one key, the safe key, so that any of several user keys
// opens it: it is a list key locator of pair locators, one per user key,
// each holding the safe key's text encrypted under that user key. The user
// keys come from a ring of entries (CryptoSecret), each a key locator, the
// key it resolves to and, for pass phrases, the phrase itself kept in
// memory encrypted under a random key.
//
// Rings and safes are used from one thread at a time. Functions return
// KeySafeError codes.
#pragma once

#include <cstddef>
#include <cstdint>

struct CryptoCipher;
struct CryptoKey;
struct KeyLocator;
struct KeyLocatorState;

enum KeySafeError {
   KEYSAFE_ERROR_SUCCESS = 0,
   KEYSAFE_ERROR_NOMEM = 1,
   KEYSAFE_ERROR_CRYPTO = 2,
   KEYSAFE_ERROR_NEED_KEY = 3,
   KEYSAFE_ERROR_BAD_FORMAT = 4,
   KEYSAFE_ERROR_UNKNOWN = 5,
   KEYSAFE_ERROR_LOCKED = 6,
   KEYSAFE_ERROR_EMPTY = 7,
   KEYSAFE_ERROR_IO = 8,
   KEYSAFE_ERROR_LOCATOR = 9,
   KEYSAFE_ERROR_PARAM = 10,
};

struct CryptoSecret {
   CryptoSecret* next;
   KeyLocator* locator;
   CryptoKey* key;            // what the locator resolves to
   uint8_t* protectedPhrase;  // the pass phrase and its NUL, encrypted under dataKey
   size_t protectedLength;
   CryptoKey* dataKey;  // random, in memory only
};

struct KeySafeUserRing {
   int32_t count;
   CryptoSecret* first;
   CryptoSecret* last;
};

struct KeySafe {
   KeyLocator* locator;  // a list of pairs
   char* data;           // the safe key's text; null while locked
   size_t length;
};

// Rings.
KeySafeError KeySafeUserRing_Create(KeySafeUserRing** ring);
KeySafeError CryptoSecretList_AddWithRing(KeySafeUserRing* ring, const char* passPhrase,
                                          const char* cipherName, KeyLocatorState* state);
KeySafeError CryptoSecretList_Add(KeySafeUserRing* ring, const char* passPhrase,
                                  const char* cipherName);
// Frees the ring and every entry; null is ignored.
void CryptoSecretList_Free(KeySafeUserRing* ring);
// The entry's pass phrase in a new NUL-terminated text the caller wipes and
// frees; null (and 0) for an entry made without one.
KeySafeError CryptoSecret_Decrypt(const CryptoSecret* entry, char** passPhrase);
// The symmetric cipher a new safe key should use.
KeySafeError KeySafeUserRing_GetAppropriateCipher(const KeySafeUserRing* ring,
                                                  const CryptoCipher** cipher);

// Safes. KeySafe_Create wraps *key, or a new key it stores there when *key
// is null, for every ring entry; outputs may be null.
KeySafeError KeySafe_Create(const KeySafeUserRing* ring, CryptoKey** key, KeySafe** safe,
                            char** text, size_t* textLength);
// The text and its length with the terminating NUL.
KeySafeError KeySafe_Export(const KeySafe* safe, char** text, size_t* length);
KeySafeError KeySafe_ImportAndUnlock(KeyLocatorState* state, const char* text, size_t length,
                                     const KeySafeUserRing* ring, KeySafe** safe,
                                     CryptoKey** key);
KeySafeError KeySafe_Clone(const KeySafe* safe, KeySafe** copy);
// The data, borrowed; 6 for a locked safe.
KeySafeError KeySafe_GetData(const KeySafe* safe, const char** data, size_t* length);
void KeySafe_Destroy(KeySafe* safe);
// The code's message without its catalogue prefix.
const char* KeySafeError_ToString(int code);
