// Encrypted configuration dictionaries: unlocking, rekeying and the
// encryption step of the dictionary writer.
#include "lib/keyLocator/dictionaryLock.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/crypto/cryptoError.h"
#include "lib/crypto/cryptoHash.h"
#include "lib/crypto/cryptoKey.h"
#include "lib/dict/dictionaryFile.h"
#include "lib/dict/dictionaryInternal.h"
#include "lib/keyLocator/keySafe.h"
#include "lib/log/log.h"
#include "lib/misc/base64.h"
#include "lib/misc/wipe.h"

namespace {

const char kKeySafeName[] = "encryption.keySafe";
const char kDataName[] = "encryption.data";
// Encryption and unlocking both look up this name. Another value on either side, or for files
// already written, would make the MAC check fail.
const char kKeyedHash[] = "HMAC-SHA-1";

// The pointers must be cleared: a keySafe left non-null makes Dictionary_Unlock return true at
// once, and a second release would drop the same key reference again.
void ReleaseCrypto(Dictionary* dict) {
   KeySafe_Destroy(dict->keySafe);
   CryptoKey_Unref(dict->key);
   dict->keySafe = nullptr;
   dict->key = nullptr;
}

// Replaces the collected lines by the key safe and the encrypted lines.
bool EncryptData(Dictionary* dict, const std::string& plainText, std::string* lines) {
   // Nothing is appended to lines before all steps have succeeded, so a failure leaves them as the
   // caller passed them.
   const CryptoKeyedHash* keyedHash = nullptr;
   CryptoError error = CryptoKeyedHash_FromString(kKeyedHash, &keyedHash);
   if (error != CRYPTO_ERROR_SUCCESS) {
      Log("%s: CryptoKeyedHash_FromString failed: %s.\n", "DictionaryEncryptData",
          CryptoError_ToString(error));
      return false;
   }
   uint8_t* encrypted = nullptr;
   size_t encryptedLength = 0;
   error = CryptoKey_EncryptWithMAC(dict->key, keyedHash, (const uint8_t*)plainText.data(),
                                    plainText.size(), &encrypted, &encryptedLength);
   if (error != CRYPTO_ERROR_SUCCESS) {
      Log("%s: error encrypting data: %s.\n", "DictionaryEncryptData",
          CryptoError_ToString(error));
      return false;
   }
   char* data = nullptr;
   bool encoded = Base64_EasyEncode(encrypted, encryptedLength, &data);
   // Released before the result is tested, so that both outcomes free it.
   Wipe_FreeBytes(encrypted, encryptedLength);
   if (!encoded) {
      Log("%s: error encrypting data: %s.\n", "DictionaryEncryptData", "base-64 encoding failed");
      return false;
   }
   char* safeText = nullptr;
   size_t safeLength = 0;
   KeySafeError safeError = KeySafe_Export(dict->keySafe, &safeText, &safeLength);
   if (safeError != KEYSAFE_ERROR_SUCCESS) {
      Log("%s: error exporting key safe: %s.\n", "DictionaryEncryptData",
          KeySafeError_ToString(safeError));
      Wipe_FreeText(data);
      return false;
   }
   DictionaryAppendWrittenLine(lines, kKeySafeName, safeText, strlen(safeText));
   DictionaryAppendWrittenLine(lines, kDataName, data, strlen(data));
   Wipe_FreeText(safeText);
   Wipe_FreeText(data);
   return true;
}

// The crypto side plugs into the dictionary library the first time a
// dictionary gets a key safe.
void InstallHooks(void) {
   // Callers install the hooks before they put a key safe into a dictionary, so none holds one
   // without its release and encryption functions. Storing the same functions again changes
   // nothing.
   dictionaryCryptoRelease.store(ReleaseCrypto);
   dictionaryEncrypt.store(EncryptData);
}

// The text of an entry read from the file; none when it is absent or only
// a getter's default.
const char* StoredText(Dictionary* dict, const char* name) {
   DictionaryEntry* entry = DictionaryFind(dict, name);
   if (entry == nullptr || entry->isDefault ||
       (entry->type != DICT_ANY && entry->type != DICT_STRING)) {
      return nullptr;
   }
   // An entry without text still counts as present, so it gives an empty string; callers take null
   // to mean that there is no such entry.
   return entry->value.text != nullptr ? entry->value.text : "";
}

// Undoes a partly finished unlock. If the key safe opened but the data did not, a keySafe left
// behind would make the next Dictionary_Unlock report success.
bool Fail(Dictionary* dict) {
   ReleaseCrypto(dict);
   return false;
}

}  // namespace

bool Dictionary_Unlock(Dictionary* dict, const KeySafeUserRing* ring, KeyLocatorState* keySource) {
   if (dict->keySafe != nullptr) {
      return true;
   }
   const char* safeText = StoredText(dict, kKeySafeName);
   if (safeText == nullptr) {
      return true;
   }
   // Encrypted, with nothing to open it. The entries stay, so a later call with a ring can still
   // succeed.
   if (ring == nullptr && keySource == nullptr) {
      return false;
   }
   InstallHooks();
   // The length passed here counts the terminating zero.
   KeySafeError safeError = KeySafe_ImportAndUnlock(keySource, safeText, strlen(safeText) + 1,
                                                    ring, &dict->keySafe, &dict->key);
   if (safeError != KEYSAFE_ERROR_SUCCESS) {
      Log("%s: KeySafe_ImportAndUnlock failed: %s.\n", "Dictionary_Unlock",
          KeySafeError_ToString(safeError));
      return Fail(dict);
   }
   const char* dataText = StoredText(dict, kDataName);
   // A key safe without data is accepted: the dictionary counts as unlocked and keeps its key for
   // later writes.
   if (dataText == nullptr) {
      Dictionary_Unset(dict, kKeySafeName);
      return true;
   }
   uint8_t* encrypted = nullptr;
   size_t encryptedLength = 0;
   // Neither entry is unset until decryption has succeeded, so a failure from here on leaves the
   // dictionary locked, and another ring can be tried.
   if (!Base64_EasyDecode(dataText, &encrypted, &encryptedLength)) {
      Warning("%s: base-64 decoding failed", "Dictionary_Unlock");
      return Fail(dict);
   }
   const CryptoKeyedHash* keyedHash = nullptr;
   CryptoError error = CryptoKeyedHash_FromString(kKeyedHash, &keyedHash);
   if (error != CRYPTO_ERROR_SUCCESS) {
      Log("%s: CryptoKeyedHash_FromString failed: %s.\n", "Dictionary_Unlock",
          CryptoError_ToString(error));
      Wipe_FreeBytes(encrypted, encryptedLength);
      return Fail(dict);
   }
   uint8_t* plain = nullptr;
   size_t plainLength = 0;
   // A changed or shortened text fails the MAC check here, before any of it is parsed as settings.
   error = CryptoKey_DecryptWithMAC(dict->key, keyedHash, encrypted, encryptedLength, &plain,
                                    &plainLength);
   Wipe_FreeBytes(encrypted, encryptedLength);
   if (error != CRYPTO_ERROR_SUCCESS) {
      Log("%s: CryptoKey_DecryptWithMAC failed: %s.\n", "Dictionary_Unlock",
          CryptoError_ToString(error));
      return Fail(dict);
   }
   // EncryptData makes both entries anew on writing, so the old ones must not remain as ordinary
   // settings.
   Dictionary_Unset(dict, kKeySafeName);
   Dictionary_Unset(dict, kDataName);
   // Must run before the decrypted lines are loaded. What the dictionary holds now is to be
   // written in clear again, while entries added below stay unmarked and get encrypted:
   // displayName becomes plain, user.password does not. Sticky entries stay in clear without the
   // mark.
   for (DictionaryEntry* entry = dict->firstEntry; entry != nullptr; entry = entry->next) {
      if (!entry->sticky) {
         entry->plain = true;
      }
   }
   // The loader takes zero-terminated text, while the decrypted buffer comes with a length. Both
   // copies hold secrets, so each is wiped after use.
   std::string text((const char*)plain, plainLength);
   Wipe_FreeBytes(plain, plainLength);
   bool parsed = Dictionary_LoadFromBuffer(dict, text.c_str(), true, dict->encoding);
   Wipe_String(&text);
   // The lines read are in the dictionary; a bad line was reported like any
   // other line of the file.
   (void)parsed;
   return true;
}

bool Dictionary_LoadAndUnlock(Dictionary* dict, const char* path, const KeySafeUserRing* ring,
                              KeyLocatorState* keySource) {
   // Unlocking is tried only after a successful load, so false can mean either step; after a
   // failed unlock the clear entries are still loaded.
   return Dictionary_LoadDefault(dict, path) && Dictionary_Unlock(dict, ring, keySource);
}

bool Dictionary_LoadFileAndUnlock(Dictionary* dict, FileIODescriptor* file,
                                  const KeySafeUserRing* ring, KeyLocatorState* keySource) {
   return Dictionary_LoadFileDefault(dict, file) && Dictionary_Unlock(dict, ring, keySource);
}

bool Dictionary_Rekey(Dictionary* dict, const KeySafeUserRing* ring) {
   if (StoredText(dict, kKeySafeName) != nullptr) {
      Warning("%s: called on a locked, encrypted dictionary.", "Dictionary_Rekey");
      // Left in place, the old entries would make the dictionary look locked even after it got a
      // new key. The settings inside them are lost.
      Dictionary_Unset(dict, kKeySafeName);
      Dictionary_Unset(dict, kDataName);
   }
   // The old key goes before the ring is looked at, so without a ring no key safe remains and the
   // next write is plain.
   ReleaseCrypto(dict);
   if (ring == nullptr) {
      return true;
   }
   InstallHooks();
   KeySafeError error = KeySafe_Create(ring, &dict->key, &dict->keySafe, nullptr, nullptr);
   if (error != KEYSAFE_ERROR_SUCCESS) {
      Log("%s: KeySafe_Create failed: %s.\n", "Dictionary_Rekey", KeySafeError_ToString(error));
      // The previous key is already gone at this point, so after a failure the dictionary has
      // neither key nor key safe.
      ReleaseCrypto(dict);
      return false;
   }
   return true;
}

bool Dictionary_CopyCryptoState(Dictionary* dest, const Dictionary* source) {
   // dest and source must be different dictionaries, as the release comes before source is read.
   ReleaseCrypto(dest);
   if (source->keySafe != nullptr) {
      InstallHooks();
      if (KeySafe_Clone(source->keySafe, &dest->keySafe) != KEYSAFE_ERROR_SUCCESS) {
         dest->keySafe = nullptr;
         return false;
      }
   }
   // The key is shared by reference count while the key safe is cloned, so either dictionary can
   // be released without affecting the other.
   dest->key = source->key != nullptr ? CryptoKey_Ref(source->key) : nullptr;
   return true;
}
