// Key-locator nodes: making, copying and destroying trees, and list
// membership.
#include "lib/keyLocator/keyLocator.h"

#include "lib/config/preference.h"
#include "lib/crypto/cryptoDict.h"
#include "lib/crypto/cryptoHash.h"
#include "lib/crypto/cryptoKey.h"
#include "lib/crypto/cryptoRandom.h"
#include "lib/keyLocator/keyLocatorInternal.h"
#include "lib/log/panic.h"
#include "lib/misc/base64.h"
#include "lib/misc/util.h"
#include "lib/misc/wipe.h"

const char KEYLOCATOR_WRAPPING_PASSWORD_PREFERENCE[] = "keyLocator.wrappingPassword";
const char KEYLOCATOR_DEFAULT_WRAPPING_PASSWORD[] = "{5B2E9D41-C63A-4F08-8E17-2A9C0D6B3F75}";

char* KeyLocatorWrappingPassword() {
   return Preference_GetString(KEYLOCATOR_DEFAULT_WRAPPING_PASSWORD,
                               KEYLOCATOR_WRAPPING_PASSWORD_PREFERENCE);
}

namespace {

constexpr int phraseRounds = 1000;
constexpr size_t phraseSaltLength = 16;
constexpr size_t phraseIdentifierLength = 8;

char* CopyText(const char* text) { return text != nullptr ? UTIL_SAFE_STRDUP(text) : nullptr; }

uint8_t* CopyBytes(const uint8_t* bytes, size_t length) {
   uint8_t* copy = static_cast<uint8_t*>(UTIL_SAFE_MALLOC(length > 0 ? length : 1));
   if (length > 0) {
      memcpy(copy, bytes, length);
   }
   return copy;
}

void FreeIndirect(KeyLocatorIndirect* indirect) {
   if (indirect == nullptr) {
      return;
   }
   Util_ZeroFreeString(indirect->identifier);
   Wipe_FreeBytes(indirect->phrase.params, indirect->phrase.paramsLength);
   Util_ZeroFreeString(indirect->ldap.first);
   Util_ZeroFreeString(indirect->ldap.second);
   Util_ZeroFreeString(indirect->ldap.last);
   Util_ZeroFreeString(indirect->script.text);
   Wipe_FreeBytes(indirect->script.bytes, indirect->script.length);
   free(indirect);
}

KeyLocatorIndirect* CloneIndirect(const KeyLocatorIndirect* source) {
   KeyLocatorIndirect* copy = KeyLocatorNewIndirect(source->type);
   copy->identifier = CopyText(source->identifier);
   if (source->phrase.params != nullptr) {
      // The parameter text keeps its NUL.
      copy->phrase.params = reinterpret_cast<char*>(CopyBytes(
          reinterpret_cast<const uint8_t*>(source->phrase.params), source->phrase.paramsLength + 1));
      copy->phrase.paramsLength = source->phrase.paramsLength;
   }
   copy->ldap.first = CopyText(source->ldap.first);
   copy->ldap.second = CopyText(source->ldap.second);
   copy->ldap.number = source->ldap.number;
   copy->ldap.flag = source->ldap.flag;
   copy->ldap.last = CopyText(source->ldap.last);
   copy->script.text = CopyText(source->script.text);
   if (source->script.bytes != nullptr) {
      copy->script.bytes = CopyBytes(source->script.bytes, source->script.length);
      copy->script.length = source->script.length;
   }
   copy->role = source->role;
   return copy;
}

void Unlink(KeyLocator* node) {
   KeyLocator* list = node->owner;
   if (list == nullptr) {
      return;
   }
   (node->previous != nullptr ? node->previous->next : list->firstChild) = node->next;
   (node->next != nullptr ? node->next->previous : list->lastChild) = node->previous;
   node->owner = node->previous = node->next = nullptr;
}

bool CanJoin(const KeyLocator* list, const KeyLocator* child) {
   return list != nullptr && list->type == KEYLOCATOR_TYPE_LIST && child != nullptr &&
          child->owner == nullptr && child != list;
}

}  // namespace

KeyLocator* KeyLocatorNewNode(int32_t type) {
   KeyLocator* node = static_cast<KeyLocator*>(UTIL_SAFE_CALLOC(1, sizeof(KeyLocator)));
   node->type = type;
   return node;
}

KeyLocatorIndirect* KeyLocatorNewIndirect(int32_t type) {
   KeyLocatorIndirect* indirect =
       static_cast<KeyLocatorIndirect*>(UTIL_SAFE_CALLOC(1, sizeof(KeyLocatorIndirect)));
   indirect->type = type;
   return indirect;
}

KeyLocatorError KeyLocator_CreatePhrase(const char* cipherName, KeyLocator** locator) {
   *locator = nullptr;
   const CryptoCipher* cipher = nullptr;
   if (cipherName == nullptr || CryptoCipher_FromString(cipherName, &cipher) != CRYPTO_ERROR_SUCCESS) {
      return KEYLOCATOR_ERROR_CRYPTO;
   }
   uint8_t identifier[phraseIdentifierLength];
   uint8_t salt[phraseSaltLength];
   if (Crypto_RandomBytes(identifier, sizeof identifier) != CRYPTO_ERROR_SUCCESS ||
       Crypto_RandomBytes(salt, sizeof salt) != CRYPTO_ERROR_SUCCESS) {
      return KEYLOCATOR_ERROR_CRYPTO;
   }
   char* identifierText = nullptr;
   if (!Base64_EasyEncode(identifier, sizeof identifier, &identifierText)) {
      return KEYLOCATOR_ERROR_NOMEM;
   }
   CryptoDict* dict = nullptr;
   if (CryptoDict_Create(&dict) != CRYPTO_ERROR_SUCCESS) {
      free(identifierText);
      return KEYLOCATOR_ERROR_NOMEM;
   }
   CryptoDict_Set(dict, "pass2key", CryptoPass2Key_ToString(CryptoPass2Key_PBKDF2_HMAC_SHA_1));
   CryptoDict_Set(dict, "cipher", CryptoCipher_ToString(cipher));
   CryptoDict_SetUInt(dict, "rounds", phraseRounds);
   CryptoDict_SetBase64(dict, "salt", salt, sizeof salt);
   char* params = nullptr;
   size_t paramsLength = 0;
   bool failed = CryptoDict_HadError(dict) ||
                 CryptoDict_Export(dict, false, &params, &paramsLength) != CRYPTO_ERROR_SUCCESS;
   CryptoDict_Free(dict);
   Wipe_Bytes(salt, sizeof salt);
   if (failed) {
      free(identifierText);
      return KEYLOCATOR_ERROR_CRYPTO;
   }
   KeyLocator* node = KeyLocatorNewNode(KEYLOCATOR_TYPE_PHRASE);
   node->indirect = KeyLocatorNewIndirect(KEYLOCATOR_TYPE_PHRASE);
   node->indirect->identifier = identifierText;
   node->indirect->phrase.params = params;
   node->indirect->phrase.paramsLength = paramsLength;
   *locator = node;
   return KEYLOCATOR_SUCCESS;
}

KeyLocatorError KeyLocator_CreateRawKey(CryptoKey* key, KeyLocator** locator) {
   KeyLocator* node = KeyLocatorNewNode(KEYLOCATOR_TYPE_RAWKEY);
   node->rawKey = CryptoKey_Ref(key);
   *locator = node;
   return KEYLOCATOR_SUCCESS;
}

KeyLocatorError KeyLocator_CreateList(KeyLocator** locator) {
   *locator = KeyLocatorNewNode(KEYLOCATOR_TYPE_LIST);
   return KEYLOCATOR_SUCCESS;
}

KeyLocatorError KeyLocator_CreatePair(const KeyLocator* inner, CryptoKey* key, const uint8_t* data,
                                      size_t length, KeyLocator** locator) {
   *locator = nullptr;
   const CryptoKeyedHash* keyedHash = nullptr;
   if (CryptoKeyedHash_FromString("HMAC-SHA-1", &keyedHash) != CRYPTO_ERROR_SUCCESS) {
      return KEYLOCATOR_ERROR_CRYPTO;
   }
   KeyLocatorHolder innerCopy;
   KeyLocatorError result = KeyLocator_Clone(inner, innerCopy.Out());
   if (result != KEYLOCATOR_SUCCESS) {
      return result;
   }
   uint8_t* encrypted = nullptr;
   size_t encryptedLength = 0;
   if (CryptoKey_EncryptWithMAC(key, keyedHash, data, length, &encrypted, &encryptedLength) !=
       CRYPTO_ERROR_SUCCESS) {
      return KEYLOCATOR_ERROR_CRYPTO;
   }
   KeyLocator* node = KeyLocatorNewNode(KEYLOCATOR_TYPE_PAIR);
   node->pair = static_cast<KeyLocatorPair*>(UTIL_SAFE_CALLOC(1, sizeof(KeyLocatorPair)));
   node->pair->inner = innerCopy.Release();
   node->pair->keyedHash = keyedHash;
   node->pair->data = encrypted;
   node->pair->length = encryptedLength;
   *locator = node;
   return KEYLOCATOR_SUCCESS;
}

KeyLocatorError KeyLocator_Clone(const KeyLocator* locator, KeyLocator** copy) {
   *copy = nullptr;
   if (locator == nullptr) {
      return KEYLOCATOR_ERROR_WRONG_TYPE;
   }
   KeyLocatorHolder node(KeyLocatorNewNode(locator->type));
   switch (KeyLocator_GetClass(locator->type)) {
      case KEYLOCATOR_CLASS_DIRECT:
         if (locator->rawKey != nullptr) {
            node.Get()->rawKey = CryptoKey_Ref(locator->rawKey);
         }
         break;
      case KEYLOCATOR_CLASS_INDIRECT:
         node.Get()->indirect = CloneIndirect(locator->indirect);
         break;
      case KEYLOCATOR_CLASS_COMPOUND:
         if (locator->type == KEYLOCATOR_TYPE_LIST) {
            for (const KeyLocator* child = locator->firstChild; child != nullptr;
                 child = child->next) {
               KeyLocator* childCopy = nullptr;
               KeyLocatorError result = KeyLocator_Clone(child, &childCopy);
               if (result != KEYLOCATOR_SUCCESS) {
                  return result;
               }
               KeyLocator_ListAppend(node.Get(), childCopy);
            }
         } else {
            const KeyLocatorPair* pair = locator->pair;
            KeyLocatorPair* pairCopy =
                static_cast<KeyLocatorPair*>(UTIL_SAFE_CALLOC(1, sizeof(KeyLocatorPair)));
            node.Get()->pair = pairCopy;
            pairCopy->keyedHash = pair->keyedHash;
            pairCopy->data = CopyBytes(pair->data, pair->length);
            pairCopy->length = pair->length;
            KeyLocatorError result = KeyLocator_Clone(pair->inner, &pairCopy->inner);
            if (result != KEYLOCATOR_SUCCESS) {
               return result;
            }
         }
         break;
   }
   *copy = node.Release();
   return KEYLOCATOR_SUCCESS;
}

void KeyLocator_Destroy(KeyLocator* locator) {
   if (locator == nullptr) {
      return;
   }
   Unlink(locator);
   CryptoKey_Unref(locator->rawKey);
   FreeIndirect(locator->indirect);
   while (locator->firstChild != nullptr) {
      KeyLocator_Destroy(locator->firstChild);
   }
   if (locator->pair != nullptr) {
      KeyLocator_Destroy(locator->pair->inner);
      free(locator->pair->data);
      free(locator->pair);
   }
   free(locator);
}

int32_t KeyLocator_GetType(const KeyLocator* locator) { return locator->type; }

bool KeyLocator_IsIndirectType(int32_t type) {
   return type >= KEYLOCATOR_TYPE_PHRASE && type <= KEYLOCATOR_TYPE_ROLE;
}

KeyLocatorClass KeyLocator_GetClass(int32_t type) {
   switch (type) {
      case KEYLOCATOR_TYPE_NULL:
      case KEYLOCATOR_TYPE_RAWKEY:
         return KEYLOCATOR_CLASS_DIRECT;
      case KEYLOCATOR_TYPE_PHRASE:
      case KEYLOCATOR_TYPE_LDAP:
      case KEYLOCATOR_TYPE_SCRIPT:
      case KEYLOCATOR_TYPE_ROLE:
         return KEYLOCATOR_CLASS_INDIRECT;
      case KEYLOCATOR_TYPE_LIST:
      case KEYLOCATOR_TYPE_PAIR:
         return KEYLOCATOR_CLASS_COMPOUND;
      default:
         BASE_NOT_REACHED();
   }
}

KeyLocatorError KeyLocator_GetRawKey(const KeyLocator* locator, CryptoKey** key) {
   *key = nullptr;
   if (locator == nullptr || locator->type != KEYLOCATOR_TYPE_RAWKEY) {
      return KEYLOCATOR_ERROR_WRONG_TYPE;
   }
   *key = CryptoKey_Ref(locator->rawKey);
   return KEYLOCATOR_SUCCESS;
}

KeyLocatorPair* KeyLocator_GetPair(const KeyLocator* locator) {
   return locator != nullptr && locator->type == KEYLOCATOR_TYPE_PAIR ? locator->pair : nullptr;
}

bool KeyLocator_ListAppend(KeyLocator* list, KeyLocator* child) {
   if (!CanJoin(list, child)) {
      return false;
   }
   child->owner = list;
   child->previous = list->lastChild;
   (list->lastChild != nullptr ? list->lastChild->next : list->firstChild) = child;
   list->lastChild = child;
   return true;
}

bool KeyLocator_ListPrepend(KeyLocator* list, KeyLocator* child) {
   if (!CanJoin(list, child)) {
      return false;
   }
   child->owner = list;
   child->next = list->firstChild;
   (list->firstChild != nullptr ? list->firstChild->previous : list->lastChild) = child;
   list->firstChild = child;
   return true;
}

KeyLocator* KeyLocator_FirstListItem(const KeyLocator* list) {
   return list != nullptr && list->type == KEYLOCATOR_TYPE_LIST ? list->firstChild : nullptr;
}

KeyLocator* KeyLocator_NextListItem(const KeyLocator* list, const KeyLocator* item) {
   if (list == nullptr || list->type != KEYLOCATOR_TYPE_LIST || item == nullptr ||
       item->owner != list) {
      return nullptr;
   }
   return item->next;
}

bool KeyLocator_IsEmptyList(const KeyLocator* list) {
   return list != nullptr && list->type == KEYLOCATOR_TYPE_LIST && list->firstChild == nullptr;
}
