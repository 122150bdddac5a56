// TLS contexts: refused before initialisation, credentials that do not fit,
// the settings of "fundix/ssl", and the options of a new connection.
#include "fundix/ssl/context.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fundix/ssl/sslTesting.h"
#include "lib/ssl/sslEntry.h"
#include "testing/forkedChild.h"
#include "testing/logCapture.h"
#include "testing/testApp.h"
#include "testing/deathTest.h"

namespace Fundix::Ssl {
namespace {

using TrevaloTesting::TlsCert;

TEST(CreateSSLContext, RefusedBeforeInitSSL) {
   TrevaloTesting::InFreshProcess([&] {
      TrevaloTesting::ChildResult result = TrevaloTesting::RunInChild([] {
         TrevaloTesting::TestAppRoot();
         // Nothing of OpenSSL is loaded, so the key store is an empty one.
         Ref<Crypto::KeyStore> empty;
         Crypto::CreateKeyStore(nullptr, nullptr, Crypto::CertificateList(), empty);
         Ref<SSLContext> context;
         try {
            CreateSSLContext(empty.Get(), 0, context);
            std::printf("made");
         } catch (const NotInitializedException& e) {
            std::printf("%s|%d", e.what(), context.IsNull());
         }
         std::fflush(stdout);
      });
      EXPECT_TRUE(result.Exited(0)) << result.err;
      EXPECT_EQ("ssl context not initialized|1", result.out);
   });
}

class SslContextTest : public TrevaloTesting::SslFamilyTest {
protected:
   void TearDown() override {
      TrevaloTesting::RemoveTestAppKey("fundix/ssl/cipherList");
      TrevaloTesting::RemoveTestAppKey("fundix/ssl/sslOptions");
      SslFamilyTest::TearDown();
   }

   // The options every connection of a context made now starts with
   // (adding none returns them).
   uint64_t NewConnectionOptions() {
      Ref<SSLContextImpl> context =
          TrevaloTesting::TestContext(TrevaloTesting::ClientKeyStore().Get(), UseAsio());
      return Ossl::SSL_CTX_set_options(context->GetSslCtx(), 0);
   }
};

TEST_P(SslContextTest, AKeyThatIsNotTheCertificatesFailsLoadCredentials) {
   Ref<Crypto::KeyStore> mismatched =
       TrevaloTesting::TestKeyStore("cn.crt", "inter.key");
   Ref<SSLContextImpl> context = new SSLContextImpl(0, false, UseAsio());
   try {
      context->LoadCredentials(mismatched.Get());
      ADD_FAILURE() << "loaded";
   } catch (const SSLException& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find("key values mismatch")) << e.what();
   }
   EXPECT_EQ(nullptr, context->GetCredentials());

   Ref<SSLContext> made;
   EXPECT_THROW(CreateSSLContext(mismatched.Get(), 0, made), SSLException);
   EXPECT_TRUE(made.IsNull());

   // The matching pair loads, and the mode is only kept.
   CreateSSLContext(TrevaloTesting::TestKeyStore("cn-chain.pem", "leaf.key").Get(), 7, true, made);
   ASSERT_FALSE(made.IsNull());
   EXPECT_EQ(7, made->GetMode());
   EXPECT_NE(nullptr, made->GetCredentials());
}

// The default options refuse SSLv3 and send no session ticket; a value of 0
// leaves OpenSSL's own defaults; each old bit becomes today's option.
TEST_P(SslContextTest, OptionsFromTheConfiguration) {
   Ref<Service::Config::View> root = TrevaloTesting::TestAppRoot();
   uint64_t byDefault = NewConnectionOptions();
   EXPECT_NE(0u, byDefault & SSL_OP_NO_SSLv3);
   EXPECT_NE(0u, byDefault & SSL_OP_NO_TICKET);

   root->Set("fundix/ssl/sslOptions", "0");
   uint64_t none = NewConnectionOptions();
   EXPECT_EQ(0u, none & SSL_OP_NO_TICKET);
   // OpenSSL's defaults stay.
   EXPECT_NE(0u, none & SSL_OP_NO_COMPRESSION);

   root->Set("fundix/ssl/sslOptions", std::to_string(0x00400000 | 0x10000000));
   uint64_t chosen = NewConnectionOptions();
   EXPECT_NE(0u, chosen & SSL_OP_CIPHER_SERVER_PREFERENCE);
   EXPECT_NE(0u, chosen & SSL_OP_NO_TLSv1_1);
   EXPECT_EQ(0u, chosen & SSL_OP_NO_TICKET);

   EXPECT_EQ(0u, TranslateSslOptions(0x01000000));  // SSLv2 is gone altogether
   EXPECT_EQ(SSL_OP_NO_SSLv3 | SSL_OP_NO_TICKET, TranslateSslOptions(0x3004000));
}

// A cipher list OpenSSL rejects is logged; the context still comes up and
// connects with OpenSSL's own list.
TEST_P(SslContextTest, ARejectedCipherListIsLoggedAndTheContextComesUp) {
   TrevaloTesting::TestAppRoot()->Set("fundix/ssl/cipherList", "NO-SUCH-CIPHER");
   TrevaloTesting::LogCapture capture;
   Ref<SSLContextImpl> context =
       TrevaloTesting::TestContext(TrevaloTesting::ClientKeyStore().Get(), UseAsio());
   std::string records = capture.Records();
   EXPECT_NE(std::string::npos,
             records.find("[error] SSLContextImpl: cipherList 'NO-SUCH-CIPHER' rejected"))
       << records;

   TrevaloTesting::OpensslServer server(
       {"-cert", TlsCert("cn.crt"), "-key", TlsCert("leaf.key"), "-cert_chain", TlsCert("inter.crt")});
   ASSERT_NE(0, server.Port());
   Ref<SSLStream> stream = TrevaloTesting::TlsOver(context.Get(), server.Port());
   stream->ClientHandshake("cn.trevalo.test", "");
   stream->Close();
}

INSTANTIATE_TEST_SUITE_P(Families, SslContextTest, ::testing::Bool(), TrevaloTesting::FamilyName);

}  // namespace
}  // namespace Fundix::Ssl
