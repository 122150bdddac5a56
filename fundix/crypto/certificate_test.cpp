/*
 * Checks certificate objects against the openssl command and against each other: the bytes,
 * thumbprint, names and public key of one certificate, equality, and the copying of whole chains.
 * The SSL library is loaded once for the suite; each test then reads certificates from PEM files
 * or builds them from raw bytes. Files that a test needs on the way go into a temporary directory
 * held by the fixture, so tests do not see each other's files.
 */
#include "fundix/crypto/certificate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fundix/crypto/certificateImpl.h"
#include "fundix/crypto/cryptoException.h"
#include "fundix/crypto/cryptoFile.h"
#include "fundix/crypto/cryptoTesting.h"
#include "fundix/crypto/keystoreFile.h"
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
using TrevaloTesting::OpensslNameField;
using TrevaloTesting::TlsCert;

class CertificateTest : public testing::Test {
protected:
   static void SetUpTestSuite() { SSLTesting::LoadWithCertificates(); }

   // Returns the head when the file holds several certificates. A failed read throws, and an
   // exception that leaves a test body fails that test.
   Ref<Certificate> Read(const std::string& path) {
      Ref<Certificate> certificate;
      ReadCertificatePEM(path, std::string(), certificate);
      return certificate;
   }

   TrevaloTesting::TempDir _dir;
};

// Every operation against what the openssl command says of the same file.
TEST_F(CertificateTest, AgreesWithOpensslOnEveryOperation) {
   for (const char* name : {"cn.crt", "self.crt", "inter.crt", "ca.crt", "utf8.crt", "san.crt"}) {
      SCOPED_TRACE(name);
      std::string path = TlsCert(name);
      Ref<Certificate> certificate = Read(path);
      ASSERT_TRUE(certificate);
      // A file with a single certificate gives a chain of one link.
      EXPECT_EQ(certificate->GetNext(), nullptr);

      std::string thumbprint = certificate->GetThumbprint();
      // SHA-1 gives 20 bytes, printed as two hex digits each with a separator between them: 40 +
      // 19 = 59 characters.
      EXPECT_EQ(thumbprint.size(), 59u);
      EXPECT_EQ(thumbprint, TrevaloTesting::OpensslSha1Fingerprint(path));

      // The blob holds the DER encoding, so it must equal openssl's conversion of the PEM file
      // byte for byte.
      EXPECT_EQ(BlobBytes(certificate->GetBlob()),
                OpensslBytes("x509 -in '" + path + "' -outform DER", _dir / "der"));

      // RFC2253 prints the last relative name first. The -esc_msb part turns off the escaping of
      // bytes above 0x7F; without it openssl would print the UTF-8 names of utf8.crt as hex
      // escapes and the comparison would fail.
      const std::string nameOptions = " -noout -nameopt RFC2253,-esc_msb -in '" + path + "'";
      EXPECT_EQ(certificate->GetSubjectName(),
                OpensslNameField(Openssl("x509 -subject" + nameOptions)));
      EXPECT_EQ(certificate->GetIssuerName(),
                OpensslNameField(Openssl("x509 -issuer" + nameOptions)));

      Ref<PublicKey> key;
      certificate->GetPublicKey(key);
      ASSERT_TRUE(key);
      // A key taken out of a certificate has its encoded bytes only, no PEM text.
      EXPECT_EQ(key->GetPEM(), "");
      // Two steps are needed: x509 -pubkey writes the key wrapped with its algorithm identifier,
      // and the rsa command below reduces that to the bare RSAPublicKey structure, which is the
      // form the blob has. The comparison therefore works for RSA certificates only.
      Openssl("x509 -pubkey -noout -in '" + path + "' -out '" + (_dir / "pub.pem") + "'");
      EXPECT_EQ(BlobBytes(key->GetBlob()), OpensslBytes("rsa -pubin -in '" + (_dir / "pub.pem") +
                                                            "' -RSAPublicKey_out -outform DER",
                                                        _dir / "rsapub.der"));
   }
}

TEST_F(CertificateTest, NamesInTheirPrintedForms) {
   // Relative names in reverse order, UTF-8 kept as it is.
   Ref<Certificate> utf8 = Read(TlsCert("utf8.crt"));
   // The literal is split before "code" because a hex escape takes in every hex digit that
   // follows: unsplit, the c would be read as part of \xAF.
   EXPECT_EQ(utf8->GetSubjectName(),
             "CN=J\xC3\xBCrgen M\xC3\xBCller,O=Caf\xC3\xA9 \xC3\x9Cn\xC3\xAF"
             "code,C=DE");
   // A self-signed certificate is its own issuer.
   EXPECT_EQ(utf8->GetSubjectName(), utf8->GetIssuerName());
   // Subject and issuer differ in this certificate, so a mix-up of the two would show.
   Ref<Certificate> leaf = Read(TlsCert("cn.crt"));
   EXPECT_EQ(leaf->GetSubjectName(), "CN=cn.trevalo.test");
   EXPECT_EQ(leaf->GetIssuerName(), "CN=Trevalo Test Intermediate CA");

   // Subject and issuer are both empty here, and asking for either throws instead of returning an
   // empty string.
   Ref<Certificate> empty = Read(TlsCert("empty.crt"));
   for (bool subject : {true, false}) {
      try {
         subject ? empty->GetSubjectName() : empty->GetIssuerName();
         ADD_FAILURE() << "an empty name printed";
      } catch (const CryptoException& e) {
         // rfind with position 0 can match only at the start, so the result 0 means that the
         // message has this prefix.
         EXPECT_EQ(std::string(e.what()).rfind("Crypto Exception: error:", 0), 0u) << e.what();
      }
   }
}

TEST_F(CertificateTest, BytesThatAreNotDerFailOnlyWhenUsed) {
   const uint8_t garbage[] = {0x30, 0x03, 0x01, 0x02, 0x03, 0x04};
   Ref<Certificate> certificate;
   // The bytes are stored without being parsed, so creation succeeds and the error waits for the
   // first operation that needs the certificate's structure.
   CreateCertificate(garbage, sizeof garbage, certificate);
   ASSERT_TRUE(certificate);
   EXPECT_EQ(certificate->GetBlob()->GetSize(), 6);
   // One operation per pass: each one throws, and would hide those after it in a common try block.
   for (int operation = 0; operation < 4; operation++) {
      SCOPED_TRACE(operation);
      try {
         Ref<PublicKey> key;
         switch (operation) {
            case 0:
               certificate->GetThumbprint();
               break;
            case 1:
               certificate->GetPublicKey(key);
               break;
            case 2:
               certificate->GetSubjectName();
               break;
            default:
               // The argument is a valid certificate, so it is this object's own bytes that fail.
               // The temporary Ref lives until the end of the full expression, which keeps the raw
               // pointer valid during the call.
               certificate->Equals(Read(TlsCert("cn.crt")).Get());
         }
         ADD_FAILURE() << "no exception";
      } catch (const CryptoException& e) {
         EXPECT_EQ(std::string(e.what()).rfind("Crypto Exception: error:", 0), 0u) << e.what();
      }
   }
}

TEST_F(CertificateTest, Equality) {
   Ref<Certificate> leaf = Read(TlsCert("cn.crt"));
   const uint8_t garbage[] = {1, 2, 3};
   Ref<Certificate> bad;
   CreateCertificate(garbage, sizeof garbage, bad);

   // Null is an ordinary argument that compares unequal, not an error.
   EXPECT_FALSE(leaf->Equals(nullptr));
   // The very object, without parsing its bytes.
   EXPECT_TRUE(bad->Equals(bad.Get()));
   // A separate object over the same bytes: equality goes by content, not by address.
   Ref<Certificate> sameBytes;
   CreateCertificate(leaf->GetBlob()->GetData(), leaf->GetBlob()->GetSize(), sameBytes);
   EXPECT_TRUE(leaf->Equals(sameBytes.Get()));
   Ref<Certificate> copy = new CertificateImpl(leaf.Get());
   EXPECT_TRUE(copy->Equals(leaf.Get()));
   EXPECT_FALSE(leaf->Equals(Read(TlsCert("self.crt")).Get()));
   // The second getter, the one Equals reads, gives the same bytes.
   const Certificate& constant = *leaf;
   // Pointers are compared here: both getters hand out the one blob object, not two with equal
   // bytes.
   EXPECT_EQ(leaf->GetBlob(), constant.GetBlob());
}

TEST_F(CertificateTest, ADeepCopyOfAChainSharesNothing) {
   std::string chainFile = _dir / "chain3.pem";
   TrevaloTesting::WriteWholeFile(chainFile,
                                  TrevaloTesting::ReadWholeFile(TlsCert("cn.crt")) +
                                      TrevaloTesting::ReadWholeFile(TlsCert("inter.crt")) +
                                      TrevaloTesting::ReadWholeFile(TlsCert("ca.crt")));
   Ref<Certificate> chain = Read(chainFile);
   Ref<Certificate> copy = new CertificateImpl(chain.Get());
   Certificate* source = chain.Get();
   Certificate* copied = copy.Get();
   int length = 0;
   // Both chains advance together while the source lasts. The ASSERT stops the test before a copy
   // that is too short would be dereferenced as null.
   for (; source != nullptr; source = source->GetNext(), copied = copied->GetNext(), length++) {
      ASSERT_NE(copied, nullptr);
      EXPECT_NE(copied, source);
      // Another blob object with equal bytes is what makes the copy a deep one.
      EXPECT_NE(copied->GetBlob(), source->GetBlob());
      EXPECT_EQ(BlobBytes(copied->GetBlob()), BlobBytes(source->GetBlob()));
   }
   // After the third link both pointers are null; anything else would mean that the copy is longer
   // than its source.
   EXPECT_EQ(copied, nullptr);
   EXPECT_EQ(length, 3);
}

// A chain as long as a hostile key-store file can make is released link by
// link: a recursive release would run out of stack long before.
TEST_F(CertificateTest, AVeryLongChainIsCopiedAndReleasedWithoutRecursion) {
   constexpr int kLinks = 300000;
   // The record is a 4-byte total followed by the links. Each link is just its own 4-byte length,
   // left at 0, so the certificates are empty and 300000 of them take 1,200,000 bytes, 1,200,004
   // with the total.
   std::vector<uint8_t> record(4 + 4 * kLinks, 0);
   uint32_t total = 4 * kLinks;
   // The total is stored low byte first and does not count itself: 1,200,000 is 0x124F80, stored
   // as 80 4F 12 00.
   for (int i = 0; i < 4; i++) record[i] = static_cast<uint8_t>(total >> (8 * i));
   Ref<Certificate> chain;
   // The return value is the number of bytes consumed, here the whole record.
   ASSERT_EQ(ReadChainRecord(record.data(), static_cast<int64_t>(record.size()), chain),
             static_cast<int32_t>(record.size()));
   Ref<Certificate> copy = new CertificateImpl(chain.Get());
   int length = 0;
   for (Certificate* link = copy.Get(); link != nullptr; link = link->GetNext()) length++;
   EXPECT_EQ(length, kLinks);
   // Each of these two assignments drops the last reference to a head, so a whole chain is
   // released on the spot while the test is still running.
   chain = nullptr;
   copy = nullptr;
}

}  // namespace
