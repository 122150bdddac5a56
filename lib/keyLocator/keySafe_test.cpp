// Key safes: made for the entries of a user key ring, written as key-locator
// text, read back and opened by a ring or a state's callback.
#include "lib/keyLocator/keySafe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/crypto/cryptoKey.h"
#include "lib/crypto/cryptoKeyText.h"
#include "lib/keyLocator/keyLocator.h"
#include "lib/keyLocator/keyLocatorTesting.h"
#include "testing/crypto/cryptoPeers.h"

namespace {

using KeyLocatorTesting::State;
using TrevaloTesting::Bytes;
using TrevaloTesting::FreshLogCapture;
using TrevaloTesting::U8;

std::string KeyBytes(const CryptoKey* key) {
   const uint8_t* bytes = nullptr;
   size_t length = 0;
   CryptoKey_GetKeyData(key, &bytes, &length);
   return Bytes(bytes, length);
}

// A ring of pass-phrase entries, freed with the object.
class Ring {
public:
   explicit Ring(std::initializer_list<std::pair<std::string, std::string>> entries) {
      KeySafeUserRing_Create(&_ring);
      for (const auto& [phrase, cipher] : entries) {
         EXPECT_EQ(KEYSAFE_ERROR_SUCCESS,
                   CryptoSecretList_Add(_ring, phrase.c_str(), cipher.c_str()));
      }
   }
   ~Ring() { CryptoSecretList_Free(_ring); }
   Ring(const Ring&) = delete;
   Ring& operator=(const Ring&) = delete;
   KeySafeUserRing* Get() const { return _ring; }

private:
   KeySafeUserRing* _ring = nullptr;
};

struct Made {
   KeySafeError result;
   CryptoKey* key = nullptr;
   std::string text;
   size_t length = 0;
};

Made Create(const KeySafeUserRing* ring, CryptoKey* given = nullptr) {
   Made made;
   made.key = given != nullptr ? CryptoKey_Ref(given) : nullptr;
   char* text = nullptr;
   made.result = KeySafe_Create(ring, &made.key, nullptr, &text, &made.length);
   made.text = text != nullptr ? text : "";
   free(text);
   return made;
}

KeySafeError Open(const std::string& text, const KeySafeUserRing* ring, CryptoKey** key,
                  KeyLocatorState* state = nullptr) {
   return KeySafe_ImportAndUnlock(state, text.data(), text.size(), ring, nullptr, key);
}

TEST(KeySafe, TheSameRingOpensWhatItLocked) {
   Ring ring({{"pass phrase", "AES-128"}});
   Made made = Create(ring.Get());
   ASSERT_EQ(KEYSAFE_ERROR_SUCCESS, made.result);
   ASSERT_NE(nullptr, made.key);
   EXPECT_STREQ("AES-128", CryptoCipher_ToString(CryptoKey_GetCipher(made.key)));
   EXPECT_EQ(made.text.size() + 1, made.length);
   EXPECT_EQ(0u, made.text.find("tamsic:key/list/(pair/(phrase/")) << made.text;
   EXPECT_NE(std::string::npos, made.text.find(",HMAC%2dSHA%2d1,")) << made.text;

   CryptoKey* opened = nullptr;
   ASSERT_EQ(KEYSAFE_ERROR_SUCCESS, Open(made.text, ring.Get(), &opened));
   EXPECT_EQ(KeyBytes(made.key), KeyBytes(opened));
   CryptoKey_Unref(opened);

   // The text with its NUL counted reads the same.
   ASSERT_EQ(KEYSAFE_ERROR_SUCCESS,
             KeySafe_ImportAndUnlock(nullptr, made.text.c_str(), made.length, ring.Get(),
                                     nullptr, &opened));
   CryptoKey_Unref(opened);

   Ring other({{"another phrase", "AES-128"}});
   opened = reinterpret_cast<CryptoKey*>(1);
   EXPECT_EQ(KEYSAFE_ERROR_NEED_KEY, Open(made.text, other.Get(), &opened));
   EXPECT_EQ(nullptr, opened);
   EXPECT_EQ(KEYSAFE_ERROR_NEED_KEY, Open(made.text, nullptr, &opened));
   CryptoKey_Unref(made.key);
}

TEST(KeySafe, AGivenKeyStaysTheCallersAndEveryEntryOpens) {
   Ring ring({{"first", "AES-256"}, {"second", "AES-256"}});
   CryptoKey* key = nullptr;
   const CryptoCipher* cipher = nullptr;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString("AES-256", &cipher));
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(cipher, &key));
   Made made = Create(ring.Get(), key);
   ASSERT_EQ(KEYSAFE_ERROR_SUCCESS, made.result);
   EXPECT_EQ(key, made.key);

   // The text lists the pairs in the reverse of the ring's order.
   KeyLocator* read = nullptr;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_Import(made.text.c_str(), &read));
   std::vector<std::string> identifiers;
   for (KeyLocator* pair = KeyLocator_FirstListItem(read); pair != nullptr;
        pair = KeyLocator_NextListItem(read, pair)) {
      identifiers.push_back(KeyLocator_GetPair(pair)->inner->indirect->identifier);
   }
   KeyLocator_Destroy(read);
   const CryptoSecret* first = ring.Get()->first;
   ASSERT_EQ(2u, identifiers.size());
   EXPECT_EQ(first->next->locator->indirect->identifier, identifiers[0]);
   EXPECT_EQ(first->locator->indirect->identifier, identifiers[1]);

   for (const char* phrase : {"first", "second"}) {
      Ring one({{phrase, "AES-256"}});
      CryptoKey* opened = nullptr;
      ASSERT_EQ(KEYSAFE_ERROR_SUCCESS, Open(made.text, one.Get(), &opened)) << phrase;
      EXPECT_EQ(KeyBytes(key), KeyBytes(opened));
      CryptoKey_Unref(opened);
   }
   CryptoKey_Unref(made.key);
   CryptoKey_Unref(key);
}

TEST(KeySafe, RingsWithMixedOrNoCiphers) {
   Ring mixed({{"a", "AES-128"}, {"b", "AES-256"}});
   FreshLogCapture log;
   const CryptoCipher* cipher = nullptr;
   EXPECT_EQ(KEYSAFE_ERROR_CRYPTO, KeySafeUserRing_GetAppropriateCipher(mixed.Get(), &cipher));
   EXPECT_TRUE(log.Contains(
       "KeySafeUserRing_GetAppropriateCipher: mixed symmetric ciphers in input ring.\n"));
   Made made = Create(mixed.Get());
   EXPECT_EQ(KEYSAFE_ERROR_CRYPTO, made.result);
   EXPECT_EQ(nullptr, made.key);
   EXPECT_EQ(0u, made.length);

   EXPECT_EQ(KEYSAFE_ERROR_PARAM, KeySafeUserRing_GetAppropriateCipher(mixed.Get(), nullptr));
   EXPECT_TRUE(log.Contains("KeySafeUserRing_GetAppropriateCipher: invalid parameter.\n"));
   ASSERT_EQ(KEYSAFE_ERROR_SUCCESS, KeySafeUserRing_GetAppropriateCipher(nullptr, &cipher));
   EXPECT_STREQ("AES-128", CryptoCipher_ToString(cipher));

   // Without a ring the safe has no pairs and never opens.
   Made alone = Create(nullptr);
   ASSERT_EQ(KEYSAFE_ERROR_SUCCESS, alone.result);
   EXPECT_EQ("tamsic:key/list/()", alone.text);
   EXPECT_EQ(alone.text.size() + 1, alone.length);
   CryptoKey* opened = nullptr;
   EXPECT_EQ(KEYSAFE_ERROR_EMPTY, Open(alone.text, nullptr, &opened));
   CryptoKey_Unref(alone.key);

   EXPECT_EQ(KEYSAFE_ERROR_LOCATOR, Open("tamsic:key/list/(", nullptr, &opened));
   EXPECT_EQ(KEYSAFE_ERROR_LOCATOR, Open("plain text", nullptr, &opened));
}

TEST(KeySafe, RingEntriesKeepTheirPassPhraseProtected) {
   Ring ring({{"spoken word", "AES-128"}});
   const CryptoSecret* entry = ring.Get()->first;
   EXPECT_EQ(1, ring.Get()->count);
   std::string stored = Bytes(entry->protectedPhrase, entry->protectedLength);
   EXPECT_EQ(std::string::npos, stored.find("spoken"));
   char* phrase = nullptr;
   ASSERT_EQ(KEYSAFE_ERROR_SUCCESS, CryptoSecret_Decrypt(entry, &phrase));
   EXPECT_STREQ("spoken word", phrase);
   free(phrase);

   // With a state the entry's key goes into its cache.
   State state(true);
   KeySafeUserRing* cached = nullptr;
   KeySafeUserRing_Create(&cached);
   ASSERT_EQ(KEYSAFE_ERROR_SUCCESS,
             CryptoSecretList_AddWithRing(cached, "p", "AES-128", state.Get()));
   CryptoKey* found = CryptoKeyCache_Find(state.Get(), true,
                                          cached->first->locator->indirect->identifier);
   EXPECT_EQ(cached->first->key, found);
   CryptoKey_Unref(found);
   EXPECT_EQ(KEYSAFE_ERROR_LOCATOR, CryptoSecretList_Add(cached, "p", "AES-999"));
   EXPECT_EQ(KEYSAFE_ERROR_LOCATOR, CryptoSecretList_Add(cached, "p", "RSA-1024"));
   EXPECT_EQ(1, cached->count);
   CryptoSecretList_Free(cached);
}

bool YieldLocator(KeyLocatorState*, void* data, const KeyLocatorIndirect*, char** text,
                  size_t* length) {
   const std::string* locator = static_cast<const std::string*>(data);
   *text = strdup(locator->c_str());
   *length = locator->size();
   return true;
}

TEST(KeySafe, AStateOpensPairsOfOutsideLocators) {
   // A safe whose one pair is held by a role locator: only a state whose
   // callback names the role's key opens it.
   const CryptoCipher* cipher = nullptr;
   CryptoCipher_FromString("AES-128", &cipher);
   CryptoKey* userKey = nullptr;
   CryptoKey* safeKey = nullptr;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(cipher, &userKey));
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(cipher, &safeKey));
   char* keyText = nullptr;
   size_t keyTextLength = 0;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Export(safeKey, nullptr, &keyText, &keyTextLength));
   KeyLocator* role = nullptr;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_Import("tamsic:key/role/admin/server", &role));
   KeyLocator* list = nullptr;
   KeyLocator_CreateList(&list);
   KeyLocator* pair = nullptr;
   ASSERT_EQ(KEYLOCATOR_SUCCESS,
             KeyLocator_CreatePair(role, userKey, U8(keyText), keyTextLength, &pair));
   KeyLocator_ListAppend(list, pair);
   char* text = nullptr;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_Export(list, &text));
   std::string safeText = text;
   free(text);
   free(keyText);
   KeyLocator_Destroy(list);
   KeyLocator_Destroy(role);

   KeyLocator* raw = nullptr;
   KeyLocator_CreateRawKey(userKey, &raw);
   KeyLocator_Export(raw, &text);
   std::string pointer = text;
   free(text);
   KeyLocator_Destroy(raw);

   CryptoKey* opened = nullptr;
   EXPECT_EQ(KEYSAFE_ERROR_NEED_KEY, Open(safeText, nullptr, &opened));
   State state(true, YieldLocator, &pointer);
   KeySafe* safe = nullptr;
   ASSERT_EQ(KEYSAFE_ERROR_SUCCESS,
             KeySafe_ImportAndUnlock(state.Get(), safeText.data(), safeText.size(), nullptr,
                                     &safe, &opened));
   EXPECT_EQ(KeyBytes(safeKey), KeyBytes(opened));
   // The role's key was cached under its identifier.
   CryptoKey* cached = CryptoKeyCache_Find(state.Get(), true, "admin");
   EXPECT_EQ(KeyBytes(userKey), KeyBytes(cached));
   CryptoKey_Unref(cached);

   // Clones keep the data; a locked safe has none to give.
   KeySafe* copy = nullptr;
   ASSERT_EQ(KEYSAFE_ERROR_SUCCESS, KeySafe_Clone(safe, &copy));
   const char* data = nullptr;
   size_t length = 0;
   ASSERT_EQ(KEYSAFE_ERROR_SUCCESS, KeySafe_GetData(copy, &data, &length));
   EXPECT_EQ(std::string(safe->data, safe->length), std::string(data, length));
   KeySafe locked = {copy->locator, nullptr, 0};
   EXPECT_EQ(KEYSAFE_ERROR_LOCKED, KeySafe_GetData(&locked, &data, &length));
   char* exported = nullptr;
   ASSERT_EQ(KEYSAFE_ERROR_SUCCESS, KeySafe_Export(copy, &exported, &length));
   EXPECT_EQ(safeText, exported);
   EXPECT_EQ(safeText.size() + 1, length);
   free(exported);
   KeySafe_Destroy(copy);
   KeySafe_Destroy(safe);
   KeySafe_Destroy(nullptr);
   for (CryptoKey* key : {userKey, safeKey, opened}) CryptoKey_Unref(key);
}

TEST(KeySafe, ErrorTexts) {
   struct Case {
      int code;
      const char* text;
   };
   const Case cases[] = {
       {0, "The operation completed successfully"},
       {3, "Required key was not supplied"},
       {6, "This operation is not valid on locked key safe"},
       {7, "Key safe contains no locators"},
       {10, "Incorrect parameter"},
       {11, "Unknown Key safe error"},
       {-1, "Unknown Key safe error"},
   };
   for (const Case& c : cases) {
      EXPECT_STREQ(c.text, KeySafeError_ToString(c.code)) << c.code;
   }
}

}  // namespace
