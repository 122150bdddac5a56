// Test support of the XML-signature layer: documents parsed as untrusted
// input, canonical text, and the outside programs (xmllint, xmlsec1,
// openssl, python3) that the tests compare with.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "fundix/crypto/keys.h"
#include "fundix/main/writer.h"
#include "fundix/xml/security/Canonicalizer.h"
#include "fundix/xml/security/NodeFilter.h"
#include "fundix/xml/security/Signature.h"
#include "fundix/xml/xmlParser.h"
#include "lib/ssl/ssl.h"
#include "testing/outsideCommand.h"
#include "testing/tempDir.h"
#include "testing/xml/xmlBuilders.h"

namespace XmlSecurityTesting {

using Fundix::Ref;

// Parsed with the limits for untrusted input.
inline Ref<Fundix::Xml::Document> Parse(const std::string& text) {
   return XmlTesting::Parse(text, true);
}

// The canonical text of top's subtree, seen through the filter (every node
// without one).
inline std::string Canonical(
    Fundix::Xml::Node* top, const Fundix::Xml::Security::CanonicalizerInt& c,
    boost::shared_ptr<const Fundix::Xml::Security::NodeFilter> filter = nullptr) {
   if (!filter) filter.reset(new Fundix::Xml::Security::AcceptAllNodesFilter());
   Ref<Fundix::StringWriter> out;
   Fundix::CreateStringWriter(out);
   c.Canonicalize(Fundix::Xml::Security::FilteredNodeIterator(top, filter), out.Get());
   return out->GetString();
}

using TrevaloTesting::ReadWholeFile;
using TrevaloTesting::WriteWholeFile;

// The command's standard output, failing the test unless it exits with 0.
inline std::string CommandOutput(const std::string& command) {
   int status = 0;
   std::string output = TrevaloTesting::CommandOutput(command, status);
   EXPECT_EQ(0, status) << command;
   return output;
}

// A 2048-bit RSA key made by openssl in a scratch directory, in the forms
// the tests hand to the algorithms and to openssl.
struct RsaKeyFiles {
   explicit RsaKeyFiles(const std::string& dir)
       : pem(dir + "/key.pem"),
         privateDer(dir + "/private.der"),
         publicDer(dir + "/public.der"),
         subjectPublicKeyInfoDer(dir + "/spki.der"),
         dsaPublicDer(dir + "/dsa.der") {
      CommandOutput("openssl genrsa -out '" + pem + "' 2048 2>/dev/null");
      CommandOutput("openssl rsa -in '" + pem + "' -traditional -outform DER -out '" + privateDer +
                    "' 2>/dev/null");
      CommandOutput("openssl rsa -in '" + pem + "' -RSAPublicKey_out -outform DER -out '" +
                    publicDer + "' 2>/dev/null");
      CommandOutput("openssl rsa -in '" + pem + "' -pubout -outform DER -out '" +
                    subjectPublicKeyInfoDer + "' 2>/dev/null");
      std::string dsaParameters = dir + "/dsaParameters.pem", dsaKey = dir + "/dsa.pem";
      CommandOutput(
          "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 "
          "-out '" +
          dsaParameters + "' 2>/dev/null");
      CommandOutput("openssl genpkey -paramfile '" + dsaParameters + "' -out '" + dsaKey +
                    "' 2>/dev/null");
      CommandOutput("openssl pkey -in '" + dsaKey + "' -pubout -outform DER -out '" + dsaPublicDer +
                    "' 2>/dev/null");
   }

   std::string pem, privateDer, publicDer, subjectPublicKeyInfoDer, dsaPublicDer;
};

using Bytes = std::vector<unsigned char>;

inline Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Ref<Fundix::Crypto::PrivateKey> PrivateKeyOf(const std::string& bytes) {
   Ref<Fundix::Crypto::PrivateKey> key;
   Fundix::Crypto::CreatePrivateKey(reinterpret_cast<const uint8_t*>(bytes.data()),
                                    static_cast<int32_t>(bytes.size()), key);
   return key;
}

inline Ref<Fundix::Crypto::PublicKey> PublicKeyOf(const std::string& bytes) {
   Ref<Fundix::Crypto::PublicKey> key;
   Fundix::Crypto::CreatePublicKey(reinterpret_cast<const uint8_t*>(bytes.data()),
                                   static_cast<int32_t>(bytes.size()), key);
   return key;
}

// Suites that sign: OpenSSL loaded, and one key made for the suite.
class RsaKeySuite : public ::testing::Test {
protected:
   static void SetUpTestSuite() {
      SSLLoadSharedLibraries(nullptr, nullptr, 0);
      _dir = std::make_unique<TrevaloTesting::TempDir>();
      _keys = std::make_unique<RsaKeyFiles>(_dir->Path());
   }
   static void TearDownTestSuite() {
      _keys.reset();
      _dir.reset();
   }

   static const TrevaloTesting::TempDir& Dir() { return *_dir; }
   static const RsaKeyFiles& Keys() { return *_keys; }
   static Ref<Fundix::Crypto::PrivateKey> PrivateKey() {
      return PrivateKeyOf(ReadWholeFile(_keys->privateDer));
   }
   static Ref<Fundix::Crypto::PublicKey> PublicKey() {
      return PublicKeyOf(ReadWholeFile(_keys->publicDer));
   }
   // What "openssl dgst -<digest> -sign" makes of the file's bytes.
   static Bytes OpensslSignature(const std::string& digest, const std::string& file) {
      return ToBytes(
          CommandOutput("openssl dgst -" + digest + " -sign '" + _keys->pem + "' '" + file + "'"));
   }

private:
   inline static std::unique_ptr<TrevaloTesting::TempDir> _dir;
   inline static std::unique_ptr<RsaKeyFiles> _keys;
};

// A 2048-bit RSA key and a self-signed certificate over it, made by openssl
// in a scratch directory: the forms our keys take (PKCS#1 DER) and those
// xmlsec1 and openssl take (PEM).
struct SigningFiles {
   SigningFiles(const std::string& dir, const std::string& name)
       : pem(dir + "/" + name + ".key"),
         privateDer(dir + "/" + name + "-private.der"),
         publicDer(dir + "/" + name + "-public.der"),
         publicPem(dir + "/" + name + "-public.pem"),
         certificatePem(dir + "/" + name + ".crt"),
         certificateDer(dir + "/" + name + "-crt.der") {
      CommandOutput("openssl genrsa -out '" + pem + "' 2048 2>/dev/null");
      CommandOutput("openssl rsa -in '" + pem + "' -traditional -outform DER -out '" + privateDer +
                    "' 2>/dev/null");
      CommandOutput("openssl rsa -in '" + pem + "' -RSAPublicKey_out -outform DER -out '" +
                    publicDer + "' 2>/dev/null");
      CommandOutput("openssl rsa -in '" + pem + "' -pubout -out '" + publicPem + "' 2>/dev/null");
      CommandOutput("openssl req -new -x509 -key '" + pem + "' -subj /CN=" + name +
                    " -days 2 -out '" + certificatePem + "' 2>/dev/null");
      CommandOutput("openssl x509 -in '" + certificatePem + "' -outform DER -out '" +
                    certificateDer + "'");
   }

   Ref<Fundix::Crypto::PrivateKey> PrivateKey() const {
      return PrivateKeyOf(ReadWholeFile(privateDer));
   }
   Ref<Fundix::Crypto::PublicKey> PublicKey() const { return PublicKeyOf(ReadWholeFile(publicDer)); }
   Ref<Fundix::Crypto::Certificate> Certificate() const {
      const std::string der = ReadWholeFile(certificateDer);
      Ref<Fundix::Crypto::Certificate> certificate;
      Fundix::Crypto::CreateCertificate(reinterpret_cast<const uint8_t*>(der.data()),
                                        static_cast<int32_t>(der.size()), certificate);
      return certificate;
   }

   std::string pem, privateDer, publicDer, publicPem, certificatePem, certificateDer;
};

// Suites that sign and verify: OpenSSL loaded, the signer's key and
// certificate, and another key that verifies nothing of the signer's.
class SigningSuite : public ::testing::Test {
protected:
   static void SetUpTestSuite() {
      SSLLoadSharedLibraries(nullptr, nullptr, 0);
      _dir = std::make_unique<TrevaloTesting::TempDir>();
      _signer = std::make_unique<SigningFiles>(_dir->Path(), "signer");
      _other = std::make_unique<SigningFiles>(_dir->Path(), "other");
   }
   static void TearDownTestSuite() {
      _signer.reset();
      _other.reset();
      _dir.reset();
   }

   static const TrevaloTesting::TempDir& Dir() { return *_dir; }
   static const SigningFiles& Signer() { return *_signer; }
   static const SigningFiles& Other() { return *_other; }

private:
   inline static std::unique_ptr<TrevaloTesting::TempDir> _dir;
   inline static std::unique_ptr<SigningFiles> _signer;
   inline static std::unique_ptr<SigningFiles> _other;
};

// A key selector that offers fixed keys and records what it was asked.
class FixedKeySelector : public Fundix::Xml::Security::KeySelector, public Fundix::ObjectImpl {
public:
   explicit FixedKeySelector(std::list<Ref<Fundix::Crypto::PublicKey>> keys = {})
       : keys(std::move(keys)) {}

   void SelectKeys(Fundix::Xml::Security::KeyInfo* keyInfo,
                   std::list<Ref<Fundix::Crypto::PublicKey>>& out) override {
      ++calls;
      seen = keyInfo;
      out.insert(out.end(), keys.begin(), keys.end());
   }

   std::list<Ref<Fundix::Crypto::PublicKey>> keys;
   int calls = 0;
   Ref<Fundix::Xml::Security::KeyInfo> seen;
};

inline long PeakRssKb() {
   struct rusage usage;
   getrusage(RUSAGE_SELF, &usage);
   return usage.ru_maxrss;
}

}  // namespace XmlSecurityTesting
