/*
 * Checks the key functions against the openssl command line tool, which supplies the expected DER
 * and PEM independently. The tests cover loading from PEM files, failures that must not disturb
 * the caller's reference, copies with their own blob, and keys made from raw bytes.
 */
#include "fundix/crypto/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fundix/crypto/cryptoException.h"
#include "fundix/crypto/cryptoTesting.h"
#include "fundix/crypto/keysImpl.h"
#include "lib/ssl/sslOwners.h"
#include "lib/ssl/sslTesting.h"
#include "testing/tempDir.h"
#include "testing/tls/opensslTool.h"
#include "testing/tls/tlsPeers.h"

namespace {

using namespace Fundix;
using CryptoTesting::BlobBytes;
using CryptoTesting::ChainBytes;
using namespace Fundix::Crypto;
using TrevaloTesting::Openssl;
using TrevaloTesting::OpensslBytes;
using TrevaloTesting::TlsCert;

class KeysTest : public testing::Test {
protected:
   // Runs once, before the first test of the suite.
   static void SetUpTestSuite() { SSLTesting::LoadWithCertificates(); }

   // The leaf key as PKCS #1 RSAPrivateKey DER, written by openssl.
   std::vector<uint8_t> OpensslPrivateDer() {
      // The -traditional option asks for the bare PKCS #1 structure instead of a PKCS #8 wrapping,
      // so the output can be compared byte for byte with the blob.
      return OpensslBytes("rsa -in '" + TlsCert("leaf.key") + "' -traditional -outform DER",
                          _dir / "private.der");
   }

   TrevaloTesting::TempDir _dir;
};

// Traditional RSA, PKCS #8 and encrypted PKCS #8 with its pass phrase all
// give the key's PKCS #1 encoding, which decodes as the same RSA key.
TEST_F(KeysTest, PrivateKeysInEveryPemFormGiveTheSameBlob) {
   std::vector<uint8_t> expected = OpensslPrivateDer();
   // Stops here if the tool gave nothing, since comparing against empty bytes would prove nothing.
   ASSERT_FALSE(expected.empty());
   struct Case {
      const char* file;
      const char* password;
   };
   for (const Case& c :
        {Case{"leaf.key", ""}, Case{"leaf-rsa.key", ""}, Case{"leaf-enc.key", "trevalo"}}) {
      SCOPED_TRACE(c.file);
      Ref<PrivateKey> key;
      CreatePrivateKey(TlsCert(c.file), c.password, key);
      ASSERT_TRUE(key);
      EXPECT_EQ(BlobBytes(key->GetBlob()), expected);
   }

   Ref<PrivateKey> key;
   CreatePrivateKey(TlsCert("leaf.key"), "", key);
   // d2i_PrivateKey moves the pointer it is given past the bytes it read, so it gets a local copy
   // of the blob's pointer.
   const unsigned char* der = key->GetBlob()->GetData();
   Ossl::PkeyOwner decoded(
       Ossl::d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &der, key->GetBlob()->GetSize()));
   ASSERT_TRUE(decoded);
   // The get1 call adds a reference, which needs an owner separate from decoded.
   Ossl::RsaOwner rsa(Ossl::EVP_PKEY_get1_RSA(decoded.get()));
   ASSERT_TRUE(rsa);
   // RSA_size counts bytes: 256 * 8 gives a 2048-bit modulus.
   EXPECT_EQ(Ossl::RSA_size(rsa.get()), 256);
}

TEST_F(KeysTest, PrivateKeyFailuresLeaveTheResultAsItWas) {
   Ref<PrivateKey> kept;
   CreatePrivateKey(TlsCert("leaf.key"), "", kept);
   // The address is remembered to show that the very same object is still referenced after each
   // failure, not merely an equal key.
   PrivateKey* before = kept.Get();
   std::string missing = _dir / "missing.key";
   // This file exists but has no PEM block, which separates a failed parse from a failed open.
   TrevaloTesting::WriteWholeFile(_dir / "nokey.pem", "no key here\n");
   struct Case {
      std::string file;
      const char* password;
      std::string endOfMessage;
   };
   // Only the missing file has a fixed message ending. An empty ending matches any message, so the
   // other cases check just the common prefix and the unchanged key.
   const Case cases[] = {
       {missing, "", ":unable to load " + missing},
       // An encrypted key without its pass phrase is refused, never asked for.
       {TlsCert("leaf-enc.key"), "", ""},
       {TlsCert("leaf-enc.key"), "wrong", ""},
       {_dir / "nokey.pem", "", ""},
       {TlsCert("cn.crt"), "", ""},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.file + " / " + c.password);
      try {
         CreatePrivateKey(c.file, c.password, kept);
         ADD_FAILURE() << "no exception";
      } catch (const CryptoException& e) {
         std::string message = e.what();
         EXPECT_EQ(message.rfind("Crypto Exception: error:", 0), 0u) << message;
         // The size is tested first because the subtraction is unsigned and would wrap for a
         // message shorter than the expected ending.
         EXPECT_EQ(message.size() >= c.endOfMessage.size() &&
                       message.compare(message.size() - c.endOfMessage.size(),
                                       c.endOfMessage.size(), c.endOfMessage) == 0,
                   true)
             << message;
      }
      EXPECT_EQ(kept.Get(), before);
   }
}

TEST_F(KeysTest, PublicKeyOfTheFirstCertificateOfAPemFile) {
   Ref<PublicKey> key;
   CreatePublicKey(TlsCert("cn-chain.pem"), "", key);
   ASSERT_TRUE(key);
   // The leaf's key, not the intermediate's that follows it in the file.
   std::string expectedPem = Openssl("x509 -pubkey -noout -in '" + TlsCert("cn.crt") + "'");
   EXPECT_EQ(key->GetPEM(), expectedPem);
   // The expected blob takes two steps: pkey extracts the public half of the leaf key as PEM, then
   // rsa rewrites it as the PKCS #1 structure that i2d_PublicKey produces for RSA.
   Openssl("pkey -in '" + TlsCert("leaf.key") + "' -pubout -out '" + (_dir / "pub.pem") + "'");
   EXPECT_EQ(BlobBytes(key->GetBlob()), OpensslBytes("rsa -pubin -in '" + (_dir / "pub.pem") +
                                                         "' -RSAPublicKey_out -outform DER",
                                                     _dir / "pub.der"));

   // A copy has the bytes but no PEM text.
   Ref<PublicKey> copy = new PublicKeyImpl(key.Get());
   EXPECT_EQ(BlobBytes(copy->GetBlob()), BlobBytes(key->GetBlob()));
   EXPECT_NE(copy->GetBlob(), key->GetBlob());
   EXPECT_EQ(copy->GetPEM(), "");

   // Both references name one object, so the comparison at the end shows that the failed load did
   // not replace it.
   Ref<PublicKey> kept = key;
   std::string missing = _dir / "missing.pem";
   try {
      CreatePublicKey(missing, "", kept);
      ADD_FAILURE() << "no exception";
   } catch (const CryptoException& e) {
      std::string message = e.what();
      // The 16 is the length of ":unable to load ", so the substring begins at that colon and runs
      // through the file name to the end.
      EXPECT_EQ(message.substr(message.size() - missing.size() - 16), ":unable to load " + missing);
   }
   EXPECT_EQ(kept.Get(), key.Get());
}

// Creation succeeds with four arbitrary bytes, so malformed key data shows up only when a consumer
// decodes it.
TEST_F(KeysTest, KeysFromBytesAreNotChecked) {
   const uint8_t bytes[] = {0xde, 0xad, 0xbe, 0xef};
   Ref<PublicKey> publicKey;
   CreatePublicKey(bytes, sizeof bytes, publicKey);
   EXPECT_EQ(BlobBytes(publicKey->GetBlob()), std::vector<uint8_t>(bytes, bytes + 4));
   EXPECT_EQ(publicKey->GetPEM(), "");
   Ref<PrivateKey> privateKey;
   CreatePrivateKey(bytes, sizeof bytes, privateKey);
   EXPECT_EQ(BlobBytes(privateKey->GetBlob()), std::vector<uint8_t>(bytes, bytes + 4));
   Ref<PrivateKey> copy = new PrivateKeyImpl(privateKey.Get());
   EXPECT_EQ(BlobBytes(copy->GetBlob()), BlobBytes(privateKey->GetBlob()));
   // Different addresses show that the copy has a blob of its own, while the line before shows
   // equal contents.
   EXPECT_NE(copy->GetBlob(), privateKey->GetBlob());
}

}  // namespace
