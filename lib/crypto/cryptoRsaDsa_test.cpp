#include "lib/crypto/cryptoRsaDsa.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/crypto/cryptoHash.h"
#include "lib/crypto/cryptoInternal.h"
#include "lib/crypto/cryptoKey.h"
#include "lib/misc/wipe.h"
#include "lib/ssl/sslEntry.h"
#include "testing/crypto/cryptoPeers.h"

namespace {

using TrevaloTesting::Bytes;
using TrevaloTesting::CryptoKeyPath;
using TrevaloTesting::FreshLogCapture;
using TrevaloTesting::Hex;
using TrevaloTesting::ReadWholeFile;
using TrevaloTesting::U8;

class CryptoRsaDsa : public ::testing::Test {
protected:
   static void SetUpTestSuite() { ASSERT_FALSE(TrevaloTesting::CryptoKeyDir().empty()); }

   void TearDown() override {
      for (CryptoKey* key : _keys) CryptoKey_Unref(key);
   }

   CryptoKey* Keep(CryptoKey* key) {
      _keys.push_back(key);
      return key;
   }

   // A key imported from a text; fails the test when the import does.
   CryptoKey* Import(CryptoError (*import)(const char*, size_t, const char*, CryptoKey**),
                     const std::string& text, const char* password = nullptr) {
      CryptoKey* key = nullptr;
      EXPECT_EQ(CRYPTO_ERROR_SUCCESS, import(text.data(), text.size(), password, &key));
      return Keep(key);
   }
   CryptoKey* ImportRsa(const std::string& file, const char* password = nullptr) {
      return Import(CryptoRSA_Import, ReadWholeFile(CryptoKeyPath(file)), password);
   }
   CryptoKey* ImportDsa(const std::string& file, const char* password = nullptr) {
      return Import(CryptoDSA_Import, ReadWholeFile(CryptoKeyPath(file)), password);
   }
   // The DSA public key of openssl's "PUBLIC KEY" block under the label
   // this library reads and writes.
   static std::string DsaPublicText() {
      std::string text = ReadWholeFile(CryptoKeyPath("dsa1024-pub.pem"));
      for (std::string marker : {"BEGIN ", "END "}) {
         size_t at = text.find(marker + "PUBLIC KEY");
         text.insert(at + marker.size(), "DSA ");
      }
      return text;
   }

   static std::string KeyText(CryptoKey* key) {
      const uint8_t* bytes = nullptr;
      size_t length = 0;
      CryptoKey_GetKeyData(key, &bytes, &length);
      return Bytes(bytes, length);
   }

   // openssl's unencrypted PKCS #8 of a key file.
   static std::string OpensslPkcs8(const std::string& file, const std::string& password = "") {
      std::vector<std::string> args = {"pkey", "-in", file};
      if (!password.empty()) {
         args.insert(args.end(), {"-passin", "pass:" + password});
      }
      TrevaloTesting::ChildResult result = TrevaloTesting::Openssl(args);
      EXPECT_TRUE(result.Exited(0)) << result.err;
      return result.out;
   }

   std::vector<CryptoKey*> _keys;
   TrevaloTesting::TempDir _dir;
};

TEST_F(CryptoRsaDsa, ImportsGiveTheNormalisedPkcs8OfTheKey) {
   const std::string pkcs8 = ReadWholeFile(CryptoKeyPath("rsa2048-pkcs8.pem"));
   for (CryptoKey* key : {ImportRsa("rsa2048-trad.pem"), ImportRsa("rsa2048-pkcs8.pem"),
                          ImportRsa("rsa2048-enc.pem", "tiger lily")}) {
      ASSERT_NE(nullptr, key);
      EXPECT_STREQ("RSA-2048", key->cipher->name);
      EXPECT_TRUE(key->isPrivate);
      EXPECT_EQ(pkcs8, KeyText(key));
   }
   CryptoKey* genpkey = ImportRsa("rsa1024.pem");
   EXPECT_STREQ("RSA-1024", genpkey->cipher->name);
   EXPECT_EQ(ReadWholeFile(CryptoKeyPath("rsa1024.pem")), KeyText(genpkey));
   CryptoKey* small = ImportRsa("rsa512.pem");
   EXPECT_STREQ("RSA-512", small->cipher->name);

   CryptoKey* publicKey = ImportRsa("rsa2048-pub.pem");
   EXPECT_STREQ("RSA-2048", publicKey->cipher->name);
   EXPECT_FALSE(publicKey->isPrivate);
   EXPECT_EQ(ReadWholeFile(CryptoKeyPath("rsa2048-pub.pem")), KeyText(publicKey));

   // dsaparam -genkey writes the parameters before the key.
   CryptoKey* dsa = ImportDsa("dsa1024.pem");
   EXPECT_STREQ("DSA-1024", dsa->cipher->name);
   EXPECT_TRUE(dsa->isPrivate);
   EXPECT_EQ(OpensslPkcs8(CryptoKeyPath("dsa1024.pem")), KeyText(dsa));
   CryptoKey* dsaPublic = Import(CryptoDSA_Import, DsaPublicText());
   EXPECT_FALSE(dsaPublic->isPrivate);
   EXPECT_EQ(DsaPublicText(), KeyText(dsaPublic));

   void* handle = nullptr;
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS, dsa->cipher->nativeHandle(dsa, &handle));
   EXPECT_EQ(dsa->implementation, handle);
}

TEST_F(CryptoRsaDsa, SizesWithoutARowAndOtherTextsAreRefused) {
   FreshLogCapture log;
   CryptoKey* key = reinterpret_cast<CryptoKey*>(1);
   std::string rsa3072 = ReadWholeFile(CryptoKeyPath("rsa3072.pem"));
   EXPECT_EQ(CRYPTO_ERROR_UNKNOWN_ALGORITHM,
             CryptoRSA_Import(rsa3072.data(), rsa3072.size(), nullptr, &key));
   EXPECT_EQ(nullptr, key);
   EXPECT_EQ(std::vector<std::string>{"CryptoRSA_Import: bit number not supported.\n"},
             log.Lines());
   std::string dsa2048 = ReadWholeFile(CryptoKeyPath("dsa2048.pem"));
   EXPECT_EQ(CRYPTO_ERROR_UNKNOWN_ALGORITHM,
             CryptoDSA_Import(dsa2048.data(), dsa2048.size(), nullptr, &key));

   // An RSA key is no DSA key, nor a DSA key an RSA key.
   log.Clear();
   std::string rsa = ReadWholeFile(CryptoKeyPath("rsa1024.pem"));
   EXPECT_EQ(CRYPTO_ERROR_OPERATION_FAILED,
             CryptoDSA_Import(rsa.data(), rsa.size(), nullptr, &key));
   ASSERT_EQ(1u, log.Lines().size());
   EXPECT_EQ(0u, log.Lines()[0].find("CryptoDSA_Import: PEM_read_bio_DSAPublicKey failed, error "
                                     "code = 0x"));
   std::string dsa = ReadWholeFile(CryptoKeyPath("dsa1024.pem"));
   EXPECT_EQ(CRYPTO_ERROR_OPERATION_FAILED,
             CryptoRSA_Import(dsa.data(), dsa.size(), nullptr, &key));
   EXPECT_TRUE(
       log.Contains("CryptoRSA_Import: call to PEM_read_bio_RSAPublicKey failed, error "
                    "code = 0x"));
   // What failed is not left in OpenSSL's queue for later calls to find.
   EXPECT_EQ(0u, Ossl::ERR_get_error());

   // An encrypted key without its password, or with another, is refused.
   std::string encrypted = ReadWholeFile(CryptoKeyPath("rsa2048-enc.pem"));
   for (const char* password : {(const char*)nullptr, "", "tiger"}) {
      EXPECT_EQ(CRYPTO_ERROR_OPERATION_FAILED,
                CryptoRSA_Import(encrypted.data(), encrypted.size(), password, &key));
   }
}

TEST_F(CryptoRsaDsa, ExportWithAPasswordIsPkcs8ThatOpensslAndWeReadBack) {
   for (bool rsa : {true, false}) {
      CryptoKey* key = rsa ? ImportRsa("rsa2048-trad.pem") : ImportDsa("dsa1024.pem");
      auto exportKey = rsa ? CryptoRSA_Export : CryptoDSA_Export;
      auto importKey = rsa ? CryptoRSA_Import : CryptoDSA_Import;
      char* text = nullptr;
      size_t length = 0;
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS, exportKey(key, "s3cret pass", &text, &length));
      std::string exported(text, length);
      EXPECT_EQ('\0', text[length]);
      free(text);
      EXPECT_EQ(0u, exported.find("-----BEGIN ENCRYPTED PRIVATE KEY-----\n"));
      EXPECT_EQ(KeyText(key), KeyText(Import(importKey, exported, "s3cret pass")));
      CryptoKey* none = nullptr;
      EXPECT_EQ(CRYPTO_ERROR_OPERATION_FAILED,
                importKey(exported.data(), exported.size(), nullptr, &none));

      // openssl reads it with the password: PBES2 with AES-128-CBC.
      TrevaloTesting::WriteWholeFile(_dir / "exported.pem", exported);
      EXPECT_EQ(KeyText(key), OpensslPkcs8(_dir / "exported.pem", "s3cret pass"));
      TrevaloTesting::ChildResult parsed =
          TrevaloTesting::Openssl({"asn1parse", "-in", _dir / "exported.pem"});
      EXPECT_NE(std::string::npos, parsed.out.find("PBES2"));
      EXPECT_NE(std::string::npos, parsed.out.find("aes-128-cbc"));

      ASSERT_EQ(CRYPTO_ERROR_SUCCESS, exportKey(key, nullptr, &text, &length));
      EXPECT_EQ(KeyText(key), std::string(text, length));
      free(text);
   }
   // A public key leaves as it is, password or not.
   CryptoKey* publicKey = ImportRsa("rsa2048-pub.pem");
   char* text = nullptr;
   size_t length = 0;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoRSA_Export(publicKey, "s3cret pass", &text, &length));
   EXPECT_EQ(ReadWholeFile(CryptoKeyPath("rsa2048-pub.pem")), std::string(text, length));
   free(text);
   CryptoKey* dsaPublic = Import(CryptoDSA_Import, DsaPublicText());
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoDSA_Export(dsaPublic, "s3cret pass", &text, &length));
   EXPECT_EQ(DsaPublicText(), std::string(text, length));
   free(text);
}

TEST_F(CryptoRsaDsa, OaepAndPkcs1BothWaysWithOpenssl) {
   CryptoKey* key = ImportRsa("rsa2048-trad.pem");
   const std::string data = "sixteen byte key and some more";
   struct Mode {
      int selector;
      const char* openssl;
   };
   for (Mode mode : {Mode{CRYPTO_PADDING_DEFAULT, "oaep"}, Mode{CRYPTO_PADDING_OAEP, "oaep"},
                     Mode{CRYPTO_PADDING_PKCS1, "pkcs1"}}) {
      uint8_t* out = nullptr;
      size_t outLength = 0;
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
                key->cipher->asymmetricEncrypt(key, mode.selector, U8(data), data.size(), &out,
                                               &outLength));
      ASSERT_EQ(256u, outLength);
      TrevaloTesting::ChildResult theirs = TrevaloTesting::Openssl(
          {"pkeyutl", "-decrypt", "-inkey", CryptoKeyPath("rsa2048-trad.pem"), "-pkeyopt",
           std::string("rsa_padding_mode:") + mode.openssl},
          Bytes(out, outLength));
      free(out);
      ASSERT_TRUE(theirs.Exited(0)) << theirs.err;
      EXPECT_EQ(data, theirs.out);

      TrevaloTesting::ChildResult sealed = TrevaloTesting::Openssl(
          {"pkeyutl", "-encrypt", "-inkey", CryptoKeyPath("rsa2048-trad.pem"), "-pkeyopt",
           std::string("rsa_padding_mode:") + mode.openssl},
          data);
      ASSERT_TRUE(sealed.Exited(0)) << sealed.err;
      // Extra input after the block is left over for the caller.
      std::string input = sealed.out + "trailing";
      size_t consumed = input.size();
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS, key->cipher->asymmetricDecrypt(key, mode.selector, U8(input),
                                                                     &consumed, &out, &outLength));
      EXPECT_EQ(256u, consumed);
      EXPECT_EQ(data, Bytes(out, outLength));
      Wipe_FreeBytes(out, outLength);
   }
}

TEST_F(CryptoRsaDsa, SignaturesMatchOpenssl) {
   const std::string data = "what the signature covers";
   for (const CryptoHash* hash : {CryptoHash_SHA_1, CryptoHash_SHA_256}) {
      std::string digest(hash->outputSize, '\0');
      CryptoHash_Compute(hash, data.data(), data.size(), reinterpret_cast<uint8_t*>(digest.data()),
                         digest.size());
      std::string opensslDigest = hash == CryptoHash_SHA_1 ? "digest:sha1" : "digest:sha256";

      // RSA (PKCS #1 v1.5) signatures are deterministic: byte-equal.
      CryptoKey* rsa = ImportRsa("rsa2048-trad.pem");
      uint8_t* signature = nullptr;
      size_t signatureLength = 0;
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS, rsa->cipher->sign(rsa, hash, U8(digest), digest.size(),
                                                        &signature, &signatureLength));
      std::string ours = Bytes(signature, signatureLength);
      free(signature);
      TrevaloTesting::ChildResult theirs =
          TrevaloTesting::Openssl({"pkeyutl", "-sign", "-inkey", CryptoKeyPath("rsa2048-trad.pem"),
                                   "-pkeyopt", opensslDigest},
                                  digest);
      ASSERT_TRUE(theirs.Exited(0)) << theirs.err;
      EXPECT_EQ(Hex(theirs.out), Hex(ours));
      CryptoKey* rsaPublic = ImportRsa("rsa2048-pub.pem");
      EXPECT_EQ(CRYPTO_ERROR_SUCCESS,
                rsaPublic->cipher->verify(rsaPublic, hash, U8(digest), digest.size(), U8(ours),
                                          ours.size()));
      std::string changed = ours;
      changed[10] ^= 1;
      EXPECT_EQ(CRYPTO_ERROR_OPERATION_FAILED,
                rsaPublic->cipher->verify(rsaPublic, hash, U8(digest), digest.size(), U8(changed),
                                          changed.size()));

      // DSA: each verifies the other's.
      CryptoKey* dsa = ImportDsa("dsa1024.pem");
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS, dsa->cipher->sign(dsa, hash, U8(digest), digest.size(),
                                                        &signature, &signatureLength));
      TrevaloTesting::WriteWholeFile(_dir / "dsa.sig", Bytes(signature, signatureLength));
      free(signature);
      TrevaloTesting::ChildResult verified =
          TrevaloTesting::Openssl({"pkeyutl", "-verify", "-inkey", CryptoKeyPath("dsa1024.pem"),
                                   "-sigfile", _dir / "dsa.sig", "-pkeyopt", opensslDigest},
                                  digest);
      EXPECT_TRUE(verified.Exited(0)) << verified.out << verified.err;
      TrevaloTesting::ChildResult dsaTheirs = TrevaloTesting::Openssl(
          {"pkeyutl", "-sign", "-inkey", CryptoKeyPath("dsa1024.pem"), "-pkeyopt", opensslDigest},
          digest);
      ASSERT_TRUE(dsaTheirs.Exited(0)) << dsaTheirs.err;
      CryptoKey* dsaPublic = Import(CryptoDSA_Import, DsaPublicText());
      EXPECT_EQ(CRYPTO_ERROR_SUCCESS,
                dsaPublic->cipher->verify(dsaPublic, hash, U8(digest), digest.size(),
                                          U8(dsaTheirs.out), dsaTheirs.out.size()));
   }
   // Only SHA-1 and SHA-256 have an OpenSSL identifier here.
   CryptoHash md5 = *CryptoHash_SHA_1;
   md5.name = "MD5";
   CryptoKey* rsa = ImportRsa("rsa1024.pem");
   uint8_t* signature = nullptr;
   size_t signatureLength = 0;
   EXPECT_EQ(CRYPTO_ERROR_INVALID_OPERATION,
             rsa->cipher->sign(rsa, &md5, U8(data), 20, &signature, &signatureLength));
   EXPECT_EQ(CRYPTO_ERROR_INVALID_OPERATION,
             rsa->cipher->verify(rsa, &md5, U8(data), 20, U8(data), 20));
   CryptoKey* dsa = ImportDsa("dsa1024.pem");
   EXPECT_EQ(CRYPTO_ERROR_INVALID_OPERATION,
             dsa->cipher->sign(dsa, &md5, U8(data), 20, &signature, &signatureLength));
}

TEST_F(CryptoRsaDsa, Rsa512TakesAtMost22OaepAnd52Pkcs1Bytes) {
   CryptoKey* key = ImportRsa("rsa512.pem");
   struct Case {
      int selector;
      size_t length;
      CryptoError expected;
   };
   for (Case c : {Case{CRYPTO_PADDING_DEFAULT, 22, CRYPTO_ERROR_SUCCESS},
                  Case{CRYPTO_PADDING_DEFAULT, 23, CRYPTO_ERROR_BAD_BUFFER_SIZE},
                  Case{CRYPTO_PADDING_OAEP, 23, CRYPTO_ERROR_BAD_BUFFER_SIZE},
                  Case{CRYPTO_PADDING_PKCS1, 52, CRYPTO_ERROR_SUCCESS},
                  Case{CRYPTO_PADDING_PKCS1, 53, CRYPTO_ERROR_BAD_BUFFER_SIZE}}) {
      std::string data(c.length, 'd');
      uint8_t* out = nullptr;
      size_t outLength = 0;
      EXPECT_EQ(c.expected, key->cipher->asymmetricEncrypt(key, c.selector, U8(data), data.size(),
                                                           &out, &outLength))
          << c.selector << " " << c.length;
      if (c.expected != CRYPTO_ERROR_SUCCESS) {
         EXPECT_EQ(nullptr, out);
         continue;
      }
      EXPECT_EQ(64u, outLength);
      std::string sealed = Bytes(out, outLength);
      free(out);
      size_t available = 63;
      EXPECT_EQ(CRYPTO_ERROR_BAD_BUFFER_SIZE,
                key->cipher->asymmetricDecrypt(key, c.selector, U8(sealed), &available, &out,
                                               &outLength));
      available = 64;
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS, key->cipher->asymmetricDecrypt(key, c.selector, U8(sealed),
                                                                     &available, &out, &outLength));
      EXPECT_EQ(data, Bytes(out, outLength));
      free(out);
   }
}

TEST_F(CryptoRsaDsa, MacProtectedEncryptionUnderRsaKeys) {
   CryptoKey* publicKey = ImportRsa("rsa1024-pub.pem");
   CryptoKey* privateKey = ImportRsa("rsa1024.pem");
   const CryptoKeyedHash* sha1 = CryptoKeyedHash_HMAC_SHA_1;
   const std::string data = "only the private key reads this";
   uint8_t* out = nullptr;
   size_t outLength = 0;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
             CryptoKey_EncryptWithMAC(publicKey, sha1, U8(data), data.size(), &out, &outLength));
   std::string sealed = Bytes(out, outLength);
   free(out);
   ASSERT_EQ(128u + 16u + 32u + 20u, sealed.size());

   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_DecryptWithMAC(privateKey, sha1, U8(sealed),
                                                            sealed.size(), &out, &outLength));
   EXPECT_EQ(data, Bytes(out, outLength));
   free(out);

   // The first 128 bytes are the OAEP-encrypted AES-128 key of the rest.
   TrevaloTesting::ChildResult aesKey =
       TrevaloTesting::Openssl({"pkeyutl", "-decrypt", "-inkey", CryptoKeyPath("rsa1024.pem"),
                                "-pkeyopt", "rsa_padding_mode:oaep"},
                               sealed.substr(0, 128));
   ASSERT_TRUE(aesKey.Exited(0)) << aesKey.err;
   ASSERT_EQ(16u, aesKey.out.size());
   const CryptoCipher* aes = nullptr;
   CryptoCipher_FromString("AES-128", &aes);
   CryptoKey* inner = nullptr;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Create(aes, U8(aesKey.out), 16, &inner));
   Keep(inner);
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_DecryptWithMAC(inner, sha1, U8(sealed) + 128,
                                                            sealed.size() - 128, &out, &outLength));
   EXPECT_EQ(data, Bytes(out, outLength));
   free(out);

   FreshLogCapture log;
   EXPECT_EQ(
       CRYPTO_ERROR_INVALID_OPERATION,
       CryptoKey_DecryptWithMAC(publicKey, sha1, U8(sealed), sealed.size(), &out, &outLength));
   EXPECT_EQ(std::vector<std::string>{"CryptoKey_DecryptWithMAC: can't decrypt without private "
                                      "key\n"},
             log.Lines());
   // Too short for the key block.
   EXPECT_EQ(CRYPTO_ERROR_BAD_BUFFER_SIZE,
             CryptoKey_DecryptWithMAC(privateKey, sha1, U8(sealed), 127, &out, &outLength));

   // DSA keys have no encryption.
   CryptoKey* dsa = ImportDsa("dsa1024.pem");
   EXPECT_EQ(CRYPTO_ERROR_INVALID_OPERATION,
             CryptoKey_EncryptWithMAC(dsa, sha1, U8(data), data.size(), &out, &outLength));
   EXPECT_EQ(CRYPTO_ERROR_INVALID_OPERATION,
             CryptoKey_DecryptWithMAC(dsa, sha1, U8(sealed), sealed.size(), &out, &outLength));
   EXPECT_EQ(nullptr, out);
}

TEST_F(CryptoRsaDsa, GeneratedKeysAndTheirPublicHalves) {
   for (const char* name : {"RSA-512", "DSA-1024"}) {
      const CryptoCipher* cipher = nullptr;
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString(name, &cipher));
      CryptoKey* key = nullptr;
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(cipher, &key));
      Keep(key);
      EXPECT_TRUE(key->isPrivate);
      EXPECT_EQ(0u, KeyText(key).find("-----BEGIN PRIVATE KEY-----\n"));
      uint8_t* publicText = nullptr;
      size_t publicLength = 0;
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS, cipher->publicExport(key, &publicText, &publicLength));
      std::string pem = Bytes(publicText, publicLength);
      free(publicText);
      EXPECT_EQ(0u, pem.find(name[0] == 'R' ? "-----BEGIN RSA PUBLIC KEY-----\n"
                                            : "-----BEGIN DSA PUBLIC KEY-----\n"));
      CryptoKey* publicKey = nullptr;
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Create(cipher, U8(pem), pem.size(), &publicKey));
      Keep(publicKey);
      EXPECT_FALSE(publicKey->isPrivate);

      // What the private half signs, the public half verifies.
      std::string digest(20, 'h');
      uint8_t* signature = nullptr;
      size_t signatureLength = 0;
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
                cipher->sign(key, CryptoHash_SHA_1, U8(digest), 20, &signature, &signatureLength));
      EXPECT_EQ(CRYPTO_ERROR_SUCCESS, cipher->verify(publicKey, CryptoHash_SHA_1, U8(digest), 20,
                                                     signature, signatureLength));
      free(signature);
   }
   // Bytes that are no key make no key.
   const CryptoCipher* rsa = nullptr;
   CryptoCipher_FromString("RSA-2048", &rsa);
   CryptoKey* key = reinterpret_cast<CryptoKey*>(1);
   EXPECT_EQ(CRYPTO_ERROR_OPERATION_FAILED, CryptoKey_Create(rsa, U8("not a key"), 9, &key));
   EXPECT_EQ(nullptr, key);
}

}  // namespace
