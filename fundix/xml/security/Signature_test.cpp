// Signatures: the skeleton a new signature writes, key information, signing
// and verifying, what the reader refuses, and xmlsec1 on the other side in
// both directions.
#include "fundix/xml/security/Signature.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "fundix/main/exception.h"
#include "fundix/main/hexBase64.h"
#include "fundix/xml/security/HashAlgorithmImpl.h"
#include "fundix/xml/security/XmlSecurityException.h"
#include "testing/xml/soapSigning.h"
#include "testing/xml/xmlSecurityTesting.h"

namespace Fundix::Xml::Security {
namespace {

using SoapSigning::SignerOptions;
using SoapSigning::SignLikeTheSigner;
using SoapSigning::Text;
using XmlSecurityTesting::FixedKeySelector;
using XmlSecurityTesting::Parse;
using XmlSecurityTesting::WriteWholeFile;

// Expected skeletons, parsed samples and refusal cases are built with this literal, so a wrong
// namespace in the written or accepted XML shows up as a string mismatch.
const char dsNs[] = "http://www.w3.org/2000/09/xmldsig#";
// Each entry is written like a Reference URI, with the leading #. The set is the default demand on
// Verify in these tests, and its two entries correspond to the two references xmlsec1 counts as
// 2/2 in a signed envelope.
const std::set<std::string> signedParts = {"#body", "#wssu-timestamp"};

// ServiceInstance occurs twice, as the type attribute and as the element's text. A test that
// damages the text searches for it together with the closing tag, so keep that tag directly behind
// the word.
const std::string smallBody =
    "<RetrieveServiceContent xmlns=\"urn:vim25\"><_this type=\"ServiceInstance\">"
    "ServiceInstance</_this></RetrieveServiceContent>";

// The first ds:Signature element below the root, depth first.
ElementNode* FindSignature(Node* node) {
   // An element is tested before its own children, so an outer Signature wins over one nested in
   // it. The name is compared without its namespace: a Signature from a foreign namespace is still
   // found, and it is ParseSignature that then reports the namespace.
   for (Node* child = node->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
      auto* element = dynamic_cast<ElementNode*>(child);
      if (element == nullptr) continue;
      if (element->GetName() == "Signature") return element;
      // The recursion uses one stack frame per level it descends. The test with the small thread
      // stack therefore relies on the signature being met before the search goes down into a
      // deeply nested Body.
      if (ElementNode* found = FindSignature(element)) return found;
   }
   return nullptr;
}

// "true", "false", or the message of what the operation threw.
std::string Outcome(const std::function<bool()>& operation) {
   // Folding result and message into one string lets a table hold one expected value per case. An
   // exception that does not derive from Exception passes through and fails the test, which is
   // what checks that damaged input ends in the layer's own exception type.
   try {
      return operation() ? "true" : "false";
   } catch (const Exception& e) {
      return e.what();
   }
}

// The text of the first element with that local name in the text.
std::string ElementText(const std::string& text, const std::string& qualifiedName) {
   // The name includes its prefix and is matched as the beginning of a tag: ds:DigestValue works,
   // while ds:Signature would also match ds:SignatureMethod. With several such elements the first
   // one counts. The element has to be present, since a missing one gives back the whole text
   // instead of an empty string.
   size_t start = text.find("<" + qualifiedName);
   start = text.find('>', start) + 1;
   return text.substr(start, text.find("</" + qualifiedName, start) - start);
}

// The suite's base supplies Signer(), Other() and Dir(). The helpers added here work on serialized
// text, so what gets verified has gone through writing and reading again and shares no nodes with
// the document that was signed.
class SignatureTest : public XmlSecurityTesting::SigningSuite {
protected:
   // Parses text and verifies its first signature with the selector.
   static std::string VerifyText(const std::string& text, FixedKeySelector* selector,
                                 const std::set<std::string>& required = signedParts) {
      // Parsing happens inside the operation, so a refusal by the parser or by ParseSignature
      // becomes an outcome just like a result of Verify. The document is held by a local Ref for
      // as long as the signature works on its nodes.
      return Outcome([&] {
         Ref<Document> doc = Parse(text);
         Ref<Signature> signature;
         ParseSignature(doc->GetRoot(), FindSignature(doc.Get()), signature);
         return signature->Verify(selector, required);
      });
   }

   // Each call makes a new selector whose call count starts at zero. Tests that check the count or
   // the key information seen must keep the Ref; the others may use the temporary, which lives
   // until the end of the full expression.
   static Ref<FixedKeySelector> SignerKeys() { return new FixedKeySelector({Signer().PublicKey()}); }

   // What xmlsec1 --verify says of the text: its last lines.
   static std::string Xmlsec1Verify(const std::string& text, const std::string& keyOptions) {
      // The file name is fixed, so each call overwrites the text of the one before.
      const std::string file = Dir() / "verify.xml";
      WriteWholeFile(file, text);
      int status = 0;
      // The id-attr options tell xmlsec1 that Id on Body and Timestamp is an identifier; without a
      // DTD it could not resolve the references. Error output is merged into the text because the
      // verdict is read from the text, not from the status.
      std::string output = TrevaloTesting::CommandOutput(
          "xmlsec1 --verify " + keyOptions +
              " --id-attr:Id Body --id-attr:Id Timestamp '" + file + "' 2>&1",
          status);
      // Everything before the last OK line is dropped. If no such line is found, the entire output
      // is returned, so a failed comparison prints xmlsec1's own diagnostics. Output that begins
      // with OK has no newline before it and is returned whole as well, which is the same result.
      return output.substr(output.rfind("\nOK\n") == std::string::npos ? 0
                                                                        : output.rfind("\nOK\n") + 1);
   }
};

TEST_F(SignatureTest, ANewSignatureWritesItsSkeletonInOrder) {
   // The empty prefix stands for the default namespace: the elements are then written without a
   // colon and the declaration is xmlns instead of xmlns:ds.
   for (const std::string prefix : {"ds", ""}) {
      const std::string p = prefix.empty() ? "" : prefix + ":";
      Ref<Signature> signature;
      // Without a parent the signature element stays detached, which the GetParent check below
      // confirms.
      CreateSignature(nullptr, exclusiveC14nUri, SoapSigning::rsaSha256, prefix, signature);
      EXPECT_EQ(exclusiveC14nUri, signature->GetCanonicalizationMethod());
      EXPECT_EQ(SoapSigning::rsaSha256, signature->GetSignatureMethod());
      const std::string head = "<" + p + "Signature " + (prefix.empty() ? "xmlns" : "xmlns:" + prefix) +
                               "=\"" + dsNs + "\"><" + p + "SignedInfo><" + p +
                               "CanonicalizationMethod Algorithm=\"" + exclusiveC14nUri + "\"/><" +
                               p + "SignatureMethod Algorithm=\"" + SoapSigning::rsaSha256 + "\"/>";
      // The split between head and tail is the place where references belong: after
      // SignatureMethod and before the end of SignedInfo. SignatureValue exists from the start, as
      // an empty element with a start and an end tag.
      const std::string tail = "</" + p + "SignedInfo><" + p + "SignatureValue></" + p +
                               "SignatureValue></" + p + "Signature>";
      EXPECT_EQ(head + tail, Text(signature->GetElement()));
      EXPECT_EQ(nullptr, signature->GetElement()->GetParent());

      Ref<SignatureReference> first, second;
      signature->AddReference("#a", SoapSigning::sha1, 0, first);
      signature->AddReference("#b", SoapSigning::sha256, 7, second);
      // Comparing the full text proves both the position and the order: references appear in the
      // order they were added, and nothing else in the skeleton has moved.
      EXPECT_EQ(head + Text(first->GetElement()) + Text(second->GetElement()) + tail,
                Text(signature->GetElement()));
      // The list starts with one entry on purpose. GetReferences must replace the content; if it
      // appended, the result would be first, first, second.
      std::list<Ref<SignatureReference>> references = {first};
      signature->GetReferences(references);
      EXPECT_EQ((std::list<Ref<SignatureReference>>{first, second}), references);
   }
}

// The setters are called in changing order, extended and X.509, so that each kind has to remove
// what the other left behind. Each expectation is the complete KeyInfo text, so a second KeyInfo
// or a leftover child would show.
TEST_F(SignatureTest, KeyInformationIsReplacedNotAdded) {
   Ref<Signature> signature;
   CreateSignature(nullptr, exclusiveC14nUri, SoapSigning::rsaSha256, "ds", signature);
   ElementNode* element = signature->GetElement();
   const std::string skeleton = Text(element);
   // The closing tag </ds:Signature> has 15 characters. What precedes it in the skeleton must be
   // unchanged, and the characters by which the text has grown are the new KeyInfo. This holds for
   // the ds prefix; another prefix needs another number.
   auto keyInfo = [&] {
      std::string text = Text(element);
      EXPECT_EQ(skeleton.substr(0, skeleton.size() - 15), text.substr(0, skeleton.size() - 15));
      return text.substr(skeleton.size() - 15, text.size() - skeleton.size());
   };
   // The content has its own prefix and declaration, so the expected text shows that it is taken
   // over in its own namespace and not rewritten to ds.
   auto content = [](const std::string& name) {
      Ref<ElementNode> e;
      CreateElementNode("t", name, e);
      e->SetAttribute("xmlns:t", "urn:t");
      return e;
   };
   // The certificate is expected as one unbroken base64 string of its DER bytes, without the line
   // breaks that xmlsec1 writes.
   const std::string certificate =
       "<ds:X509Certificate>" + Base64Encode(XmlSecurityTesting::ReadWholeFile(Signer().certificateDer)) +
       "</ds:X509Certificate>";

   signature->SetExtendedKeyInfo(content("First").Get());
   signature->SetExtendedKeyInfo(content("Second").Get());
   EXPECT_EQ("<ds:KeyInfo><t:Second xmlns:t=\"urn:t\"/></ds:KeyInfo>", keyInfo());
   signature->SetX509KeyInfo({Signer().Certificate()});
   EXPECT_EQ("<ds:KeyInfo><ds:X509Data>" + certificate + "</ds:X509Data></ds:KeyInfo>", keyInfo());
   // An empty list is not a request to remove the key information: KeyInfo stays and holds an
   // empty X509Data.
   signature->SetX509KeyInfo({});
   EXPECT_EQ("<ds:KeyInfo><ds:X509Data/></ds:KeyInfo>", keyInfo());
   signature->SetExtendedKeyInfo(content("Third").Get());
   EXPECT_EQ("<ds:KeyInfo><t:Third xmlns:t=\"urn:t\"/></ds:KeyInfo>", keyInfo());
   signature->SetX509KeyInfo({Signer().Certificate()});
   EXPECT_EQ("<ds:KeyInfo><ds:X509Data>" + certificate + "</ds:X509Data></ds:KeyInfo>", keyInfo());

   // A parsed signature's key information is replaced the same way, and new
   // elements take the prefix the signature was read with.
   Ref<Document> doc = Parse(
       "<s:Signature xmlns:s=\"" + std::string(dsNs) +
       "\"><s:SignedInfo><s:CanonicalizationMethod Algorithm=\"c\"/><s:SignatureMethod "
       "Algorithm=\"s\"/><s:Reference><s:DigestMethod Algorithm=\"d\"/><s:DigestValue>AAAA"
       "</s:DigestValue></s:Reference></s:SignedInfo><s:SignatureValue>AAAA</s:SignatureValue>"
       "<s:KeyInfo><s:KeyName>k</s:KeyName></s:KeyInfo></s:Signature>");
   Ref<Signature> parsed;
   // Here the signature is the document's root, so the same element is passed as the root and as
   // the signature.
   ParseSignature(doc->GetRoot(), doc->GetRoot(), parsed);
   parsed->SetX509KeyInfo({});
   const std::string text = Text(doc->GetRoot());
   // The tag </s:SignatureValue> has 19 characters, so the comparison starts directly behind it
   // and covers everything up to the end. The old KeyName must be gone, and the new elements must
   // carry s and not ds.
   EXPECT_EQ("<s:KeyInfo><s:X509Data/></s:KeyInfo></s:Signature>",
             text.substr(text.find("</s:SignatureValue>") + 19));
}

// Each case signs a fresh envelope and hands the same text to both verifiers. An error made alike
// in our signing and our verifying would cancel out in our own check, but not in the one by
// xmlsec1.
TEST_F(SignatureTest, SignerEnvelopesVerifyWithXmlsec1AndWithUs) {
   struct Case {
      const char* prefix;
      bool enveloped;
      bool x509;
   };
   const Case cases[] = {
       {"ds", false, false}, {"ds", true, false}, {"ds", false, true},
       {"", false, false},   {"", true, true},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(std::string("prefix '") + c.prefix + "'" + (c.enveloped ? ", enveloped" : "") +
                   (c.x509 ? ", X.509" : ""));
      Ref<Document> doc = Parse(SoapSigning::UnsignedEnvelope(smallBody));
      SignerOptions options;
      options.prefix = c.prefix;
      options.enveloped = c.enveloped;
      if (c.x509) options.certificates = {Signer().Certificate()};
      // Signing changes the document in place, so the text must be taken afterwards.
      SignLikeTheSigner(doc.Get(), Signer().PrivateKey().Get(), options);
      const std::string text = Text(doc.Get());

      // xmlsec1 trusts the certificate the signature carries, or is given
      // the key.
      const std::string keyOptions = c.x509 ? "--trusted-pem '" + Signer().certificatePem + "'"
                                            : "--pubkey-pem '" + Signer().publicPem + "'";
      // Two references stand for the Body and the timestamp. The exact counts matter, because OK
      // alone would also be printed for a signature that covers fewer parts.
      EXPECT_EQ(
          "OK\nSignedInfo References (ok/all): 2/2\nManifests References (ok/all): 0/0\n",
          Xmlsec1Verify(text, keyOptions));

      Ref<FixedKeySelector> selector = SignerKeys();
      EXPECT_EQ("true", VerifyText(text, selector.Get()));
      // The two ASSERT lines guard the dereferences that follow: without them a selector that was
      // not asked, or was given no key information, would crash the test instead of failing it.
      ASSERT_EQ(1, selector->calls);
      ASSERT_FALSE(selector->seen.IsNull());
      // The envelope carries key information in both variants. If it is not a list of
      // certificates, it reaches the selector as EXTENDED, with its element available for the
      // caller to interpret.
      EXPECT_EQ(c.x509 ? KeyInfo::X509 : KeyInfo::EXTENDED, selector->seen->GetKind());
      Ref<ElementNode> seen;
      selector->seen->GetElement(seen);
      EXPECT_EQ("KeyInfo", seen->GetName());
      if (c.x509) {
         auto* x509 = dynamic_cast<X509KeyInfo*>(selector->seen.Get());
         ASSERT_EQ(1u, x509->GetCertificates().size());
         // The certificate seen was read back from text, so it is a different object from the
         // signer's and has to be compared by content.
         EXPECT_TRUE(x509->GetCertificates().front()->Equals(Signer().Certificate().Get()));
      }
   }
}

// The test relies on rsa-sha256 using PKCS#1 v1.5 padding, which has no random part: the same key
// and the same SignedInfo give the same bytes. With a randomized padding such as PSS the equality
// would not hold.
TEST_F(SignatureTest, SigningAnUnchangedDocumentAgainGivesTheSameValues) {
   Ref<Document> doc = Parse(SoapSigning::UnsignedEnvelope(smallBody));
   Ref<Signature> signature = SignLikeTheSigner(doc.Get(), Signer().PrivateKey().Get());
   const std::string once = Text(doc.Get());
   // Signing a second time must overwrite the digest and signature values. Values that were
   // appended, or a SignedInfo that took in the old result, would change the text.
   signature->Sign(Signer().PrivateKey().Get());
   EXPECT_EQ(once, Text(doc.Get()));
   // Both digests are SHA-1 (20 bytes), the value an RSA-2048 signature.
   EXPECT_EQ(28u, ElementText(once, "ds:DigestValue").size());
   // Base64 turns each started group of 3 bytes into 4 characters: 20 bytes make 7 groups and 28
   // characters, and the 256 bytes of an RSA-2048 signature make 86 groups and 344 characters.
   EXPECT_EQ(344u, ElementText(once, "ds:SignatureValue").size());
   // Signed content that changes changes the values.
   doc->GetRoot()->FindChildElement("Body")->FindChildElement("RetrieveServiceContent")->SetAttribute(
       "a", "b");
   // The same Signature object is used after the edit, so it must digest the document's current
   // content and not something kept from the first signing. The new Body digest changes
   // SignedInfo, and with it the signature value.
   signature->Sign(Signer().PrivateKey().Get());
   const std::string again = Text(doc.Get());
   EXPECT_NE(ElementText(once, "ds:SignatureValue"), ElementText(again, "ds:SignatureValue"));
   EXPECT_EQ("true", VerifyText(again, SignerKeys().Get()));
}

// In this direction xmlsec1 computes the digests and the signature from a template, and our reader
// has to reach the same canonical bytes. The second case adds a prefix list, SHA-256 digests and a
// certificate.
TEST_F(SignatureTest, Xmlsec1SignedEnvelopesVerifyUntilOneByteChanges) {
   struct Case {
      const char* digestMethod;
      const char* prefixList;
      bool x509;
   };
   const Case cases[] = {
       {SoapSigning::sha1, "", false},
       {SoapSigning::sha256, "soapenv xsd", true},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.prefixList);
      const std::string file = Dir() / "template.xml";
      WriteWholeFile(file, SoapSigning::Xmlsec1Template(smallBody, c.digestMethod, c.prefixList,
                                                        c.x509));
      // The certificate is passed along with the private key so that xmlsec1 has it at hand when
      // the template asks for X.509 data.
      const std::string text = XmlSecurityTesting::CommandOutput(
          "xmlsec1 --sign --privkey-pem '" + Signer().pem + "," + Signer().certificatePem +
          "' --id-attr:Id Body --id-attr:Id Timestamp '" + file + "'");
      // If xmlsec1 fails, there is no signed text to work with; the test stops here and prints
      // what it got.
      ASSERT_NE(std::string::npos, text.find("ds:SignatureValue>")) << text;

      Ref<FixedKeySelector> selector = SignerKeys();
      EXPECT_EQ("true", VerifyText(text, selector.Get()));
      EXPECT_EQ(1, selector->calls);
      if (c.x509) {
         // xmlsec1 wrote the certificate in lines of 64; it reads back whole.
         auto* x509 = dynamic_cast<X509KeyInfo*>(selector->seen.Get());
         ASSERT_NE(nullptr, x509);
         ASSERT_EQ(1u, x509->GetCertificates().size());
         EXPECT_TRUE(x509->GetCertificates().front()->Equals(Signer().Certificate().Get()));
      } else {
         // Without X.509 data the selector gets a null key information and must still supply the
         // key, so an implementation of the selector has to cope with null.
         EXPECT_TRUE(selector->seen.IsNull());
      }

      // One changed byte of the Body: false at the digest, the selector
      // never asked.
      std::string changed = text;
      // Only the first letter changes, from S to s. The length and the markup stay the same, so
      // the document still parses and the identifiers still resolve; the digest is what must
      // notice.
      changed[changed.find("ServiceInstance</_this>")] = 's';
      selector = SignerKeys();
      EXPECT_EQ("false", VerifyText(changed, selector.Get()));
      EXPECT_EQ(0, selector->calls);
   }
}

// The table pairs an outcome with the number of selector calls, which tells at which stage Verify
// stopped: 0 means before any key was requested, 1 means the selector was asked.
TEST_F(SignatureTest, VerifyAsksTheSelectorOnceAndTriesItsKeysInOrder) {
   Ref<Document> doc = Parse(SoapSigning::UnsignedEnvelope(smallBody));
   SignLikeTheSigner(doc.Get(), Signer().PrivateKey().Get());
   const std::string text = Text(doc.Get());
   const Ref<Crypto::PublicKey> right = Signer().PublicKey(), wrong = Other().PublicKey();
   // The key object can be created from bytes that are no key. The error arises when the key is
   // used, which is why it appears as an outcome of Verify.
   const Ref<Crypto::PublicKey> notAKey = XmlSecurityTesting::PublicKeyOf("not DER");
   struct Case {
      std::list<Ref<Crypto::PublicKey>> keys;
      std::set<std::string> required;
      std::string outcome;
      int calls;
   };
   // Keys that do not match are passed over, and if all fail the result is false. Having no key at
   // all is an exception instead, and so is an unusable key: it ends the attempt even though the
   // right key follows it in the list.
   const Case cases[] = {
       {{right}, signedParts, "true", 1},
       {{wrong, right}, signedParts, "true", 1},
       {{wrong, wrong}, signedParts, "false", 1},
       {{}, signedParts, "No verification key available.", 1},
       {{notAKey, right}, signedParts,
        "Crypto Exception: Invalid or unsupported format of the public key", 1},
       {{right}, {}, "true", 1},
       {{right}, {"#body"}, "true", 1},
       // Required content must lie inside what a reference signs: the
       // assertion does not, nor does an identifier no element carries.
       {{right}, {"#body", "#_assertion-1"}, "false", 0},
       {{right}, {"#nowhere"}, "false", 0},
       {{right}, {""}, "true", 1},  // the empty URI: each referent itself
   };
   for (const Case& c : cases) {
      Ref<FixedKeySelector> selector = new FixedKeySelector(c.keys);
      EXPECT_EQ(c.outcome, VerifyText(text, selector.Get(), c.required)) << c.outcome;
      EXPECT_EQ(c.calls, selector->calls) << c.outcome;
   }
   // Verifying changes nothing and may be repeated.
   Ref<Signature> signature;
   // One Signature object is used for a failing and two successful runs, so state left behind by
   // the exception or by the first success would show.
   ParseSignature(doc->GetRoot(), FindSignature(doc.Get()), signature);
   Ref<FixedKeySelector> broken = new FixedKeySelector({notAKey});
   // The table above compares messages; this line pins the exception type that callers can catch.
   EXPECT_THROW(signature->Verify(broken.Get(), signedParts), SignatureVerificationException);
   Ref<FixedKeySelector> selector = SignerKeys();
   EXPECT_TRUE(signature->Verify(selector.Get(), signedParts));
   EXPECT_TRUE(signature->Verify(selector.Get(), signedParts));
   EXPECT_EQ(text, Text(doc.Get()));
}

// A failure inside the crypto layer must reach the caller as SignatureGenerationException, with
// the original message kept as part of its text.
TEST_F(SignatureTest, CryptoFailuresWhileSigningBecomeGenerationFailures) {
   Ref<Document> doc = Parse(SoapSigning::UnsignedEnvelope(smallBody));
   const Ref<Crypto::PrivateKey> notAKey = XmlSecurityTesting::PrivateKeyOf("not DER");
   try {
      SignLikeTheSigner(doc.Get(), notAKey.Get());
      // Reached when signing with an unusable key throws nothing, which must count as a failure.
      ADD_FAILURE();
   } catch (const SignatureGenerationException& e) {
      EXPECT_STREQ("Crypto Exception: Invalid or unsupported private key", e.what());
   }
   // The digests are written, the signature value is left as it was.
   const std::string text = Text(doc.Get());
   // This shows the order of work in Sign: digests go into SignedInfo first, because the signature
   // is computed over them. A failed Sign therefore leaves a document with filled digests and an
   // empty SignatureValue.
   EXPECT_EQ(28u, ElementText(text, "ds:DigestValue").size());
   EXPECT_EQ("", ElementText(text, "ds:SignatureValue"));

   // An algorithm the registry does not hold is refused before any key use.
   Ref<Signature> signature;
   // CreateSignature accepts unknown algorithm names without complaint; Sign is where they are
   // refused, each with its own exception type. These signatures have no references, so no digest
   // can fail first.
   CreateSignature(doc->GetRoot(), exclusiveC14nUri, "urn:no-signature", "ds", signature);
   EXPECT_THROW(signature->Sign(Signer().PrivateKey().Get()), UnsupportedSignAlgorithmException);
   CreateSignature(doc->GetRoot(), "urn:no-c14n", SoapSigning::rsaSha256, "ds", signature);
   EXPECT_THROW(signature->Sign(Signer().PrivateKey().Get()), UnsupportedCanonicalizationException);
}

// Each case is one signature element placed in an otherwise empty root. Structural errors must be
// reported by ParseSignature itself; for accepted signatures the key information is observed
// through the selector.
TEST_F(SignatureTest, TheReaderRefusesEveryOtherStructure) {
   const std::string ns = "xmlns:ds=\"" + std::string(dsNs) + "\"";
   const std::string c14n =
       "<ds:CanonicalizationMethod Algorithm=\"" + std::string(exclusiveC14nUri) + "\"/>";
   const std::string method =
       "<ds:SignatureMethod Algorithm=\"" + std::string(SoapSigning::rsaSha256) + "\"/>";
   // A reference that verifies: the signature's parent without the
   // signature, which is "<root></root>".
   std::vector<unsigned char> digest;
   // The 13 bytes are the canonical form of the root once the enveloped transform has removed the
   // signature. All accepted cases can share this digest, because whatever differs between them
   // lies inside the signature.
   HashAlgorithmImpl(0).Digest(reinterpret_cast<const unsigned char*>("<root></root>"), 13, digest);
   // The enveloped transform has to come first: it takes the signature out, then canonicalization
   // turns what remains into bytes. A valid reference is needed because the selector is asked
   // after the digests match.
   auto referenceWith = [&](const std::string& p) {
      return "<" + p + "Reference URI=\"\"><" + p + "Transforms><" + p + "Transform Algorithm=\"" +
             SoapSigning::envelopedUri + "\"/><" + p + "Transform Algorithm=\"" + exclusiveC14nUri +
             "\"/></" + p + "Transforms><" + p + "DigestMethod Algorithm=\"" + SoapSigning::sha1 +
             "\"/><" + p + "DigestValue>" + Base64Encode(digest) + "</" + p + "DigestValue></" + p +
             "Reference>";
   };
   const std::string reference = referenceWith("ds:");
   const std::string signedInfo = "<ds:SignedInfo>" + c14n + method + reference + "</ds:SignedInfo>";
   const std::string value = "<ds:SignatureValue>AAAA</ds:SignatureValue>";
   struct Case {
      std::string signature;
      // The kind is 1 where the certificate reader accepted the content and 0 where it stays
      // uninterpreted; none means the selector received no key information. For example, two
      // references and an X509Data give 2/1.
      std::string outcome;  // "references/key information kind" or the message
   };
   // The first three cases mark the tolerance: white space and comments between elements, Id
   // attributes, line breaks in the signature value, and the default namespace. The third names
   // unknown algorithms c and s and still expects 1/0, so reading accepts them and the selector is
   // asked before they matter.
   const Case cases[] = {
       {"<ds:Signature " + ns + ">" + signedInfo + value + "</ds:Signature>", "1/none"},
       {"<ds:Signature " + ns + " Id=\"s\">\n <!-- c --> <ds:SignedInfo Id=\"i\">\n" + c14n +
            "<!-- c -->" + method + reference + "\n" + reference +
            "</ds:SignedInfo>\n<ds:SignatureValue Id=\"v\">\nAA\nAA\n</ds:SignatureValue>"
            "<ds:KeyInfo><ds:X509Data/></ds:KeyInfo> </ds:Signature>",
        "2/1"},
       {"<Signature xmlns=\"" + std::string(dsNs) + "\"><SignedInfo><CanonicalizationMethod "
            "Algorithm=\"c\"> <!-- c --> </CanonicalizationMethod><SignatureMethod Algorithm=\"s\"/>" +
            referenceWith("") +
            "</SignedInfo><SignatureValue>AAAA</SignatureValue><KeyInfo><KeyName>k</KeyName>"
            "</KeyInfo></Signature>",
        "1/0"},
       // ds:Object and ds:Manifest are not supported.
       {"<ds:Signature " + ns + ">" + signedInfo + value + "<ds:Object/></ds:Signature>",
        "Unexpected child nodes under 'Signature'"},
       {"<ds:Signature " + ns + ">" + signedInfo + value +
            "<ds:KeyInfo/><ds:KeyInfo/></ds:Signature>",
        "Unexpected child nodes under 'Signature'"},
       {"<ds:Signature " + ns + ">" + signedInfo + value + "text</ds:Signature>",
        "Unexpected child nodes under 'Signature'"},
       {"<ds:Signature " + ns + ">" + signedInfo + "<ds:KeyInfo/>" + value + "</ds:Signature>",
        "Expected element 'SignatureValue' not found."},
       {"<ds:Signature " + ns + ">" + signedInfo + "</ds:Signature>",
        "Expected element 'SignatureValue' not found."},
       {"<ds:Signature " + ns + ">" + value + signedInfo + "</ds:Signature>",
        "Expected element 'SignedInfo' not found."},
       {"<ds:Signature " + ns + "/>", "Expected element 'SignedInfo' not found."},
       {"<ds:Signature " + ns + " Type=\"t\">" + signedInfo + value + "</ds:Signature>",
        "Unexpected attributes on element 'Signature'"},
       {"<ds:Signature xmlns:ds=\"urn:other\"/>",
        "Element 'Signature has unexpected namespace: 'urn:other'"},
       {"<ds:Sig " + ns + "/>", "Expected element 'Signature' not found."},
       {"<ds:Signature " + ns + "><ds:SignedInfo Type=\"t\">" + c14n + method + reference +
            "</ds:SignedInfo>" + value + "</ds:Signature>",
        "Unexpected attributes on element 'SignedInfo'"},
       {"<ds:Signature " + ns + "><ds:SignedInfo>" + c14n + method + "</ds:SignedInfo>" + value +
            "</ds:Signature>",
        "Expected element 'Reference' not found."},
       {"<ds:Signature " + ns + "><ds:SignedInfo>" + c14n + method + "<ds:Other/>" + reference +
            "</ds:SignedInfo>" + value + "</ds:Signature>",
        "Expected element 'Reference' not found."},
       {"<ds:Signature " + ns + "><ds:SignedInfo>" + method + c14n + reference + "</ds:SignedInfo>" +
            value + "</ds:Signature>",
        "Expected element 'CanonicalizationMethod' not found."},
       {"<ds:Signature " + ns + "><ds:SignedInfo>" + c14n + reference + "</ds:SignedInfo>" + value +
            "</ds:Signature>",
        "Expected element 'SignatureMethod' not found."},
       {"<ds:Signature " + ns + "><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"" +
            exclusiveC14nUri + "\"><ec:InclusiveNamespaces xmlns:ec=\"" + exclusiveC14nUri +
            "\" PrefixList=\"a\"/></ds:CanonicalizationMethod>" + method + reference +
            "</ds:SignedInfo>" + value + "</ds:Signature>",
        "Element 'CanonicalizationMethod' may not have children"},
       {"<ds:Signature " + ns + "><ds:SignedInfo><ds:CanonicalizationMethod/>" + method + reference +
            "</ds:SignedInfo>" + value + "</ds:Signature>",
        "Node 'CanonicalizationMethod is missing required attribute 'Algorithm'"},
       {"<ds:Signature " + ns + "><ds:SignedInfo>" + c14n +
            "<ds:SignatureMethod Algorithm=\"s\" Id=\"m\"/>" + reference + "</ds:SignedInfo>" +
            value + "</ds:Signature>",
        "Unexpected attributes on element 'SignatureMethod'"},
       {"<ds:Signature " + ns + "><ds:SignedInfo>" + c14n +
            "<ds:SignatureMethod Algorithm=\"s\">x</ds:SignatureMethod>" + reference +
            "</ds:SignedInfo>" + value + "</ds:Signature>",
        "Element 'SignatureMethod' may not have children"},
       {"<ds:Signature " + ns + ">" + signedInfo +
            "<ds:SignatureValue>AA<!-- c -->AA</ds:SignatureValue></ds:Signature>",
        "Element 'SignatureValue' must only have textual content (but has extra children or is "
        "empty)."},
       {"<ds:Signature " + ns + ">" + signedInfo + "<ds:SignatureValue>\n</ds:SignatureValue>"
            "</ds:Signature>",
        "Element 'SignatureValue' must only have textual content (but has extra children or is "
        "empty)."},
       {"<ds:Signature " + ns + ">" + signedInfo +
            "<ds:SignatureValue Type=\"t\">AAAA</ds:SignatureValue></ds:Signature>",
        "Unexpected attributes on element 'SignatureValue'"},
       // A reference's own refusal, and a certificate text that is no base64.
       {"<ds:Signature " + ns + "><ds:SignedInfo>" + c14n + method +
            "<ds:Reference><ds:DigestMethod Algorithm=\"d\"/></ds:Reference></ds:SignedInfo>" +
            value + "</ds:Signature>",
        "Expected element 'DigestValue' not found."},
       {"<ds:Signature " + ns + ">" + signedInfo + value +
            "<ds:KeyInfo><ds:X509Data><ds:X509Certificate>MII*AAAA</ds:X509Certificate></ds:X509Data>"
            "</ds:KeyInfo></ds:Signature>",
        "Invalid base64-encoded string"},
       // One byte is a certificate object: its DER is read only when used.
       {"<ds:Signature " + ns + ">" + signedInfo + value +
            "<ds:KeyInfo><ds:X509Data><ds:X509Certificate>AA==</ds:X509Certificate>"
            "</ds:X509Data></ds:KeyInfo></ds:Signature>",
        "1/1"},
       // Key information the certificate reader refuses stays uninterpreted,
       // a certificate text without bytes among it.
       {"<ds:Signature " + ns + ">" + signedInfo + value +
            "<ds:KeyInfo><ds:X509Data><ds:X509Certificate>AA</ds:X509Certificate>"
            "</ds:X509Data></ds:KeyInfo></ds:Signature>",
        "1/0"},
       {"<ds:Signature " + ns + ">" + signedInfo + value +
            "<ds:KeyInfo Id=\"k\"><ds:X509Data/></ds:KeyInfo></ds:Signature>",
        "1/0"},
       {"<ds:Signature " + ns + ">" + signedInfo + value +
            "<ds:KeyInfo><ds:X509Data/><ds:KeyName>k</ds:KeyName></ds:KeyInfo></ds:Signature>",
        "1/0"},
       {"<ds:Signature " + ns + ">" + signedInfo + value + "<ds:KeyInfo/></ds:Signature>", "1/0"},
   };
   // This selector holds no keys. It serves to record the key information it is shown, so Verify
   // is not expected to succeed in any case.
   Ref<FixedKeySelector> selector = new FixedKeySelector();
   for (const Case& c : cases) {
      Ref<Document> doc = Parse("<root>" + c.signature + "</root>");
      Ref<Signature> previous, signature;
      // A valid signature is placed in the output variable first, so that the handler below can
      // tell whether a failed parse has touched it.
      CreateSignature(nullptr, "c", "s", "ds", previous);
      signature = previous;
      std::string outcome;
      try {
         ParseSignature(doc->GetRoot(), dynamic_cast<ElementNode*>(doc->GetRoot()->GetFirstChild()),
                        signature);
         std::list<Ref<SignatureReference>> references;
         signature->GetReferences(references);
         // The selector is shared by all cases. Without this reset, a case in which it is not
         // asked would report the kind seen in an earlier one.
         selector->seen = nullptr;
         try {
            // The result and any exception are ignored on purpose: with no keys a failure is
            // expected, and what counts is whether the selector was reached and with what.
            signature->Verify(selector.Get(), {});
         } catch (const Exception&) {
         }
         outcome = std::to_string(references.size()) + "/" +
                   (selector->seen.IsNull() ? std::string("none")
                                            : std::to_string(selector->seen->GetKind()));
      } catch (const Exception& e) {
         outcome = e.what();
         // On failure ParseSignature must leave the caller's Ref pointing to the object it held
         // before, not to null or to a half-read signature.
         EXPECT_EQ(previous.Get(), signature.Get()) << "out changed on failure";
      }
      EXPECT_EQ(c.outcome, outcome) << c.signature;
   }
}

// Signed documents from outside, changed in the ways an attacker or a broken
// peer would: each ends in the layer's exception or false.
TEST_F(SignatureTest, DamagedSignedDocumentsGiveAnExceptionOrFalse) {
   Ref<Document> doc = Parse(SoapSigning::UnsignedEnvelope(smallBody));
   SignLikeTheSigner(doc.Get(), Signer().PrivateKey().Get());
   const std::string text = Text(doc.Get());
   // Only the first occurrence is replaced, so changing a digest value affects one of the two
   // references. If the search text is missing, the helper records a failure, since the unchanged
   // text would otherwise test nothing.
   auto replaced = [&](const std::string& from, const std::string& to) {
      std::string changed = text;
      size_t at = changed.find(from);
      EXPECT_NE(std::string::npos, at) << from;
      if (at != std::string::npos) changed.replace(at, from.size(), to);
      return changed;
   };
   const std::string digestValue = ElementText(text, "ds:DigestValue");
   const std::string signatureValue = ElementText(text, "ds:SignatureValue");
   struct Case {
      std::string text;
      std::string outcome;
   };
   // The unchanged text comes first as a control. Digest and signature values that are not valid
   // base64 count as a mismatch and give false, while an empty digest is a structural error.
   // Cutting the signature to 100 characters leaves 75 bytes instead of 256, which also gives
   // false.
   const Case cases[] = {
       {text, "true"},
       {replaced("wsu:Id=\"body\"", "wsu:Id=\"other\""),
        "The URI could not be resolved: #body"},
       {replaced("<saml2:Issuer>", "<saml2:Issuer wsu:Id=\"body\">"), "Duplicate URI found: body"},
       {replaced("<soapenv:Body ", "<soapenv:Body xsi:nil=\"true\" xmlns:xsi=\"urn:xsi\" "),
        "The URI could not be resolved: #body"},
       {replaced(digestValue, "@@@@"), "false"},
       {replaced(digestValue, ""),
        "Element 'DigestValue' must only have textual content (but has extra children or is "
        "empty)."},
       {replaced(signatureValue, signatureValue.substr(0, 100) + "!" + signatureValue.substr(101)),
        "false"},
       {replaced(signatureValue, signatureValue.substr(0, 100)), "false"},
       {replaced(signatureValue, "===="), "false"},
       {replaced("<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256",
                 "<ds:SignatureMethod Algorithm=\"urn:unknown"),
        "The signature algorithm is not supported: urn:unknown"},
       {replaced("<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#",
                 "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#"
                 "WithComments"),
        "The following canonicalization method is unsupported: "
        "http://www.w3.org/2001/10/xml-exc-c14n#WithComments"},
       {replaced("<ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1",
                 "<ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#md5"),
        "The following hash algorithm is unsupported: http://www.w3.org/2000/09/xmldsig#md5"},
       {replaced("xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"",
                 "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#x\""),
        "Element 'Signature has unexpected namespace: 'http://www.w3.org/2000/09/xmldsig#x'"},
       // Content outside the signed parts does not count, one more element
       // inside them does; comments are not signed.
       {replaced("<soapenv:Body ", "<soapenv:Body><x/></soapenv:Body><soapenv:Body "), "true"},
       {replaced("</soapenv:Body>", "<x/></soapenv:Body>"), "false"},
       {replaced("<wsu:Expires>", "<wsu:Expires><!-- comments are not signed -->"), "true"},
       {replaced("ServiceInstance</_this>", "ServiceInstance</_this><!--\n-->"), "true"},
   };
   for (const Case& c : cases) {
      // Each case gets a fresh selector with the correct key, so a wrong outcome cannot come from
      // the key or from an earlier case.
      EXPECT_EQ(c.outcome, VerifyText(c.text, SignerKeys().Get())) << c.text;
   }
}

// The thread has 262144 bytes of stack for 8180 levels, about 32 bytes per level. That is too
// little for a function call per level, so canonicalizing in Sign and Verify has to work without
// recursion over the depth.
TEST_F(SignatureTest, SignedContentAtTheParserDepthLimitVerifiesOnAPoolSizedStack) {
   // The body nests to just below the parser's limit of 8192 levels.
   std::string body;
   // The URIs cycle through urn:0, urn:1 and urn:2, so each element binds n differently from its
   // parent. Canonicalization therefore cannot omit any declaration as already in force and has to
   // track the binding at every level.
   for (int i = 0; i < 8180; ++i) body += "<n:d xmlns:n=\"urn:" + std::to_string(i % 3) + "\">";
   for (int i = 0; i < 8180; ++i) body += "</n:d>";
   // Parsing takes place on the test's own thread and stack; the small stack is used for signing,
   // finding the signature and verifying.
   Ref<Document> doc = Parse(SoapSigning::UnsignedEnvelope(body));
   // A joined thread with a pool thread's stack: it has ended, its
   // thread-local state freed, before the test goes on.
   std::string outcome;
   std::function<void()> work = [&] {
      // An exception that left the thread function would terminate the whole process. The catch is
      // wider than in Outcome for that reason, and the message is passed on as the outcome.
      try {
         SignLikeTheSigner(doc.Get(), Signer().PrivateKey().Get());
         Ref<Signature> signature;
         ParseSignature(doc->GetRoot(), FindSignature(doc.Get()), signature);
         Ref<FixedKeySelector> selector = SignerKeys();
         outcome = signature->Verify(selector.Get(), signedParts) ? "true" : "false";
      } catch (const std::exception& e) {
         outcome = e.what();
      }
   };
   pthread_attr_t attributes;
   ASSERT_EQ(0, pthread_attr_init(&attributes));
   ASSERT_EQ(0, pthread_attr_setstacksize(&attributes, 256 * 1024));
   pthread_t thread;
   // A lambda without captures converts to the function pointer that pthread_create expects; the
   // actual work travels as a pointer. The function object and everything it refers to are locals
   // of the test, so they must live until the join.
   ASSERT_EQ(0, pthread_create(
                    &thread, &attributes,
                    [](void* arg) -> void* {
                       (*static_cast<std::function<void()>*>(arg))();
                       return nullptr;
                    },
                    &work));
   pthread_attr_destroy(&attributes);
   // The join must come before outcome is read: it guarantees that the thread has finished writing
   // and makes its result visible here.
   ASSERT_EQ(0, pthread_join(thread, nullptr));
   EXPECT_EQ("true", outcome);
}

}  // namespace
}  // namespace Fundix::Xml::Security
