/*
 * Checks host-name matching, thumbprints, error categories, the problem text and the process-wide
 * policy behind the judging of a TLS peer. The plain tests feed literal text and numbers to single
 * functions, mostly from tables of cases. The tests on the SSLVerifyNames fixture run the same
 * kind of tables against certificate files, which the fixture loads and frees. Policy is shared by
 * the whole process, so the test that changes it sets it back to 0.
 */
#include "lib/ssl/sslVerify.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/ssl/ssl.h"
#include "lib/ssl/sslEntry.h"
#include "lib/ssl/sslTesting.h"
#include "testing/baseLogCapture.h"
#include "testing/tls/tlsPeers.h"

namespace {

using TrevaloTesting::TlsCert;

// The library is set up once for the suite, while certificates live for one test: every one
// obtained through Load is kept in _certificates and freed in TearDown, which also runs when an
// ASSERT ends a test early.
class SSLVerifyNames : public testing::Test {
protected:
   static void SetUpTestSuite() { SSLTesting::LoadWithCertificates(); }
   void TearDown() override {
      for (X509* certificate : _certificates) Ossl::X509_free(certificate);
   }

   // The fixture keeps ownership, so tests must not free the result. A file that cannot be read is
   // reported by name and gives null; EXPECT is used because ASSERT cannot return from a function
   // that has a result.
   X509* Load(const std::string& name) {
      BIO* bio = Ossl::BIO_new_file(TlsCert(name).c_str(), "r");
      X509* certificate =
          bio != nullptr ? Ossl::PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
      Ossl::BIO_free(bio);
      EXPECT_NE(nullptr, certificate) << name;
      _certificates.push_back(certificate);
      return certificate;
   }

   std::vector<X509*> _certificates;
};

TEST(SSLHostNameMatch, PatternsAgainstHosts) {
   struct Case {
      const char* pattern;
      const char* host;
      bool match;
   };
   // The pairs ending in ".co" and ".com" run both ways because a match must end in both names at
   // once. "*.b.c" takes exactly one label: "b.c" is reduced to "c" and "x.a.b.c" to "a.b.c", and
   // neither equals "b.c". "*b.c" fails for want of a dot after the star, and in "a*.b.c" the star
   // is not first, so it is compared as a character and refused.
   const Case cases[] = {
       {"host.example.com", "host.example.com", true},
       {"Host.EXAMPLE.com", "host.example.COM", true},
       {"host.example.com", "host.example.co", false},
       {"host.example.co", "host.example.com", false},
       {"", "host", false},
       {"*.b.c", "a.b.c", true},
       {"*.b.c", "A.B.C", true},
       {"*.b.c", "b.c", false},
       {"*.b.c", "x.a.b.c", false},
       {"*.b.c", "abc", false},
       // At least two labels after the wildcard.
       {"*.com", "a.com", false},
       {"*.com.", "a.com.", false},
       {"*b.c", "ab.c", false},
       {"a*.b.c", "ab.b.c", false},
       // Only letters, digits, "-" and "." compare.
       {"under_score.test", "under_score.test", false},
       {"host-1.test", "host-1.test", true},
       {"h\xc3\xa9.test", "h\xc3\xa9.test", false},
       {"127.0.0.1", "127.0.0.1", true},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.match, SSLHostNameMatch(c.pattern, c.host)) << c.pattern << " / " << c.host;
   }
}

TEST(SSLVerifyErrorToFlags, CategoriesOfVerificationCodes) {
   // Different codes may share a category, as 2 and 20 do with 0x80, and 17 and 50 with
   // 0x800000000. Code 0 sets no bit. The top bit is expected for several codes, the negative one
   // included.
   const std::pair<int, uint64_t> cases[] = {
       {0, 0},
       {1, 0x8000000000000000ULL},
       {2, 0x80},
       {10, 0x400000},
       {17, 0x800000000},
       {18, 0x1},
       {20, 0x80},
       {21, 0x2000000},
       {23, 0x1000000},
       {25, 0x20000000},
       {27, 0x40000000},
       {34, 0x200000},
       {40, 0x4000000},
       {41, 0x8000000000000000ULL},
       {45, 0x8000000000000000ULL},
       {50, 0x800000000},
       {51, 0x8000000000000000ULL},
       {-1, 0x8000000000000000ULL},
   };
   for (auto [code, bits] : cases) {
      EXPECT_EQ(bits, SSLVerifyErrorToFlags(code)) << code;
   }
}

TEST(SSLVerifyAppendError, HeaderItemsAndTheCutAt511Characters) {
   SSLVerifyParam param = {};
   SSLVerifyAppendError(&param, "first", 0x2);
   // The heading is written once, before the first item; later items add only a blank line and
   // their own text. Categories are gathered by OR, here 0x2 and 0x400000 to 0x400002.
   SSLVerifyAppendError(&param, "second", 0x400000);
   EXPECT_STREQ("The remote host certificate has these problems:\n\n* first\n\n* second",
                param.errorText);
   EXPECT_EQ(0x400002U, param.errorCategories);

   // Longer than the whole errorText field of 512 bytes, so the text has to be cut at 511
   // characters to leave room for the NUL.
   std::string longText(600, 'x');
   SSLVerifyAppendError(&param, longText.c_str(), 0x1);
   EXPECT_EQ(511U, strlen(param.errorText));
   EXPECT_EQ(0x400003U, param.errorCategories);
   // Full: nothing more is written, the categories still gather.
   SSLVerifyAppendError(&param, "third", 0x80);
   EXPECT_EQ(511U, strlen(param.errorText));
   EXPECT_EQ(0x400083U, param.errorCategories);
}

TEST(SSLVerifyPolicy, OnlyMinusOneLetsProblemsThrough) {
   EXPECT_EQ(1, SSL_GetVerifyDefault());
   // The first element names its type because the list's element type is deduced from it; the bare
   // braces after it are then converted to that pair.
   for (auto [policy, fail] : {std::pair{-1, false}, {0, true}, {1, true}}) {
      SSL_SetVerifyPolicy(policy);
      EXPECT_EQ(policy, SSL_GetVerifyPolicy());
      EXPECT_EQ(fail, SSLVerifyFailOnError()) << policy;
   }
   // Later tests in the same process would otherwise run with the policy 1 left by the last case.
   SSL_SetVerifyPolicy(0);
}

TEST(SSLVerifyThumbprintMatches, WholeTextIgnoringCase) {
   SSLVerifyParam param = {};
   strcpy(param.thumbprint, "AB:CD:EF:01");
   // No thumbprint is expected yet, and that must not count as a match even though the peer's is
   // filled in.
   EXPECT_FALSE(SSLVerifyThumbprintMatches(&param));
   // The comparison covers the whole text: one character less or more fails, and the colons count,
   // so the same digits without them fail too.
   for (auto [expected, match] : {std::pair{"AB:CD:EF:01", true},
                                  {"ab:cd:ef:01", true},
                                  {"AB:CD:EF:0", false},
                                  {"AB:CD:EF:012", false},
                                  {"ABCDEF01", false}}) {
      strcpy(param.expectedThumbprint, expected);
      EXPECT_EQ(match, SSLVerifyThumbprintMatches(&param)) << expected;
   }
}

TEST_F(SSLVerifyNames, ThumbprintsAreOpensslsSha1Fingerprints) {
   for (const char* name : {"cn.crt", "san.crt", "self.crt", "expired.crt", "nul.crt"}) {
      char thumbprint[61];
      ASSERT_TRUE(SSLGetThumbprint(Load(name), thumbprint, sizeof thumbprint)) << name;
      // 20 digest bytes as pairs with 19 colons between them: 40 + 19 = 59.
      EXPECT_EQ(59U, strlen(thumbprint));
      EXPECT_EQ(TrevaloTesting::OpensslSha1Fingerprint(TlsCert(name)), thumbprint) << name;
   }
   // Pairs that do not fit are left out.
   char shortBuffer[10];
   // Three pairs take 2 + 3 + 3 = 8 characters; a fourth would end at 11, beyond the 10 bytes. The
   // call still succeeds with the shortened text.
   ASSERT_TRUE(SSLGetThumbprint(Load("cn.crt"), shortBuffer, sizeof shortBuffer));
   char full[61];
   SSLGetThumbprint(Load("cn.crt"), full, sizeof full);
   EXPECT_EQ(std::string(full, 8), shortBuffer);
   // full still holds the thumbprint made above, so this also shows that a failing call empties
   // the buffer.
   EXPECT_FALSE(SSLGetThumbprint(nullptr, full, sizeof full));
   EXPECT_STREQ("", full);
}

TEST_F(SSLVerifyNames, CommonNamesOfRealCertificates) {
   struct Case {
      const char* certificate;
      const char* host;
      bool match;
   };
   // san.crt matches here by its common name alone, as SSL_MatchX509SubjectName does not look at
   // alternative names. The host for under.crt is refused because of its underscore, which
   // SSLHostNameMatch does not accept.
   const Case cases[] = {
       {"cn.crt", "cn.trevalo.test", true},
       {"cn.crt", "CN.Trevalo.Test", true},
       {"cn.crt", "other.trevalo.test", false},
       {"san.crt", "other.trevalo.test", true},
       {"wild.crt", "a.wild.trevalo.test", true},
       {"wild.crt", "wild.trevalo.test", false},
       {"wild.crt", "x.a.wild.trevalo.test", false},
       {"tld.crt", "a.test", false},
       {"under.crt", "under_score.trevalo.test", false},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.match, SSL_MatchX509SubjectName(Load(c.certificate), c.host))
          << c.certificate << " / " << c.host;
   }
}

TEST_F(SSLVerifyNames, ACommonNameWithAnEmbeddedNulIsRejected) {
   TrevaloTesting::BaseLogCapture log;
   // The host asked for is the part of the name before the NUL, so a comparison that stopped there
   // would accept it.
   EXPECT_FALSE(SSL_MatchX509SubjectName(Load("nul.crt"), "nul.trevalo.test"));
   // The logged name has 16 characters while the claimed length is 27. Comparing all captured
   // lines also proves that nothing else was logged.
   EXPECT_EQ(std::vector<std::string>{"SSL_MatchX509SubjectName: Certificate with embedded NUL in "
                                      "the CN rejected: CN is \"nul.trevalo.test\", yet length is "
                                      "claimed as 27.\n"},
             log.Lines());
}

TEST_F(SSLVerifyNames, AlternativeNamesOfRealCertificates) {
   struct Case {
      const char* certificate;
      int kind;
      const char* host;
      bool match;
   };
   const Case cases[] = {
       {"san.crt", GEN_DNS, "san.trevalo.test", true},
       {"san.crt", GEN_DNS, "SAN.trevalo.TEST", true},
       {"san.crt", GEN_DNS, "san.trevalo.tes", false},
       {"san.crt", GEN_DNS, "127.0.0.1", false},
       {"san.crt", GEN_DNS, "a.wild-san.trevalo.test", true},
       {"san.crt", GEN_DNS, "wild-san.trevalo.test", false},
       {"san.crt", GEN_DNS, "x.a.wild-san.trevalo.test", false},
       {"san.crt", GEN_DNS, "a.test", false},
       {"san.crt", GEN_IPADD, "127.0.0.1", true},
       {"san.crt", GEN_IPADD, "127.0.0.2", false},
       {"san.crt", GEN_IPADD, "FE80:0:0:0:0:0:0:1", true},
       {"san.crt", GEN_IPADD, "fe80:0:0:0:0:0:0:1", true},
       {"san.crt", GEN_IPADD, "fe80::1", false},
       {"san.crt", GEN_IPADD, "san.trevalo.test", false},
       {"cn.crt", GEN_DNS, "cn.trevalo.test", false},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.match,
                SSLMatchSubjectAltName(Load(c.certificate), c.kind, c.host, strlen(c.host)))
          << c.certificate << " / " << c.host;
   }
   // The length given bounds the host name.
   EXPECT_TRUE(SSLMatchSubjectAltName(Load("san.crt"), GEN_DNS, "san.trevalo.test.evil", 16));
}

}  // namespace
