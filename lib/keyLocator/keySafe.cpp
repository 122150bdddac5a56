// Key safes and the user key rings that open them.
#include "lib/keyLocator/keySafe.h"

#include "lib/crypto/cryptoHash.h"
#include "lib/crypto/cryptoKey.h"
#include "lib/crypto/cryptoKeyText.h"
#include "lib/keyLocator/keyLocator.h"
#include "lib/keyLocator/keyLocatorInternal.h"
#include "lib/log/log.h"
#include "lib/misc/msgList.h"
#include "lib/misc/util.h"
#include "lib/misc/wipe.h"

namespace {

const char* const storedTexts[] = {
    "@&!*@*@(msg.keysafe.success)The operation completed successfully",
    "@&!*@*@(msg.keysafe.mem)Memory exhausted",
    "@&!*@*@(msg.keysafe.failed)Encryption failed",
    "@&!*@*@(msg.keysafe.needKey)Required key was not supplied",
    "@&!*@*@(msg.keysafe.badFormat)The import data format is not recognized",
    "@&!*@*@(msg.keysafe.unknown)Unknown error",
    "@&!*@*@(msg.keysafe.locked)This operation is not valid on locked key safe",
    "@&!*@*@(msg.keysafe.empty)Key safe contains no locators",
    "@&!*@*@(msg.keysafe.io)I/O error",
    "@&!*@*@(msg.keysafe.locator)Key locator error",
    "@&!*@*@(msg.keysafe.param)Incorrect parameter",
};

const char unknownText[] = "@&!*@*@(msg.keysafe.inval)Unknown Key safe error";

// The pass phrase a resolution is given: the callback hands out a copy.
struct PhraseSource {
   const char* phrase;
};

bool YieldPhrase(KeyLocatorState*, void* data, const KeyLocatorIndirect*, char** text,
                 size_t* length) {
   const char* phrase = static_cast<PhraseSource*>(data)->phrase;
   *text = UTIL_SAFE_STRDUP(phrase);
   *length = strlen(phrase);
   return true;
}

const CryptoKeyedHash* HmacSha1() {
   const CryptoKeyedHash* keyedHash = nullptr;
   CryptoKeyedHash_FromString("HMAC-SHA-1", &keyedHash);
   return keyedHash;
}

void FreeEntry(CryptoSecret* entry) {
   KeyLocator_Destroy(entry->locator);
   CryptoKey_Unref(entry->key);
   CryptoKey_Unref(entry->dataKey);
   Wipe_FreeBytes(entry->protectedPhrase, entry->protectedLength);
   free(entry);
}

KeySafe* NewSafe() { return static_cast<KeySafe*>(UTIL_SAFE_CALLOC(1, sizeof(KeySafe))); }

void SetData(KeySafe* safe, uint8_t* data, size_t length) {
   safe->data = reinterpret_cast<char*>(data);
   safe->length = length;
}

void ClearData(KeySafe* safe) {
   Wipe_FreeBytes(safe->data, safe->length);
   safe->data = nullptr;
   safe->length = 0;
}

// The entry's pass phrase with the pair's own phrase parameters.
KeySafeError KeySafeUnlockPairWithSecret(KeyLocatorState* state, const KeyLocator* pair,
                                         const CryptoSecret* entry, uint8_t** data,
                                         size_t* length) {
   *data = nullptr;
   *length = 0;
   if (entry->protectedPhrase == nullptr) {
      return KEYSAFE_ERROR_NEED_KEY;
   }
   char* phrase = nullptr;
   if (CryptoSecret_Decrypt(entry, &phrase) != KEYSAFE_ERROR_SUCCESS) {
      return KEYSAFE_ERROR_LOCATOR;
   }
   PhraseSource source = {phrase};
   CryptoKey* key = nullptr;
   KeySafeError result = KEYSAFE_ERROR_LOCATOR;
   if (KeyLocator_Resolve(nullptr, KeyLocator_GetPair(pair)->inner, false, YieldPhrase, &source,
                          &key) == KEYLOCATOR_SUCCESS &&
       KeyLocator_DecryptPair(state, pair, key, true, data, length) == KEYLOCATOR_SUCCESS) {
      result = KEYSAFE_ERROR_SUCCESS;
   }
   Util_ZeroFreeString(phrase);
   CryptoKey_Unref(key);
   return result;
}

bool IsPhrase(const KeyLocator* locator) {
   return locator != nullptr && locator->type == KEYLOCATOR_TYPE_PHRASE;
}

KeySafeError Unlock(KeyLocatorState* state, KeySafe* safe, const KeySafeUserRing* ring) {
   if (safe->data != nullptr) {
      return KEYSAFE_ERROR_SUCCESS;
   }
   if (KeyLocator_IsEmptyList(safe->locator)) {
      return KEYSAFE_ERROR_EMPTY;
   }
   uint8_t* data = nullptr;
   size_t length = 0;
   if (ring != nullptr) {
      for (const CryptoSecret* entry = ring->first; entry != nullptr; entry = entry->next) {
         for (KeyLocator* pair = KeyLocator_FirstListItem(safe->locator); pair != nullptr;
              pair = KeyLocator_NextListItem(safe->locator, pair)) {
            const KeyLocatorPair* payload = KeyLocator_GetPair(pair);
            if (payload == nullptr) {
               continue;
            }
            bool opened =
                IsPhrase(payload->inner) && IsPhrase(entry->locator)
                    ? KeySafeUnlockPairWithSecret(state, pair, entry, &data, &length) ==
                          KEYSAFE_ERROR_SUCCESS
                    : KeyLocator_DecryptPair(state, pair, entry->key, true, &data, &length) ==
                          KEYLOCATOR_SUCCESS;
            if (opened) {
               SetData(safe, data, length);
               return KEYSAFE_ERROR_SUCCESS;
            }
         }
      }
   }
   if (state == nullptr) {
      return KEYSAFE_ERROR_NEED_KEY;
   }
   const int32_t kinds[] = {KEYLOCATOR_TYPE_ROLE, KEYLOCATOR_TYPE_SCRIPT, KEYLOCATOR_TYPE_LDAP,
                            KEYLOCATOR_TYPE_PHRASE};
   for (int32_t kind : kinds) {
      for (KeyLocator* pair = KeyLocator_FirstListItem(safe->locator); pair != nullptr;
           pair = KeyLocator_NextListItem(safe->locator, pair)) {
         const KeyLocatorPair* payload = KeyLocator_GetPair(pair);
         if (payload == nullptr || payload->inner->type != kind) {
            continue;
         }
         CryptoKey* key = nullptr;
         if (KeyLocator_Resolve(state, payload->inner, true, nullptr, nullptr, &key) !=
             KEYLOCATOR_SUCCESS) {
            continue;
         }
         bool opened =
             KeyLocator_DecryptPair(state, pair, key, true, &data, &length) == KEYLOCATOR_SUCCESS;
         CryptoKey_Unref(key);
         if (opened) {
            SetData(safe, data, length);
            return KEYSAFE_ERROR_SUCCESS;
         }
      }
      ClearData(safe);
   }
   return KEYSAFE_ERROR_NEED_KEY;
}

}  // namespace

KeySafeError KeySafeUserRing_Create(KeySafeUserRing** ring) {
   *ring = static_cast<KeySafeUserRing*>(UTIL_SAFE_CALLOC(1, sizeof(KeySafeUserRing)));
   return KEYSAFE_ERROR_SUCCESS;
}

KeySafeError CryptoSecretList_AddWithRing(KeySafeUserRing* ring, const char* passPhrase,
                                          const char* cipherName, KeyLocatorState* state) {
   if (ring == nullptr || passPhrase == nullptr || cipherName == nullptr) {
      return KEYSAFE_ERROR_PARAM;
   }
   CryptoSecret* entry = static_cast<CryptoSecret*>(UTIL_SAFE_CALLOC(1, sizeof(CryptoSecret)));
   PhraseSource source = {passPhrase};
   if (KeyLocator_CreatePhrase(cipherName, &entry->locator) != KEYLOCATOR_SUCCESS ||
       KeyLocator_Resolve(state, entry->locator, true, YieldPhrase, &source, &entry->key) !=
           KEYLOCATOR_SUCCESS) {
      FreeEntry(entry);
      return KEYSAFE_ERROR_LOCATOR;
   }
   const CryptoCipher* cipher = nullptr;
   const CryptoKeyedHash* keyedHash = HmacSha1();
   if (CryptoCipher_FromString(cipherName, &cipher) != CRYPTO_ERROR_SUCCESS ||
       keyedHash == nullptr || CryptoKey_Generate(cipher, &entry->dataKey) != CRYPTO_ERROR_SUCCESS ||
       CryptoKey_EncryptWithMAC(entry->dataKey, keyedHash,
                                reinterpret_cast<const uint8_t*>(passPhrase),
                                strlen(passPhrase) + 1, &entry->protectedPhrase,
                                &entry->protectedLength) != CRYPTO_ERROR_SUCCESS) {
      FreeEntry(entry);
      return KEYSAFE_ERROR_CRYPTO;
   }
   (ring->last != nullptr ? ring->last->next : ring->first) = entry;
   ring->last = entry;
   ring->count++;
   return KEYSAFE_ERROR_SUCCESS;
}

KeySafeError CryptoSecretList_Add(KeySafeUserRing* ring, const char* passPhrase,
                                  const char* cipherName) {
   return CryptoSecretList_AddWithRing(ring, passPhrase, cipherName, nullptr);
}

void CryptoSecretList_Free(KeySafeUserRing* ring) {
   if (ring == nullptr) {
      return;
   }
   while (ring->first != nullptr) {
      CryptoSecret* entry = ring->first;
      ring->first = entry->next;
      FreeEntry(entry);
   }
   free(ring);
}

KeySafeError CryptoSecret_Decrypt(const CryptoSecret* entry, char** passPhrase) {
   *passPhrase = nullptr;
   if (entry->protectedPhrase == nullptr) {
      return KEYSAFE_ERROR_SUCCESS;
   }
   uint8_t* plain = nullptr;
   size_t plainLength = 0;
   if (CryptoKey_DecryptWithMAC(entry->dataKey, HmacSha1(), entry->protectedPhrase,
                                entry->protectedLength, &plain,
                                &plainLength) != CRYPTO_ERROR_SUCCESS) {
      return KEYSAFE_ERROR_CRYPTO;
   }
   char* text = static_cast<char*>(UTIL_SAFE_MALLOC(plainLength + 1));
   memcpy(text, plain, plainLength);
   text[plainLength] = '\0';
   Wipe_FreeBytes(plain, plainLength);
   *passPhrase = text;
   return KEYSAFE_ERROR_SUCCESS;
}

KeySafeError KeySafeUserRing_GetAppropriateCipher(const KeySafeUserRing* ring,
                                                  const CryptoCipher** cipher) {
   const char* self = "KeySafeUserRing_GetAppropriateCipher";
   if (cipher == nullptr) {
      Log("%s: invalid parameter.\n", self);
      return KEYSAFE_ERROR_PARAM;
   }
   *cipher = nullptr;
   const CryptoCipher* found = nullptr;
   for (const CryptoSecret* entry = ring != nullptr ? ring->first : nullptr; entry != nullptr;
        entry = entry->next) {
      const CryptoCipher* own = CryptoKey_GetCipher(entry->key);
      if (CryptoCipher_GetType(own) != CRYPTO_CIPHER_SYMMETRIC) {
         continue;
      }
      if (found == nullptr) {
         found = own;
      } else if (found != own) {
         Log("%s: mixed symmetric ciphers in input ring.\n", self);
         return KEYSAFE_ERROR_CRYPTO;
      }
   }
   if (found == nullptr && CryptoCipher_FromString("AES-128", &found) != CRYPTO_ERROR_SUCCESS) {
      return KEYSAFE_ERROR_CRYPTO;
   }
   *cipher = found;
   return KEYSAFE_ERROR_SUCCESS;
}

KeySafeError KeySafe_Create(const KeySafeUserRing* ring, CryptoKey** key, KeySafe** safe,
                            char** text, size_t* textLength) {
   if (safe != nullptr) *safe = nullptr;
   if (text != nullptr) *text = nullptr;
   if (textLength != nullptr) *textLength = 0;
   if (key == nullptr) {
      return KEYSAFE_ERROR_PARAM;
   }
   bool generated = false;
   KeySafe* made = nullptr;
   char* keyText = nullptr;
   size_t keyTextLength = 0;
   KeySafeError result = KEYSAFE_ERROR_SUCCESS;
   do {
      if (*key == nullptr) {
         const CryptoCipher* cipher = nullptr;
         result = KeySafeUserRing_GetAppropriateCipher(ring, &cipher);
         if (result != KEYSAFE_ERROR_SUCCESS) {
            break;
         }
         if (CryptoKey_Generate(cipher, key) != CRYPTO_ERROR_SUCCESS) {
            result = KEYSAFE_ERROR_CRYPTO;
            break;
         }
         generated = true;
      }
      if (CryptoKey_Export(*key, nullptr, &keyText, &keyTextLength) != CRYPTO_ERROR_SUCCESS) {
         result = KEYSAFE_ERROR_CRYPTO;
         break;
      }
      made = NewSafe();
      made->data = static_cast<char*>(UTIL_SAFE_MALLOC(keyTextLength + 1));
      memcpy(made->data, keyText, keyTextLength + 1);
      made->length = keyTextLength;
      KeyLocator_CreateList(&made->locator);
      for (const CryptoSecret* entry = ring != nullptr ? ring->first : nullptr; entry != nullptr;
           entry = entry->next) {
         KeyLocator* pair = nullptr;
         if (KeyLocator_CreatePair(entry->locator, entry->key,
                                   reinterpret_cast<const uint8_t*>(keyText), keyTextLength,
                                   &pair) != KEYLOCATOR_SUCCESS) {
            result = KEYSAFE_ERROR_LOCATOR;
            break;
         }
         KeyLocator_ListPrepend(made->locator, pair);
      }
      if (result != KEYSAFE_ERROR_SUCCESS) {
         break;
      }
      if (text != nullptr) {
         size_t length = 0;
         result = KeySafe_Export(made, text, &length);
         if (result != KEYSAFE_ERROR_SUCCESS) {
            break;
         }
         if (textLength != nullptr) {
            *textLength = length;
         }
      }
   } while (false);
   Wipe_FreeBytes(keyText, keyTextLength);
   if (result != KEYSAFE_ERROR_SUCCESS) {
      if (text != nullptr) {
         free(*text);
         *text = nullptr;
      }
      if (textLength != nullptr) *textLength = 0;
      KeySafe_Destroy(made);
      if (generated) {
         CryptoKey_Unref(*key);
         *key = nullptr;
      }
      return result;
   }
   if (safe != nullptr) {
      *safe = made;
   } else {
      KeySafe_Destroy(made);
   }
   return KEYSAFE_ERROR_SUCCESS;
}

KeySafeError KeySafe_Export(const KeySafe* safe, char** text, size_t* length) {
   *text = nullptr;
   *length = 0;
   char* exported = nullptr;
   if (safe == nullptr || KeyLocator_Export(safe->locator, &exported) != KEYLOCATOR_SUCCESS) {
      return KEYSAFE_ERROR_LOCATOR;
   }
   *text = exported;
   *length = strlen(exported) + 1;
   return KEYSAFE_ERROR_SUCCESS;
}

KeySafeError KeySafe_ImportAndUnlock(KeyLocatorState* state, const char* text, size_t length,
                                     const KeySafeUserRing* ring, KeySafe** safe,
                                     CryptoKey** key) {
   if (safe != nullptr) *safe = nullptr;
   if (key != nullptr) *key = nullptr;
   if (text == nullptr) {
      return KEYSAFE_ERROR_PARAM;
   }
   char* copy = static_cast<char*>(UTIL_SAFE_MALLOC(length + 1));
   memcpy(copy, text, length);
   copy[length] = '\0';
   KeySafe* made = NewSafe();
   KeyLocatorError read = KeyLocator_Import(copy, &made->locator);
   Wipe_FreeBytes(copy, length);
   KeySafeError result = KEYSAFE_ERROR_SUCCESS;
   if (read != KEYLOCATOR_SUCCESS) {
      result = read == KEYLOCATOR_ERROR_NOMEM ? KEYSAFE_ERROR_NOMEM : KEYSAFE_ERROR_LOCATOR;
   } else {
      result = Unlock(state, made, ring);
   }
   if (result == KEYSAFE_ERROR_SUCCESS && key != nullptr &&
       CryptoKey_Import(made->data, made->length, nullptr, key) != CRYPTO_ERROR_SUCCESS) {
      result = KEYSAFE_ERROR_CRYPTO;
   }
   if (result != KEYSAFE_ERROR_SUCCESS) {
      KeySafe_Destroy(made);
      return result;
   }
   if (safe != nullptr) {
      *safe = made;
   } else {
      KeySafe_Destroy(made);
   }
   return KEYSAFE_ERROR_SUCCESS;
}

KeySafeError KeySafe_Clone(const KeySafe* safe, KeySafe** copy) {
   *copy = nullptr;
   KeySafe* made = NewSafe();
   if (KeyLocator_Clone(safe->locator, &made->locator) != KEYLOCATOR_SUCCESS) {
      KeySafe_Destroy(made);
      return KEYSAFE_ERROR_LOCATOR;
   }
   if (safe->data != nullptr) {
      made->data = static_cast<char*>(UTIL_SAFE_MALLOC(safe->length + 1));
      memcpy(made->data, safe->data, safe->length);
      made->data[safe->length] = '\0';
      made->length = safe->length;
   }
   *copy = made;
   return KEYSAFE_ERROR_SUCCESS;
}

KeySafeError KeySafe_GetData(const KeySafe* safe, const char** data, size_t* length) {
   if (safe->data == nullptr) {
      return KEYSAFE_ERROR_LOCKED;
   }
   *data = safe->data;
   *length = safe->length;
   return KEYSAFE_ERROR_SUCCESS;
}

void KeySafe_Destroy(KeySafe* safe) {
   if (safe == nullptr) {
      return;
   }
   KeyLocator_Destroy(safe->locator);
   ClearData(safe);
   free(safe);
}

const char* KeySafeError_ToString(int code) {
   const int count = static_cast<int>(sizeof storedTexts / sizeof storedTexts[0]);
   return MsgDefaultText(code >= 0 && code < count ? storedTexts[code] : unknownText);
}
