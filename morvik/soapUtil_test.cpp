// SOAP faults read into the method faults the host reported, and element
// texts converted into values.
#include "morvik/soapUtil.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "fundix/main/exception.h"
#include "fundix/xml/elementHelpers.h"
#include "idlex/core/types.h"
#include "morvik/soapDeserializeVisitor.h"
#include "testing/morvik/thrown.h"
#include "testing/soapApi/describe.h"
#include "testing/soapApi/responses.h"
#include "testing/soapApi/soapApi.h"

namespace Morvik {
namespace {

using Fundix::Ref;
using Fundix::Xml::Document;
using Fundix::Xml::ElementNode;
namespace Api = TrevaloTesting::SoapApi;


// A SOAP 1.1 response envelope around a Fault element's content.
std::string FaultEnvelope(const std::string& content) {
   return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\""
          " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
          " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body>"
          "<soapenv:Fault>" +
          content + "</soapenv:Fault></soapenv:Body></soapenv:Envelope>";
}

// The fault read, described with its message, or what was thrown.
std::string ReadFault(const std::string& content) {
   Ref<Document> document = Api::ParseHostDocument(FaultEnvelope(content));
   ElementNode* fault = document->GetRoot()->FindChildElement("Body")->FindChildElement("Fault");
   Ref<MethodFault> parsed;
   try {
      ParseSoapFault(fault, Api::ChildVersion(), parsed, "host-1", "Rename");
   } catch (const Fault::SystemError::Exception& e) {
      return std::string("SystemError ") + e.GetFault()->GetReason();
   } catch (const Fundix::Exception& e) {
      return e.what();
   }
   // The caller throws the fault as its own exception class.
   try {
      parsed->Throw();
   } catch (const Api::Failure::Exception& e) {
      return "Failure::Exception " + TrevaloTesting::SoapApi::DescribeValue(e.GetFault());
   } catch (const MethodFault::Exception& e) {
      return std::string("caught as ") + e.what() + " " +
             TrevaloTesting::SoapApi::DescribeValue(e.GetFault());
   }
   return "not thrown";
}

class SoapFaultTest : public testing::Test {
protected:
   void SetUp() override { Api::RegisterSoapApi(); }
};

TEST_F(SoapFaultTest, FaultsAndTheirMessages) {
   const std::string failure =
      "<detail><FailureFault xmlns=\"urn:jex25\" xsi:type=\"Failure\"><reason>r</reason>"
      "<code>3</code></FailureFault></detail>";
   struct Case {
      const char* name;
      std::string content;
      std::string expected;
   };
   const Case cases[] = {
      {"a fault of the API",
       "<faultcode>ServerFaultCode</faultcode><faultstring>went wrong</faultstring>" + failure,
       "Failure::Exception soaptest.Failure {message: \"Received SOAP response fault from "
       "[host-1]: Rename\nwent wrong\", reason: string \"r\", code: int 3}"},
      {"no faultstring ends the message with the line feed", failure,
       "Failure::Exception soaptest.Failure {message: \"Received SOAP response fault from "
       "[host-1]: Rename\n\", reason: string \"r\", code: int 3}"},
      {"a faultstring holding an element first",
       "<faultstring><b>x</b>text</faultstring>" + failure,
       "Failure::Exception soaptest.Failure {message: \"Received SOAP response fault from "
       "[host-1]: Rename\n\", reason: string \"r\", code: int 3}"},
      {"a nil value element is passed over",
       "<detail><NothingFault xsi:nil=\"true\"/><SystemErrorFault xmlns=\"urn:jex25\">"
       "<reason>disk</reason></SystemErrorFault></detail>",
       "caught as idlex.fault.SystemError idlex.fault.SystemError {message: \"Received SOAP "
       "response fault from [host-1]: Rename\n\", reason: string \"disk\"}"},
      {"no detail", "<faultstring>x</faultstring>", "SystemError invalid response"},
      {"an empty detail", "<detail></detail>", "SystemError invalid response"},
      {"a value named Fault alone", "<detail><Fault/></detail>", "SystemError invalid response"},
      {"six characters give a type name of one",
       "<detail><XFault xmlns=\"urn:jex25\"/></detail>",
       "Object not found: GetWsdlType: wsdlName = X"},
      {"an unknown type name", "<detail><NoSuchTypeFault xmlns=\"urn:jex25\"/></detail>",
       "Object not found: GetWsdlType: wsdlName = NoSuchType"},
      {"a value that is no fault",
       "<detail><ItemFault xmlns=\"urn:jex25\"><key>k</key></ItemFault></detail>",
       "Type Mismatch: expected: PKN6Morvik11MethodFaultE, found: PKN6Morvik3AnyE"},
      {"a fault missing a required property",
       "<detail><FailureFault xmlns=\"urn:jex25\"><code>3</code></FailureFault></detail>",
       "Not initialized: string reason"},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.expected, ReadFault(c.content)) << c.name;
   }
}

// What a fault quotes of the host's texts (the fault string in its message,
// a type name, a value that does not convert) is their start and length:
// texts of 1 MiB, names of 16 KiB (start tags have a bound of their own).
TEST_F(SoapFaultTest, AFaultQuotesALongTextByItsStartAndLength) {
   const std::string text(1 << 20, 'T');
   const std::string name(16 * 1024, 'N');
   auto argument = [](const std::string& value) {
      return "<detail><FailureFault xmlns=\"urn:jex25\"><faultMessage><key>k</key><arg><key>a"
             "</key>" + value + "</arg></faultMessage><reason>r</reason></FailureFault></detail>";
   };
   struct Case {
      const char* name;
      std::string content;
      size_t quotedBytes;
   };
   const Case cases[] = {
      {"the fault string",
       "<faultstring>" + text + "</faultstring><detail><FailureFault xmlns=\"urn:jex25\">"
       "<reason>r</reason></FailureFault></detail>",
       text.size()},
      {"a type name", "<detail><" + name + "Fault xmlns=\"urn:jex25\"/></detail>", name.size()},
      {"a Boolean", argument("<value xsi:type=\"xsd:boolean\">" + text + "</value>"),
       text.size()},
      {"an enumeration", argument("<value xsi:type=\"Color\">" + text + "</value>"),
       text.size()},
   };
   for (const Case& c : cases) {
      const std::string read = ReadFault(c.content);
      SCOPED_TRACE(std::string(c.name) + ": " + read.substr(0, 600));
      EXPECT_LT(read.size(), 1024u);
      EXPECT_NE(std::string::npos,
                read.find("... (" + std::to_string(c.quotedBytes) + " bytes in all)"));
   }
}

// A fault detail nested far deeper than any API value, read on a thread
// with the stack of a pool thread, is refused instead of running the stack
// out.
// A nesting that an API value may have still reads.
std::string NestedDetail(int depth) {
   std::string inner = "<reason>bottom</reason>";
   for (int i = 0; i < depth; i++) {
      inner = "<faultCause><fault xsi:type=\"Failure\">" + inner +
              "<reason>r</reason></fault><localizedMessage/></faultCause>";
   }
   // Each level holds its cause first, then its reason.
   return "<detail><FailureFault xmlns=\"urn:jex25\">" + inner +
          "<reason>top</reason></FailureFault></detail>";
}

TEST_F(SoapFaultTest, ADeeplyNestedDetailIsRefused) {
   EXPECT_EQ(0u, ReadFault(NestedDetail(100)).find("Failure::Exception"));
   struct Run {
      std::string content;
      std::string result;
   } run{NestedDetail(200), ""};
   pthread_attr_t attributes;
   pthread_attr_init(&attributes);
   // A pool thread's stack. ThreadSanitizer's instrumentation makes every
   // frame several times larger, so its build gives the thread more room;
   // the normal and ASan builds show the limit within 256 KiB.
#if defined(__SANITIZE_THREAD__)
   pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
#else
   pthread_attr_setstacksize(&attributes, 256 * 1024);
#endif
   pthread_t thread;
   ASSERT_EQ(0, pthread_create(
                   &thread, &attributes,
                   [](void* argument) -> void* {
                      Run* r = static_cast<Run*>(argument);
                      r->result = ReadFault(r->content);
                      return nullptr;
                   },
                   &run));
   pthread_join(thread, nullptr);
   pthread_attr_destroy(&attributes);
   EXPECT_EQ("SystemError invalid response", run.result);
}

TEST(ElementTextTest, TextsAndConversions) {
   Ref<Document> document = Api::ParseHostDocument(
      "<r><a><!-- c -->text<b/>more</a><e/><t>TrUe</t><f>0</f><bad> true</bad><n>-128</n>"
      "<big>128</big><d>2016-01-02T03:04:05.006Z</d><bin>YWJj</bin><x>2.5kg</x></r>");
   ElementNode* root = document->GetRoot();
   auto element = [&](const char* name) { return root->FindChildElement(name); };
   EXPECT_EQ("text", GetElementText(element("a")));
   EXPECT_EQ("", GetElementText(element("e")));
   EXPECT_TRUE(ParseElementText<bool>(element("t")));
   EXPECT_FALSE(ParseElementText<bool>(element("f")));
   EXPECT_EQ(" true", TrevaloTesting::ThrownMessage<Fundix::TypeMismatchException>(
                         [&] { ParseElementText<bool>(element("bad")); }));
   EXPECT_EQ(-128, ParseElementText<int8_t>(element("n")));
   EXPECT_THROW(ParseElementText<int8_t>(element("big")), Fundix::Exception);
   EXPECT_EQ(128, ParseElementText<int16_t>(element("big")));
   EXPECT_EQ(Fundix::System::DateTime(2016, 1, 2, 3, 4, 5.006, 0),
             ParseElementText<Fundix::System::DateTime>(element("d")));
   EXPECT_EQ((Binary{'a', 'b', 'c'}), ParseElementText<Binary>(element("bin")));
   EXPECT_EQ("YWJj", ParseElementText<Uri>(element("bin")));
   // A floating-point number is the text's leading number.
   EXPECT_EQ(2.5, ParseElementText<double>(element("x")));
   EXPECT_EQ(2.5f, ParseElementText<float>(element("x")));
   EXPECT_THROW(ParseElementText<double>(element("e")), Fundix::NumberFormatException);
}

}  // namespace
}  // namespace Morvik
