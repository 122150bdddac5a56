// The process-wide TLS layer: initialisation from the configuration, the
// error queue's texts, the verification record's limits and the TLS
// exceptions.
#include "fundix/ssl/ssl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fundix/crypto/cryptoFile.h"
#include "fundix/ssl/sslException.h"
#include "lib/ssl/sslEntry.h"
#include "lib/ssl/sslVerify.h"
#include "testing/forkedChild.h"
#include "testing/logCapture.h"
#include "testing/testApp.h"
#include "testing/tls/tlsPeers.h"
#include "testing/deathTest.h"

namespace Fundix::Ssl {
namespace {

using TrevaloTesting::ChildResult;
using TrevaloTesting::RunInChild;

// InitSSL in a fresh process with "handshakeTimeoutMs" set to value (none
// when empty): the time-out it reports, then the one after a second InitSSL
// with another value.
std::string TimeoutsAfterInit(const std::string& value) {
   ChildResult result = RunInChild([value] {
      Ref<Service::Config::View> root = TrevaloTesting::TestAppRoot();
      if (!value.empty()) {
         root->Set("fundix/ssl/handshakeTimeoutMs", value);
      }
      InitSSL(std::string());
      std::printf("%lld", static_cast<long long>(GetHandshakeTimeoutUs()));
      root->Set("fundix/ssl/handshakeTimeoutMs", "7");
      InitSSL(std::string());
      std::printf(" %lld %d", static_cast<long long>(GetHandshakeTimeoutUs()), IsInitialized());
      std::fflush(stdout);
   });
   EXPECT_TRUE(result.Exited(0)) << result.err;
   return result.out;
}

TEST(InitSSL, HandshakeTimeoutIsReadOnceFromTheConfiguration) {
   TrevaloTesting::InFreshProcess([&] {
      struct Case {
         std::string setting;
         std::string timeouts;
      } cases[] = {
          {"", "20000000 20000000 1"},
          {"1500", "1500000 1500000 1"},
          {"0", "0 0 1"},
          {"-1", "-1000 -1000 1"},
      };
      for (const Case& c : cases) {
         EXPECT_EQ(c.timeouts, TimeoutsAfterInit(c.setting)) << "setting '" << c.setting << "'";
      }
   });
}

class SslLayerTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() {
      TrevaloTesting::TestAppRoot();
      InitSSL(std::string());
   }
};

TEST_F(SslLayerTest, DumpErrorQueueLogsEveryEntryAndReturnsTheFirst) {
   TrevaloTesting::LogCapture capture;
   ClearErrorQueue();
   EXPECT_EQ("Unexpectedly empty SSL error queue", DumpErrorQueue("F", "Op", nullptr));

   // Three failures OpenSSL queues itself: certificates that cannot be
   // decoded.
   for (int i = 0; i < 3; ++i) {
      const unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01, static_cast<unsigned char>(i)};
      const unsigned char* data = garbage;
      EXPECT_EQ(nullptr, Ossl::d2i_X509(nullptr, &data, sizeof garbage));
   }
   unsigned long first = Ossl::ERR_peek_error();
   ASSERT_NE(0u, first);
   std::string text = DumpErrorQueue("SomeFunction", "some_call", &capture);
   EXPECT_EQ(GetErrorString(first), text);
   EXPECT_EQ(0u, Ossl::ERR_peek_error());
   std::string records = capture.Records();
   char heading[128];
   std::snprintf(heading, sizeof heading, "[error] SomeFunction (%016lx) some_call failed.",
                 reinterpret_cast<unsigned long>(static_cast<void*>(&capture)));
   EXPECT_NE(std::string::npos, records.find(heading)) << records;
   EXPECT_NE(std::string::npos, records.find("[error] [0] " + text)) << records;
   EXPECT_NE(std::string::npos, records.find("[error] [1] ")) << records;
   EXPECT_NE(std::string::npos, records.find("[error] [2] ")) << records;
}

TEST_F(SslLayerTest, VerificationRecordLimits) {
   SSL_CTX* ctx = Ossl::SSL_CTX_new(Ossl::SSLv23_method());
   ASSERT_NE(nullptr, ctx);
   struct Case {
      size_t nameLength;
      size_t thumbprintLength;
      const char* failure;  // null: attached
   } cases[] = {
       {511, 60, nullptr},
       {512, 0, "Invalid argument : Host name too long (max 511) for SSL connection: '"},
       {0, 61, "Invalid argument : Thumbprint too long (max 60) for SSL connection: '"},
   };
   for (const Case& c : cases) {
      SSL* ssl = Ossl::SSL_new(ctx);
      std::string name(c.nameLength, 'n');
      std::string thumbprint(c.thumbprintLength, 'A');
      if (c.failure == nullptr) {
         SetVerifyParams(ssl, name, thumbprint, 0);
         const SSLVerifyParam* record = GetVerifyParam(ssl);
         ASSERT_NE(nullptr, record);
         EXPECT_EQ(name, record->hostName);
         EXPECT_EQ(thumbprint, record->expectedThumbprint);
         EXPECT_EQ(0, record->result);
      } else {
         try {
            SetVerifyParams(ssl, name, thumbprint, 0);
            ADD_FAILURE() << "accepted " << c.nameLength << "/" << c.thumbprintLength;
         } catch (const InvalidArgumentException& e) {
            std::string expected =
                std::string(c.failure) + (c.nameLength > 511 ? name : thumbprint) + "'";
            EXPECT_EQ(expected, e.what());
         }
         EXPECT_EQ(nullptr, GetVerifyParam(ssl));
      }
      // A record still attached goes with its SSL object.
      Ossl::SSL_free(ssl);
   }
   Ossl::SSL_CTX_free(ctx);
}

TEST_F(SslLayerTest, VerifyExceptionListsWhatWasExpectedAndFound) {
   Ref<Crypto::Certificate> certificate;
   Crypto::ReadCertificatePEM(TrevaloTesting::TlsCert("cn.crt"), std::string(), certificate);
   SSLVerifyException failure("AA:BB", "", "wrong.trevalo.test", certificate.Get(), true, 0x2,
                              "problems\n");
   EXPECT_STREQ(
       "SSL Exception: Verification parameters:\nPeerThumbprint: AA:BB\nExpectedThumbprint: "
       "\nExpectedPeerName: wrong.trevalo.test\nproblems\n",
       failure.what());
   std::unique_ptr<Exception> copy(failure.Clone());
   auto* verify = dynamic_cast<SSLVerifyException*>(copy.get());
   ASSERT_NE(nullptr, verify);
   EXPECT_EQ(certificate.Get(), verify->GetPeerCertificate());
   EXPECT_TRUE(verify->IsSelfSigned());
   EXPECT_EQ(0x2u, verify->GetVerifyErrorFlags());
   EXPECT_EQ("problems\n", verify->GetVerifyErrorText());
   EXPECT_THROW(copy->Throw(), SSLVerifyException);

   SSLHandshakeTimeoutException timedOut("The SSL handshake timed out.");
   std::unique_ptr<Exception> timeoutCopy(timedOut.Clone());
   EXPECT_STREQ("SSL Exception: The SSL handshake timed out.", timeoutCopy->what());
   EXPECT_THROW(timeoutCopy->Throw(), SSLHandshakeTimeoutException);
}

}  // namespace
}  // namespace Fundix::Ssl
