// Resolving key locators to keys, decrypting pairs, and the key cache of a
// caller's KeyLocatorState.
#include <strings.h>

#include "lib/crypto/cryptoDict.h"
#include "lib/crypto/cryptoHash.h"
#include "lib/crypto/cryptoKey.h"
#include "lib/keyLocator/keyLocator.h"
#include "lib/keyLocator/keyLocatorInternal.h"
#include "lib/lock/rankLock.h"
#include "lib/misc/util.h"
#include "lib/misc/wipe.h"

namespace {

// Holds the state's lock for a scope when asked to.
class StateLock {
public:
   StateLock(KeyLocatorState* state, bool take) : _state(take ? state : nullptr) {
      if (_state != nullptr) {
         KeyLocatorState_Lock(_state);
      }
   }
   ~StateLock() {
      if (_state != nullptr) {
         KeyLocatorState_Unlock(_state);
      }
   }
   StateLock(const StateLock&) = delete;
   StateLock& operator=(const StateLock&) = delete;

private:
   KeyLocatorState* _state;
};

bool UsesCache(const KeyLocatorState* state, bool useCache, const KeyLocator* locator) {
   return state != nullptr && useCache && locator != nullptr &&
          KeyLocator_IsIndirectType(locator->type) && locator->indirect != nullptr &&
          locator->indirect->identifier != nullptr;
}

KeyLocatorError StepPhrase(KeyLocatorState* state, const KeyLocator* locator,
                           KeyLocatorPasswordCallback callback, void* callbackData,
                           KeyLocator** next) {
   char* phrase = nullptr;
   size_t phraseLength = 0;
   if (!callback(state, callbackData, locator->indirect, &phrase, &phraseLength)) {
      return KEYLOCATOR_ERROR_DECLINED;
   }
   KeyLocatorError result = KEYLOCATOR_ERROR_CRYPTO;
   CryptoDict* dict = nullptr;
   const KeyLocatorIndirect* indirect = locator->indirect;
   if (indirect->phrase.params != nullptr &&
       CryptoDict_Import(indirect->phrase.params, indirect->phrase.paramsLength, &dict) ==
           CRYPTO_ERROR_SUCCESS) {
      const CryptoPass2Key* algorithm = nullptr;
      const CryptoCipher* cipher = nullptr;
      unsigned long rounds = 0;
      uint8_t* salt = nullptr;
      size_t saltLength = 0;
      CryptoKey* key = nullptr;
      if (CryptoPass2Key_FromString(CryptoDict_Get(dict, "pass2key"), &algorithm) ==
              CRYPTO_ERROR_SUCCESS &&
          CryptoCipher_FromString(CryptoDict_Get(dict, "cipher"), &cipher) ==
              CRYPTO_ERROR_SUCCESS &&
          CryptoDict_GetUInt(dict, "rounds", &rounds) == CRYPTO_ERROR_SUCCESS &&
          rounds <= INT32_MAX &&
          CryptoDict_GetBase64(dict, "salt", &salt, &saltLength) == CRYPTO_ERROR_SUCCESS &&
          // Without a salt the derivation would make a random one.
          salt != nullptr && saltLength > 0 &&
          CryptoPass2Key_ComputeKey(algorithm, cipher, static_cast<int>(rounds),
                                    reinterpret_cast<const uint8_t*>(phrase), phraseLength, &salt,
                                    &saltLength, &key) == CRYPTO_ERROR_SUCCESS) {
         KeyLocator_CreateRawKey(key, next);
         CryptoKey_Unref(key);
         result = KEYLOCATOR_SUCCESS;
      }
      Wipe_FreeBytes(salt, saltLength);
      CryptoDict_Free(dict);
   }
   Wipe_FreeBytes(phrase, phraseLength);
   return result;
}

KeyLocatorError StepOutside(KeyLocatorState* state, const KeyLocator* locator,
                            KeyLocatorPasswordCallback callback, void* callbackData,
                            KeyLocator** next) {
   char* text = nullptr;
   size_t length = 0;
   if (!callback(state, callbackData, locator->indirect, &text, &length)) {
      return KEYLOCATOR_ERROR_DECLINED;
   }
   KeyLocatorError result;
   if (text == nullptr || length == 0 || text[length - 1] == '\0') {
      result = KEYLOCATOR_ERROR_MALFORMED;
   } else {
      result = KeyLocator_Import(text, next);
   }
   Wipe_FreeBytes(text, length);
   return result;
}

}  // namespace

KeyLocatorError KeyLocatorResolveStep(KeyLocatorState* state, const KeyLocator* locator,
                                      KeyLocatorPasswordCallback callback, void* callbackData,
                                      KeyLocator** next) {
   *next = nullptr;
   if (locator == nullptr || !KeyLocator_IsIndirectType(locator->type) ||
       locator->indirect == nullptr) {
      return KEYLOCATOR_ERROR_WRONG_TYPE;
   }
   if (callback == nullptr) {
      if (state == nullptr || state->callback == nullptr) {
         return KEYLOCATOR_ERROR_NO_CALLBACK;
      }
      callback = state->callback;
      callbackData = state->callbackData;
   }
   if (locator->type == KEYLOCATOR_TYPE_PHRASE) {
      return StepPhrase(state, locator, callback, callbackData, next);
   }
   return StepOutside(state, locator, callback, callbackData, next);
}

KeyLocatorError KeyLocator_Resolve(KeyLocatorState* state, const KeyLocator* locator,
                                   bool useCache, KeyLocatorPasswordCallback callback,
                                   void* callbackData, CryptoKey** key) {
   *key = nullptr;
   if (locator == nullptr) {
      return KEYLOCATOR_ERROR_WRONG_TYPE;
   }
   bool cached = UsesCache(state, useCache, locator);
   if (cached) {
      *key = CryptoKeyCache_Find(state, true, locator->indirect->identifier);
      if (*key != nullptr) {
         return KEYLOCATOR_SUCCESS;
      }
   }
   KeyLocatorHolder current;
   KeyLocatorError result = KeyLocator_Clone(locator, current.Out());
   if (result != KEYLOCATOR_SUCCESS) {
      return result;
   }
   while (current.Get()->type != KEYLOCATOR_TYPE_RAWKEY) {
      KeyLocator* next = nullptr;
      result = KeyLocatorResolveStep(state, current.Get(), callback, callbackData, &next);
      if (result != KEYLOCATOR_SUCCESS) {
         return result;
      }
      current.Reset(next);
   }
   result = KeyLocator_GetRawKey(current.Get(), key);
   if (result == KEYLOCATOR_SUCCESS && cached) {
      CryptoKeyCache_Add(state, true, locator->indirect->identifier, *key);
   }
   return result;
}

KeyLocatorError KeyLocator_DecryptPair(KeyLocatorState* state, const KeyLocator* pair,
                                       CryptoKey* key, bool useCache, uint8_t** data,
                                       size_t* length) {
   *data = nullptr;
   *length = 0;
   const KeyLocatorPair* payload = KeyLocator_GetPair(pair);
   if (payload == nullptr) {
      return KEYLOCATOR_ERROR_WRONG_TYPE;
   }
   uint8_t* plain = nullptr;
   size_t plainLength = 0;
   if (CryptoKey_DecryptWithMAC(key, payload->keyedHash, payload->data, payload->length, &plain,
                                &plainLength) != CRYPTO_ERROR_SUCCESS) {
      return KEYLOCATOR_ERROR_CRYPTO;
   }
   uint8_t* copy = static_cast<uint8_t*>(UTIL_SAFE_MALLOC(plainLength + 1));
   memcpy(copy, plain, plainLength);
   copy[plainLength] = 0;
   Wipe_FreeBytes(plain, plainLength);
   if (UsesCache(state, useCache, payload->inner)) {
      CryptoKeyCache_Add(state, true, payload->inner->indirect->identifier, key);
   }
   *data = copy;
   *length = plainLength;
   return KEYLOCATOR_SUCCESS;
}

void KeyLocatorState_Lock(KeyLocatorState* state) {
   RankLock_AcquireExclLock(state->lock);
   state->lockHeld = true;
}

void KeyLocatorState_Unlock(KeyLocatorState* state) {
   state->lockHeld = false;
   RankLock_ReleaseExclLock(state->lock);
}

CryptoKey* CryptoKeyCache_Find(KeyLocatorState* state, bool lock, const char* name) {
   StateLock held(state, lock);
   if (!state->cacheEnabled || name == nullptr) {
      return nullptr;
   }
   for (int32_t i = state->numCacheEntries - 1; i >= 0; i--) {
      if (strcasecmp(state->cache[i].name, name) == 0) {
         return CryptoKey_Ref(state->cache[i].key);
      }
   }
   return nullptr;
}

KeyLocatorError CryptoKeyCache_Add(KeyLocatorState* state, bool lock, const char* name,
                                   CryptoKey* key) {
   StateLock held(state, lock);
   if (!state->cacheEnabled) {
      return KEYLOCATOR_ERROR_CACHE_DISABLED;
   }
   for (int32_t i = 0; i < state->numCacheEntries; i++) {
      if (strcasecmp(state->cache[i].name, name) == 0) {
         return KEYLOCATOR_ERROR_CACHE_DUPLICATE;
      }
   }
   if (state->numCacheEntries == KEYLOCATOR_CACHE_SIZE) {
      Util_ZeroFreeString(state->cache[0].name);
      CryptoKey_Unref(state->cache[0].key);
      memmove(&state->cache[0], &state->cache[1],
              (KEYLOCATOR_CACHE_SIZE - 1) * sizeof(KeyLocatorCacheEntry));
      state->numCacheEntries--;
   }
   KeyLocatorCacheEntry& entry = state->cache[state->numCacheEntries++];
   entry.name = UTIL_SAFE_STRDUP(name);
   entry.key = CryptoKey_Ref(key);
   return KEYLOCATOR_SUCCESS;
}
