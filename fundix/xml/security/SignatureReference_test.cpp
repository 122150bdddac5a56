// References: the elements a new reference writes, its transforms, the
// digest of its referent, and what the reader accepts.
#include "fundix/xml/security/SignatureReference.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/main/hexBase64.h"
#include "fundix/xml/security/HashAlgorithmImpl.h"
#include "fundix/xml/security/SignatureReferenceImpl.h"
#include "fundix/xml/security/XmlSecurityException.h"
#include "testing/xml/soapSigning.h"
#include "testing/xml/xmlSecurityTesting.h"

namespace Fundix::Xml::Security {
namespace {

using XmlSecurityTesting::Parse;
using SoapSigning::Text;

const char dsNs[] = "http://www.w3.org/2000/09/xmldsig#";
const char sha1Uri[] = "http://www.w3.org/2000/09/xmldsig#sha1";
const char inclusiveC14nUri[] = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";

// The default prefix matches the "ds:" spelled out in the expected texts of these tests; a test
// passes another one to see it written differently.
boost::shared_ptr<SignatureContext> Context(const std::string& prefix = "ds") {
   boost::shared_ptr<SignatureContext> context(new SignatureContext());
   context->SetPrefix(prefix);
   return context;
}

// The base64 SHA-1 of a text.
std::string Sha1Base64(const std::string& text) {
   std::vector<unsigned char> digest;
   HashAlgorithmImpl(0).Digest(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                               digest);
   return Base64Encode(digest);
}

// Digests run on OpenSSL through the loader.
class SignatureReferenceTest : public ::testing::Test {
protected:
   // Runs once before the first test of the suite, since computing a digest needs the library
   // loaded.
   static void SetUpTestSuite() { SSLLoadSharedLibraries(nullptr, nullptr, 0); }
};

std::string Transform(const std::string& algorithm) {
   return "<ds:Transform Algorithm=\"" + algorithm + "\"/>";
}

// Runs short sequences of setter calls on new references and compares the whole element text with
// the getters, so that a setter which changes only the element or only the member is noticed.
TEST_F(SignatureReferenceTest, TransformsComeFirstWithTheEnvelopedOneAhead) {
   const std::string c14n = Transform(exclusiveC14nUri);
   const std::string enveloped = Transform(envelopedSignatureUri);
   // The part after the transforms is the same in each case, as no setter touches it. No xmlns:ds
   // appears: the reference writes its prefix but leaves the declaration to the signature element
   // above it.
   const std::string tail = "<ds:DigestMethod Algorithm=\"" + std::string(sha1Uri) +
                            "\"/><ds:DigestValue></ds:DigestValue></ds:Reference>";
   struct Case {
      const char* steps;  // C: exclusive canonicalization, X: another URI, E: enveloped
      std::string transforms;
      const char* canonicalization;
      bool enveloped;
   };
   // "CE" and "EC" expect the same text, which shows that the order of the calls does not decide
   // the order of the elements. "CEE" shows that a repeated enveloped call adds nothing.
   const Case cases[] = {
       {"", "", "", false},
       {"C", "<ds:Transforms>" + c14n + "</ds:Transforms>", exclusiveC14nUri, false},
       {"E", "<ds:Transforms>" + enveloped + "</ds:Transforms>", "", true},
       {"CE", "<ds:Transforms>" + enveloped + c14n + "</ds:Transforms>", exclusiveC14nUri, true},
       {"EC", "<ds:Transforms>" + enveloped + c14n + "</ds:Transforms>", exclusiveC14nUri, true},
       {"CEE", "<ds:Transforms>" + enveloped + c14n + "</ds:Transforms>", exclusiveC14nUri, true},
       // A second canonicalization replaces the algorithm of the first.
       {"XC", "<ds:Transforms>" + c14n + "</ds:Transforms>", exclusiveC14nUri, false},
       {"CX", "<ds:Transforms>" + Transform(inclusiveC14nUri) + "</ds:Transforms>",
        inclusiveC14nUri, false},
       {"CEX", "<ds:Transforms>" + enveloped + Transform(inclusiveC14nUri) + "</ds:Transforms>",
        inclusiveC14nUri, true},
   };
   for (const Case& c : cases) {
      // A null root is enough here, since neither the setters nor the getters used below resolve
      // the URI.
      Ref<SignatureReference> reference =
          new SignatureReferenceImpl(Context(), nullptr, "#body", sha1Uri);
      // Applies the letters from left to right. "CEX" appends the exclusive canonicalization, puts
      // the enveloped transform before it, then rewrites the algorithm of the second element,
      // which leaves two transforms and not three.
      for (const char* step = c.steps; *step != '\0'; ++step) {
         if (*step == 'E') reference->AddEnvelopedSignatureTransform();
         if (*step == 'C') reference->SetCanonicalizationTransform(exclusiveC14nUri);
         if (*step == 'X') reference->SetCanonicalizationTransform(inclusiveC14nUri);
      }
      EXPECT_EQ("<ds:Reference URI=\"#body\">" + c.transforms + tail,
                Text(reference->GetElement()))
          << c.steps;
      EXPECT_EQ(c.canonicalization, reference->GetCanonicalizationTransform()) << c.steps;
      EXPECT_EQ(c.enveloped, reference->IsEnveloped()) << c.steps;
      EXPECT_EQ("#body", reference->GetUri());
      EXPECT_EQ(sha1Uri, reference->GetDigestMethod());
   }
   // The URI is written also when it is empty; no prefix, no prefix written.
   Ref<SignatureReference> plain = new SignatureReferenceImpl(Context(""), nullptr, "", sha1Uri);
   EXPECT_EQ("<Reference URI=\"\"><DigestMethod Algorithm=\"" + std::string(sha1Uri) +
                 "\"/><DigestValue></DigestValue></Reference>",
             Text(plain->GetElement()));
}

// A document whose signature holds one reference with the given URI and
// transforms; "%DIGEST%" in it is replaced by the digest value.
struct SignedFixture {
   // The default "AAAA" is well-formed base64 for 3 bytes. A reader accepts it, yet it can never
   // equal a SHA-1 digest of 20 bytes, so cases that keep it test something other than a match.
   SignedFixture(const std::string& uri, const std::string& transforms,
                 const std::string& digest = "AAAA") {
      std::string signature = "<ds:Signature xmlns:ds=\"" + std::string(dsNs) +
                              "\"><ds:SignedInfo><ds:Reference URI=\"" + uri + "\">" +
                              transforms + "<ds:DigestMethod Algorithm=\"" + sha1Uri +
                              "\"/><ds:DigestValue>" + digest +
                              "</ds:DigestValue></ds:Reference></ds:SignedInfo></ds:Signature>";
      // The pieces each serve a case. The root declares a, b and c, which nothing uses, to show
      // which declarations canonicalization keeps; x is the usual referent; and the Id "hidden"
      // sits inside an element marked nil, where the resolver is expected not to find it.
      text = "<r xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns:c=\"urn:c\"><x Id=\"t\">one <y/></x>" +
             signature + "<z xsi:nil=\"true\" xmlns:xsi=\"urn:xsi\"><w Id=\"hidden\"/></z></r>";
      doc = Parse(text);
      // The search goes by local name, without the ds prefix, down the same path that
      // ComputeDigest later climbs from the reference to its signature.
      ElementNode* reference =
          doc->GetRoot()->FindChildElement("Signature")->FindChildElement("SignedInfo")->FindChildElement(
              "Reference");
      parsed = new SignatureReferenceImpl(Context(), doc->GetRoot(), reference);
   }
   std::string text;
   // The parsed reference works on nodes of this document, so a change made through doc shows in
   // the next digest, and UpdateDigest shows in doc.
   Ref<Document> doc;
   Ref<SignatureReference> parsed;
};

const std::string exclusive = "<ds:Transforms>" + Transform(exclusiveC14nUri) + "</ds:Transforms>";

// Compares digests with canonical texts written out by hand, so the expected values do not come
// from the canonicalizer under test.
TEST_F(SignatureReferenceTest, DigestsFollowTheReferentAndItsTransforms) {
   // The referent's canonical text: the nearest declarations are left out
   // as unused.
   const std::string xCanonical = "<x Id=\"t\">one <y></y></x>";
   // The fixture is a temporary that lasts to the end of the whole expression, long enough for
   // VerifyDigest to use its document. The canonical text differs from the source in that <y/>
   // becomes a start and an end tag.
   EXPECT_TRUE(SignedFixture("#t", exclusive, Sha1Base64(xCanonical)).parsed->VerifyDigest());

   // A prefix list names declarations the referent carries though it does
   // not use them.
   const std::string withList =
       "<ds:Transforms><ds:Transform Algorithm=\"" + std::string(exclusiveC14nUri) +
       "\"><ec:InclusiveNamespaces xmlns:ec=\"" + exclusiveC14nUri +
       "\" PrefixList=\"a b\"/></ds:Transform></ds:Transforms>";
   // The list "a b" brings in two of the three declarations in scope at x, written ahead of the Id
   // attribute. The declaration of c is not listed and not used, so it stays out.
   const std::string listed =
       "<x xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" Id=\"t\">one <y></y></x>";
   EXPECT_TRUE(SignedFixture("#t", withList, Sha1Base64(listed)).parsed->VerifyDigest());
   // The digest of the text without declarations must now fail, which proves that the prefix list
   // reaches the canonicalizer and is not merely parsed.
   EXPECT_FALSE(SignedFixture("#t", withList, Sha1Base64(xCanonical)).parsed->VerifyDigest());
   // Of several canonicalization transforms the last list counts.
   const std::string twoLists =
       "<ds:Transforms><ds:Transform Algorithm=\"" + std::string(exclusiveC14nUri) +
       "\"><ec:InclusiveNamespaces xmlns:ec=\"" + exclusiveC14nUri +
       "\" PrefixList=\"c\"/></ds:Transform>" + withList.substr(15);
   // substr(15) cuts the 15 characters of "<ds:Transforms>" off the second text, so its transform
   // joins the list opened by the first. The list "c" is overwritten by "a b", hence the digest of
   // the text with a and b.
   EXPECT_TRUE(SignedFixture("#t", twoLists, Sha1Base64(listed)).parsed->VerifyDigest());

   // The enveloped transform with the empty URI: the root without the
   // signature and all its content (and without the declarations nothing
   // uses).
   const std::string enveloped = "<ds:Transforms>" + Transform(envelopedSignatureUri) +
                                 Transform(exclusiveC14nUri) + "</ds:Transforms>";
   // The declaration of xsi stays on z because the attribute xsi:nil uses it. The nil element and
   // its content are part of the digest, although an Id inside it cannot be referred to.
   const std::string rootWithout =
       "<r><x Id=\"t\">one <y></y></x>"
       "<z xmlns:xsi=\"urn:xsi\" xsi:nil=\"true\"><w Id=\"hidden\"></w></z></r>";
   EXPECT_TRUE(SignedFixture("", enveloped, Sha1Base64(rootWithout)).parsed->VerifyDigest());
   // The fixture is gone after this statement; the reference goes on with the Refs it holds to the
   // root and to its own element.
   Ref<SignatureReference> whole = SignedFixture("", exclusive).parsed;
   // Without the enveloped transform the signature is part of the text it signs. The stored value
   // here is the default of 3 bytes, so the comparison ends at the sizes.
   EXPECT_FALSE(whole->VerifyDigest());

   // UpdateDigest writes what VerifyDigest expects, and one changed
   // character of the referent breaks it.
   SignedFixture fixture("#t", exclusive, "not base64 !");
   // Text that is not base64 counts as a digest that does not match, not as an error that stops
   // the caller.
   EXPECT_FALSE(fixture.parsed->VerifyDigest());
   fixture.parsed->UpdateDigest();
   // Reads the value back through the element, which shows that the new digest went into the
   // document and not only into the object.
   EXPECT_EQ(Sha1Base64(xCanonical),
             Text(fixture.parsed->GetElement()->FindChildElement("DigestValue")->GetFirstChild()));
   EXPECT_TRUE(fixture.parsed->VerifyDigest());
   auto* one = dynamic_cast<TextNode*>(
       fixture.doc->GetRoot()->FindChildElement("x")->GetFirstChild());
   // Only the first letter changes, "one " to "One ". The digest is computed anew from the nodes
   // at each call, so the next VerifyDigest sees it.
   one->SetText("One ");
   EXPECT_FALSE(fixture.parsed->VerifyDigest());
}

// The outcome of an operation: "true", "false", or the message of what it
// threw.
std::string Outcome(const std::function<bool()>& operation) {
   try {
      return operation() ? "true" : "false";
   } catch (const Exception& e) {
      // The message is copied into the returned string before the exception object is destroyed.
      // Exceptions of types not derived from Exception pass through and fail the test.
      return e.what();
   }
}

// These references are well formed and can be read; the failure comes only when a digest is asked
// for, and it must be an exception, not false.
TEST_F(SignatureReferenceTest, ReferentsAndAlgorithmsThatCannotBeDigested) {
   struct Case {
      std::string uri;
      std::string transforms;
      std::string outcome;
   };
   // "t" lacks the "#" of a same-document reference and is not found although the Id exists. With
   // only the enveloped transform no canonicalization algorithm is set; there is no default, so
   // the message ends without a name.
   const Case cases[] = {
       {"#nowhere", exclusive, "The URI could not be resolved: #nowhere"},
       {"t", exclusive, "The URI could not be resolved: t"},
       {"#hidden", exclusive, "The URI could not be resolved: #hidden"},  // inside a nil element
       {"#t", "", "The following canonicalization method is unsupported: "},
       {"#t", "<ds:Transforms>" + Transform(envelopedSignatureUri) + "</ds:Transforms>",
        "The following canonicalization method is unsupported: "},
   };
   for (const Case& c : cases) {
      SignedFixture fixture(c.uri, c.transforms);
      EXPECT_EQ(c.outcome, Outcome([&] { return fixture.parsed->VerifyDigest(); })) << c.uri;
      // UpdateDigest returns nothing, so the lambda adds true to fit Outcome. Both operations
      // compute the digest in the same way and must report the same message.
      EXPECT_EQ(c.outcome, Outcome([&] {
                   fixture.parsed->UpdateDigest();
                   return true;
                }))
          << c.uri;
   }
   // The digest method is looked up only after the referent is found.
   Ref<Document> doc = Parse("<r><a Id=\"t\"/><b Id=\"t\"/></r>");
   Ref<SignatureReference> generated =
       new SignatureReferenceImpl(Context(), doc->GetRoot(), "#t", "urn:no-digest");
   // Without this the missing canonicalization would be reported before the digest method is ever
   // looked up.
   generated->SetCanonicalizationTransform(exclusiveC14nUri);
   // Two elements carry the Id "t". The message names the duplicate and not "urn:no-digest", so
   // the search for the referent came first.
   EXPECT_EQ("Duplicate URI found: t", Outcome([&] { return generated->VerifyDigest(); }));
   // An empty URI means the root, so the repeated Id no longer matters; canonicalization succeeds
   // and the unknown digest method is what remains to fail.
   generated = new SignatureReferenceImpl(Context(), doc->GetRoot(), "", "urn:no-digest");
   generated->SetCanonicalizationTransform(exclusiveC14nUri);
   EXPECT_EQ("The following hash algorithm is unsupported: urn:no-digest",
             Outcome([&] { return generated->VerifyDigest(); }));
   EXPECT_EQ(doc->GetRoot(), generated->GetReferent());
   // Without a root nothing resolves.
   generated = new SignatureReferenceImpl(Context(), nullptr, "", sha1Uri);
   // The resolver finds nothing under a null root, and GetReferent turns that into the exception
   // instead of returning null.
   EXPECT_THROW(generated->GetReferent(), MissingReferentException);
}

// Feeds the reading constructor one small document per case. Accepted cases state what was read,
// the others the exact message, so a structure refused for the wrong reason fails as well.
TEST_F(SignatureReferenceTest, TheReaderRefusesEveryOtherStructure) {
   const std::string method = "<ds:DigestMethod Algorithm=\"" + std::string(sha1Uri) + "\"/>";
   const std::string value = "<ds:DigestValue>AAAA</ds:DigestValue>";
   const std::string ns = "xmlns:ds=\"" + std::string(dsNs) + "\"";
   struct Case {
      std::string reference;
      std::string outcome;  // "uri|transform|enveloped" or the message
   };
   // In an accepted outcome an empty part between the bars means absent: "#a||" is a URI with no
   // canonicalization and no enveloped transform. Cases refused mostly differ from an accepted one
   // in a single point, which ties each message to its cause.
   const Case cases[] = {
       {"<ds:Reference " + ns + " URI=\"#a\" Id=\"r\">" + method + value + "</ds:Reference>",
        "#a||"},
       {"<ds:Reference " + ns + ">" + method + value + "</ds:Reference>", "||"},
       // Blanks and comments between the children; transforms repeat in any
       // order.
       {"<ds:Reference " + ns + ">\n <!-- c --> <ds:Transforms> <ds:Transform Algorithm=\"" +
            exclusiveC14nUri + "\"><ec:InclusiveNamespaces xmlns:ec=\"" + exclusiveC14nUri +
            "\" PrefixList=\"p\"/></ds:Transform>" + Transform(envelopedSignatureUri) +
            "<ds:Transform Algorithm=\"" + exclusiveC14nUri + "\"> <ec:InclusiveNamespaces xmlns:ec=\"" +
            exclusiveC14nUri + "\" PrefixList=\"q r\" Other=\"1\">ignored</ec:InclusiveNamespaces>" +
            "</ds:Transform></ds:Transforms>\n" + method + "<!-- c -->" + value + "\n</ds:Reference>",
        "|" + std::string(exclusiveC14nUri) + "|enveloped"},
       // Other content of a canonicalization transform is ignored.
       {"<ds:Reference " + ns + "><ds:Transforms><ds:Transform Algorithm=\"" +
            exclusiveC14nUri + "\"><x:y xmlns:x=\"urn:x\" PrefixList=\"z\"/></ds:Transform>" +
            "</ds:Transforms>" + method + value + "</ds:Reference>",
        "|" + std::string(exclusiveC14nUri) + "|"},
       {"<ds:Reference " + ns + " Type=\"t\">" + method + value + "</ds:Reference>",
        "Unexpected attributes on element 'Reference'"},
       {"<ds:Reference xmlns:ds=\"urn:x\">" + method + value + "</ds:Reference>",
        "Element 'Reference has unexpected namespace: 'urn:x'"},
       {"<ds:Ref " + ns + ">" + method + value + "</ds:Ref>", "Expected element 'Reference' not found."},
       {"<ds:Reference " + ns + "><ds:Transforms/>" + method + value + "</ds:Reference>",
        "Expected element 'Transform' not found."},
       {"<ds:Reference " + ns + "><ds:Transforms> <!-- c --> </ds:Transforms>" + method + value +
            "</ds:Reference>",
        "Expected element 'Transform' not found."},
       {"<ds:Reference " + ns + "><ds:Transforms Id=\"t\">" + Transform(exclusiveC14nUri) +
            "</ds:Transforms>" + method + value + "</ds:Reference>",
        "Unexpected attributes on element 'Transforms'"},
       {"<ds:Reference " + ns + "><ds:Transforms>" + Transform(inclusiveC14nUri) +
            "</ds:Transforms>" + method + value + "</ds:Reference>",
        "Unsupported transformation algorithm: " + std::string(inclusiveC14nUri)},
       {"<ds:Reference " + ns + "><ds:Transforms><ds:Transform/></ds:Transforms>" + method + value +
            "</ds:Reference>",
        "Node 'Transform is missing required attribute 'Algorithm'"},
       {"<ds:Reference " + ns + "><ds:Transforms>" + Transform(exclusiveC14nUri) +
            "<ds:Other/></ds:Transforms>" + method + value + "</ds:Reference>",
        "Expected element 'Transform' not found."},
       {"<ds:Reference " + ns + "><ds:Transforms><ds:Transform Algorithm=\"" + exclusiveC14nUri +
            "\"><ec:InclusiveNamespaces xmlns:ec=\"" + exclusiveC14nUri +
            "\"/></ds:Transform></ds:Transforms>" + method + value + "</ds:Reference>",
        "Element 'InclusiveNamespaces' must have at least one attribute: 'PrefixList'"},
       {"<ds:Reference " + ns + ">" + value + method + "</ds:Reference>",
        "Expected element 'DigestMethod' not found."},
       {"<ds:Reference " + ns + ">" + method + "</ds:Reference>",
        "Expected element 'DigestValue' not found."},
       {"<ds:Reference " + ns + ">" + method + value + "<ds:Object/></ds:Reference>",
        "Unexpected child nodes under 'Reference'"},
       {"<ds:Reference " + ns + ">" + method + value + "tail</ds:Reference>",
        "Unexpected child nodes under 'Reference'"},
       {"<ds:Reference " + ns + "><ds:DigestMethod Algorithm=\"a\"><x/></ds:DigestMethod>" + value +
            "</ds:Reference>",
        "Element 'DigestMethod' may not have children"},
       {"<ds:Reference " + ns + "><ds:DigestMethod/>" + value + "</ds:Reference>",
        "Node 'DigestMethod is missing required attribute 'Algorithm'"},
       {"<ds:Reference " + ns + ">" + method + "<ds:DigestValue Id=\"v\">AAAA</ds:DigestValue>" +
            "</ds:Reference>",
        "Unexpected attributes on element 'DigestValue'"},
       {"<ds:Reference " + ns + ">" + method + "<ds:DigestValue/></ds:Reference>",
        "Element 'DigestValue' must only have textual content (but has extra children or is empty)."},
   };
   for (const Case& c : cases) {
      Ref<Document> doc = Parse(c.reference);
      std::string outcome;
      try {
         // The constructor does the parsing and throws from it, so it has to stand inside the try.
         // The root is null because reading never resolves the URI.
         Ref<SignatureReference> r = new SignatureReferenceImpl(Context(), nullptr, doc->GetRoot());
         outcome = r->GetUri() + "|" + r->GetCanonicalizationTransform() + "|" +
                   (r->IsEnveloped() ? "enveloped" : "");
      } catch (const SignatureSyntaxException& e) {
         outcome = e.what();
      }
      EXPECT_EQ(c.outcome, outcome) << c.reference;
   }
}

// Starts from elements that were parsed, where the setters have to find and change existing nodes
// instead of ones they made themselves.
TEST_F(SignatureReferenceTest, TransformsOfAParsedReferenceChangeItsOwnElements) {
   // The line breaks around the transform are text nodes among the children. They show where a new
   // element lands and that the search for the canonicalization steps over them.
   SignedFixture fixture("#t", "<ds:Transforms>\n" + Transform(exclusiveC14nUri) + "\n</ds:Transforms>");
   fixture.parsed->AddEnvelopedSignatureTransform();
   fixture.parsed->SetCanonicalizationTransform(inclusiveC14nUri);
   // The enveloped transform stands before the first line break, as it became the first child of
   // all. The canonicalization keeps its place between the two breaks with its algorithm replaced,
   // and the digest value stays "AAAA", since changing transforms does not recompute it.
   EXPECT_EQ("<ds:Reference URI=\"#t\"><ds:Transforms>" + Transform(envelopedSignatureUri) + "\n" +
                 Transform(inclusiveC14nUri) + "\n</ds:Transforms><ds:DigestMethod Algorithm=\"" +
                 sha1Uri + "\"/><ds:DigestValue>AAAA</ds:DigestValue></ds:Reference>",
             Text(fixture.parsed->GetElement()));
}

}  // namespace
}  // namespace Fundix::Xml::Security
