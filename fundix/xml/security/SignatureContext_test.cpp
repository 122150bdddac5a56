// The algorithm registry: its rows, refusals and messages, and one context's
// shared objects used by many threads at once.
#include "fundix/xml/security/SignatureContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fundix/xml/security/HashAlgorithmImpl.h"
#include "fundix/xml/security/XmlSecurityException.h"
#include "testing/morvik/thrown.h"
#include "testing/xml/xmlSecurityTesting.h"

namespace Fundix::Xml::Security {
namespace {

using TrevaloTesting::ThrownMessage;
using XmlSecurityTesting::Bytes;
using XmlSecurityTesting::ToBytes;
using SignatureContextTest = XmlSecurityTesting::RsaKeySuite;

// Hashes data in one call into a fresh buffer, so that digests can be compared as whole vectors.
Bytes DigestOf(const HashAlgorithm& hash, const Bytes& data) {
   Bytes out;
   hash.Digest(data.data(), data.size(), out);
   return out;
}

// Compares the registry's object with a HashAlgorithmImpl built directly from the expected id; a
// table row with the wrong id shows up as a different digest.
TEST_F(SignatureContextTest, DigestRowsAndRefusals) {
   const SignatureContext context;
   const Bytes data = ToBytes("abc");
   struct Row {
      const char* uri;
      int digestId;  // -1: refused
   };
   // The refused rows show how exact the match is: capitals, a trailing blank and the empty text
   // all fail. The URI rsa-sha1 has a row in the signature table, but that does not make it a
   // digest.
   const Row rows[] = {
       {"http://www.w3.org/2000/09/xmldsig#sha1", 0},
       {"http://www.w3.org/2001/04/xmlenc#sha256", 2},
       {"http://www.w3.org/2001/04/xmlenc#sha384", 3},
       {"http://www.w3.org/2001/04/xmlenc#sha512", 4},
       {"http://www.w3.org/2001/04/xmldsig-more#sha384", 3},
       {"http://www.w3.org/2000/09/xmldsig#sha384", 3},
       {"http://www.w3.org/2001/04/xmldsig-more#sha224", -1},
       {"http://www.w3.org/2001/04/xmlenc#sha224", -1},
       {"http://www.w3.org/2000/09/xmldsig#SHA1", -1},
       {"http://www.w3.org/2000/09/xmldsig#sha1 ", -1},
       {"http://www.w3.org/2000/09/xmldsig#rsa-sha1", -1},
       {"", -1},
   };
   for (const Row& row : rows) {
      if (row.digestId < 0) {
         EXPECT_EQ(std::string("The following hash algorithm is unsupported: ") + row.uri,
                   ThrownMessage<UnsupportedHashAlgorithmException>(
                       [&] { context.GetHashAlgorithm(row.uri); }));
         continue;
      }
      // Both objects are held while their addresses are compared. If the first were released
      // early, the second could be given the same address and the check would fail by chance.
      boost::shared_ptr<const HashAlgorithm> first = context.GetHashAlgorithm(row.uri);
      boost::shared_ptr<const HashAlgorithm> second = context.GetHashAlgorithm(row.uri);
      EXPECT_NE(first.get(), second.get()) << row.uri;
      EXPECT_EQ(DigestOf(HashAlgorithmImpl(row.digestId), data), DigestOf(*first, data)) << row.uri;
   }
}

// Signatures are compared byte for byte with those of OpensslSignature. This works because these
// RSA signatures hold no random part: the same key, digest and data give the same bytes.
TEST_F(SignatureContextTest, SignatureRowsAndRefusals) {
   const SignatureContext context;
   std::string dataFile = Dir() / "data.bin";
   // The file and the vector must hold the same eleven bytes. A line feed at the end of just one
   // of them would make every accepted row fail.
   XmlSecurityTesting::WriteWholeFile(dataFile, "signed info");
   const Bytes data = ToBytes("signed info");
   struct Row {
      const char* uri;
      const char* opensslDigest;  // null: refused
   };
   // Refused are another key type, a digest without a row, capitals and a trailing blank. The last
   // row is a digest URI, which the signature table does not know.
   const Row rows[] = {
       {"http://www.w3.org/2000/09/xmldsig#rsa-sha1", "sha1"},
       {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", "sha256"},
       {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha384", "sha384"},
       {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha512", "sha512"},
       {"http://www.w3.org/2000/09/xmldsig#dsa-sha1", nullptr},
       {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha224", nullptr},
       {"http://www.w3.org/2001/04/xmldsig-more#RSA-SHA256", nullptr},
       {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256 ", nullptr},
       {"http://www.w3.org/2000/09/xmldsig#sha1", nullptr},
   };
   for (const Row& row : rows) {
      if (row.opensslDigest == nullptr) {
         // One message serves both calls, since signing and verifying go through the same lookup.
         const std::string message =
             std::string("The signature algorithm is not supported: ") + row.uri;
         EXPECT_EQ(message, ThrownMessage<UnsupportedSignAlgorithmException>(
                                [&] { context.GetSignAlgorithm(row.uri, PrivateKey()); }));
         EXPECT_EQ(message, ThrownMessage<UnsupportedSignAlgorithmException>(
                                [&] { context.GetVerifyAlgorithm(row.uri, PublicKey()); }));
         continue;
      }
      boost::shared_ptr<const SignAlgorithm> signer =
          context.GetSignAlgorithm(row.uri, PrivateKey());
      // The signer is still alive here, so the object made beside it cannot have the same address
      // by reuse.
      EXPECT_NE(signer.get(), context.GetSignAlgorithm(row.uri, PrivateKey()).get());
      Bytes signature;
      signer->Sign(data.data(), data.size(), signature);
      EXPECT_EQ(OpensslSignature(row.opensslDigest, dataFile), signature) << row.uri;
      boost::shared_ptr<const VerifyAlgorithm> verifier =
          context.GetVerifyAlgorithm(row.uri, PublicKey());
      EXPECT_NE(verifier.get(), context.GetVerifyAlgorithm(row.uri, PublicKey()).get());
      // The verifier gets the public key and the signature just made, which closes the circle from
      // signing to checking for this row.
      EXPECT_TRUE(verifier->Verify(data.data(), data.size(), signature)) << row.uri;
   }
}

// The context is not const in this test because SetPrefix changes it. The prefix is empty until it
// is set.
TEST_F(SignatureContextTest, CanonicalizersPrefixListsAndResolvers) {
   SignatureContext context;
   EXPECT_EQ("", context.GetPrefix());
   context.SetPrefix("ds");
   EXPECT_EQ("ds", context.GetPrefix());

   const std::string exclusive = "http://www.w3.org/2001/10/xml-exc-c14n#";
   // Without a prefix list the stored object itself comes back, so both calls give the same
   // address.
   EXPECT_EQ(context.GetCanonicalizer(exclusive).get(), context.GetCanonicalizer(exclusive).get());
   // Both temporaries live until the full expression ends. Two objects thus exist at once, and
   // equal addresses would mean that one was shared.
   EXPECT_NE(context.GetCanonicalizer(exclusive, "a").get(),
             context.GetCanonicalizer(exclusive, "a").get());
   EXPECT_NE(context.CreateURIResolver().get(), context.CreateURIResolver().get());

   // Neither the variant with comments, nor inclusive canonicalization, nor a trailing blank is
   // let through.
   const std::string refusedMethods[] = {
       "http://www.w3.org/2001/10/xml-exc-c14n#WithComments",
       "http://www.w3.org/TR/2001/REC-xml-c14n-20010315",
       "http://www.w3.org/2001/10/xml-exc-c14n# ",
   };
   const std::string unsupported = "The following canonicalization method is unsupported: ";
   for (const std::string& uri : refusedMethods) {
      EXPECT_EQ(unsupported + uri, ThrownMessage<UnsupportedCanonicalizationException>(
                                       [&] { context.GetCanonicalizer(uri); }));
      // A usable prefix list does not rescue an unsupported method, and the message repeats the
      // list as it was given.
      EXPECT_EQ(unsupported + uri + " with parameter: a b",
                ThrownMessage<UnsupportedCanonicalizationException>(
                    [&] { context.GetCanonicalizer(uri, "a b"); }));
   }
   // The method is supported here, so the empty list alone causes the refusal. The message then
   // ends right after "parameter: ".
   EXPECT_EQ(unsupported + exclusive + " with parameter: ",
             ThrownMessage<UnsupportedCanonicalizationException>(
                 [&] { context.GetCanonicalizer(exclusive, ""); }));

   EXPECT_EQ((std::list<std::string>{"a", "b", "c"}), SplitPrefixList(" a\tb  c "));
   // The split looks at separators and nothing else, so #default and x:y come through unchanged.
   EXPECT_EQ((std::list<std::string>{"#default", "x:y"}), SplitPrefixList("\r\n#default\v\fx:y"));
   EXPECT_TRUE(SplitPrefixList(" \t ").empty());

   // A canonicalizer over a prefix list writes those declarations.
   Ref<Document> doc =
       XmlSecurityTesting::Parse("<r xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns:c=\"urn:c\"/>");
   // The element r uses none of its three prefixes, so exclusive canonicalization by itself drops
   // every declaration, as the last check shows. The list " c\ta " brings back a and c but not b.
   // They are written in sorted order, not in the order of the list.
   EXPECT_EQ("<r xmlns:a=\"urn:a\" xmlns:c=\"urn:c\"></r>",
             XmlSecurityTesting::Canonical(doc->GetRoot(),
                                           *context.GetCanonicalizer(exclusive, " c\ta ")));
   EXPECT_EQ("<r></r>",
             XmlSecurityTesting::Canonical(doc->GetRoot(), *context.GetCanonicalizer(exclusive)));
}

// The four algorithm objects are made once and used by eight threads, while each thread parses a
// document of its own. What is under test is thus the sharing of the algorithm objects, not of a
// tree.
TEST_F(SignatureContextTest, SharedObjectsServeEightThreadsAtOnce) {
   const SignatureContext context;
   const std::string document =
       "<s:Envelope xmlns:s=\"urn:s\" xmlns:u=\"urn:u\"><s:Body u:Id=\"body\">"
       "<x a=\"1\" s:b=\"&gt;\">text &amp; more</x></s:Body></s:Envelope>";
   boost::shared_ptr<const CanonicalizerInt> c14n =
       context.GetCanonicalizer("http://www.w3.org/2001/10/xml-exc-c14n#");
   boost::shared_ptr<const HashAlgorithm> hash =
       context.GetHashAlgorithm("http://www.w3.org/2000/09/xmldsig#sha1");
   boost::shared_ptr<const SignAlgorithm> signer =
       context.GetSignAlgorithm("http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", PrivateKey());
   boost::shared_ptr<const VerifyAlgorithm> verifier =
       context.GetVerifyAlgorithm("http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", PublicKey());

   // The expected text, digest and signature are computed before any thread starts, so every round
   // has a fixed result to meet.
   Ref<Document> reference = XmlSecurityTesting::Parse(document);
   const std::string expectedText = XmlSecurityTesting::Canonical(reference->GetRoot(), *c14n);
   const Bytes text = ToBytes(expectedText);
   const Bytes expectedDigest = DigestOf(*hash, text);
   Bytes expectedSignature;
   signer->Sign(text.data(), text.size(), expectedSignature);

   // Threads only count their failures; the single expectation is made by the main thread at the
   // end.
   std::atomic<int> mismatches{0};
   std::atomic<int> ready{0};
   std::vector<std::thread> threads;
   for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
         Ref<Document> doc = XmlSecurityTesting::Parse(document);
         // A starting gate: each thread reports in and then yields until all eight are there, so
         // that the loops overlap. The 8 in the wait must match the number of threads started,
         // since waiting for more would never end.
         ++ready;
         while (ready.load() < 8) std::this_thread::yield();
         // Twenty rounds in each of eight threads make 160 rounds over the same shared objects.
         for (int i = 0; i < 20; ++i) {
            std::string canonical = XmlSecurityTesting::Canonical(doc->GetRoot(), *c14n);
            Bytes bytes = ToBytes(canonical);
            Bytes signature;
            signer->Sign(bytes.data(), bytes.size(), signature);
            // The conditions short-circuit, so a round adds at most one however much of it is
            // wrong, and mismatches is the number of failed rounds.
            if (canonical != expectedText || DigestOf(*hash, bytes) != expectedDigest ||
                signature != expectedSignature ||
                !verifier->Verify(bytes.data(), bytes.size(), signature)) {
               ++mismatches;
            }
         }
      });
   }
   // The threads refer to locals of this function, so they must end before it returns. Only after
   // the joins is the count final.
   for (std::thread& t : threads) t.join();
   EXPECT_EQ(0, mismatches.load());
}

}  // namespace
}  // namespace Fundix::Xml::Security
