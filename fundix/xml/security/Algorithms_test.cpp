// Digests, RSA signatures and their checks against python3's hashlib and
// openssl.
#include "fundix/xml/security/Algorithms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fundix/crypto/cryptoException.h"
#include "fundix/main/exception.h"
#include "fundix/xml/security/HashAlgorithmImpl.h"
#include "fundix/xml/security/SignAlgorithmImpl.h"
#include "fundix/xml/security/VerifyAlgorithmImpl.h"
#include "lib/ssl/sslEntry.h"
#include "lib/string/hexDigits.h"
#include "testing/deathTest.h"
#include "testing/morvik/thrown.h"
#include "testing/xml/xmlSecurityTesting.h"

namespace Fundix::Xml::Security {
namespace {

using TrevaloTesting::ThrownMessage;
using XmlSecurityTesting::Bytes;
using XmlSecurityTesting::CommandOutput;
using XmlSecurityTesting::PrivateKeyOf;
using XmlSecurityTesting::PublicKeyOf;
using XmlSecurityTesting::ToBytes;

// Indexed by digest id. The same names serve as hashlib functions in the Python script and as the
// digest argument for openssl.
const char* const digestNames[] = {"sha1", "sha224", "sha256", "sha384", "sha512"};

// Two lowercase digits per byte, high half first, the form that hashlib's hexdigest prints, so the
// outputs can be compared as text.
std::string Hex(const Bytes& bytes) {
   std::string hex;
   for (unsigned char b : bytes) {
      hex += kHexDigitsLower[b >> 4];
      hex += kHexDigitsLower[b & 15];
   }
   return hex;
}

// Adds a file with the signed data to the suite's RSA keys, so that openssl and the classes under
// test sign the same bytes. The static set-up hides the one of the base class and therefore has to
// call it itself.
class AlgorithmsTest : public XmlSecurityTesting::RsaKeySuite {
protected:
   static void SetUpTestSuite() {
      RsaKeySuite::SetUpTestSuite();
      XmlSecurityTesting::WriteWholeFile(DataFile(), Data());
   }

   // The line break pair, the control byte and the 0xff, which cannot occur in UTF-8, show that
   // the data is signed byte for byte, with no text handling.
   static std::string Data() { return "<SignedInfo>canonical text\r\n\x01\xff</SignedInfo>"; }
   static std::string DataFile() { return Dir() / "data.bin"; }
   static Bytes OpensslSignature(int id) {
      return RsaKeySuite::OpensslSignature(digestNames[id], DataFile());
   }
};

TEST_F(AlgorithmsTest, DigestsEqualPythonHashlib) {
   const std::string inputs[] = {"", "abc", std::string(1000003, 'x') + "\0\xfe"};
   // The inputs go into the script as hex, so no byte needs quoting. The script prints by input
   // first and digest second, and the loop that builds ours has to keep that order, since both
   // results are compared as one text.
   std::string script = "import hashlib\n";
   for (const std::string& input : inputs) {
      for (const char* name : digestNames) {
         script += "print(hashlib." + std::string(name) + "(bytes.fromhex('" + Hex(ToBytes(input)) +
                   "')).hexdigest())\n";
      }
   }
   XmlSecurityTesting::WriteWholeFile(Dir() / "digests.py", script);
   std::string expected = CommandOutput("python3 '" + Dir() / "digests.py" + "'");
   std::string ours;
   for (const std::string& input : inputs) {
      for (int id = 0; id < 5; ++id) {
         // Whatever the vector held, it ends up with the digest alone.
         Bytes out(100, 0xaa);
         HashAlgorithmImpl(id).Digest(reinterpret_cast<const unsigned char*>(input.data()),
                                      input.size(), out);
         ours += Hex(out) + "\n";
      }
   }
   EXPECT_EQ(expected, ours);
}

TEST_F(AlgorithmsTest, SignaturesEqualOpensslAndVerifyBothWays) {
   const Bytes data = ToBytes(Data());
   for (int id = 0; id < 5; ++id) {
      SignAlgorithmImpl signer(id, PrivateKey().Get());
      VerifyAlgorithmImpl verifier(id, PublicKey().Get());
      // Starts with three bytes that must be gone afterwards, since Sign replaces the content.
      Bytes signature(3, 0);
      signer.Sign(data.data(), data.size(), signature);
      Bytes theirs = OpensslSignature(id);
      // An RSA signature is as long as the modulus: 256 bytes for a 2048-bit key.
      EXPECT_EQ(256u, signature.size()) << digestNames[id];
      // PKCS#1 v1.5 signing uses no random input, so the same key and data must give exactly
      // openssl's bytes.
      EXPECT_EQ(Hex(theirs), Hex(signature)) << digestNames[id];
      EXPECT_TRUE(verifier.Verify(data.data(), data.size(), theirs)) << digestNames[id];

      // One changed byte, in the data or in the signature, or a value of
      // another length: false, nothing thrown, nothing left queued.
      Bytes changedData = data;
      changedData[5] ^= 1;
      Bytes changedSignature = theirs;
      changedSignature[100] ^= 0x80;
      Bytes shorter(theirs.begin(), theirs.end() - 1);
      Bytes longer = theirs;
      longer.push_back(0);
      EXPECT_FALSE(verifier.Verify(changedData.data(), changedData.size(), theirs));
      EXPECT_FALSE(verifier.Verify(data.data(), data.size(), changedSignature));
      EXPECT_FALSE(verifier.Verify(data.data(), data.size(), shorter));
      EXPECT_FALSE(verifier.Verify(data.data(), data.size(), longer));
      EXPECT_FALSE(verifier.Verify(data.data(), data.size(), Bytes()));
      // A failed check inside OpenSSL can leave entries in this thread's queue; 0 means that
      // Verify removed them.
      EXPECT_EQ(0u, Ossl::ERR_peek_error());
   }
   // Another digest's signature does not pass.
   EXPECT_FALSE(VerifyAlgorithmImpl(2, PublicKey().Get())
                    .Verify(data.data(), data.size(), OpensslSignature(0)));
}

TEST_F(AlgorithmsTest, KeysInOtherFormsAreRefusedBeforeTheDigestId) {
   const Bytes data = ToBytes("x");
   Bytes out;
   const std::string publicRefusal =
       "Crypto Exception: Invalid or unsupported format of the public key";
   const std::string privateRefusal = "Crypto Exception: Invalid or unsupported private key";
   // Correct DER of another structure has to be refused just like bytes that are no DER.
   const std::string publicForms[] = {
       XmlSecurityTesting::ReadWholeFile(Keys().subjectPublicKeyInfoDer),
       XmlSecurityTesting::ReadWholeFile(Keys().dsaPublicDer),
       XmlSecurityTesting::ReadWholeFile(Keys().privateDer),
       "not DER",
   };
   for (const std::string& bytes : publicForms) {
      // Id 5 is invalid: the key is reported first.
      VerifyAlgorithmImpl verifier(5, PublicKeyOf(bytes).Get());
      // The verifier was built without complaint outside this lambda: the constructor does not
      // decode the key, so the refusal comes from Verify.
      EXPECT_EQ(publicRefusal, ThrownMessage<Crypto::CryptoException>(
                                   [&] { verifier.Verify(data.data(), data.size(), Bytes(256)); }));
      EXPECT_EQ(0u, Ossl::ERR_peek_error());
   }
   const std::string privateForms[] = {
       "not DER at all",
       XmlSecurityTesting::ReadWholeFile(Keys().publicDer),
   };
   for (const std::string& bytes : privateForms) {
      // Signing follows the same order as verifying: with both the key and id 5 unusable, the
      // message is about the key. A public key does not pass as a private one either.
      SignAlgorithmImpl signer(5, PrivateKeyOf(bytes).Get());
      EXPECT_EQ(privateRefusal, ThrownMessage<Crypto::CryptoException>(
                                    [&] { signer.Sign(data.data(), data.size(), out); }));
      EXPECT_EQ(0u, Ossl::ERR_peek_error());
   }
}

TEST_F(AlgorithmsTest, InvalidDigestIdsFailAtFirstUse) {
   const Bytes data = ToBytes("x");
   Bytes out;
   // One past the highest id and one below the lowest, so both ends of the range are checked.
   for (int id : {5, -1}) {
      const std::string message = "Invalid argument : Invalid algorithm id: " + std::to_string(id);
      EXPECT_EQ(message,
                ThrownMessage<InvalidArgumentException>([&] { GetDigestByAlgorithmId(id); }));
      // Construction takes any id; it is looked up only when the object is used, so the exception
      // is expected from the call in the lambda.
      HashAlgorithmImpl hash(id);
      EXPECT_EQ(message, ThrownMessage<InvalidArgumentException>(
                             [&] { hash.Digest(data.data(), data.size(), out); }));
      // The key is a valid one here, because a bad key would be reported first and hide the
      // message about the id.
      SignAlgorithmImpl signer(id, PrivateKey().Get());
      EXPECT_EQ(message, ThrownMessage<InvalidArgumentException>(
                             [&] { signer.Sign(data.data(), data.size(), out); }));
      VerifyAlgorithmImpl verifier(id, PublicKey().Get());
      EXPECT_EQ(message, ThrownMessage<InvalidArgumentException>(
                             [&] { verifier.Verify(data.data(), data.size(), Bytes(256)); }));
   }
}

// A null key already stops the process in the constructor, unlike a key with bad bytes, which
// throws at first use. The pattern leaves the start of the source path open, so it matches
// wherever the tree was built.
TEST(AlgorithmsDeathTest, NullKeysAreAssertions) {
   EXPECT_DEATH(SignAlgorithmImpl(0, nullptr),
                TrevaloTesting::Literal("\"signingKey != __null\" @ ") +
                    ".*fundix/xml/security/SignAlgorithmImpl\\.cpp");
   EXPECT_DEATH(VerifyAlgorithmImpl(0, nullptr),
                TrevaloTesting::Literal("\"verifyKey != __null\" @ ") +
                    ".*fundix/xml/security/VerifyAlgorithmImpl\\.cpp");
}

}  // namespace
}  // namespace Fundix::Xml::Security
