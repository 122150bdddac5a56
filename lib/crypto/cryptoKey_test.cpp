#include "lib/crypto/cryptoKey.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lib/config/preference.h"
#include "lib/crypto/cryptoHash.h"
#include "lib/crypto/cryptoInternal.h"
#include "lib/crypto/cryptoTesting.h"
#include "lib/dict/dictionary.h"
#include "lib/misc/hostinfo.h"
#include "testing/crypto/cryptoPeers.h"

namespace {

using TrevaloTesting::Bytes;
using TrevaloTesting::FreshLogCapture;
using TrevaloTesting::FromHex;
using TrevaloTesting::Hex;
using TrevaloTesting::U8;

std::string RandomBytes(size_t n, unsigned seed) {
   std::mt19937 random(seed);
   std::string s(n, '\0');
   for (char& c : s) c = static_cast<char>(random());
   return s;
}

const CryptoCipher* Cipher(const char* name) {
   const CryptoCipher* cipher = nullptr;
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString(name, &cipher)) << name;
   return cipher;
}

const CryptoKeyedHash* KeyedHash(const char* name) {
   const CryptoKeyedHash* keyedHash = nullptr;
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKeyedHash_FromString(name, &keyedHash)) << name;
   return keyedHash;
}

// A key held for the length of a test.
class Key {
public:
   Key(const char* cipher, const std::string& bytes) {
      EXPECT_EQ(CRYPTO_ERROR_SUCCESS,
                CryptoKey_Create(Cipher(cipher), U8(bytes), bytes.size(), &_key));
   }
   explicit Key(CryptoKey* key) : _key(key) {}
   ~Key() { CryptoKey_Unref(_key); }
   Key(const Key&) = delete;
   Key& operator=(const Key&) = delete;
   CryptoKey* Get() const { return _key; }

private:
   CryptoKey* _key = nullptr;
};

std::string Encrypt(CryptoKey* key, const CryptoKeyedHash* keyedHash, const std::string& data) {
   uint8_t* out = nullptr;
   size_t length = 0;
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS,
             CryptoKey_EncryptWithMAC(key, keyedHash, U8(data), data.size(), &out, &length));
   std::string bytes = Bytes(out, length);
   free(out);
   return bytes;
}

CryptoError Decrypt(CryptoKey* key, const CryptoKeyedHash* keyedHash, const std::string& data,
                    std::string* plain) {
   uint8_t* out = reinterpret_cast<uint8_t*>(1);
   size_t length = 1;
   CryptoError result =
       CryptoKey_DecryptWithMAC(key, keyedHash, U8(data), data.size(), &out, &length);
   if (result == CRYPTO_ERROR_SUCCESS) {
      *plain = Bytes(out, length);
      free(out);
   } else {
      EXPECT_EQ(nullptr, out);
      EXPECT_EQ(0u, length);
   }
   return result;
}

TEST(CryptoError, TextsWithoutTheCataloguePrefix) {
   const std::vector<std::string> texts = {"The operation completed successfully",
                                           "Cryptographic operation failed",
                                           "The specified algorithm is unknown",
                                           "Input or output buffer invalid size",
                                           "Invalid operation",
                                           "Memory exhausted",
                                           "Password required for operation",
                                           "Incorrect password supplied",
                                           "I/O error",
                                           "Unknown error",
                                           "Name not found in dictionary",
                                           "Cryptography not supported",
                                           "Locking failure"};
   for (int code = 0; code < 13; code++) {
      EXPECT_EQ(texts[code], CryptoError_ToString(code));
   }
   for (int code : {13, -1, 1000}) {
      EXPECT_STREQ("Unknown cryptographic error", CryptoError_ToString(code));
   }
}

TEST(CryptoCipher, TheTableByExactName) {
   const char* names[] = {"AES-128",  "AES-192",  "AES-256",  "RSA-512",
                          "RSA-1024", "RSA-2048", "RSA-4096", "DSA-1024"};
   for (const char* name : names) {
      const CryptoCipher* cipher = Cipher(name);
      EXPECT_STREQ(name, CryptoCipher_ToString(cipher));
      bool aes = name[0] == 'A';
      EXPECT_EQ(aes ? CRYPTO_CIPHER_SYMMETRIC : CRYPTO_CIPHER_ASYMMETRIC,
                CryptoCipher_GetType(cipher));
      EXPECT_EQ(aes ? 16u : ~size_t{0}, cipher->blockSize);
   }
   EXPECT_EQ(32u, Cipher("AES-256")->keySize);
   const CryptoCipher* cipher = Cipher("AES-128");
   for (const char* name : {"aes-128", "AES128", "AES-128 ", ""}) {
      EXPECT_EQ(CRYPTO_ERROR_UNKNOWN_ALGORITHM, CryptoCipher_FromString(name, &cipher)) << name;
      EXPECT_EQ(nullptr, cipher);
   }
}

TEST(CryptoKey, CreateRefAndAWrongKeySize) {
   FreshLogCapture log;
   Key key("AES-128", "0123456789abcdef");
   const uint8_t* bytes = nullptr;
   size_t length = 0;
   CryptoKey_GetKeyData(key.Get(), &bytes, &length);
   EXPECT_EQ("0123456789abcdef", Bytes(bytes, length));
   EXPECT_EQ(Cipher("AES-128"), CryptoKey_GetCipher(key.Get()));
   EXPECT_EQ(key.Get(), CryptoKey_Ref(key.Get()));
   CryptoKey_Unref(key.Get());
   CryptoKey_Unref(nullptr);

   log.Clear();
   CryptoKey* wrong = reinterpret_cast<CryptoKey*>(1);
   EXPECT_EQ(CRYPTO_ERROR_OPERATION_FAILED,
             CryptoKey_Create(Cipher("AES-192"), U8("0123456789abcdef"), 16, &wrong));
   EXPECT_EQ(nullptr, wrong);
   EXPECT_EQ(std::vector<std::string>{"can't use 128-bit key with 192-bit cipher\n"}, log.Lines());

   CryptoKey* generated = nullptr;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(Cipher("AES-256"), &generated));
   CryptoKey_GetKeyData(generated, &bytes, &length);
   EXPECT_EQ(32u, length);
   CryptoKey_Unref(generated);
}

TEST(CryptoKeyMac, OutputSizesAndRoundTrips) {
   struct Case {
      size_t data;
      size_t out;
   };
   Key key("AES-128", RandomBytes(16, 1));
   const CryptoKeyedHash* sha1 = KeyedHash("HMAC-SHA-1");
   for (Case c : {Case{0, 52}, Case{16, 68}, Case{17, 68}, Case{31, 68}, Case{32, 84}}) {
      std::string data = RandomBytes(c.data, 2);
      std::string sealed = Encrypt(key.Get(), sha1, data);
      EXPECT_EQ(c.out, sealed.size()) << c.data;
      std::string plain = "x";
      EXPECT_EQ(CRYPTO_ERROR_SUCCESS, Decrypt(key.Get(), sha1, sealed, &plain));
      EXPECT_EQ(Hex(data), Hex(plain));
      // Two encryptions differ (a new IV each time) and both decrypt.
      std::string again = Encrypt(key.Get(), sha1, data);
      EXPECT_NE(sealed.substr(0, 16), again.substr(0, 16));
      EXPECT_EQ(CRYPTO_ERROR_SUCCESS, Decrypt(key.Get(), sha1, again, &plain));
   }
   // Empty data: one block of sixteen bytes of value 16.
   std::string sealed = Encrypt(key.Get(), sha1, "");
   std::string iv = sealed.substr(0, 16);
   std::string block(16, '\0');
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
             CryptoKey_CBCDecrypt(key.Get(), reinterpret_cast<uint8_t*>(iv.data()), 16,
                                  U8(sealed.substr(16, 16)),
                                  reinterpret_cast<uint8_t*>(block.data()), 16));
   EXPECT_EQ(std::string(16, '\x10'), block);

   // Other ciphers and keyed hashes.
   for (const char* cipher : {"AES-192", "AES-256"}) {
      Key other(cipher, RandomBytes(Cipher(cipher)->keySize, 3));
      for (const char* mac : {"HMAC-SHA-1", "HMAC-SHA-1-128", "HMAC-SHA-256"}) {
         std::string data = RandomBytes(45, 4);
         std::string out = Encrypt(other.Get(), KeyedHash(mac), data);
         EXPECT_EQ(16 + 48 + KeyedHash(mac)->outputSize, out.size());
         std::string plain;
         EXPECT_EQ(CRYPTO_ERROR_SUCCESS, Decrypt(other.Get(), KeyedHash(mac), out, &plain));
         EXPECT_EQ(data, plain);
      }
   }
}

TEST(CryptoKeyMac, ChangingAnyByteOfIvCiphertextOrMacFails) {
   FreshLogCapture log;
   Key key("AES-128", RandomBytes(16, 5));
   const CryptoKeyedHash* sha1 = KeyedHash("HMAC-SHA-1");
   std::string sealed = Encrypt(key.Get(), sha1, "seventeen bytes!!");
   ASSERT_EQ(68u, sealed.size());
   for (size_t i = 0; i < sealed.size(); i++) {
      for (char flip : {'\x01', '\x80'}) {
         std::string changed = sealed;
         changed[i] ^= flip;
         std::string plain;
         EXPECT_EQ(CRYPTO_ERROR_OPERATION_FAILED, Decrypt(key.Get(), sha1, changed, &plain))
             << "byte " << i;
      }
   }
   // Under another key, too.
   Key other("AES-128", RandomBytes(16, 6));
   std::string plain;
   EXPECT_EQ(CRYPTO_ERROR_OPERATION_FAILED, Decrypt(other.Get(), sha1, sealed, &plain));
}

TEST(CryptoKeyMac, InputOfWrongLengthIsRefusedWithTheLoggedReason) {
   FreshLogCapture log;
   Key key("AES-128", RandomBytes(16, 7));
   const CryptoKeyedHash* sha1 = KeyedHash("HMAC-SHA-1");
   std::string sealed = Encrypt(key.Get(), sha1, "data");
   log.Clear();
   std::string plain;
   EXPECT_EQ(CRYPTO_ERROR_OPERATION_FAILED, Decrypt(key.Get(), sha1, sealed.substr(0, 51), &plain));
   EXPECT_EQ(std::vector<std::string>{"SymmetricDecryptWithMAC: inputSize (51 bytes) less than "
                                      "minimum (52 bytes)\n"},
             log.Lines());
   log.Clear();
   EXPECT_EQ(CRYPTO_ERROR_BAD_BUFFER_SIZE, Decrypt(key.Get(), sha1, sealed + "x", &plain));
   EXPECT_EQ(std::vector<std::string>{"DecryptWithPadding: ciphertext (17 bytes) not a multiple "
                                      "of block size (16 bytes)\n"},
             log.Lines());
}

// A last block whose padding is wrong fails with nothing logged, even when
// the MAC would match the data before it.
TEST(CryptoKeyMac, BadPaddingFailsWithNothingLogged) {
   std::string keyBytes = RandomBytes(16, 8);
   Key key("AES-128", keyBytes);
   const CryptoKeyedHash* sha1 = KeyedHash("HMAC-SHA-1");
   FreshLogCapture log;
   std::string body = "0123456789abc";
   for (std::string tail : {std::string("\x00\x00\x00", 3), std::string("\x11\x11\x11", 3),
                            std::string("\x03\x02\x03", 3)}) {
      std::string block = body + tail;
      std::string iv = RandomBytes(16, 9);
      std::string sealed = iv;
      std::string cipherText(16, '\0');
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
                CryptoKey_CBCEncrypt(key.Get(), reinterpret_cast<uint8_t*>(iv.data()), 16,
                                     U8(block), reinterpret_cast<uint8_t*>(cipherText.data()), 16));
      std::string mac(20, '\0');
      CryptoKeyedHash_Compute(sha1, U8(keyBytes), 16, body.data(), body.size(),
                              reinterpret_cast<uint8_t*>(mac.data()), 20);
      sealed += cipherText + mac;
      log.Clear();
      std::string plain;
      EXPECT_EQ(CRYPTO_ERROR_OPERATION_FAILED, Decrypt(key.Get(), sha1, sealed, &plain))
          << Hex(tail);
      EXPECT_TRUE(log.Lines().empty()) << Hex(tail);
   }
}

TEST(CryptoKeyCbc, RefusesAsymmetricKeysWrongIvsAndPartialBlocks) {
   FreshLogCapture log;
   const std::string keyBytes = RandomBytes(16, 10);
   Key key("AES-128", keyBytes);
   std::string iv = RandomBytes(16, 11);
   std::string in = RandomBytes(32, 12);
   std::string out(32, '\x55');
   uint8_t* outBytes = reinterpret_cast<uint8_t*>(out.data());
   uint8_t* ivBytes = reinterpret_cast<uint8_t*>(iv.data());

   log.Clear();
   EXPECT_EQ(CRYPTO_ERROR_BAD_BUFFER_SIZE,
             CryptoKey_CBCEncrypt(key.Get(), ivBytes, 15, U8(in), outBytes, 32));
   EXPECT_EQ(std::string(32, '\0'), out);
   EXPECT_EQ(std::vector<std::string>{"CryptoKey_CBCEncrypt: wrong IV size (expected 16 bytes, "
                                      "got 15)\n"},
             log.Lines());
   log.Clear();
   out.assign(32, '\x55');
   EXPECT_EQ(CRYPTO_ERROR_BAD_BUFFER_SIZE,
             CryptoKey_CBCDecrypt(key.Get(), ivBytes, 16, U8(in), outBytes, 20));
   EXPECT_EQ(std::string(20, '\0') + std::string(12, '\x55'), out);
   EXPECT_EQ(std::vector<std::string>{"CryptoKey_CBCDecrypt: text size (20 bytes) not a multiple "
                                      "of block size (16 bytes)\n"},
             log.Lines());
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS,
             CryptoKey_CBCEncrypt(key.Get(), ivBytes, 16, U8(in), outBytes, 0));

   CryptoKey* rsa = nullptr;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(Cipher("RSA-512"), &rsa));
   log.Clear();
   EXPECT_EQ(CRYPTO_ERROR_INVALID_OPERATION,
             CryptoKey_CBCEncrypt(rsa, ivBytes, 16, U8(in), outBytes, 32));
   EXPECT_EQ(CRYPTO_ERROR_INVALID_OPERATION,
             CryptoKey_CBCDecrypt(rsa, ivBytes, 16, U8(in), outBytes, 32));
   EXPECT_TRUE(log.Lines().empty());
   CryptoKey_Unref(rsa);
}

// openssl enc -nopad over the same key, IV and blocks; and the IV buffer
// carries the chain from one call to the next.
TEST(CryptoKeyCbc, MatchesOpensslEncAndChainsThroughTheIv) {
   for (const char* name : {"AES-128", "AES-192", "AES-256"}) {
      const CryptoCipher* cipher = Cipher(name);
      std::string keyBytes = RandomBytes(cipher->keySize, 13);
      Key key(name, keyBytes);
      std::string iv = RandomBytes(16, 14);
      std::string data = RandomBytes(80, 15);
      std::string ours(80, '\0');
      std::string chain = iv;
      uint8_t* chainBytes = reinterpret_cast<uint8_t*>(chain.data());
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
                CryptoKey_CBCEncrypt(key.Get(), chainBytes, 16, U8(data),
                                     reinterpret_cast<uint8_t*>(ours.data()), 48));
      EXPECT_EQ(ours.substr(32, 16), chain);
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
                CryptoKey_CBCEncrypt(key.Get(), chainBytes, 16, U8(data) + 48,
                                     reinterpret_cast<uint8_t*>(ours.data()) + 48, 32));
      std::string bits = std::to_string(cipher->keySize * 8);
      TrevaloTesting::ChildResult openssl = TrevaloTesting::Openssl(
          {"enc", "-aes-" + bits + "-cbc", "-K", Hex(keyBytes), "-iv", Hex(iv), "-nopad"}, data);
      ASSERT_TRUE(openssl.Exited(0)) << openssl.err;
      EXPECT_EQ(Hex(openssl.out), Hex(ours)) << name;

      std::string back(80, '\0');
      chain = iv;
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
                CryptoKey_CBCDecrypt(key.Get(), chainBytes, 16, U8(ours),
                                     reinterpret_cast<uint8_t*>(back.data()), 80));
      EXPECT_EQ(data, back);
      EXPECT_EQ(ours.substr(64), chain);
   }
}

// The format taken apart: openssl decrypts the ciphertext (its padding is
// PKCS #7) and computes the same HMAC-SHA1 over the plaintext.
TEST(CryptoKeyMac, OpensslReadsOurFormat) {
   std::string keyBytes = RandomBytes(16, 16);
   Key key("AES-128", keyBytes);
   std::string data = RandomBytes(100, 17);
   std::string sealed = Encrypt(key.Get(), KeyedHash("HMAC-SHA-1"), data);
   ASSERT_EQ(16u + 112u + 20u, sealed.size());
   TrevaloTesting::ChildResult plain = TrevaloTesting::Openssl(
       {"enc", "-d", "-aes-128-cbc", "-K", Hex(keyBytes), "-iv", Hex(sealed.substr(0, 16))},
       sealed.substr(16, 112));
   ASSERT_TRUE(plain.Exited(0)) << plain.err;
   EXPECT_EQ(Hex(data), Hex(plain.out));
   TrevaloTesting::TempDir dir;
   TrevaloTesting::WriteWholeFile(dir / "plain", plain.out);
   TrevaloTesting::ChildResult mac =
       TrevaloTesting::Openssl({"mac", "-digest", "SHA1", "-macopt", "hexkey:" + Hex(keyBytes),
                                "-in", dir / "plain", "HMAC"});
   ASSERT_TRUE(mac.Exited(0)) << mac.err;
   std::string macText = mac.out.substr(0, mac.out.find('\n'));
   for (char& c : macText) c = static_cast<char>(tolower(c));
   EXPECT_EQ(Hex(sealed.substr(128)), macText);
}

// CPUID sources for the AES choice.
bool IntelWithAes(HostinfoCpuIdInfo* info) {
   info->vendor = CPUID_VENDOR_INTEL;
   info->extendedFeatures = 1u << 25;
   return true;
}
bool IntelWithoutAes(HostinfoCpuIdInfo* info) {
   info->vendor = CPUID_VENDOR_INTEL;
   info->extendedFeatures = ~(1u << 25);
   return true;
}
bool AmdWithAes(HostinfoCpuIdInfo* info) {
   info->vendor = CPUID_VENDOR_AMD;
   info->extendedFeatures = 1u << 25;
   return true;
}
bool NoCpuid(HostinfoCpuIdInfo*) { return false; }

class AesChoice {
public:
   AesChoice(bool (*source)(HostinfoCpuIdInfo*)) {
      CryptoTestSeam_SetCpuidSource(source);
      CryptoTestSeam_ResetAesChoice();
   }
   ~AesChoice() {
      CryptoTestSeam_SetCpuidSource(nullptr);
      CryptoTestSeam_ResetAesChoice();
   }
};

TEST(CryptoAes, TheChoiceFollowsThePreferenceTheVendorAndCpuid) {
   struct Case {
      bool (*source)(HostinfoCpuIdInfo*);
      bool noAesNi;
      bool expectNi;
   };
   Dictionary* preferences = Dictionary_Create();
   PreferenceState state = {true, {preferences, nullptr, nullptr, nullptr, nullptr, nullptr}};
   Preference_SetState(&state);
   for (Case c : {Case{IntelWithAes, false, true}, Case{IntelWithAes, true, false},
                  Case{IntelWithoutAes, false, false}, Case{AmdWithAes, false, false},
                  Case{NoCpuid, false, false}}) {
      Dictionary_Set(preferences, &c.noAesNi, DICT_BOOL, "crypto.noaesni");
      AesChoice choice(c.source);
      int before = CryptoTestSeam_AesChoicesMade();
      EXPECT_EQ(c.expectNi, CryptoTestSeam_AesUsesNi());
      // Made once: keys made later keep to it, whatever the preference says.
      bool flipped = !c.noAesNi;
      Dictionary_Set(preferences, &flipped, DICT_BOOL, "crypto.noaesni");
      Key key("AES-128", RandomBytes(16, 18));
      EXPECT_EQ(c.expectNi, CryptoTestSeam_AesUsesNi());
      EXPECT_EQ(before + 1, CryptoTestSeam_AesChoicesMade());
   }
   Preference_SetState(nullptr);
   Dictionary_Free(preferences);
}

// Keys of the same bytes, one built with each implementation, read each
// other's output.
TEST(CryptoAes, TheTwoImplementationsReadEachOthersOutput) {
   for (const char* name : {"AES-128", "AES-192", "AES-256"}) {
      std::string keyBytes = RandomBytes(Cipher(name)->keySize, 19);
      CryptoKey* ni = nullptr;
      CryptoKey* portable = nullptr;
      {
         AesChoice choice(IntelWithAes);
         ASSERT_TRUE(CryptoTestSeam_AesUsesNi());
         ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
                   CryptoKey_Create(Cipher(name), U8(keyBytes), keyBytes.size(), &ni));
      }
      {
         AesChoice choice(AmdWithAes);
         ASSERT_FALSE(CryptoTestSeam_AesUsesNi());
         ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
                   CryptoKey_Create(Cipher(name), U8(keyBytes), keyBytes.size(), &portable));
      }
      const CryptoKeyedHash* sha1 = KeyedHash("HMAC-SHA-1");
      for (size_t length : {0, 15, 16, 1000}) {
         std::string data = RandomBytes(length, 20);
         std::string plain;
         EXPECT_EQ(CRYPTO_ERROR_SUCCESS, Decrypt(portable, sha1, Encrypt(ni, sha1, data), &plain));
         EXPECT_EQ(data, plain);
         EXPECT_EQ(CRYPTO_ERROR_SUCCESS, Decrypt(ni, sha1, Encrypt(portable, sha1, data), &plain));
         EXPECT_EQ(data, plain);
      }
      std::string block = RandomBytes(16, 21);
      uint8_t a[16], b[16], c[16];
      ni->cipher->ecbEncrypt(ni, U8(block), a);
      portable->cipher->ecbEncrypt(portable, U8(block), b);
      EXPECT_EQ(Hex(Bytes(a, 16)), Hex(Bytes(b, 16)));
      ni->cipher->ecbDecrypt(ni, b, c);
      EXPECT_EQ(Hex(block), Hex(Bytes(c, 16)));
      portable->cipher->ecbDecrypt(portable, a, c);
      EXPECT_EQ(Hex(block), Hex(Bytes(c, 16)));
      CryptoKey_Unref(ni);
      CryptoKey_Unref(portable);
   }
}

}  // namespace
