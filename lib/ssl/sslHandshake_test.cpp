// Peer verification in real handshakes: openssl s_server presents each test
// certificate, the client judges it with a verification record.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "lib/ssl/ssl.h"
#include "lib/ssl/sslEntry.h"
#include "lib/ssl/sslTesting.h"
#include "lib/ssl/sslVerify.h"
#include "testing/baseLogCapture.h"
#include "testing/tls/tlsPeers.h"

namespace {

using TrevaloTesting::TlsCert;

const std::string kHeader = "The remote host certificate has these problems:";
const std::string kHostProblem =
    "\n\n* Host name does not match the subject name(s) in certificate.";
const std::string kSelfSigned = "\n\n* self-signed certificate";
const std::string kExpired = "\n\n* certificate has expired";

std::string Lower(std::string text) {
   for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
   return text;
}

struct Case {
   const char* what;
   const char* certificate;  // served with the intermediate below it, unless self-signed
   const char* hostName;
   const char* thumbprint;  // "peer": the served certificate's own, in lower case
   int32_t unverifiedAction;
   int32_t policy;
   bool connected;
   int32_t result;
   bool verified;
   bool selfSigned;
   uint64_t categories;
   std::string errorText;
};

class SSLHandshakeVerify : public testing::Test {
protected:
   static void SetUpTestSuite() { SSLTesting::LoadWithCertificates(); }
   void SetUp() override {
      _context = SSL_NewContext();
      ASSERT_EQ(1, SSL_SetVerifyLocations(_context, TlsCert("ca.crt").c_str(), nullptr));
   }
   void TearDown() override {
      SSL_FreeContext(_context);
      SSL_SetVerifyPolicy(0);
   }

   // Serves the certificate with s_server and runs the client handshake.
   bool Connect(const Case& c, SSLVerifyParam& param) {
      std::string name = c.certificate;
      std::vector<std::string> args = {"-cert", TlsCert(name + ".crt"), "-key",
                                       TlsCert("leaf.key")};
      if (name == "stale") {
         args.insert(args.end(), {"-cert_chain", TlsCert("old-inter.crt")});
      } else if (name != "self" && name != "nul") {
         args.insert(args.end(), {"-cert_chain", TlsCert("inter.crt")});
      }
      TrevaloTesting::OpensslServer server(args);
      EXPECT_NE(0, server.Port()) << server.Process().Output();

      param = SSLVerifyParam{};
      strcpy(param.hostName, c.hostName);
      std::string thumbprint = c.thumbprint;
      if (thumbprint == "peer") {
         thumbprint = Lower(TrevaloTesting::OpensslSha1Fingerprint(TlsCert(name + ".crt")));
      }
      strcpy(param.expectedThumbprint, thumbprint.c_str());
      param.unverifiedAction = c.unverifiedAction;
      SSL_SetVerifyPolicy(c.policy);

      SSLSocket* socket = SSL_New(TrevaloTesting::ConnectLoopback(server.Port()), true);
      _log.Clear();
      bool connected = SSL_ConnectAndVerifyWithContext(socket, &param, _context);
      EXPECT_EQ(!connected, socket->errorState);
      SSL_Shutdown(socket);
      return connected;
   }

   SSL_CTX* _context = nullptr;
   TrevaloTesting::BaseLogCapture _log;
};

TEST_F(SSLHandshakeVerify, VerdictsOverTheTestCertificates) {
   const std::string hostAndSelf = kHeader + kHostProblem + kSelfSigned;
   const Case cases[] = {
       {"chain and common name", "cn", "cn.trevalo.test", "", 0, 0, true, 5, true, false, 0, ""},
       {"alternative DNS name", "san", "san.trevalo.test", "", 0, 0, true, 5, true, false, 0, ""},
       {"alternative wildcard", "san", "a.wild-san.trevalo.test", "", 0, 0, true, 5, true, false, 0,
        ""},
       {"alternative IPv4 address", "san", "127.0.0.1", "", 0, 0, true, 5, true, false, 0, ""},
       {"alternative IPv6 address, full form", "san", "FE80:0:0:0:0:0:0:1", "", 0, 0, true, 5, true,
        false, 0, ""},
       {"alternative IPv6 address, short form", "san", "fe80::1", "", 0, 0, false, 1, true, false,
        0x2, kHeader + kHostProblem},
       {"wildcard common name", "wild", "a.wild.trevalo.test", "", 0, 0, true, 5, true, false, 0,
        ""},
       {"wildcard over two labels", "wild", "x.a.wild.trevalo.test", "", 0, 0, false, 1, true,
        false, 0x2, kHeader + kHostProblem},
       {"wildcard over a top-level domain", "tld", "a.test", "", 0, 0, false, 1, true, false, 0x2,
        kHeader + kHostProblem},
       {"underscore in the common name", "under", "under_score.trevalo.test", "", 0, 0, false, 1,
        true, false, 0x2, kHeader + kHostProblem},
       {"self-signed, its thumbprint", "self", "cn.trevalo.test", "peer", 0, 0, true, 4, false,
        true, 0, ""},
       {"self-signed, proceed", "self", "cn.trevalo.test", "", 1, 0, true, 3, false, true, 0x3,
        hostAndSelf},
       {"self-signed, no name, proceed", "self", "", "", 1, 0, true, 3, false, true, 0x1,
        kHeader + kSelfSigned},
       {"self-signed, policy -1", "self", "cn.trevalo.test", "", 0, -1, true, 2, false, true, 0x3,
        hostAndSelf},
       {"self-signed, policy 0", "self", "cn.trevalo.test", "", 0, 0, false, 1, false, true, 0x3,
        hostAndSelf},
       {"self-signed, policy 1", "self", "cn.trevalo.test", "", 0, 1, false, 1, false, true, 0x3,
        hostAndSelf},
       {"nothing expected", "cn", "", "", 0, 0, false, 1, true, false, 0, ""},
       // An expected thumbprint that does not match refuses whatever else says.
       {"another thumbprint, proceed", "cn", "", "AB:CD", 1, 0, false, 1, true, false, 0, ""},
       {"another thumbprint, policy -1", "self", "", "AB:CD", 0, -1, false, 1, false, true, 0x1,
        kHeader + kSelfSigned},
       {"another thumbprint, right name", "cn", "cn.trevalo.test", "AB:CD", 0, 0, true, 5, true,
        false, 0, ""},
       {"expired, proceed", "expired", "expired.trevalo.test", "", 1, 0, true, 3, false, false,
        0x400000, kHeader + kExpired},
       // Once the chain has failed, the errors below are not listed.
       {"expired intermediate and leaf", "stale", "stale.trevalo.test", "", 1, 0, true, 3, false,
        false, 0x400000, kHeader + kExpired},
       {"embedded NUL in the common name", "nul", "nul.trevalo.test", "", 1, 0, true, 3, false,
        true, 0x3, hostAndSelf},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      SSLVerifyParam param;
      EXPECT_EQ(c.connected, Connect(c, param));
      EXPECT_EQ(c.result, param.result);
      EXPECT_EQ(c.verified, param.verified);
      EXPECT_EQ(c.selfSigned, param.selfSigned);
      EXPECT_EQ(c.categories, param.errorCategories);
      EXPECT_EQ(c.errorText, param.errorText);
      EXPECT_EQ(
          TrevaloTesting::OpensslSha1Fingerprint(TlsCert(std::string(c.certificate) + ".crt")),
          param.thumbprint);
      EXPECT_EQ(c.result == 2,
                _log.Contains("SSL_VerifyCbHelper: Certificate verification is disabled, "
                              "so connection will proceed despite the error\n"));
      EXPECT_EQ(!c.connected, _log.Contains("SSL: connect failed\n"));
   }
}

// Without a record nothing of the peer is checked (and the caller is warned
// that it should have given one).
TEST_F(SSLHandshakeVerify, ConnectWithoutARecordChecksNothing) {
   TrevaloTesting::OpensslServer server(
       {"-cert", TlsCert("self.crt"), "-key", TlsCert("leaf.key")});
   SSLSocket* socket = SSL_New(TrevaloTesting::ConnectLoopback(server.Port()), true);
   _log.Clear();
   EXPECT_TRUE(SSL_Connect(socket));
   EXPECT_TRUE(socket->encrypted);
   EXPECT_TRUE(
       _log.Contains("SSL_Connect: SECURITY WARNING: Should use SSL_ConnectAndVerify instead\n"));
   SSL_Shutdown(socket);
}

}  // namespace
