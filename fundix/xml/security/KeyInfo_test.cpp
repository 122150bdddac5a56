// Key information: certificates written and read as ds:X509Data, and the
// uninterpreted kind.
#include "fundix/xml/security/KeyInfo.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fundix/main/exception.h"
#include "fundix/xml/security/XmlSecurityException.h"
#include "testing/xml/soapSigning.h"
#include "testing/xml/xmlSecurityTesting.h"

namespace Fundix::Xml::Security {
namespace {

using XmlSecurityTesting::CommandOutput;
using XmlSecurityTesting::Parse;
using XmlSecurityTesting::ReadWholeFile;

// Spliced into the start tags of the parsed texts, since the reader compares namespace URIs and
// not prefixes.
const std::string ds = "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"";

// A fresh context with just the prefix set, which is what the writing constructor of X509KeyInfo
// takes from it.
boost::shared_ptr<SignatureContext> Context(const std::string& prefix) {
   boost::shared_ptr<SignatureContext> context(new SignatureContext());
   context->SetPrefix(prefix);
   return context;
}

// The size is passed explicitly because DER may contain zero bytes, at which a string built from
// the pointer alone would end.
std::string BytesOf(Crypto::Certificate* certificate) {
   Crypto::Blob* blob = certificate->GetBlob();
   return std::string(reinterpret_cast<const char*>(blob->GetData()),
                      static_cast<size_t>(blob->GetSize()));
}

class KeyInfoTest : public XmlSecurityTesting::SigningSuite {};

// Round trip: the written text is compared with base64 made by a separate program, then parsed and
// read back, so an error shared by the writer and the reader cannot hide.
TEST_F(KeyInfoTest, CertificatesAreWrittenAsOpensslsDerAndReadBackEqual) {
   // Two different certificates, so that a swapped order would show up both in the text and in the
   // list read back.
   const std::list<Ref<Crypto::Certificate>> certificates = {Signer().Certificate(),
                                                             Other().Certificate()};
   Ref<X509KeyInfo> written = new X509KeyInfo(Context("ds"), certificates);
   EXPECT_EQ(KeyInfo::X509, written->GetKind());
   Ref<ElementNode> element;
   written->GetElement(element);

   // One line of base64 each, in list order: what base64 makes of openssl's DER.
   const std::string expected =
       "<ds:KeyInfo><ds:X509Data><ds:X509Certificate>" +
       CommandOutput("base64 -w0 '" + Signer().certificateDer + "'") +
       "</ds:X509Certificate><ds:X509Certificate>" +
       CommandOutput("base64 -w0 '" + Other().certificateDer + "'") +
       "</ds:X509Certificate></ds:X509Data></ds:KeyInfo>";
   // The expected text has no xmlns:ds declaration: the new elements rely on the place they are
   // inserted into to declare the prefix.
   EXPECT_EQ(expected, SoapSigning::Text(element.Get()));

   // Read back inside a signature that declares the prefix.
   Ref<Document> doc = Parse("<ds:Signature " + ds + ">" + expected + "</ds:Signature>");
   // Parsed on its own, the expected text would use an undeclared prefix, so the reader is given
   // the ds:KeyInfo found below the declaring ds:Signature.
   Ref<X509KeyInfo> read = new X509KeyInfo(Context("ds"), doc->GetRoot()->FindChildElement("KeyInfo"));
   ASSERT_EQ(2u, read->GetCertificates().size());
   // The DER must survive byte for byte, front and back matching the order in which the
   // certificates were written.
   EXPECT_EQ(ReadWholeFile(Signer().certificateDer), BytesOf(read->GetCertificates().front().Get()));
   EXPECT_EQ(ReadWholeFile(Other().certificateDer), BytesOf(read->GetCertificates().back().Get()));
   EXPECT_EQ(Signer().Certificate()->GetThumbprint(),
             read->GetCertificates().front()->GetThumbprint());

   // Without certificates, and without a prefix.
   Ref<X509KeyInfo> none = new X509KeyInfo(Context(""), std::list<Ref<Crypto::Certificate>>());
   // An empty prefix must give names without a colon, and an empty list still gets its X509Data
   // element, a form the reader accepts with a count of 0.
   none->GetElement(element);
   EXPECT_EQ("<KeyInfo><X509Data/></KeyInfo>", SoapSigning::Text(element.Get()));
   EXPECT_TRUE(none->GetCertificates().empty());
}

// Each row of the table is the content of one ds:KeyInfo; the attributes and the name of
// ds:KeyInfo itself are tested after it.
TEST_F(KeyInfoTest, TheReaderAcceptsX509DataAloneAndRefusesEveryOtherForm) {
   // Wrapped at 64 characters and with line breaks at both ends, unlike the writer's single line,
   // so the accepted rows also show that line breaks within the base64 do no harm.
   const std::string certificate =
       "<ds:X509Certificate>\n" + CommandOutput("base64 -w64 '" + Signer().certificateDer + "'") +
       "</ds:X509Certificate>";
   struct Case {
      std::string content;  // of ds:KeyInfo
      std::string outcome;  // the certificate count, or the message
   };
   // In the row that expects 2 the same certificate appears twice: the reader keeps duplicates, so
   // the count is that of the elements and not of distinct certificates.
   const Case cases[] = {
       {"<ds:X509Data>" + certificate + "</ds:X509Data>", "1"},
       // Other children of X509Data are passed over; blanks and comments
       // between the elements do not count.
       {"\n <!-- c --> <ds:X509Data><ds:X509IssuerSerial><ds:X509SerialNumber>1"
        "</ds:X509SerialNumber></ds:X509IssuerSerial><!-- c -->" +
            certificate + "<ds:X509SubjectName>CN=x</ds:X509SubjectName><f:x xmlns:f=\"urn:f\"/>" +
            certificate + "</ds:X509Data>\n",
        "2"},
       {"<ds:X509Data/>", "0"},
       {"<ds:X509Data/><ds:KeyName>k</ds:KeyName>", "Unexpected extra element(s) after <X509Data>"},
       {"<ds:KeyName>k</ds:KeyName><ds:X509Data/>", "Expected element 'X509Data' not found."},
       {"", "Expected element 'X509Data' not found."},
       {"text", "Expected element 'X509Data' not found."},
       {"<ds:KeyValue/>", "Expected element 'X509Data' not found."},
       {"<ds:X509Data Id=\"d\"/>", "Unexpected attributes on element 'X509Data'"},
       {"<x:X509Data xmlns:x=\"urn:x\"/>", "Element 'X509Data has unexpected namespace: 'urn:x'"},
       {"<ds:X509Data><ds:X509Certificate Id=\"c\">AAAA</ds:X509Certificate></ds:X509Data>",
        "Unexpected attributes on element 'X509Certificate'"},
       {"<ds:X509Data><ds:X509Certificate>MIIC<!-- c -->AAAA</ds:X509Certificate></ds:X509Data>",
        "Element 'X509Certificate' must only have textual content (but has extra children or is "
        "empty)."},
       {"<ds:X509Data><ds:X509Certificate> </ds:X509Certificate></ds:X509Data>",
        "Element 'X509Certificate' must only have textual content (but has extra children or is "
        "empty)."},
       // Text that decodes to no bytes is no certificate.
       {"<ds:X509Data><ds:X509Certificate>AA</ds:X509Certificate></ds:X509Data>",
        "Element 'X509Certificate' holds no certificate bytes"},
       {"<ds:X509Data><ds:X509Certificate>====</ds:X509Certificate></ds:X509Data>",
        "Element 'X509Certificate' holds no certificate bytes"},
       {"<ds:X509Data><ds:X509Certificate>MII*AAAA</ds:X509Certificate></ds:X509Data>",
        "Invalid base64-encoded string"},
   };
   // A count and a message are both kept as text, so one comparison serves accepted and refused
   // input; a wrongly accepted row shows up as a number where a message was expected.
   for (const Case& c : cases) {
      Ref<Document> doc = Parse("<ds:KeyInfo " + ds + ">" + c.content + "</ds:KeyInfo>");
      std::string outcome;
      // Structural errors and malformed base64 arrive as different exception types. An exception
      // of another type is not caught here and fails the test.
      try {
         Ref<X509KeyInfo> read = new X509KeyInfo(Context("ds"), doc->GetRoot());
         outcome = std::to_string(read->GetCertificates().size());
      } catch (const SignatureSyntaxException& e) {
         outcome = e.what();
      } catch (const Base64FormatException& e) {
         outcome = e.what();
      }
      // The content is printed on failure because the loop otherwise would not tell which row it
      // was.
      EXPECT_EQ(c.outcome, outcome) << c.content;
   }
   // The element itself.
   for (const auto& [text, message] : std::initializer_list<std::pair<std::string, std::string>>{
            {"<ds:KeyInfo " + ds + " Id=\"k\"><ds:X509Data/></ds:KeyInfo>",
             "Unexpected attributes on element 'KeyInfo'"},
            {"<ds:KeyData " + ds + "><ds:X509Data/></ds:KeyData>",
             "Expected element 'KeyInfo' not found."}}) {
      Ref<Document> doc = Parse(text);
      try {
         Ref<X509KeyInfo> read = new X509KeyInfo(Context("ds"), doc->GetRoot());
         // Reached only when the constructor accepted an element it has to refuse.
         ADD_FAILURE() << text;
      } catch (const SignatureSyntaxException& e) {
         EXPECT_EQ(message, e.what());
      }
   }
}

// The content has a foreign name and namespace, which X509KeyInfo would refuse; here it must be
// taken unread.
TEST_F(KeyInfoTest, ExtendedKeyInformationHoldsItsElement) {
   Ref<Document> doc = Parse("<t:Token xmlns:t=\"urn:t\"/>");
   Ref<KeyInfo> extended = new KeyInfoExtended(Context("ds"), doc->GetRoot());
   EXPECT_EQ(KeyInfo::EXTENDED, extended->GetKind());
   Ref<ElementNode> element;
   extended->GetElement(element);
   // Compares pointers: the very node of the document is held, not a copy with equal content.
   EXPECT_EQ(doc->GetRoot(), element.Get());
   Ref<KeyInfo> empty = new KeyInfoExtended(Context("ds"), nullptr);
   // The reference still holds the token from above, so the null seen next proves that GetElement
   // overwrites it.
   empty->GetElement(element);
   EXPECT_TRUE(element.IsNull());
}

}  // namespace
}  // namespace Fundix::Xml::Security
