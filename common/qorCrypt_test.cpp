#include "common/qorCrypt.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fundix/crypto/certificate.h"
#include "fundix/crypto/cryptoException.h"
#include "lib/misc/base64.h"
#include "lib/ssl/sslEntry.h"
#include "lib/ssl/sslOwners.h"
#include "lib/ssl/sslTesting.h"
#include "lib/ssl/sslVerify.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"
#include "testing/tls/opensslTool.h"
#include "testing/tls/tlsPeers.h"

namespace {

using Bytes = std::vector<uint8_t>;
using TrevaloTesting::LogCapture;
using TrevaloTesting::Openssl;
using TrevaloTesting::OpensslBytes;
using TrevaloTesting::OpensslNameField;
using TrevaloTesting::ReadFileBytes;
using TrevaloTesting::TlsCert;
using TrevaloTesting::WriteFileBytes;

// rui.crt and rui.key of these tests: cn.crt carries leaf.key's public key.
const std::string& Certificate() {
   static const std::string path = TlsCert("cn.crt");
   return path;
}
const std::string& Key() {
   static const std::string path = TlsCert("leaf.key");
   return path;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

class QorCryptTest : public testing::Test {
protected:
   static void SetUpTestSuite() {
      SSLTesting::LoadWithCertificates();
      ASSERT_TRUE(QorCrypt_Init());
   }

   TrevaloTesting::TempDir _dir;
};

TEST_F(QorCryptTest, CertificateFacesAgreeWithOpenssl) {
   for (const char* name : {"cn.crt", "utf8.crt", "self.crt"}) {
      SCOPED_TRACE(name);
      std::string path = TlsCert(name);
      Fundix::Ref<QorCert> certificate = new QorCert(path);
      EXPECT_EQ(certificate->GetThumbprint(), TrevaloTesting::OpensslSha1Fingerprint(path));
      EXPECT_EQ(
          certificate->GetName(),
          OpensslNameField(Openssl("x509 -noout -subject -nameopt compat -in '" + path + "'")));
      EXPECT_EQ(certificate->GetPublicKey(), Openssl("x509 -noout -pubkey -in '" + path + "'"));
      EXPECT_EQ(certificate->GetKeySize(), 256);
      EXPECT_EQ(certificate->GetMaxPlainSize(), 245u);
   }
   // The same certificate from PEM text.
   std::string pem = TrevaloTesting::ReadWholeFile(Certificate());
   Fundix::Ref<QorCert> fromText = new QorCert(pem.data(), pem.size());
   EXPECT_EQ(fromText->GetThumbprint(), TrevaloTesting::OpensslSha1Fingerprint(Certificate()));
   EXPECT_EQ(fromText->GetName(), "/CN=cn.trevalo.test");
}

// Hosts are verified by comparing thumbprint texts: the peer check's, the
// runtime certificates' and the server certificate's are one text, made by
// the peer check, for every certificate. They part only where there is no
// text to make: the peer check answers false with an empty buffer (and cuts
// a buffer too short for the text at whole pairs, for the fixed fields of
// its record), a runtime certificate whose bytes are no certificate throws
// its crypto exception, and the server certificate, which always holds one
// once made, would give the empty text.
TEST_F(QorCryptTest, TheThumbprintOfEveryLayerIsThePeerChecksText) {
   for (const char* name : {"cn.crt", "ca.crt", "self.crt", "utf8.crt", "nul.crt"}) {
      SCOPED_TRACE(name);
      const std::string path = TlsCert(name);
      const Bytes der = OpensslBytes("x509 -in '" + path + "' -outform DER", _dir / "der");
      const uint8_t* at = der.data();
      Ossl::X509Owner x509(Ossl::d2i_X509(nullptr, &at, static_cast<long>(der.size())));
      char peer[sizeof(SSLVerifyParam::thumbprint)];
      ASSERT_TRUE(SSLGetThumbprint(x509.get(), peer, sizeof peer));
      Fundix::Ref<Fundix::Crypto::Certificate> runtime;
      Fundix::Crypto::CreateCertificate(der.data(), static_cast<int32_t>(der.size()), runtime);
      Fundix::Ref<QorCert> server = new QorCert(path);
      EXPECT_EQ(TrevaloTesting::OpensslSha1Fingerprint(path), peer);
      EXPECT_EQ(peer, runtime->GetThumbprint());
      EXPECT_EQ(peer, server->GetThumbprint());

      // A pair goes in when it fits with the NUL: nine bytes hold three
      // pairs ("AB:CD:EF"), eight only two, sixty all twenty.
      for (auto [size, pairs] : {std::pair{8, 2}, {9, 3}, {11, 3}, {12, 4}, {59, 19}, {60, 20}}) {
         char cut[sizeof(SSLVerifyParam::thumbprint)];
         ASSERT_TRUE(SSLGetThumbprint(x509.get(), cut, size));
         EXPECT_EQ(std::string(peer, 3 * pairs - 1), cut) << size;
      }
   }
   char peer[sizeof(SSLVerifyParam::thumbprint)] = "left over";
   EXPECT_FALSE(SSLGetThumbprint(nullptr, peer, sizeof peer));
   EXPECT_STREQ("", peer);
   const uint8_t notDer[] = {0x30, 0x03, 0x02, 0x01, 0x05};
   Fundix::Ref<Fundix::Crypto::Certificate> runtime;
   Fundix::Crypto::CreateCertificate(notDer, sizeof notDer, runtime);
   EXPECT_THROW(runtime->GetThumbprint(), Fundix::Crypto::CryptoException);
}

TEST_F(QorCryptTest, SignaturesAreOpensslsAndVerifyWithTheCertificate) {
   std::string data = "data to be signed\n";
   TrevaloTesting::WriteWholeFile(_dir / "data", data);
   Fundix::Ref<QorPrivateKey> key = new QorPrivateKey(Key());
   Bytes signature = {0x01};
   ASSERT_TRUE(key->Sign(data.data(), data.size(), signature));
   // Appended to what was there, not reversed.
   Openssl("dgst -sha1 -sign '" + Key() + "' -out '" + (_dir / "signature") + "' '" +
           (_dir / "data") + "'");
   Bytes expected = ReadFileBytes(_dir / "signature");
   ASSERT_EQ(expected.size(), 256u);
   ASSERT_EQ(signature.size(), 257u);
   EXPECT_EQ(signature[0], 0x01);
   EXPECT_EQ(Bytes(signature.begin() + 1, signature.end()), expected);

   Fundix::Ref<QorCert> certificate = new QorCert(Certificate());
   EXPECT_TRUE(certificate->Verify(data.data(), data.size(), expected));
   LogCapture capture;
   std::string other = "other data\n";
   EXPECT_FALSE(certificate->Verify(other.data(), other.size(), expected));
   EXPECT_NE(capture.Records().find("[error] [QorPublicKey::Verify] crypto failure: error:"),
             std::string::npos)
       << capture.Records();
}

// Encryption with openssl's PKCS #1 v1.5 decrypts here once the block is
// reversed, and ours decrypts with openssl.
TEST_F(QorCryptTest, EncryptionRoundTripsWithOpenssl) {
   std::string secret = "s3cret password";
   TrevaloTesting::WriteWholeFile(_dir / "plain", secret);
   Openssl("pkeyutl -encrypt -certin -inkey '" + Certificate() +
           "' -pkeyopt rsa_padding_mode:pkcs1 -in '" + (_dir / "plain") + "' -out '" +
           (_dir / "block") + "'");
   std::string stored = TrevaloTesting::ReversedBase64OfFile(_dir / "block");
   ASSERT_EQ(stored.size(), 344u);
   Fundix::Ref<QorDecrypter> decrypter = new QorDecrypter(Key());
   EXPECT_EQ(decrypter->DecryptText(stored, true), Text(secret));
   Bytes block = ReadFileBytes(_dir / "block");
   EXPECT_EQ(decrypter->Decrypt(block, RSA_PKCS1_PADDING, false), Text(secret));

   Fundix::Ref<QorEncrypter> encrypter = new QorEncrypter(Certificate());
   std::string ours = encrypter->EncryptText(secret);
   EXPECT_EQ(ours.size(), 344u);
   ASSERT_TRUE(TrevaloTesting::WriteBlockOfReversedBase64(ours, _dir / "ours"));
   EXPECT_EQ(Openssl("pkeyutl -decrypt -inkey '" + Key() +
                     "' -pkeyopt rsa_padding_mode:pkcs1 -in '" + (_dir / "ours") + "'"),
             secret);
   EXPECT_EQ(encrypter->GetPublicKey(), Openssl("x509 -noout -pubkey -in '" + Certificate() + "'"));
}

TEST_F(QorCryptTest, PlainTextSizesUpToTheKeySizeLessEleven) {
   Fundix::Ref<QorCert> certificate = new QorCert(Certificate());
   Fundix::Ref<QorPrivateKey> key = new QorPrivateKey(Key());
   for (size_t size : {0u, 1u, 245u}) {
      SCOPED_TRACE(size);
      Bytes plain(size, 'p');
      Bytes cipher = {7};
      certificate->Encrypt(plain, cipher);
      ASSERT_EQ(cipher.size(), 257u);
      Bytes block(cipher.begin() + 1, cipher.end());
      Bytes decrypted;
      if (size == 0) {
         // Nothing comes back from an empty plain text: that counts as a
         // failure.
         EXPECT_THROW(key->Decrypt(block, decrypted, RSA_PKCS1_PADDING, true), std::runtime_error);
      } else {
         key->Decrypt(block, decrypted, RSA_PKCS1_PADDING, true);
         EXPECT_EQ(decrypted, plain);
      }
   }
   Bytes cipher;
   try {
      certificate->Encrypt(Bytes(246, 'p'), cipher);
      ADD_FAILURE() << "no exception";
   } catch (const QorCryptException& e) {
      EXPECT_STREQ(e.what(), "data buffer too large");
   }
   EXPECT_TRUE(cipher.empty());
}

TEST_F(QorCryptTest, DecryptionFailuresNameTheLikelyCause) {
   Fundix::Ref<QorDecrypter> decrypter = new QorDecrypter(Key());
   Fundix::Ref<QorEncrypter> otherKey = new QorEncrypter(TlsCert("ca.crt"));
   std::string stored = otherKey->EncryptText("secret");
   Bytes cipher(344);
   size_t length = 0;
   ASSERT_TRUE(Base64_Decode(stored.c_str(), cipher.data(), cipher.size(), &length));
   cipher.resize(length);
   ASSERT_EQ(cipher.size(), 256u);

   struct Case {
      Bytes cipher;
      const char* message;
   };
   const Case cases[] = {
       {cipher, "applying key to encrypted data failed (likely the wrong key)"},
       {Bytes(cipher.begin(), cipher.end() - 1),
        "key and ciphertext size mismatch (likely the wrong key)"},
       {Bytes(257, 1), "key and ciphertext size mismatch (likely the wrong key)"},
       {Bytes(), "key and ciphertext size mismatch (likely the wrong key)"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.cipher.size());
      LogCapture capture;
      try {
         decrypter->Decrypt(c.cipher, RSA_PKCS1_PADDING, true);
         ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
         EXPECT_STREQ(e.what(), c.message);
      }
      EXPECT_NE(capture.Records().find("[error] [QorKey::Decrypt] crypto failure: error:"),
                std::string::npos)
          << capture.Records();
   }
   EXPECT_THROW(decrypter->DecryptText("not*base64!", true), std::runtime_error);
}

TEST_F(QorCryptTest, FilesWithoutKeyMaterialAreRefused) {
   TrevaloTesting::WriteWholeFile(_dir / "garbage.pem", "no PEM here\n");
   Openssl("pkey -in '" + Key() + "' -pubout -out '" + (_dir / "public.pem") + "'");
   const std::string missing = _dir / "missing.pem";
   for (const std::string& path : {missing, _dir / "garbage.pem", Certificate()}) {
      SCOPED_TRACE(path);
      EXPECT_THROW(new QorPrivateKey(path), std::runtime_error);
   }
   // An encrypted key is refused, never asked for on the terminal.
   EXPECT_THROW(new QorPrivateKey(TlsCert("leaf-enc.key")), std::runtime_error);
   for (const std::string& path : {missing, _dir / "garbage.pem", Key()}) {
      SCOPED_TRACE(path);
      EXPECT_THROW(new QorPublicKey(path), std::runtime_error);
      EXPECT_THROW(new QorCert(path), std::runtime_error);
      EXPECT_THROW(new QorEncrypter(path), std::runtime_error);
   }
   EXPECT_THROW(new QorDecrypter(missing), std::runtime_error);
   EXPECT_THROW(new QorCert("junk", 4), std::runtime_error);

   // A public-key file works both ways with the private key.
   Fundix::Ref<QorPublicKey> publicKey = new QorPublicKey(_dir / "public.pem");
   Fundix::Ref<QorPrivateKey> privateKey = new QorPrivateKey(Key());
   Bytes cipher;
   publicKey->Encrypt(Text("round trip"), cipher);
   Bytes plain;
   privateKey->Decrypt(cipher, plain, RSA_PKCS1_PADDING, true);
   EXPECT_EQ(plain, Text("round trip"));
}

TEST_F(QorCryptTest, SetPublicKeyReplacesTheKeyOnlyWithOneFromTheText) {
   Openssl("x509 -noout -pubkey -in '" + TlsCert("ca.crt") + "' -out '" + (_dir / "ca.pem") + "'");
   Fundix::Ref<QorPublicKey> key = new QorPublicKey(_dir / "ca.pem");
   std::string leafPem = Openssl("x509 -noout -pubkey -in '" + Certificate() + "'");
   key->SetPublicKey("not a key");
   EXPECT_EQ(key->GetPublicKey(), Openssl("x509 -noout -pubkey -in '" + TlsCert("ca.crt") + "'"));
   key->SetPublicKey(leafPem);
   EXPECT_EQ(key->GetPublicKey(), leafPem);
}

TEST_F(QorCryptTest, LogFailureTakesTheFirstQueuedError) {
   LogCapture capture;
   // A failed parse leaves its errors in the thread's queue.
   const unsigned char junk[] = {0x30, 0x01, 0x00};
   const unsigned char* at = junk;
   ASSERT_EQ(Ossl::d2i_X509(nullptr, &at, sizeof junk), nullptr);
   QorCrypt_LogFailure("[tag]");
   EXPECT_NE(capture.Records().find("[error] [tag] crypto failure: error:"), std::string::npos)
       << capture.Records();
   Ossl::ERR_clear_error();
}

}  // namespace
