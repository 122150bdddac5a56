// Key locators: the text form, trees and lists, resolution with callbacks,
// pairs, and the key cache of a caller's state.
#include "lib/keyLocator/keyLocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lib/crypto/cryptoDict.h"
#include "lib/crypto/cryptoHash.h"
#include "lib/crypto/cryptoKey.h"
#include "lib/keyLocator/keyLocatorTesting.h"
#include "testing/crypto/cryptoPeers.h"
#include "testing/preferences.h"

namespace {

using KeyLocatorTesting::State;
using TrevaloTesting::Bytes;
using TrevaloTesting::U8;

std::string Export(const KeyLocator* locator) {
   char* text = nullptr;
   EXPECT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_Export(locator, &text));
   std::string out = text != nullptr ? text : "";
   free(text);
   return out;
}

// A tree read from the text, destroyed at the end of the scope.
struct Imported {
   explicit Imported(const std::string& text) {
      locator = reinterpret_cast<KeyLocator*>(1);
      result = KeyLocator_Import(text.c_str(), &locator);
      if (result != KEYLOCATOR_SUCCESS) {
         EXPECT_EQ(nullptr, locator);
      }
   }
   ~Imported() { KeyLocator_Destroy(locator); }
   KeyLocator* locator = nullptr;
   KeyLocatorError result;
};

CryptoKey* AesKey(const char* cipherName, const std::string& bytes) {
   const CryptoCipher* cipher = nullptr;
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString(cipherName, &cipher));
   CryptoKey* key = nullptr;
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Create(cipher, U8(bytes), bytes.size(), &key));
   return key;
}

std::string KeyBytes(const CryptoKey* key) {
   const uint8_t* bytes = nullptr;
   size_t length = 0;
   CryptoKey_GetKeyData(key, &bytes, &length);
   return Bytes(bytes, length);
}

const std::string emptyEscaped = "%3cTAMSIC%2dEMPTYSTRING%3e";

TEST(KeyLocatorText, TextsReadAndWriteBack) {
   struct Case {
      std::string text;
      KeyLocatorError result;
      std::string written;  // what the tree read writes; empty: the text itself
   };
   std::string deep20, deep40;
   for (int i = 0; i < 20; i++) deep20 += "list/(";
   deep20 += std::string(20, ')');
   for (int i = 0; i < 40; i++) deep40 += "list/(";
   deep40 += std::string(40, ')');
   const Case cases[] = {
       // Prefix and type names without regard to case; escapes of either case.
       {"TAMSIC:KEY/PHRASE/id1/p%3D1", KEYLOCATOR_SUCCESS, "tamsic:key/phrase/id1/p%3d1"},
       {"Tamsic%3aKey/Null/<tamsic-emptystring>", KEYLOCATOR_SUCCESS,
        "tamsic:key/null/" + emptyEscaped},
       {"tamsic:key/null/" + emptyEscaped, KEYLOCATOR_SUCCESS, ""},
       {"tamsic:key/null/x", KEYLOCATOR_ERROR_MALFORMED, ""},
       {"tamsic:key/null", KEYLOCATOR_ERROR_MALFORMED, ""},
       {"tamsic:keys/null/" + emptyEscaped, KEYLOCATOR_ERROR_MALFORMED, ""},
       {"/null/" + emptyEscaped, KEYLOCATOR_ERROR_MALFORMED, ""},
       {"tamsic:key/secret/x", KEYLOCATOR_ERROR_MALFORMED, ""},
       // Lists: empty, their terminators, nesting.
       {"tamsic:key/list/()", KEYLOCATOR_SUCCESS, ""},
       {"tamsic:key/list/(<TAMSIC-EMPTYSTRING>)", KEYLOCATOR_SUCCESS, "tamsic:key/list/()"},
       {"tamsic:key/list/(<TAMSIC-NULL>)", KEYLOCATOR_ERROR_MALFORMED, ""},
       {"tamsic:key/list/()/", KEYLOCATOR_SUCCESS, "tamsic:key/list/()"},
       {"tamsic:key/list/()x", KEYLOCATOR_ERROR_MALFORMED, ""},
       {"tamsic:key/list/(list/()x)", KEYLOCATOR_ERROR_MALFORMED, ""},
       {"tamsic:key/list/(list/(),null/<TAMSIC-EMPTYSTRING>)", KEYLOCATOR_SUCCESS,
        "tamsic:key/list/(list/(),null/" + emptyEscaped + ")"},
       {"tamsic:key/list/(null/" + emptyEscaped, KEYLOCATOR_ERROR_MALFORMED, ""},
       {"tamsic:key/list/null", KEYLOCATOR_ERROR_MALFORMED, ""},
       {"tamsic:key/" + deep20, KEYLOCATOR_SUCCESS, ""},
       {"tamsic:key/" + deep40, KEYLOCATOR_ERROR_MALFORMED, ""},
       // Fields: escapes, a bad "%", absent fields where they may not be.
       {"tamsic:key/ldap/dir/%E9t/<TAMSIC-NULL>/-12/true/cn%3dkeys", KEYLOCATOR_SUCCESS,
        "tamsic:key/ldap/dir/%e9t/<TAMSIC-NULL>/-12/TRUE/cn%3dkeys"},
       {"tamsic:key/phrase/id/ab%4", KEYLOCATOR_ERROR_MALFORMED, ""},
       {"tamsic:key/phrase/id/ab%4/", KEYLOCATOR_ERROR_MALFORMED, ""},
       {"tamsic:key/phrase/id/%g0", KEYLOCATOR_ERROR_MALFORMED, ""},
       {"tamsic:key/phrase/id/ab%", KEYLOCATOR_ERROR_MALFORMED, ""},
       {"tamsic:key/phrase/<TAMSIC-NULL>/p", KEYLOCATOR_ERROR_MALFORMED, ""},
       {"tamsic:key/phrase/id/", KEYLOCATOR_ERROR_MALFORMED, ""},
       {"tamsic:key/ldap/d/a/b/1x/TRUE/c", KEYLOCATOR_ERROR_MALFORMED, ""},
       {"tamsic:key/ldap/d/a/b/99999999999/TRUE/c", KEYLOCATOR_ERROR_MALFORMED, ""},
       {"tamsic:key/ldap/d/a/b/1/yes/c", KEYLOCATOR_ERROR_MALFORMED, ""},
       // A zero byte inside a name makes it another name.
       {"tamsic:key/null%00x/" + emptyEscaped, KEYLOCATOR_ERROR_MALFORMED, ""},
       {"tamsic:key/ldap/d/a/b/1%002/TRUE/c", KEYLOCATOR_ERROR_MALFORMED, ""},
       {"tamsic:key/pair/(phrase/id/p,HMAC%2dSHA%2d1%00,AA%3d%3d)", KEYLOCATOR_ERROR_CRYPTO, ""},
       {"tamsic:key/ldap/d/a/b/1/FALSE/<TAMSIC-NULL>", KEYLOCATOR_ERROR_MALFORMED, ""},
       {"tamsic:key/role/r/ADMINRECOVERY", KEYLOCATOR_SUCCESS, "tamsic:key/role/r/adminRecovery"},
       {"tamsic:key/role/r/boss", KEYLOCATOR_ERROR_MALFORMED, ""},
       {"tamsic:key/role/r/<TAMSIC-NULL>", KEYLOCATOR_ERROR_MALFORMED, ""},
       // A script's byte string comes back as it was read.
       {"tamsic:key/script/run/%2fbin%2fkey/a%00b", KEYLOCATOR_SUCCESS, ""},
       {"tamsic:key/script/run/x/<TAMSIC-EMPTYSTRING>", KEYLOCATOR_SUCCESS, ""},
       // Pairs: keyed hashes by name, base64 data.
       {"tamsic:key/pair/(phrase/id/p,HMAC%2dSHA%2d1%2d128,AAECAw%3d%3d)", KEYLOCATOR_SUCCESS, ""},
       {"tamsic:key/pair/(phrase/id/p,HMAC%2dMD5,AAECAw%3d%3d)", KEYLOCATOR_ERROR_CRYPTO, ""},
       {"tamsic:key/pair/(phrase/id/p)", KEYLOCATOR_ERROR_MALFORMED, ""},
       {"tamsic:key/pair/(phrase/id/p,HMAC%2dSHA%2d1)", KEYLOCATOR_ERROR_MALFORMED, ""},
       {"tamsic:key/pair/(phrase/id/p,HMAC%2dSHA%2d1,%2a%2a)", KEYLOCATOR_ERROR_NOMEM, ""},
       {"tamsic:key/pair/(list/(),HMAC%2dSHA%2d256,AA%3d%3d)x", KEYLOCATOR_ERROR_MALFORMED, ""},
       // A raw key that does not read under the wrapping password.
       {"tamsic:key/rawkey/abc", KEYLOCATOR_ERROR_CRYPTO, ""},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      Imported read(c.text);
      ASSERT_EQ(c.result, read.result);
      if (c.result == KEYLOCATOR_SUCCESS) {
         std::string written = Export(read.locator);
         EXPECT_EQ(c.written.empty() ? c.text : c.written, written);
         // What was written reads back to the same text.
         Imported again(written);
         ASSERT_EQ(KEYLOCATOR_SUCCESS, again.result);
         EXPECT_EQ(written, Export(again.locator));
      }
   }
}

TEST(KeyLocatorText, FieldsOfTheNodesRead) {
   Imported ldap("tamsic:key/ldap/dir/%e9t/<TAMSIC-NULL>/-12/true/cn%3dkeys");
   ASSERT_EQ(KEYLOCATOR_SUCCESS, ldap.result);
   const KeyLocatorIndirect* record = ldap.locator->indirect;
   EXPECT_EQ(KEYLOCATOR_TYPE_LDAP, KeyLocator_GetType(ldap.locator));
   EXPECT_STREQ("dir", record->identifier);
   EXPECT_STREQ("\xe9t", record->ldap.first);
   EXPECT_EQ(nullptr, record->ldap.second);
   EXPECT_EQ(-12, record->ldap.number);
   EXPECT_TRUE(record->ldap.flag);
   EXPECT_STREQ("cn=keys", record->ldap.last);

   Imported script("tamsic:key/script/run/x/a%00b");
   ASSERT_EQ(KEYLOCATOR_SUCCESS, script.result);
   EXPECT_EQ(std::string("a\0b\0", 4), Bytes(script.locator->indirect->script.bytes,
                                             script.locator->indirect->script.length));

   Imported pair("tamsic:key/pair/(phrase/id/p,HMAC%2dSHA%2d1%2d128,AAECAw%3d%3d)");
   ASSERT_EQ(KEYLOCATOR_SUCCESS, pair.result);
   KeyLocatorPair* payload = KeyLocator_GetPair(pair.locator);
   ASSERT_NE(nullptr, payload);
   EXPECT_STREQ("HMAC-SHA-1-128", CryptoKeyedHash_ToString(payload->keyedHash));
   EXPECT_EQ(std::string("\0\1\2\3", 4), Bytes(payload->data, payload->length));
   EXPECT_EQ(KEYLOCATOR_TYPE_PHRASE, payload->inner->type);
   EXPECT_EQ(nullptr, KeyLocator_GetPair(ldap.locator));
}

TEST(KeyLocatorText, PhraseLocatorsEscapeTheirParameters) {
   KeyLocator* phrase = nullptr;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_CreatePhrase("AES-128", &phrase));
   const KeyLocatorIndirect* record = phrase->indirect;
   ASSERT_EQ(12u, strlen(record->identifier));
   EXPECT_EQ('=', record->identifier[11]);
   std::string params(record->phrase.params, record->phrase.paramsLength);
   EXPECT_EQ(0u, params.find("pass2key=PBKDF2-HMAC-SHA-1:cipher=AES-128:rounds=1000:salt="))
       << params;

   std::string text = Export(phrase);
   std::string body = text.substr(strlen("tamsic:key/phrase/"));
   for (char special : {'=', ':', '-'}) {
      EXPECT_EQ(std::string::npos, body.find(special)) << text;
   }
   EXPECT_NE(std::string::npos, body.find("%3d/pass2key%3dPBKDF2%2dHMAC%2dSHA%2d1%3acipher"))
       << text;

   Imported back(text);
   ASSERT_EQ(KEYLOCATOR_SUCCESS, back.result);
   EXPECT_STREQ(record->identifier, back.locator->indirect->identifier);
   EXPECT_EQ(params, std::string(back.locator->indirect->phrase.params,
                                 back.locator->indirect->phrase.paramsLength));
   KeyLocator_Destroy(phrase);

   EXPECT_EQ(KEYLOCATOR_ERROR_CRYPTO, KeyLocator_CreatePhrase("AES-999", &phrase));
   EXPECT_EQ(nullptr, phrase);
}

TEST(KeyLocatorText, RawKeysTravelUnderTheWrappingPassword) {
   CryptoKey* aes = AesKey("AES-256", std::string(32, 'k'));
   const CryptoCipher* rsaCipher = nullptr;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString("RSA-512", &rsaCipher));
   CryptoKey* rsa = nullptr;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(rsaCipher, &rsa));
   for (CryptoKey* key : {aes, rsa}) {
      KeyLocator* raw = nullptr;
      ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_CreateRawKey(key, &raw));
      std::string text = Export(raw);
      KeyLocator_Destroy(raw);
      EXPECT_EQ(0u, text.find("tamsic:key/rawkey/")) << text;
      // The key's own bytes never show.
      EXPECT_EQ(std::string::npos, text.find("kkkk"));
      {
         Imported back(text);
         ASSERT_EQ(KEYLOCATOR_SUCCESS, back.result);
         CryptoKey* read = nullptr;
         ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_GetRawKey(back.locator, &read));
         EXPECT_EQ(KeyBytes(key), KeyBytes(read));
         CryptoKey_Unref(read);
      }
      // Under another wrapping password the text does not read; what is
      // written under it does.
      TrevaloTesting::Preferences preferences;
      preferences.SetString(KEYLOCATOR_WRAPPING_PASSWORD_PREFERENCE,
                            "{00000000-1111-2222-3333-444444444444}");
      EXPECT_EQ(KEYLOCATOR_ERROR_CRYPTO, Imported(text).result);
      ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_CreateRawKey(key, &raw));
      std::string other = Export(raw);
      KeyLocator_Destroy(raw);
      EXPECT_EQ(KEYLOCATOR_SUCCESS, Imported(other).result);
   }
   CryptoKey_Unref(aes);
   CryptoKey_Unref(rsa);
}

TEST(KeyLocatorTree, ClonesAreDeepAndListsKeepTheirOrder) {
   Imported ldap("tamsic:key/ldap/dir/a/b/77/FALSE/c");
   ASSERT_EQ(KEYLOCATOR_SUCCESS, ldap.result);
   KeyLocator* copy = nullptr;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_Clone(ldap.locator, &copy));
   EXPECT_EQ(77, copy->indirect->ldap.number);
   EXPECT_FALSE(copy->indirect->ldap.flag);
   EXPECT_NE(ldap.locator->indirect->ldap.first, copy->indirect->ldap.first);
   EXPECT_EQ(Export(ldap.locator), Export(copy));
   KeyLocator_Destroy(copy);

   CryptoKey* key = AesKey("AES-128", "0123456789abcdef");
   KeyLocator* list = nullptr;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_CreateList(&list));
   EXPECT_TRUE(KeyLocator_IsEmptyList(list));
   KeyLocator* raw = nullptr;
   KeyLocator_CreateRawKey(key, &raw);
   KeyLocator* pair = nullptr;
   ASSERT_EQ(KEYLOCATOR_SUCCESS,
             KeyLocator_CreatePair(ldap.locator, key, U8("secret"), 6, &pair));
   KeyLocator* nothing = nullptr;
   KeyLocator_CreateList(&nothing);
   EXPECT_TRUE(KeyLocator_ListAppend(list, raw));
   EXPECT_TRUE(KeyLocator_ListAppend(list, pair));
   EXPECT_TRUE(KeyLocator_ListPrepend(list, nothing));
   EXPECT_FALSE(KeyLocator_IsEmptyList(list));
   // A node is a member of one list only; only lists take members.
   EXPECT_FALSE(KeyLocator_ListAppend(nothing, raw));
   EXPECT_FALSE(KeyLocator_ListAppend(raw, nothing));
   EXPECT_FALSE(KeyLocator_IsEmptyList(raw));

   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_Clone(list, &copy));
   std::vector<int32_t> types;
   for (KeyLocator* item = KeyLocator_FirstListItem(copy); item != nullptr;
        item = KeyLocator_NextListItem(copy, item)) {
      types.push_back(item->type);
   }
   EXPECT_EQ((std::vector<int32_t>{KEYLOCATOR_TYPE_LIST, KEYLOCATOR_TYPE_RAWKEY,
                                   KEYLOCATOR_TYPE_PAIR}),
             types);
   KeyLocator* copiedRaw = copy->firstChild->next;
   EXPECT_EQ(key, copiedRaw->rawKey);  // the key is shared
   KeyLocatorPair* copiedPair = KeyLocator_GetPair(copiedRaw->next);
   EXPECT_NE(KeyLocator_GetPair(pair)->data, copiedPair->data);
   EXPECT_EQ(Bytes(KeyLocator_GetPair(pair)->data, KeyLocator_GetPair(pair)->length),
             Bytes(copiedPair->data, copiedPair->length));

   // A member destroyed on its own leaves its list.
   KeyLocator_Destroy(raw);
   EXPECT_EQ(pair, KeyLocator_NextListItem(list, nothing));
   EXPECT_EQ(nullptr, KeyLocator_FirstListItem(pair));
   KeyLocator_Destroy(list);
   KeyLocator_Destroy(copy);
   CryptoKey_Unref(key);

   EXPECT_EQ(KEYLOCATOR_CLASS_COMPOUND, KeyLocator_GetClass(KEYLOCATOR_TYPE_PAIR));
   EXPECT_TRUE(KeyLocator_IsIndirectType(KEYLOCATOR_TYPE_ROLE));
   EXPECT_FALSE(KeyLocator_IsIndirectType(KEYLOCATOR_TYPE_RAWKEY));
   EXPECT_DEATH(KeyLocator_GetClass(9), "NOT_REACHED");
}

// A callback that counts its calls and yields a fixed text.
struct Answer {
   std::string text;
   bool decline = false;
   std::atomic<int> calls{0};
};

bool Yield(KeyLocatorState*, void* data, const KeyLocatorIndirect*, char** text, size_t* length) {
   Answer* answer = static_cast<Answer*>(data);
   answer->calls++;
   if (answer->decline) {
      return false;
   }
   *text = static_cast<char*>(malloc(answer->text.size() + 1));
   memcpy(*text, answer->text.data(), answer->text.size() + 1);
   *length = answer->text.size();
   return true;
}

std::string SaltOf(const KeyLocator* phrase) {
   CryptoDict* dict = nullptr;
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoDict_Import(phrase->indirect->phrase.params,
                                                     phrase->indirect->phrase.paramsLength, &dict));
   uint8_t* salt = nullptr;
   size_t length = 0;
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoDict_GetBase64(dict, "salt", &salt, &length));
   std::string bytes = Bytes(salt, length);
   free(salt);
   CryptoDict_Free(dict);
   return bytes;
}

TEST(KeyLocatorResolve, PhrasesDeriveTheirKeyAndOtherKindsAskForALocator) {
   KeyLocator* phrase = nullptr;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_CreatePhrase("AES-256", &phrase));
   Answer answer{"correct horse"};
   CryptoKey* key = nullptr;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_Resolve(nullptr, phrase, true, Yield, &answer, &key));
   // python3's PBKDF2 with the locator's salt and rounds gives the same key.
   TrevaloTesting::ChildResult python = TrevaloTesting::Python(
       "import hashlib,sys;sys.stdout.write(hashlib.pbkdf2_hmac('sha1',b'correct horse',"
       "bytes.fromhex(sys.argv[1]),1000,32).hex())",
       {TrevaloTesting::Hex(SaltOf(phrase))});
   EXPECT_EQ(python.out, TrevaloTesting::Hex(KeyBytes(key)));
   EXPECT_STREQ("AES-256", CryptoCipher_ToString(CryptoKey_GetCipher(key)));
   CryptoKey_Unref(key);

   // ldap, script and role locators lead to another locator's text.
   KeyLocator* raw = nullptr;
   CryptoKey* target = AesKey("AES-128", "0123456789abcdef");
   KeyLocator_CreateRawKey(target, &raw);
   Answer pointer{Export(raw)};
   KeyLocator_Destroy(raw);
   for (const char* text : {"tamsic:key/role/r/server", "tamsic:key/script/s/run/x",
                            "tamsic:key/ldap/l/a/b/1/TRUE/c"}) {
      SCOPED_TRACE(text);
      Imported outside(text);
      ASSERT_EQ(KEYLOCATOR_SUCCESS,
                KeyLocator_Resolve(nullptr, outside.locator, false, Yield, &pointer, &key));
      EXPECT_EQ(KeyBytes(target), KeyBytes(key));
      CryptoKey_Unref(key);
   }
   CryptoKey_Unref(target);

   struct Case {
      const char* what;
      KeyLocatorError result;
   };
   Imported role("tamsic:key/role/r/server");
   Imported list("tamsic:key/list/()");
   Answer decline{"", true};
   Answer empty{""};
   Answer countsItsNul{std::string("tamsic:key/null/x\0", 18)};
   Answer garbage{"tamsic:key/nothing"};
   EXPECT_EQ(KEYLOCATOR_ERROR_DECLINED,
             KeyLocator_Resolve(nullptr, phrase, false, Yield, &decline, &key));
   EXPECT_EQ(KEYLOCATOR_ERROR_NO_CALLBACK,
             KeyLocator_Resolve(nullptr, phrase, false, nullptr, nullptr, &key));
   State quiet(false);
   EXPECT_EQ(KEYLOCATOR_ERROR_NO_CALLBACK,
             KeyLocator_Resolve(quiet.Get(), phrase, false, nullptr, nullptr, &key));
   EXPECT_EQ(KEYLOCATOR_ERROR_WRONG_TYPE,
             KeyLocator_Resolve(nullptr, list.locator, false, Yield, &answer, &key));
   EXPECT_EQ(KEYLOCATOR_ERROR_MALFORMED,
             KeyLocator_Resolve(nullptr, role.locator, false, Yield, &empty, &key));
   EXPECT_EQ(KEYLOCATOR_ERROR_MALFORMED,
             KeyLocator_Resolve(nullptr, role.locator, false, Yield, &countsItsNul, &key));
   EXPECT_EQ(KEYLOCATOR_ERROR_MALFORMED,
             KeyLocator_Resolve(nullptr, role.locator, false, Yield, &garbage, &key));
   EXPECT_EQ(nullptr, key);
   KeyLocator* next = nullptr;
   EXPECT_EQ(KEYLOCATOR_ERROR_WRONG_TYPE,
             KeyLocatorResolveStep(nullptr, list.locator, Yield, &answer, &next));
   // Parameters that do not derive a key.
   Imported badRounds("tamsic:key/phrase/id/pass2key%3dPBKDF2%2dHMAC%2dSHA%2d1%3acipher%3dAES%"
                      "2d128%3arounds%3d0%3asalt%3dAAAA");
   EXPECT_EQ(KEYLOCATOR_ERROR_CRYPTO,
             KeyLocator_Resolve(nullptr, badRounds.locator, false, Yield, &answer, &key));
   KeyLocator_Destroy(phrase);
}

TEST(KeyLocatorResolve, PairsDecryptWithTheInnerNodesKey) {
   KeyLocator* phrase = nullptr;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_CreatePhrase("AES-128", &phrase));
   Answer answer{"pass"};
   CryptoKey* key = nullptr;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_Resolve(nullptr, phrase, false, Yield, &answer, &key));
   KeyLocator* pair = nullptr;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_CreatePair(phrase, key, U8("the data"), 8, &pair));
   EXPECT_STREQ("HMAC-SHA-1", CryptoKeyedHash_ToString(KeyLocator_GetPair(pair)->keyedHash));
   // The pair travels as text and still decrypts.
   Imported read(Export(pair));
   ASSERT_EQ(KEYLOCATOR_SUCCESS, read.result);
   State state(true);
   uint8_t* data = nullptr;
   size_t length = 0;
   ASSERT_EQ(KEYLOCATOR_SUCCESS,
             KeyLocator_DecryptPair(state.Get(), read.locator, key, true, &data, &length));
   EXPECT_EQ("the data", Bytes(data, length));
   EXPECT_EQ(0, data[length]);
   free(data);
   // The inner node's key went into the cache under its identifier.
   CryptoKey* cached = CryptoKeyCache_Find(state.Get(), true, phrase->indirect->identifier);
   EXPECT_EQ(key, cached);
   CryptoKey_Unref(cached);

   CryptoKey* other = AesKey("AES-128", "another key 16by");
   EXPECT_EQ(KEYLOCATOR_ERROR_CRYPTO,
             KeyLocator_DecryptPair(nullptr, read.locator, other, false, &data, &length));
   EXPECT_EQ(nullptr, data);
   EXPECT_EQ(KEYLOCATOR_ERROR_WRONG_TYPE,
             KeyLocator_DecryptPair(nullptr, phrase, key, false, &data, &length));
   CryptoKey_Unref(other);
   CryptoKey_Unref(key);
   KeyLocator_Destroy(pair);
   KeyLocator_Destroy(phrase);
}

TEST(KeyLocatorCache, ResolutionsAreCachedByIdentifier) {
   KeyLocator* phrase = nullptr;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_CreatePhrase("AES-128", &phrase));
   Answer answer{"pass"};
   State state(true, Yield, &answer);
   CryptoKey* first = nullptr;
   CryptoKey* second = nullptr;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_Resolve(state.Get(), phrase, true, nullptr, nullptr,
                                                    &first));
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_Resolve(state.Get(), phrase, true, nullptr, nullptr,
                                                    &second));
   EXPECT_EQ(1, answer.calls.load());
   EXPECT_EQ(first, second);
   // Without the cache flag the callback is asked again.
   CryptoKey* third = nullptr;
   ASSERT_EQ(KEYLOCATOR_SUCCESS,
             KeyLocator_Resolve(state.Get(), phrase, false, nullptr, nullptr, &third));
   EXPECT_EQ(2, answer.calls.load());
   EXPECT_EQ(KeyBytes(first), KeyBytes(third));
   for (CryptoKey* key : {first, second, third}) CryptoKey_Unref(key);
   KeyLocator_Destroy(phrase);
}

TEST(KeyLocatorCache, FiftyNamesCaseFreeAndDisabled) {
   State state(true);
   CryptoKey* key = AesKey("AES-128", "0123456789abcdef");
   for (int i = 0; i < 50; i++) {
      ASSERT_EQ(KEYLOCATOR_SUCCESS,
                CryptoKeyCache_Add(state.Get(), true, ("name" + std::to_string(i)).c_str(), key));
   }
   EXPECT_EQ(50, state->numCacheEntries);
   EXPECT_EQ(KEYLOCATOR_ERROR_CACHE_DUPLICATE, CryptoKeyCache_Add(state.Get(), true, "NAME7", key));
   CryptoKey* found = CryptoKeyCache_Find(state.Get(), false, "Name0");
   EXPECT_EQ(key, found);
   CryptoKey_Unref(found);

   EXPECT_EQ(KEYLOCATOR_SUCCESS, CryptoKeyCache_Add(state.Get(), true, "name50", key));
   EXPECT_EQ(50, state->numCacheEntries);
   EXPECT_EQ(nullptr, CryptoKeyCache_Find(state.Get(), true, "name0"));
   found = CryptoKeyCache_Find(state.Get(), true, "name1");
   EXPECT_EQ(key, found);
   CryptoKey_Unref(found);
   // "name0" may come back now, and drops "name1".
   EXPECT_EQ(KEYLOCATOR_SUCCESS, CryptoKeyCache_Add(state.Get(), true, "name0", key));
   EXPECT_EQ(nullptr, CryptoKeyCache_Find(state.Get(), true, "name1"));

   State disabled(false);
   EXPECT_EQ(KEYLOCATOR_ERROR_CACHE_DISABLED, CryptoKeyCache_Add(disabled.Get(), true, "a", key));
   EXPECT_EQ(nullptr, CryptoKeyCache_Find(disabled.Get(), true, "a"));
   // The state's lock taken by the caller around both.
   KeyLocatorState_Lock(state.Get());
   EXPECT_TRUE(state->lockHeld);
   found = CryptoKeyCache_Find(state.Get(), false, "name50");
   EXPECT_EQ(key, found);
   CryptoKey_Unref(found);
   KeyLocatorState_Unlock(state.Get());
   EXPECT_FALSE(state->lockHeld);
   CryptoKey_Unref(key);
}

// Sixteen threads resolve a few phrase locators through one state while the
// cache fills past its size: every key is right, every key a thread got
// stays usable after the cache dropped it.
TEST(KeyLocatorCache, SixteenThreadsResolveThroughOneState) {
   constexpr int threadCount = 16;
   std::vector<KeyLocator*> phrases(4);
   for (KeyLocator*& phrase : phrases) {
      ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_CreatePhrase("AES-128", &phrase));
   }
   Answer answer{"shared"};
   State state(true, Yield, &answer);
   std::vector<std::string> expected;
   for (KeyLocator* phrase : phrases) {
      CryptoKey* key = nullptr;
      ASSERT_EQ(KEYLOCATOR_SUCCESS,
                KeyLocator_Resolve(nullptr, phrase, false, Yield, &answer, &key));
      expected.push_back(KeyBytes(key));
      CryptoKey_Unref(key);
   }
   CryptoKey* filler = AesKey("AES-128", "0123456789abcdef");
   std::atomic<int> arrived{0};
   std::atomic<int> failures{0};
   std::vector<std::thread> threads;
   for (int t = 0; t < threadCount; t++) {
      threads.emplace_back([&, t] {
         arrived++;
         while (arrived.load() < threadCount) std::this_thread::yield();
         for (int round = 0; round < 8; round++) {
            size_t which = static_cast<size_t>(t + round) % phrases.size();
            CryptoKey* key = nullptr;
            if (KeyLocator_Resolve(state.Get(), phrases[which], true, nullptr, nullptr, &key) !=
                KEYLOCATOR_SUCCESS) {
               failures++;
               continue;
            }
            // Other names push entries out of the cache meanwhile.
            CryptoKeyCache_Add(state.Get(), true,
                               ("filler" + std::to_string(t * 8 + round)).c_str(), filler);
            if (KeyBytes(key) != expected[which]) failures++;
            CryptoKey_Unref(key);
         }
      });
   }
   for (std::thread& thread : threads) thread.join();
   EXPECT_EQ(0, failures.load());
   EXPECT_EQ(KEYLOCATOR_CACHE_SIZE, state->numCacheEntries);
   CryptoKey_Unref(filler);
   for (KeyLocator* phrase : phrases) KeyLocator_Destroy(phrase);
}

}  // namespace
