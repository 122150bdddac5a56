// The SOAP Header of requests and their WS-Security signature, checked by
// xmlsec1 (an independent reader of canonical forms, digests and
// signatures) and by python3's datetime for the time stamps.
#include "morvik/requestSigner.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/main/reader.h"
#include "morvik/requestContext.h"
#include "testing/morvik/thrown.h"
#include "testing/outsideCommand.h"
#include "testing/soapApi/soapApi.h"
#include "testing/xml/soapSigning.h"
#include "testing/xml/xmlSecurityTesting.h"

namespace Morvik {
namespace {

using Fundix::Ref;
namespace Api = TrevaloTesting::SoapApi;

// The tests cut this text and its ID attribute out of headers literally, and expect "_a-1" again
// as the signature's key identifier. It must hold no single quote, since one test passes it
// through a quoted shell argument.
const char kAssertion[] =
   "<saml2:Assertion xmlns:saml2=\"urn:oasis:names:tc:SAML:2.0:assertion\" ID=\"_a-1\" "
   "Version=\"2.0\"><saml2:Issuer>sts</saml2:Issuer></saml2:Assertion>";

// Each call writes the header anew, and with a signing key the time stamps may differ between
// calls. Tests that need one consistent text keep the result in a variable.
std::string Header(RequestContext* context) {
   Ref<Fundix::StringWriter> writer;
   Fundix::CreateStringWriter(writer);
   WriteSecurityHeader(context, Api::ChildVersion(), writer.Get());
   return writer->GetString();
}

// The text between the first open and close tag of name.
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
   // A missing open tag gives "". The close tag is searched for only after the open one; if it is
   // missing, the rest of the text is returned.
   size_t start = text.find(open);
   if (start == std::string::npos) return "";
   start += open.size();
   return text.substr(start, text.find(close, start) - start);
}

// Declares the soapenv prefix, which the header text uses without declaring it. An empty header
// gives an envelope without a Header element.
std::string Envelope(const std::string& header, const std::string& body) {
   return std::string("<soapenv:Envelope xmlns:soapenv=\"") + SoapSigning::soapNs +
          "\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
          " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" +
          header + "<soapenv:Body>" + body + "</soapenv:Body></soapenv:Envelope>";
}

// The escaped ampersand has to come through parsing, canonicalization and writing unharmed, and
// its surroundings are what the signature test alters.
const char kBody[] =
   "<Rename xmlns=\"urn:jex25\"><_this type=\"Widget\">w-1</_this><name>a &amp; b</name>"
   "</Rename>";

// Gives each test a new, empty context. Sign uses the private key of the suite's Signer() and
// Xmlsec1Verify the public one, so the two fit together.
class RequestSignerTest : public XmlSecurityTesting::SigningSuite {
protected:
   // Runs before every test, so RegisterSoapApi must tolerate repeated calls in one process.
   void SetUp() override {
      Api::RegisterSoapApi();
      CreateRequestContext(nullptr, _context);
   }

   // Without a key the token gets kind 2, because SetAuthnInfo refuses a holder-of-key token that
   // has none. A lifetime of 0 selects the default.
   void SetToken(bool withKey, int64_t lifetime = 0) {
      AuthnInfo info;
      info.token = std::make_shared<SamlToken>(withKey ? SamlToken::HOLDER_OF_KEY : 2, kAssertion);
      if (withKey) info.signingKey = Signer().PrivateKey();
      info.requestLifetime = lifetime;
      _context->SetAuthnInfo(info);
   }

   // The signed form of envelope, or the exception's message.
   std::string Sign(RequestSigner* signer, const std::string& envelope) {
      Ref<Fundix::StringReader> reader;
      Fundix::CreateStringReader(envelope, reader);
      Ref<Fundix::StringWriter> writer;
      Fundix::CreateStringWriter(writer);
      try {
         // The key comes from the suite and not from the context, which matters only for how the
         // header was written.
         signer->Sign(reader.Get(), Signer().PrivateKey().Get(), writer.Get());
      } catch (const Fundix::Exception& e) {
         // The suffix marks an exception thrown after bytes were written. Comparing the exact
         // message therefore also checks that a refused envelope left the output empty.
         return std::string(e.what()) + (writer->GetString().empty() ? "" : " after output");
      }
      return writer->GetString();
   }

   // What xmlsec1 --verify says of a signed text with the signer's public key.
   std::string Xmlsec1Verify(const std::string& text) {
      // Every call overwrites the same file, so verifications must run one after another.
      const std::string file = Dir() / "signed.xml";
      XmlSecurityTesting::WriteWholeFile(file, text);
      int status = 0;
      // Without a DTD xmlsec1 does not know which attributes are ids; the two --id-attr options
      // let it resolve "#body" and "#wssu-timestamp". Standard error is captured too, so a refusal
      // carries its reason.
      std::string output = TrevaloTesting::CommandOutput(
         "xmlsec1 --verify --pubkey-pem '" + Signer().publicPem +
            "' --id-attr:Id Body --id-attr:Id Timestamp '" + file + "' 2>&1",
         status);
      return status == 0 ? "OK" : "refused: " + output;
   }

   Ref<RequestContext> _context;
};

TEST_F(RequestSignerTest, HeaderFromTheContext) {
   // Neither values nor a token: not even an empty Header element is written.
   EXPECT_EQ("", Header(_context.Get()));

   Ref<Any> second = new Primitive<std::string>("op-2");
   Ref<Any> first = new Primitive<int>(7);
   // Added in the opposite of the expected order: upper case sorts before lower case byte-wise, so
   // "Aa" comes first in the header.
   _context->SetValue("operationID", second.Get());
   _context->SetValue("Aa", first.Get());
   // The elements come from Api::ToSoap instead of being spelled out, so what is checked here is
   // their names, their order and the frame around them.
   const std::string values = Api::ToSoap(first.Get(), nullptr, Api::ChildVersion(), 1, nullptr,
                                          "Aa") +
                              Api::ToSoap(second.Get(), nullptr, Api::ChildVersion(), 1, nullptr,
                                          "operationID");
   EXPECT_EQ("<soapenv:Header>\n" + values + "\n</soapenv:Header>\n", Header(_context.Get()));

   // A token without key: the assertion and no time stamp.
   SetToken(false);
   const std::string security =
      std::string("<wsse:Security xmlns:wsse=\"") + SoapSigning::wsseNs + "\" xmlns:wsse11=\"" +
      SoapSigning::wsse11Ns + "\" xmlns:wsu=\"" + SoapSigning::wsuNs + "\">";
   // Pins the test's own namespace constants: three addresses of 81, 66 and 82 characters and 58
   // characters of markup around them.
   EXPECT_EQ(287u, security.size());
   EXPECT_EQ("<soapenv:Header>\n" + values + security + kAssertion +
                "</wsse:Security>\n</soapenv:Header>\n",
             Header(_context.Get()));
   // Clear keeps the authentication information, so the Security element is now written alone.
   _context->Clear();
   EXPECT_EQ("<soapenv:Header>\n" + security + kAssertion + "</wsse:Security>\n</soapenv:Header>\n",
             Header(_context.Get()));
   // xmllint prints nothing for well-formed input; a prefix left undeclared would show up as
   // output.
   EXPECT_EQ("", XmlSecurityTesting::CommandOutput(
                    "echo '" + Envelope(Header(_context.Get()), kBody) + "' | xmllint --noout -"));
}

// Created and Expires come from one reading of the clock, in UTC with
// milliseconds; the lifetime is the context's, 60 seconds when it gives 0.
TEST_F(RequestSignerTest, TimeStamps) {
   // 0 asks for the default of 60 seconds, 300 is taken as given.
   for (int64_t lifetime : {0, 300}) {
      SetToken(true, lifetime);
      // Both stamps are cut from one header, as a second call would read the clock again.
      const std::string header = Header(_context.Get());
      const std::string created = Between(header, "<wsu:Created>", "</wsu:Created>");
      const std::string expires = Between(header, "<wsu:Expires>", "</wsu:Expires>");
      // The time stamp has to follow the assertion directly and be the last thing in Security,
      // with Created before Expires.
      EXPECT_NE(std::string::npos,
                header.find("</saml2:Assertion><wsu:Timestamp><wsu:Created>" + created +
                            "</wsu:Created><wsu:Expires>" + expires +
                            "</wsu:Expires></wsu:Timestamp></wsse:Security>"));
      // Prints the distance of the stamps in seconds, the length of Created and whether it lies
      // within an hour of the present. The length matters because %f takes one to six digits: 19
      // characters up to the seconds, 4 for ".mmm" and 1 for "Z" make 24.
      const std::string python =
         "python3 -c 'import datetime, sys; f = \"%Y-%m-%dT%H:%M:%S.%fZ\"; "
         "c = datetime.datetime.strptime(sys.argv[1], f); "
         "e = datetime.datetime.strptime(sys.argv[2], f); "
         "print((e - c).total_seconds(), len(sys.argv[1]), abs((datetime.datetime.utcnow() - "
         "c).total_seconds()) < 3600)' " +
         created + " " + expires;
      EXPECT_EQ((lifetime == 0 ? "60.0" : "300.0") + std::string(" 24 True\n"),
                XmlSecurityTesting::CommandOutput(python))
         << created << " " << expires;
   }
}

TEST(FormatTimestampTest, UtcWithMilliseconds) {
   struct Case {
      Fundix::System::DateTime value;
      const char* expected;
   };
   // The first value shows that milliseconds are cut off and not rounded, as 5.006789 would round
   // to 05.007. The second crosses midnight at New Year, so day, month and year all have to
   // change.
   const Case cases[] = {
      {Fundix::System::DateTime(2016, 1, 2, 3, 4, 5.006789, 0), "2016-01-02T03:04:05.006Z"},
      // An hour east of Greenwich is an hour earlier in UTC.
      {Fundix::System::DateTime(2016, 1, 1, 0, 30, 0, -60), "2015-12-31T23:30:00.000Z"},
   };
   for (const Case& c : cases) {
      Ref<Fundix::StringWriter> writer;
      Fundix::CreateStringWriter(writer);
      Fundix::PrintFormatter::FormatValue::Value value;
      // Points into cases, which outlives the call.
      value.p = &c.value;
      // The formatter is called directly, so the one inside the FormatValue can be null; only
      // value.p is read.
      FormatTimestamp(writer.Get(), Fundix::PrintFormatter::FormatValue(value, nullptr, nullptr),
                      nullptr);
      EXPECT_EQ(c.expected, writer->GetString());
   }
}

// A signed request verifies with xmlsec1 and the signer's public key; one
// changed byte of its body makes xmlsec1 refuse it.
TEST_F(RequestSignerTest, SignedRequestsVerifyWithXmlsec1) {
   SetToken(true);
   Ref<RequestSigner> signer = new RequestSigner();
   const std::string signedText = Sign(signer.Get(), Envelope(Header(_context.Get()), kBody));
   // When signing throws, signedText is the exception's message, which is then printed here.
   ASSERT_NE(std::string::npos, signedText.find("<ds:SignatureValue>")) << signedText;
   EXPECT_EQ("OK", Xmlsec1Verify(signedText));
   // The key reference must name the assertion by "_a-1", the ID in kAssertion.
   EXPECT_NE(std::string::npos, signedText.find(
                                   "<wsse:SecurityTokenReference wsse11:TokenType=\"http://docs."
                                   "oasis-open.org/wss/oasis-wss-saml-token-profile-1.1#SAMLV2.0\">"
                                   "<wsse:KeyIdentifier ValueType=\"http://docs.oasis-open.org/wss/"
                                   "oasis-wss-saml-token-profile-1.1#SAMLID\">_a-1</"
                                   "wsse:KeyIdentifier></wsse:SecurityTokenReference>"));
   // The signature comes last in Security, after the assertion and the time
   // stamp, and covers exactly the two parts.
   EXPECT_LT(signedText.find("</wsu:Timestamp>"), signedText.find("<ds:Signature"));
   // Nothing may stand between the signature and the end of Security.
   EXPECT_NE(std::string::npos, signedText.find("</ds:Signature></wsse:Security>"));
   EXPECT_NE(std::string::npos, signedText.find("<ds:Reference URI=\"#wssu-timestamp\">"));
   EXPECT_NE(std::string::npos, signedText.find("<ds:Reference URI=\"#body\">"));

   std::string changed = signedText;
   size_t at = changed.find("a &amp; b");
   ASSERT_NE(std::string::npos, at);
   // The changed text has the same length and is still well-formed, so the refusal comes from the
   // digest of the body and not from the XML parser.
   changed[at] = 'c';
   // Position 0 means that the answer begins with "refused: ". The second verification runs only
   // to explain a failure.
   EXPECT_EQ(0u, Xmlsec1Verify(changed).find("refused: ")) << Xmlsec1Verify(changed);

   // The timestamp before the assertion is found all the same.
   const std::string header = Header(_context.Get());
   // Built from the same header text, so that the search below finds it literally.
   const std::string stamp = "<wsu:Timestamp>" +
                             Between(header, "<wsu:Timestamp>", "</wsu:Timestamp>") +
                             "</wsu:Timestamp>";
   std::string reordered = header;
   // Moves the stamp in front of the assertion. Sign looks both up by name, so their order inside
   // Security does not matter to it.
   reordered.erase(reordered.find(stamp), stamp.size());
   reordered.insert(reordered.find("<saml2:Assertion"), stamp);
   EXPECT_EQ("OK", Xmlsec1Verify(Sign(signer.Get(), Envelope(reordered, kBody))));
}

TEST_F(RequestSignerTest, EnvelopesMissingAPart) {
   SetToken(true);
   const std::string header = Header(_context.Get());
   // Removes the first occurrence of part. If the header no longer contains it, the expectation
   // names it before erase throws std::out_of_range.
   auto without = [&](const std::string& text, const std::string& part) {
      std::string out = text;
      size_t at = out.find(part);
      EXPECT_NE(std::string::npos, at) << part;
      out.erase(at, part.size());
      return out;
   };
   const std::string timestamp = "<wsu:Timestamp>" +
                                 Between(header, "<wsu:Timestamp>", "</wsu:Timestamp>") +
                                 "</wsu:Timestamp>";
   struct Case {
      std::string envelope;
      const char* expected;
   };
   // Values without a token give a Header without Security; the context without anything gives no
   // Header at all.
   Ref<RequestContext> valuesOnly;
   CreateRequestContext(nullptr, valuesOnly);
   Ref<Any> value = new Primitive<int>(1);
   valuesOnly->SetValue("operationID", value.Get());
   Ref<RequestContext> nothing;
   CreateRequestContext(nullptr, nothing);
   // Listed in the order of the checks in Sign. Each envelope has the parts that are checked
   // before the missing one, so the message names exactly that part.
   const Case cases[] = {
      {"<Other/>", "Missing Envelope element"},
      {Envelope(Header(nothing.Get()), kBody), "Missing Header element"},
      {std::string("<soapenv:Envelope xmlns:soapenv=\"") + SoapSigning::soapNs + "\">" + header +
          "</soapenv:Envelope>",
       "Missing Body element"},
      {Envelope(Header(valuesOnly.Get()), kBody), "Missing Security element"},
      {Envelope(without(header, timestamp), kBody), "Missing Timestamp element"},
      {Envelope(without(header, kAssertion), kBody), "Missing Assertion element"},
      {Envelope(without(header, " ID=\"_a-1\""), kBody), "Missing Assertion ID attribute"},
   };
   Ref<RequestSigner> signer = new RequestSigner();
   for (const Case& c : cases) {
      EXPECT_EQ(std::string("Invalid argument : ") + c.expected, Sign(signer.Get(), c.envelope));
   }
}

// One signer serves several threads at once; signing is deterministic, so
// every thread makes the same bytes.
TEST_F(RequestSignerTest, OneSignerOnFourThreads) {
   SetToken(true);
   // Built once for all threads, since another header could carry other time stamps and so another
   // signature.
   const std::string envelope = Envelope(Header(_context.Get()), kBody);
   Ref<RequestSigner> signer = new RequestSigner();
   // Signed before any thread starts, as the text the others are compared with.
   const std::string expected = Sign(signer.Get(), envelope);
   // Each thread writes only its own slot, and the slots are read after the joins.
   std::vector<std::string> results(4);
   std::latch start(4);
   std::vector<std::thread> threads;
   for (int i = 0; i < 4; i++) {
      threads.emplace_back([&, i] {
         start.arrive_and_wait();
         // A thread stops at its first difference, which keeps that text for the report.
         for (int round = 0; round < 5 && results[i].empty(); round++) {
            std::string signedText = Sign(signer.Get(), envelope);
            if (signedText != expected) results[i] = "differs: " + signedText;
         }
      });
   }
   for (std::thread& thread : threads) thread.join();
   for (const std::string& result : results) EXPECT_EQ("", result);
   // Equal results could still be equally wrong, even the same exception message each time, so the
   // common text is verified once.
   EXPECT_EQ("OK", Xmlsec1Verify(expected));
}

}  // namespace
}  // namespace Morvik
