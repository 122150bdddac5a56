/*
 * Checks how PEM files and PEM text become certificate chains and trusted lists, and what the
 * reader/writer factories hand out for each format code. The expected bytes come from the openssl
 * command run on the same test certificates, so the readers are not measured against themselves.
 * Failure cases also check that the caller's result keeps its old value. Calls that stop the whole
 * process are kept in a death test outside the fixture.
 */
#include "fundix/crypto/cryptoFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fundix/crypto/cryptoException.h"
#include "fundix/crypto/cryptoTesting.h"
#include "fundix/crypto/keyStoreImpl.h"
#include "lib/ssl/sslTesting.h"
#include "testing/deathTest.h"
#include "testing/tempDir.h"
#include "testing/tls/opensslTool.h"
#include "testing/tls/tlsPeers.h"

namespace {

using namespace Fundix;
using CryptoTesting::BlobBytes;
using CryptoTesting::ChainBytes;
using namespace Fundix::Crypto;
using TrevaloTesting::OpensslBytes;
using TrevaloTesting::ReadWholeFile;
using TrevaloTesting::TlsCert;
using TrevaloTesting::WriteWholeFile;

class CryptoFileTest : public testing::Test {
protected:
   static void SetUpTestSuite() { SSLTesting::LoadWithCertificates(); }

   // Each call passes the same scratch path, but the bytes come back in a vector of their own, so
   // earlier results are not affected.
   std::vector<uint8_t> Der(const std::string& name) {
      return OpensslBytes("x509 -in '" + TlsCert(name) + "' -outform DER", _dir / "der");
   }

   TrevaloTesting::TempDir _dir;
};

TEST_F(CryptoFileTest, APemFileIsReadAsOneChainInFileOrder) {
   std::string leaf = ReadWholeFile(TlsCert("cn.crt"));
   std::string inter = ReadWholeFile(TlsCert("inter.crt"));
   std::string root = ReadWholeFile(TlsCert("ca.crt"));
   // The same order as the blocks in the files below; ChainBytes lists the head first.
   std::vector<std::vector<uint8_t>> expected = {Der("cn.crt"), Der("inter.crt"), Der("ca.crt")};
   const std::string files[] = {
       leaf + inter + root,
       // Text around and between the blocks is skipped; CRLF line ends too.
       "Bag Attributes\nsubject=whatever\n" + leaf + "\nnotes\n" + inter + "\r\n\r\n" + root +
           "trailing text without a line end",
   };
   for (const std::string& content : files) {
      WriteWholeFile(_dir / "chain.pem", content);
      // A new Ref in each pass: a read that stored nothing shows as an empty list, not as the
      // chain of the pass before.
      Ref<Certificate> chain;
      ReadCertificatePEM(_dir / "chain.pem", "", chain);
      EXPECT_EQ(ChainBytes(chain.Get()), expected);
   }
}

TEST_F(CryptoFileTest, FailedReadsLeaveTheResultAsItWas) {
   Ref<Certificate> kept;
   // The result starts with a real certificate, so that a failed read which reset it to null would
   // be noticed.
   ReadCertificatePEM(TlsCert("self.crt"), "", kept);
   Certificate* before = kept.Get();
   WriteWholeFile(_dir / "none.pem", "no certificate in here\n");
   // This file is never written, so the read fails on opening it.
   std::string missing = _dir / "missing.pem";
   struct Case {
      std::string file;
      std::string endOfMessage;
   };
   // An empty endOfMessage asks for nothing beyond the common prefix; only the missing file must
   // also have its path at the end of the message.
   for (const Case& c : {Case{_dir / "none.pem", ""}, Case{TlsCert("leaf.key"), ""},
                         Case{missing, ":unable to load " + missing}}) {
      SCOPED_TRACE(c.file);
      try {
         ReadCertificatePEM(c.file, "", kept);
         ADD_FAILURE() << "no exception";
      } catch (const CryptoException& e) {
         std::string message = e.what();
         EXPECT_EQ(message.rfind("Crypto Exception: error:", 0), 0u) << message;
         EXPECT_GE(message.size(), c.endOfMessage.size());
         // With an empty expected ending the substring starts at size(), which std::string allows,
         // and is empty too.
         EXPECT_EQ(message.substr(message.size() - c.endOfMessage.size()), c.endOfMessage);
      }
      EXPECT_EQ(kept.Get(), before);
   }
}

TEST_F(CryptoFileTest, TrustedPemFileBecomesOneEntryWithItsWholeChain) {
   Ref<TrustedCertificatesImpl> list = new TrustedCertificatesImpl();
   // A file adds one entry, however many certificates it holds: two in the first file and one in
   // the second make two entries, not three.
   list->ReadPEMFile(TlsCert("cn-chain.pem"));
   list->ReadPEMFile(TlsCert("self.crt"));
   CertificateList entries = list->GetCertificates();
   ASSERT_EQ(entries.size(), 2u);
   EXPECT_EQ(ChainBytes(entries[0].Get()),
             (std::vector<std::vector<uint8_t>>{Der("cn.crt"), Der("inter.crt")}));
   EXPECT_EQ(ChainBytes(entries[1].Get()), (std::vector<std::vector<uint8_t>>{Der("self.crt")}));
}

TEST_F(CryptoFileTest, ParsingPemTextTakesItsFirstCertificate) {
   std::string text = ReadWholeFile(TlsCert("cn-chain.pem"));
   // Both ways of giving the length must agree; -1 relies on the NUL that c_str() puts at the end.
   for (int32_t length : {static_cast<int32_t>(text.size()), -1}) {
      Ref<Certificate> certificate;
      ParseCertificatePEM(text.c_str(), length, certificate);
      ASSERT_TRUE(certificate);
      EXPECT_EQ(BlobBytes(certificate->GetBlob()), Der("cn.crt"));
      // The second certificate of the text is ignored, whereas ReadCertificatePEM would link it to
      // the first.
      EXPECT_EQ(certificate->GetNext(), nullptr);
   }

   Ref<Certificate> kept;
   // The first 300 characters end inside the first block, before its END line.
   std::string cut = text.substr(0, 300);
   // In turn: no text, text without a block, a block of another kind, a block cut short, and a
   // well-framed block whose body is not base64.
   const std::string noCertificate[] = {
       "", "plain words", ReadWholeFile(TlsCert("leaf.key")), cut,
       "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n"};
   for (const std::string& bad : noCertificate) {
      try {
         ParseCertificatePEM(bad.c_str(), static_cast<int32_t>(bad.size()), kept);
         ADD_FAILURE() << "no exception for " << bad;
      } catch (const InvalidArgumentException& e) {
         // The message is the same for every kind of bad text and carries no OpenSSL error, unlike
         // that of a failed file read.
         EXPECT_STREQ(e.what(), "Invalid argument : Wrong X.509 Certificate format");
      }
      EXPECT_FALSE(kept);
   }
}

TEST_F(CryptoFileTest, FactoriesHandOutANewObjectPerFormat) {
   Ref<CertificateReadWrite> certificates;
   Ref<PrivateKeyReadWrite> keys;
   Ref<TrustedCertificatesReadWrite> trusted;
   for (int32_t format : {PEM_FILE, DER_FILE, KEYSTORE_FILE}) {
      // Keeps the old object alive, so the new one cannot get its address and different pointers
      // really mean two objects.
      Ref<CertificateReadWrite> previous = certificates;
      GetCertificateReadWrite(format, certificates);
      GetPrivateKeyReadWrite(format, keys);
      GetTrustedCertificatesReadWrite(format, trusted);
      EXPECT_TRUE(certificates && keys && trusted);
      EXPECT_NE(certificates.Get(), previous.Get());
   }
   // Unknown codes leave the results as they were.
   for (int32_t format : {4, -1}) {
      // The Refs still hold the key-store objects from the last pass of the loop above, so results
      // left alone are not null.
      CertificateReadWrite* before = certificates.Get();
      GetCertificateReadWrite(format, certificates);
      GetPrivateKeyReadWrite(format, keys);
      GetTrustedCertificatesReadWrite(format, trusted);
      EXPECT_EQ(certificates.Get(), before);
      EXPECT_TRUE(keys && trusted);
   }
}

TEST(CryptoFileDeathTest, TheReservedFormatAndTheDerFilesAreNotImplemented) {
   // The reserved code stops in the factory itself. The block runs in a child process, whose error
   // output must contain the text.
   EXPECT_DEATH(
       {
          Ref<CertificateReadWrite> reader;
          GetCertificateReadWrite(2, reader);
       },
       "Not Implemented:");
   // For DER the factory succeeds and it is Read that stops, before it looks for the file.
   EXPECT_DEATH(
       {
          Ref<CertificateReadWrite> reader;
          GetCertificateReadWrite(DER_FILE, reader);
          Ref<Certificate> result;
          reader->Read("any.der", "", result);
       },
       "Not Implemented:");
}

}  // namespace
