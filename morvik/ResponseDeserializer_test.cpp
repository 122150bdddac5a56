// Whole responses of the test API through the response reader: the result
// it builds (described with its types) or the exact error text with every
// open element's context, fed whole, byte by byte and with empty reads
// between chunks. xmllint judges the same documents.
#include "morvik/ResponseDeserializer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/main/printFormatter.h"
#include "morvik/dataType.h"
#include "morvik/managedMethod.h"
#include "morvik/soapParse/SAXLiteParserTesting.h"
#include "public/fundix/scopeGuard.h"
#include "testing/deathTest.h"
#include "testing/heapPeak.h"
#include "testing/soapApi/describe.h"
#include "testing/soapApi/responses.h"
#include "testing/soapApi/soapApi.h"
#include "testing/soapApi/wirePeers.h"
#include "testing/xml/expatCalls.h"
#include "testing/xml/generatedReader.h"

namespace Morvik {
namespace {

namespace Api = TrevaloTesting::SoapApi;
using Api::BodyDocument;
using Api::ChunkedReader;
using Api::ResponseDocument;

struct Outcome {
   bool ok = false;
   std::string text;  // the result described, or the error
};

Outcome Deserialize(int32_t method, Version* version, Fundix::Reader* body,
                    ResponseDeserializer& deserializer) {
   Fundix::Ref<Any> result;
   std::string error;
   Outcome outcome;
   outcome.ok = DeserializeResponseBody(deserializer, body, Api::WidgetMethod(method), version,
                                        result, error);
   outcome.text = outcome.ok ? Api::DescribeValue(result.Get()) : error;
   if (outcome.ok && !error.empty()) {
      outcome.text += " with error " + error;
   }
   return outcome;
}

Outcome Deserialize(int32_t method, Version* version, const std::string& doc,
                    int32_t chunk = INT32_MAX, int32_t emptyReads = 0) {
   Fundix::Ref<ChunkedReader> body = new ChunkedReader(doc, chunk, emptyReads);
   ResponseDeserializer deserializer;
   return Deserialize(method, version, body.Get(), deserializer);
}

// The context lines of the document, the Envelope and the Body for a call of
// method (its internal name), as ResponseDocument lays them out.
std::string BodyLines(const std::string& method) {
   return "\n\nwhile parsing SOAP body\nat line 3, column 0\n\nwhile parsing SOAP envelope\nat "
          "line 2, column 0\n\nwhile parsing HTTP response for method " +
          method + "\non object of type soaptest.Widget\nat line 1, column 0";
}

// The same with the response element of a method whose result has type
// (internal name), read in version v2.
std::string ResponseLines(const std::string& method, const std::string& type) {
   return "\n\nwhile parsing return value of type " + type +
          ", version soaptest.version.v2\nat line 4, column 0" + BodyLines(method);
}

// A data object's lines at a position, naming the property being read
// when there is one.
std::string ObjectLine(const std::string& type, int line, const std::string& property = "",
                       const std::string& propertyType = "") {
   std::string text = "\n";
   if (!property.empty()) {
      text += "\nwhile parsing property \"" + property + "\" of static type " + propertyType + "\n";
   }
   return text + "\nwhile parsing serialized DataObject of type " + type + "\nat line " +
          std::to_string(line) + ", column 0";
}

// The required properties of a Sample, ahead of the optional ones.
const std::string kSampleStart =
   "<name>s</name><count>1</count><color>red</color><labels>l</labels>";
const std::string kSampleStartText =
   "soaptest.Sample {name: string \"s\", count: int 1, color: soaptest.Color red, labels: "
   "string[] [\"l\"]";

struct Case {
   const char* name;
   int32_t method;
   std::string doc;
   bool ok;
   std::string expected;
   // xmllint's verdict: "" (well-formed), "parser error" or "namespace error".
   const char* xmllint = "";
};

std::vector<Case> Cases() {
   const std::string item = "soaptest.Item";
   const std::string items = "soaptest.Item[]";
   const std::string sampleLines = ResponseLines("listSamples", "soaptest.Sample[]");
   std::vector<Case> cases = {
      // Results.
      {"a void method", Api::kReset, ResponseDocument("ResetResponse", ""), true, "null"},
      {"an absent optional result", Api::kDescribe, ResponseDocument("DescribeResponse", ""),
       true, "null"},
      {"a string result", Api::kRename,
       ResponseDocument("RenameResponse", "<returnval xml:lang=\"en\">n&lt;1</returnval>"), true,
       "string \"n<1\""},
      {"an array result, one returnval per item", Api::kListItems,
       ResponseDocument("ListItemsResponse",
                        "<returnval><key>a</key></returnval>\n"
                        "<returnval xsi:type=\"Item\"><key>b</key><count>2</count></returnval>\n"
                        "<returnval xsi:type=\"jex25:SpecialItem\"><key>c</key><extra>x</extra>"
                        "</returnval>"),
       true,
       "soaptest.Item[] [soaptest.Item {key: string \"a\"}, soaptest.Item {key: string \"b\", "
       "count: int 2}, soaptest.SpecialItem {key: string \"c\", extra: string \"x\"}]"},
      {"a task method answers with its task", Api::kRunCheck,
       ResponseDocument("RunCheck_TaskResponse", "<returnval type=\"Task\">task-1</returnval>"),
       true, "soaptest.Task:task-1"},
      {"a property accessor's FetchResponse may carry a prefix", Api::kGetLabel,
       BodyDocument("<ns1:FetchResponse xmlns:ns1=\"urn:jex25\"><returnval "
                    "xsi:type=\"xsd:string\">l</returnval></ns1:FetchResponse>"),
       true, "string \"l\""},
      // An accessor reads an Any; an array type takes every child as an item,
      // whatever its tag.
      {"an accessor's array", Api::kGetItems,
       BodyDocument("<FetchResponse><returnval xsi:type=\"ArrayOfItem\"><Item><key>a</key>"
                    "</Item><x xsi:type=\"SpecialItem\"><key>b</key><extra>e</extra></x>"
                    "</returnval></FetchResponse>"),
       true,
       "soaptest.Item[] [soaptest.Item {key: string \"a\"}, soaptest.SpecialItem {key: string "
       "\"b\", extra: string \"e\"}]"},
      {"a data object with a property of each form", Api::kListSamples,
       ResponseDocument(
          "ListSamplesResponse",
          "<returnval><name>s</name><count> 7 </count><color>blue</color>"
          "<colors>red</colors><colors>green</colors><numbers>1</numbers><numbers>2</numbers>"
          "<labels>a</labels><labels>b</labels><anything xsi:type=\"xsd:long\">-5</anything>"
          "<item xsi:type=\"SpecialItem\"><key>k</key><extra>e</extra></item>"
          "<items><key>i</key></items><items xsi:type=\"SpecialItem\"><key>j</key><extra>f"
          "</extra></items><widget type=\"Task\">t-1</widget><widgets serverGuid=\"g\">w-1"
          "</widgets><widgets>w-2</widgets><when>2024-01-02T03:04:05Z</when>"
          "<problem><localizedMessage>broken</localizedMessage><fault xsi:type=\"Failure\">"
          "<reason>r</reason><code>3</code></fault></problem><added>new</added></returnval>"),
       true,
       "soaptest.Sample[] [soaptest.Sample {name: string \"s\", count: int 7, color: "
       "soaptest.Color blue, colors: soaptest.Color[] [red, green], numbers: int[] [1, 2], "
       "labels: string[] [\"a\", \"b\"], anything: long -5, item: soaptest.SpecialItem {key: "
       "string \"k\", extra: string \"e\"}, items: soaptest.Item[] [soaptest.Item {key: string "
       "\"i\"}, soaptest.SpecialItem {key: string \"j\", extra: string \"f\"}], widget: "
       "soaptest.Task:t-1, widgets: ManagedObjectReference[] [soaptest.Widget:w-1@g, "
       "soaptest.Widget:w-2], when: idlex.DateTime 2024-01-02T03:04:05Z, problem: "
       "soaptest.Failure {message: \"broken\", reason: string \"r\", code: int 3}, added: "
       "string \"new\"}]"},
      // The handlers of one item's properties read the same properties of
      // the next: nothing of the first item may carry over.
      {"the items of an array start afresh", Api::kListSamples,
       ResponseDocument(
          "ListSamplesResponse",
          "<returnval><name>s</name><count>1</count><color>green</color><colors>red</colors><numbers>1</numbers>"
          "<labels>a</labels><anything xsi:type=\"xsd:long\">-5</anything>"
          "<item xsi:type=\"SpecialItem\"><key>k</key><extra>e</extra></item>"
          "<items><key>i</key></items><widget type=\"Task\" serverGuid=\"g\">t-1</widget>"
          "<widgets type=\"Task\">w-1</widgets><problem><localizedMessage>broken"
          "</localizedMessage><fault xsi:type=\"Failure\"><reason>r</reason></fault></problem>"
          "</returnval>\n"
          "<returnval><name>t</name><count>2</count><color>red</color><colors>blue</colors><numbers>2</numbers>"
          "<labels>b</labels><anything xsi:type=\"xsd:int\">3</anything><item><key>l</key>"
          "</item><items><key>j</key></items><widget>u-1</widget><widgets>w-2</widgets>"
          "<problem><fault xsi:type=\"Failure\"><reason>q</reason></fault></problem>"
          "</returnval>"),
       true,
       "soaptest.Sample[] [soaptest.Sample {name: string \"s\", count: int 1, color: "
       "soaptest.Color green, colors: "
       "soaptest.Color[] [red], numbers: int[] [1], labels: string[] [\"a\"], anything: long "
       "-5, item: soaptest.SpecialItem {key: string \"k\", extra: string \"e\"}, items: "
       "soaptest.Item[] [soaptest.Item {key: string \"i\"}], widget: soaptest.Task:t-1@g, "
       "widgets: ManagedObjectReference[] [soaptest.Task:w-1], problem: soaptest.Failure "
       "{message: \"broken\", reason: string \"r\"}}, soaptest.Sample {name: string \"t\", "
       "count: int 2, color: soaptest.Color red, colors: soaptest.Color[] [blue], numbers: int[] [2], labels: string[] "
       "[\"b\"], anything: int 3, item: soaptest.Item {key: string \"l\"}, items: "
       "soaptest.Item[] [soaptest.Item {key: string \"j\"}], widget: soaptest.Widget:u-1, "
       "widgets: ManagedObjectReference[] [soaptest.Widget:w-2], problem: soaptest.Failure "
       "{reason: string \"q\"}}]"},
      {"faults in an array, each its own", Api::kGetRecord,
       ResponseDocument("GetRecordResponse",
                        "<returnval><key>k</key><revision>9</revision><failures><fault "
                        "xsi:type=\"Failure\"><reason>a</reason></fault></failures><failures>"
                        "<fault xsi:type=\"Failure\"><reason>b</reason></fault>"
                        "<localizedMessage>m</localizedMessage></failures></returnval>"),
       true,
       "soaptest.Record {key: string \"k\", revision: long 9, failures: soaptest.Failure[] "
       "[soaptest.Failure {reason: string \"a\"}, soaptest.Failure {message: \"m\", reason: "
       "string \"b\"}]}"},

      // The response's frame.
      {"a void method with a returnval", Api::kReset,
       ResponseDocument("ResetResponse", "<returnval/>"), false,
       "\nA return value was seen for a non-task method with a void result\n\nwhile parsing "
       "result of void function\nat line 4, column 0" + BodyLines("reset")},
      {"an absent required result", Api::kRename, ResponseDocument("RenameResponse", ""), false,
       "\nThe return value was empty but a non-optional string was expected." +
          ResponseLines("rename", "string")},
      {"two values for one", Api::kRename,
       ResponseDocument("RenameResponse", "<returnval>a</returnval>\n<returnval>b</returnval>"),
       false,
       "\nArray result returned - expected one value of type string" +
          ResponseLines("rename", "string")},
      {"a Header in the Envelope", Api::kReset,
       [] {
          std::string doc = BodyDocument("<ResetResponse/>");
          return doc.insert(doc.find("<soapenv:Body>"), "<soapenv:Header/>");
       }(),
       false,
       "\nUnexpected element tag \"soapenv:Header\" seen\n\nwhile parsing SOAP envelope\nat "
       "line 2, column 0\n\nwhile parsing HTTP response for method reset\non object of type "
       "soaptest.Widget\nat line 1, column 0"},
      {"a prefixed response element", Api::kReset,
       BodyDocument("<ns1:ResetResponse xmlns:ns1=\"urn:jex25\"/>"), false,
       "\nUnexpected element tag \"ns1:ResetResponse\" seen" + BodyLines("reset")},
      {"another method's response", Api::kReset, BodyDocument("<RenameResponse/>"), false,
       "\nUnexpected element tag \"RenameResponse\" seen" + BodyLines("reset")},
      {"a SOAP fault", Api::kReset,
       BodyDocument("<soapenv:Fault><faultcode>x</faultcode></soapenv:Fault>"), false,
       "\nUnexpected element tag \"soapenv:Fault\" seen" + BodyLines("reset")},
      {"an accessor answered without FetchResponse", Api::kGetLabel,
       BodyDocument("<labelResponse/>"), false,
       "\nUnexpected element tag \"labelResponse\" seen" + BodyLines("GetLabel")},
      {"an empty Body", Api::kReset, BodyDocument(""), false,
       "\nExpected tag ResetResponse not found" + BodyLines("reset")},
      {"an Envelope without Body", Api::kReset,
       "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
       "</soapenv:Envelope>",
       false,
       "\nSOAP body not found\n\nwhile parsing SOAP envelope\nat line 1, column 0\n\nwhile "
       "parsing HTTP response for method reset\non object of type soaptest.Widget\nat line 1, "
       "column 0"},
      {"an Envelope of SOAP 1.2", Api::kReset,
       "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"/>", false,
       "\nUnexpected element tag \"e:Envelope\" seen\n\nwhile parsing HTTP response for method "
       "reset\non object of type soaptest.Widget\nat line 1, column 0"},
      {"an empty body", Api::kReset, "", false,
       "\nError returned by expat parser: no element found\n\nwhile parsing HTTP response for "
       "method reset\non object of type soaptest.Widget\nat line 1, column 0",
       "parser error"},
      {"a document cut short", Api::kRename,
       [] {
          std::string doc = ResponseDocument("RenameResponse", "<returnval>a</returnval>");
          return doc.substr(0, doc.find("</returnval>"));
       }(),
       false,
       "\nError returned by expat parser: no element found\n\nwhile parsing serialized value of "
       "type string\nat line 5, column 0" + ResponseLines("rename", "string"),
       "parser error"},

      // Data objects.
      {"required properties missing, all named at the end", Api::kListSamples,
       ResponseDocument("ListSamplesResponse", "<returnval><name>s</name></returnval>"),
       false,
       "\nRequired property count is missing from data object of type soaptest.Sample"
       "\nRequired property color is missing from data object of type soaptest.Sample"
       "\nRequired property labels is missing from data object of type soaptest.Sample" +
          ObjectLine("soaptest.Sample", 5) + sampleLines},
      {"a required property skipped", Api::kListSamples,
       ResponseDocument("ListSamplesResponse", "<returnval><name>s</name><note>n</note>"
                                               "</returnval>"),
       false,
       "\nRequired property count is missing from data object of type soaptest.Sample" +
          ObjectLine("soaptest.Sample", 5) + sampleLines},
      {"a single property twice", Api::kListItems,
       ResponseDocument("ListItemsResponse", "<returnval><key>a</key><key>b</key></returnval>"),
       false,
       "\nSingle property key provided multiple times" + ObjectLine(item, 5, "key", "string") + ResponseLines("listItems", items)},
      {"an array property again after another", Api::kListSamples,
       ResponseDocument("ListSamplesResponse",
                        "<returnval><name>s</name><count>1</count><color>red</color><colors>red"
                        "</colors><numbers>1</numbers><labels>l</labels><colors>red</colors>"
                        "</returnval>"),
       false, "\nUnexpected element tag \"colors\" seen" + ObjectLine("soaptest.Sample", 5) +
                 sampleLines},
      {"a property the client does not know", Api::kListItems,
       ResponseDocument("ListItemsResponse", "<returnval><key>a</key><color>red</color>"
                                             "</returnval>"),
       false,
       "\nUnexpected element tag \"color\" seen" + ObjectLine(item, 5) +
          ResponseLines("listItems", items)},
      {"a value that does not convert, inside its object", Api::kListItems,
       ResponseDocument("ListItemsResponse", "<returnval>\n<key>a</key>\n <count>x</count>"
                                             "</returnval>"),
       false,
       "\nCannot parse \"x\" as an int value\n\nwhile parsing serialized value of type int\nat "
       "line 7, column 1" + ObjectLine(item, 5, "count", "int") + ResponseLines("listItems", items)},
      {"a subtype newer than the response's version", Api::kListItems,
       ResponseDocument("ListItemsResponse", "<returnval xsi:type=\"SpecialItem2\"/>"), false,
       "\nUnable to find specified dynamic type \"SpecialItem2\"\nSpecified dynamic type "
       "SpecialItem2 is not a DataObject type." +
          ObjectLine(item, 5) + ResponseLines("listItems", items)},
      {"an unrelated data type", Api::kListItems,
       ResponseDocument("ListItemsResponse", "<returnval xsi:type=\"ns:Sample\"/>"), false,
       "\nSpecified dynamic type Sample is not a Item." + ObjectLine("soaptest.Sample", 5) +
          ResponseLines("listItems", items)},
      {"an enumeration as xsi:type", Api::kListItems,
       ResponseDocument("ListItemsResponse", "<returnval xsi:type=\"Color\"/>"), false,
       "\nSpecified dynamic type Color is not a DataObject type." + ObjectLine(item, 5) +
          ResponseLines("listItems", items)},

      // Faults and Any values.
      {"a fault wrapper without its fault", Api::kGetRecord,
       ResponseDocument("GetRecordResponse",
                        "<returnval><key>k</key><revision>1</revision>\n<failures>"
                        "<localizedMessage>m</localizedMessage></failures></returnval>"),
       false,
       "\nrequired <fault> tag not seen\n\nwhile processing MethodFault\nat line 6, column 0" +
          ObjectLine("soaptest.Record", 5, "failures", "ArrayOfFailure") + ResponseLines("getRecord", "soaptest.Record")},
      {"two faults in one wrapper", Api::kGetRecord,
       ResponseDocument("GetRecordResponse",
                        "<returnval><key>k</key><revision>1</revision>\n<failures><fault "
                        "xsi:type=\"Failure\"><reason>a</reason></fault><fault/></failures>"
                        "</returnval>"),
       false,
       "\nmultiple <fault> tags seen\n\nwhile processing MethodFault\nat line 6, column 0" +
          ObjectLine("soaptest.Record", 5, "failures", "ArrayOfFailure") + ResponseLines("getRecord", "soaptest.Record")},
      // A fault of another family than the declared one would not fit the
      // declared array.
      {"a fault outside the declared family", Api::kGetRecord,
       ResponseDocument("GetRecordResponse",
                        "<returnval><key>k</key><revision>1</revision>\n<failures><fault/>"
                        "</failures></returnval>"),
       false,
       "\nSpecified dynamic type MethodFault is not a Failure.\n\nwhile processing MethodFault\n"
       "at line 6, column 0" +
          ObjectLine("soaptest.Record", 5, "failures", "ArrayOfFailure") +
          ResponseLines("getRecord", "soaptest.Record")},
      {"an Any without xsi:type", Api::kListSamples,
       ResponseDocument("ListSamplesResponse",
                        "<returnval>" + kSampleStart + "\n<anything>5</anything></returnval>"),
       false,
       "\nUnable to determine type of Any\n\nerror parsing Any value\nat line 6, column 0" +
          ObjectLine("soaptest.Sample", 5, "anything", "anyType") + sampleLines},
      {"an Any whose value does not convert", Api::kListSamples,
       ResponseDocument("ListSamplesResponse",
                        "<returnval>" + kSampleStart +
                           "\n<anything xsi:type=\"xsd:int\">five</anything></returnval>"),
       false,
       "\nCannot parse \"five\" as an int value\n\nwhile parsing serialized value of type int\n"
       "error parsing Any with xsiType int\nat line 6, column 0" +
          ObjectLine("soaptest.Sample", 5, "anything", "anyType") + sampleLines},

      // The reader's own refusals.
      {"xsi:nil", Api::kDescribe,
       ResponseDocument("DescribeResponse", "<returnval xsi:nil=\"true\"/>"), false,
       "\nAttribute xsi:nil not allowed on element returnval, which is not nillable." +
          ResponseLines("describe", "soaptest.reflect.Info")},
      {"an undefined element prefix", Api::kRename,
       ResponseDocument("RenameResponse", "<q:returnval>a</q:returnval>"), false,
       "Element tag q:returnval uses an undefined namespace prefix q" +
          ResponseLines("rename", "string"),
       "namespace error"},
      {"xml:lang on an element whose handler takes attributes", Api::kRunCheck,
       ResponseDocument("RunCheck_TaskResponse", "<returnval xml:lang=\"en\">t</returnval>"),
       false,
       "Attribute name xml:lang uses an undefined namespace prefix xml\n\nwhile parsing MoRef "
       "for ManagedObject of type soaptest.Task\nat line 5, column 0" +
          ResponseLines("runCheck", "soaptest.Task")},
      {"an entity declared in an internal subset", Api::kReset,
       [] {
          std::string doc = BodyDocument("<ResetResponse/>");
          return doc.insert(doc.find('\n') + 1, "<!DOCTYPE soapenv:Envelope [<!ENTITY e \"x\">]>");
       }(),
       false,
       "entity definition rejected for e - no entity definitions are allowed\n\nwhile parsing "
       "HTTP response for method reset\non object of type soaptest.Widget\nat line 1, column 0"},
   };
   return cases;
}

class ResponseDeserializerTest : public ::testing::Test {
protected:
   void SetUp() override { Api::RegisterSoapApi(); }
};

TEST_F(ResponseDeserializerTest, ResponsesGiveTheirResultOrTheirExactError) {
   const std::vector<Case> cases = Cases();
   for (const Case& c : cases) {
      // Whole, byte by byte, and in odd chunks after empty reads.
      for (auto [chunk, emptyReads] : {std::pair{INT32_MAX, 0}, {1, 0}, {7, 3}}) {
         Outcome outcome = Deserialize(c.method, Api::ChildVersion(), c.doc, chunk, emptyReads);
         EXPECT_EQ(c.ok, outcome.ok) << c.name << ", chunk " << chunk;
         EXPECT_EQ(c.expected, outcome.text) << c.name << ", chunk " << chunk;
      }
   }
   // xmllint agrees on what is well-formed; every other refusal stands on
   // well-formed XML (the reader's own rules: entities, xsi:nil, prefixes).
   std::vector<Api::JudgedDocument> judged;
   for (const Case& c : cases) {
      judged.push_back({c.name, c.doc, c.xmllint, c.ok ? "" : c.expected});
   }
   EXPECT_EQ("", Api::XmllintDisagreements(judged));
}

// Every refusal that quotes what the host sent quotes its start and its
// length: an element's text of 1 MiB, a tag, prefix, attribute or name of
// 16 KiB (start tags have a bound of their own). The whole error, with
// every open element's lines, stays within a few KiB.
TEST_F(ResponseDeserializerTest, RefusalsQuoteALongValueByItsStartAndLength) {
   const std::string text(1 << 20, 'v');
   const std::string name(16 * 1024, 'n');
   const std::string xsi = "http://www.w3.org/2001/XMLSchema-instance";
   struct Case {
      const char* name;
      int32_t method;
      std::string doc;
      // Each quoted value's length, once per quote.
      std::vector<size_t> quoted;
   };
   const std::vector<Case> cases = {
      {"an xsi:type that names no type", Api::kListItems,
       ResponseDocument("ListItemsResponse", "<returnval xsi:type=\"" + name + "\"/>"),
       {name.size(), name.size()}},
      {"an enumeration's value", Api::kListSamples,
       ResponseDocument("ListSamplesResponse", "<returnval><name>s</name><count>1</count><color>" +
                                                  text + "</color></returnval>"),
       {text.size()}},
      {"a number inside its object", Api::kListItems,
       ResponseDocument("ListItemsResponse",
                        "<returnval><key>a</key><count>" + text + "</count></returnval>"),
       {text.size()}},
      {"a tag of no property", Api::kListItems,
       ResponseDocument("ListItemsResponse", "<returnval><key>a</key><" + name + "/></returnval>"),
       {name.size()}},
      {"a tag in a fault's wrapper", Api::kGetRecord,
       ResponseDocument("GetRecordResponse", "<returnval><key>k</key><revision>1</revision>"
                                             "<failures><" + name + "/></failures></returnval>"),
       {name.size()}},
      {"a tag in the Body", Api::kReset, BodyDocument("<" + name + "/>"), {name.size()}},
      {"an undefined element prefix", Api::kRename,
       ResponseDocument("RenameResponse", "<" + name + ":returnval/>"),
       {name.size() + 10, name.size()}},
      {"an undefined attribute prefix", Api::kRunCheck,
       ResponseDocument("RunCheck_TaskResponse",
                        "<returnval " + name + ":type=\"Task\">t</returnval>"),
       {name.size() + 5, name.size()}},
      {"xsi:nil", Api::kDescribe,
       ResponseDocument("DescribeResponse", "<" + name + " xmlns:" + name + "=\"" + xsi + "\" " +
                                                name + ":nil=\"true\"/>"),
       {name.size() + 4, name.size()}},
      {"a prefix declared empty", Api::kRename,
       ResponseDocument("RenameResponse", "<returnval xmlns:" + name + "=\"\">a</returnval>"),
       {name.size()}},
      // Within the 1024 bytes a type declaration may take.
      {"an entity declared in an internal subset", Api::kReset,
       [&] {
          std::string doc = BodyDocument("<ResetResponse/>");
          return doc.insert(doc.find('\n') + 1, "<!DOCTYPE soapenv:Envelope [<!ENTITY " +
                                                     name.substr(0, 600) + " \"x\">]>");
       }(),
       {600}},
   };
   for (const Case& c : cases) {
      Outcome outcome = Deserialize(c.method, Api::ChildVersion(), c.doc);
      SCOPED_TRACE(std::string(c.name) + ": " + outcome.text.substr(0, 1000));
      EXPECT_FALSE(outcome.ok);
      EXPECT_LT(outcome.text.size(), 2048u);
      std::string rest = outcome.text;
      for (size_t bytes : c.quoted) {
         const size_t at = rest.find("... (" + std::to_string(bytes) + " bytes in all)");
         ASSERT_NE(std::string::npos, at) << bytes;
         rest.erase(0, at + 1);
      }
   }
}

TEST_F(ResponseDeserializerTest, EmptyReadsDoNotEndTheBody) {
   Fundix::Ref<ChunkedReader> body = new ChunkedReader(
      ResponseDocument("RenameResponse", "<returnval>a</returnval>"), 100, 5);
   ResponseDeserializer deserializer;
   Outcome outcome = Deserialize(Api::kRename, Api::ChildVersion(), body.Get(), deserializer);
   EXPECT_TRUE(outcome.ok) << outcome.text;
   EXPECT_EQ("string \"a\"", outcome.text);
   EXPECT_GT(body->EmptyReadCount(), 10);
}

TEST_F(ResponseDeserializerTest, AFailingReaderUnwindsWhatIsOpen) {
   const std::string doc = ResponseDocument("RenameResponse", "<returnval>abc</returnval>");
   const size_t inValue = doc.find("abc") + 1;
   const std::string lines = "\n\nwhile parsing serialized value of type string\nat line 5, "
                             "column 0" + ResponseLines("rename", "string");
   const Fundix::InvalidStateException lost("connection lost");
   struct Case {
      std::function<void()> fail;
      std::string expected;
   };
   const std::vector<Case> cases = {
      {[&] { throw lost; },
       "\nUnexpected exception reading HTTP response body: " + Fundix::Format1("%1", lost) +
          lines},
      {[] { throw 42; }, "\nUnknown exception reading HTTP response body" + lines},
   };
   for (const Case& c : cases) {
      for (int32_t chunk : {INT32_MAX, 3}) {
         Fundix::Ref<ChunkedReader> body = new ChunkedReader(doc, chunk);
         body->FailAt(inValue, c.fail);
         ResponseDeserializer deserializer;
         Outcome outcome = Deserialize(Api::kRename, Api::ChildVersion(), body.Get(),
                                       deserializer);
         EXPECT_FALSE(outcome.ok);
         EXPECT_EQ(c.expected, outcome.text) << "chunk " << chunk;
      }
   }
   // Before anything was read only the document is open.
   Fundix::Ref<ChunkedReader> body = new ChunkedReader(doc);
   body->FailAt(0, [] { throw 42; });
   ResponseDeserializer deserializer;
   EXPECT_EQ("\nUnknown exception reading HTTP response body\n\nwhile parsing HTTP response for "
             "method rename\non object of type soaptest.Widget\nat line 1, column 0",
             Deserialize(Api::kRename, Api::ChildVersion(), body.Get(), deserializer).text);
}

TEST_F(ResponseDeserializerTest, RequiredPropertiesNewerThanTheResponseAreListedAsAbsent) {
   // Record's revision is required since v2; Sample's added and info are
   // optional.
   const std::string doc = ResponseDocument(
      "ListSamplesResponse", "<returnval>" + kSampleStart + "</returnval><returnval>" +
                                kSampleStart + "<info><name>x</name></info></returnval>");
   const std::string record =
      ResponseDocument("GetRecordResponse", "<returnval><key>k</key><label>l</label>"
                                            "</returnval>");
   {
      Fundix::Ref<ChunkedReader> body = new ChunkedReader(record);
      ResponseDeserializer deserializer;
      Outcome outcome = Deserialize(Api::kGetRecord, Api::ParentVersion(), body.Get(),
                                    deserializer);
      ASSERT_TRUE(outcome.ok) << outcome.text;
      EXPECT_EQ("soaptest.Record {key: string \"k\", revision: long 0, label: string \"l\"}",
                outcome.text);
      const SoapParse::AbsentPropertyList& absent = deserializer.GetAbsentProperties();
      ASSERT_EQ(1u, absent.size());
      EXPECT_EQ("revision", absent.front().property->GetName());
      EXPECT_EQ(GetType<Api::Record>(), absent.front().object->GetDataType());
   }
   // In the version that has it, it is missing.
   Outcome v2 = Deserialize(Api::kGetRecord, Api::ChildVersion(), record);
   EXPECT_FALSE(v2.ok);
   EXPECT_EQ("\nRequired property revision is missing from data object of type soaptest.Record" +
                ObjectLine("soaptest.Record", 5) + ResponseLines("getRecord", "soaptest.Record"),
             v2.text);
   // Optional properties newer than the response are not listed.
   ResponseDeserializer deserializer;
   Fundix::Ref<ChunkedReader> body = new ChunkedReader(doc);
   EXPECT_TRUE(Deserialize(Api::kListSamples, Api::ParentVersion(), body.Get(), deserializer).ok);
   EXPECT_TRUE(deserializer.GetAbsentProperties().empty());
}

// Streams a response of ListSamples whose one Sample holds an Any int array
// of count empty items (an empty int is 0): every item is one element, with
// attributes empty attributes of names no item used before.
class IntItemsReader : public virtual Fundix::Reader, public Fundix::ObjectImpl {
public:
   explicit IntItemsReader(int64_t count, int attributes = 0)
      : _head(ResponseDocument("ListSamplesResponse", "<returnval>" + kSampleStart +
                                                          "<anything xsi:type=\"ArrayOfInt\">")),
        _tail("</anything></returnval>\n</ListSamplesResponse>\n</soapenv:Body>\n"
              "</soapenv:Envelope>\n"),
        _itemsLeft(count), _attributes(attributes) {
      const std::string open = "ArrayOfInt\">";
      _head.erase(_head.find(open) + open.size());
   }

   // The elements outside the items.
   int64_t FrameElements() const {
      int64_t n = 0;
      for (const std::string* text : {&_head, &_tail}) {
         for (size_t i = 0; i + 1 < text->size(); i++) {
            n += (*text)[i] == '<' && std::isalpha(static_cast<unsigned char>((*text)[i + 1]));
         }
      }
      return n;
   }

   int32_t LargestAsk() const { return _largestAsk; }

   int32_t Read(void* buffer, int32_t length) override {
      _largestAsk = std::max(_largestAsk, length);
      char* out = static_cast<char*>(buffer);
      int32_t n = 0;
      auto take = [&](std::string& text) {
         size_t count = std::min(text.size(), static_cast<size_t>(length - n));
         std::memcpy(out + n, text.data(), count);
         text.erase(0, count);
         n += static_cast<int32_t>(count);
      };
      take(_head);
      while (_head.empty() && n < length) {
         if (_item.empty()) {
            if (_itemsLeft == 0) {
               break;
            }
            _item = "<i";
            for (int i = 0; i < _attributes; i++) {
               _item += " a" + std::to_string(_names++) + "=''";
            }
            _item += "/>";
            _itemsLeft--;
         }
         take(_item);
      }
      if (_head.empty() && _item.empty() && _itemsLeft == 0) {
         take(_tail);
      }
      return n == 0 ? -1 : n;
   }
   void Close() override {}

private:
   std::string _head;
   std::string _tail;
   std::string _item;
   int64_t _itemsLeft;
   const int _attributes;
   int64_t _names = 0;
   int32_t _largestAsk = 0;
};

// Reads with deserializer an IntItemsReader response of extra items more
// than limit allows.
bool ReadItems(ResponseDeserializer& deserializer, int32_t limit, int64_t extra,
               std::string& error, int32_t* largestAsk = nullptr) {
   const int64_t frame = IntItemsReader(0).FrameElements();
   Fundix::Ref<IntItemsReader> body = new IntItemsReader(limit - frame + extra);
   Fundix::Ref<Any> result;
   bool ok = DeserializeResponseBody(deserializer, body.Get(),
                                     Api::WidgetMethod(Api::kListSamples), Api::ChildVersion(),
                                     result, error);
   if (largestAsk != nullptr) {
      *largestAsk = body->LargestAsk();
   }
   return ok;
}

TEST_F(ResponseDeserializerTest, TheElementCountLimitLetsItsLastElementPass) {
   std::string error;
   ResponseDeserializer fits(kResponseMaxDepth, 500);
   EXPECT_TRUE(ReadItems(fits, 500, 0, error)) << error;
   ResponseDeserializer tooMany(kResponseMaxDepth, 500);
   EXPECT_FALSE(ReadItems(tooMany, 500, 1, error));
   EXPECT_EQ(0u, error.find("XML document element count exceeds configured maximum 500\n\n"
                            "error parsing Any with xsiType ArrayOfInt\nat line 5, column "))
      << error.substr(0, 200);
}

TEST_F(ResponseDeserializerTest, AResponseHoldsAtMostTenMillionElements) {
#ifdef TREVALO_SANITIZER_BUILD
   GTEST_SKIP() << "ten million elements take a minute under the sanitizers; the limit's edge "
                   "is shown with a small limit";
#endif
   // A deserializer with the default bounds but no memory budget, which ten
   // million items pass long before the count.
   ResponseDeserializer deserializer(kResponseMaxDepth, kResponseMaxElementCount,
                                     kResponseMaxTextLength, 0);
   std::string error;
   int32_t largestAsk = 0;
   EXPECT_FALSE(ReadItems(deserializer, kResponseMaxElementCount, 1, error, &largestAsk));
   EXPECT_EQ(0u, error.find("XML document element count exceeds configured maximum 10000000\n"))
      << error.substr(0, 200);
   // The body is read in chunks of the reader's size.
   EXPECT_EQ(kResponseChunkSize, largestAsk);
}

// The Rename answer with content, whose "FILL" stands for size bytes of "x",
// made as it is read.
Fundix::Ref<XmlTesting::GeneratedReader> FilledBody(const std::string& content, size_t size) {
   const std::string doc = ResponseDocument("RenameResponse", content);
   const size_t at = doc.find("FILL");
   return new XmlTesting::GeneratedReader(doc.substr(0, at), "x", doc.substr(at + 4), at + size);
}

// expat tokenizes an unfinished markup token again from its start at every
// feed: 8 KiB feeds cost a 12 MiB comment 1,500 passes over up to 12 MiB.
// While one is unfinished the feeds grow, so it takes a few reads.
TEST_F(ResponseDeserializerTest, ALongMarkupTokenIsReadInAFewGrowingFeeds) {
   for (const char* content : {"<!--FILL--><returnval>r</returnval>",
                               "<?pi FILL?><returnval>r</returnval>",
                               "<returnval a=\"FILL\">r</returnval>"}) {
      SCOPED_TRACE(content);
      Fundix::Ref<XmlTesting::GeneratedReader> body = FilledBody(content, 12u << 20);
      ResponseDeserializer deserializer(kResponseMaxDepth, kResponseMaxElementCount, 16 << 20);
      Outcome outcome = Deserialize(Api::kRename, Api::ChildVersion(), body.Get(), deserializer);
      EXPECT_TRUE(outcome.ok) << outcome.text.substr(0, 300);
      EXPECT_EQ("string \"r\"", outcome.text);
      EXPECT_LT(body->reads, 40);
   }
}

// The reader parsed after every read that did not fill a grown feed, so a
// body of one-byte chunks, which reads a byte at a time, cost a parser call
// for each byte. A body handed out one byte a read is parsed in blocks.
TEST_F(ResponseDeserializerTest, ABodyReadOneByteAtATimeIsParsedInBlocks) {
   const std::string doc = ResponseDocument(
       "RenameResponse", "<returnval>" + std::string(100'000, 'x') + "</returnval>");
   Fundix::Ref<ChunkedReader> body = new ChunkedReader(doc, 1);
   ResponseDeserializer deserializer;
   XmlTesting::ExpatParseBufferCount parses;
   Outcome outcome = Deserialize(Api::kRename, Api::ChildVersion(), body.Get(), deserializer);
   EXPECT_TRUE(outcome.ok) << outcome.text.substr(0, 300);
   EXPECT_EQ("string \"" + std::string(100'000, 'x') + "\"", outcome.text);
   EXPECT_GE(parses.Calls(), doc.size() / kResponseChunkSize);
   EXPECT_LE(parses.Calls(), doc.size() / kResponseChunkSize + 3);
}

// One text value and one markup token are bounded; the reading stops soon
// after the bound, so the value is never held whole.
TEST_F(ResponseDeserializerTest, OneTextAndOneTokenAreRefusedPastTheirBound) {
   constexpr size_t kBound = 1 << 20;
   struct Case {
      const char* content;
      size_t size;
      const char* error;  // the beginning of the error; "" when it parses
   } cases[] = {
      {"<returnval>FILL</returnval>", kBound, ""},
      {"<returnval>FILL</returnval>", kBound + 1,
       "XML element text exceeds configured maximum 1048576 bytes\n\nwhile parsing serialized "
       "value of type string\nat line 5, column 0"},
      {"<returnval>a<!--c-->FILL</returnval>", kBound + 1,
       "XML element text exceeds configured maximum 1048576 bytes"},
      {"<!--FILL--><returnval>r</returnval>", 2 * kBound,
       "XML markup token exceeds configured maximum 1048576 bytes\n\nwhile parsing return value"},
      {"<?pi FILL?><returnval>r</returnval>", 2 * kBound,
       "XML markup token exceeds configured maximum 1048576 bytes"},
      {"<returnval a=\"FILL\">r</returnval>", 2 * kBound,
       "XML markup token exceeds configured maximum 1048576 bytes"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.content) + " " + std::to_string(c.size));
      Fundix::Ref<XmlTesting::GeneratedReader> body = FilledBody(c.content, c.size);
      ResponseDeserializer deserializer(kResponseMaxDepth, kResponseMaxElementCount, kBound);
      Outcome outcome = Deserialize(Api::kRename, Api::ChildVersion(), body.Get(), deserializer);
      if (*c.error == '\0') {
         EXPECT_TRUE(outcome.ok) << outcome.text.substr(0, 300);
         continue;
      }
      EXPECT_FALSE(outcome.ok);
      EXPECT_EQ(0u, outcome.text.find(c.error)) << outcome.text.substr(0, 300);
      EXPECT_TRUE(outcome.text.ends_with(BodyLines("rename"))) << outcome.text;
      EXPECT_LT(body->bytes, kBound + 4 * kResponseChunkSize);
   }
   // By default one text holds 4 MiB at most.
   Fundix::Ref<XmlTesting::GeneratedReader> body =
      FilledBody("<returnval>FILL</returnval>", kResponseMaxTextLength + 1);
   ResponseDeserializer deserializer;
   Outcome outcome = Deserialize(Api::kRename, Api::ChildVersion(), body.Get(), deserializer);
   EXPECT_EQ(0u, outcome.text.find("XML element text exceeds configured maximum 4194304 bytes"))
       << outcome.text.substr(0, 300);
}

TEST_F(ResponseDeserializerTest, ResponsesMayNestOneHundredTwentyEightDeepAndNoMore) {
   // Envelope, Body, response, returnval and anything hold a Chain at depth
   // 5; each "next" goes one deeper and holds its "depth" one below it.
   auto chain = [](int nested) {
      std::string open = "<anything xsi:type=\"Chain\"><depth>0</depth>";
      std::string close = "</anything>";
      for (int i = 1; i <= nested; i++) {
         open += "<next><depth>" + std::to_string(i) + "</depth>";
         close = "</next>" + close;
      }
      return ResponseDocument("ListSamplesResponse",
                              "<returnval>" + kSampleStart + open + close + "</returnval>");
   };
   const int deepest = kResponseMaxDepth - 6;
   Outcome fits = Deserialize(Api::kListSamples, Api::ChildVersion(), chain(deepest));
   EXPECT_TRUE(fits.ok) << fits.text.substr(0, 300);
   EXPECT_NE(std::string::npos, fits.text.find("depth: int " + std::to_string(deepest) + "}"));
   Outcome tooDeep = Deserialize(Api::kListSamples, Api::ChildVersion(), chain(deepest + 1));
   EXPECT_FALSE(tooDeep.ok);
   EXPECT_EQ(0u, tooDeep.text.find("XML element depth exceeds configured maximum 128\n\nwhile "
                                   "parsing serialized DataObject of type soaptest.Chain"))
      << tooDeep.text.substr(0, 300);
   // Every open element is unwound, the document's own line last.
   size_t lines = 0;
   for (size_t at = tooDeep.text.find("\nat line"); at != std::string::npos;
        at = tooDeep.text.find("\nat line", at + 1)) {
      lines++;
   }
   EXPECT_EQ(static_cast<size_t>(kResponseMaxDepth) + 1, lines);
   EXPECT_TRUE(tooDeep.text.ends_with(BodyLines("listSamples")));
}

// What an answer declares or packs into one start tag is bounded as it is
// read: expat keeps a document type declaration's every declaration in its
// tables and compares each attribute default with the earlier ones of its
// list, and builds every attribute of a start tag before any handler sees
// it. Each answer is refused having read little of it, the bound named.
TEST_F(ResponseDeserializerTest, AnAnswersDeclarationAndStartTagsAreBoundedAsTheyAreRead) {
   const std::string envelope =
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"";
   const std::string doctype = "XML document type declaration exceeds maximum 1024 bytes";
   const std::string attributes = "XML start tag attribute count exceeds maximum 1024";
   const struct {
      std::string head;
      const char* piece;
      const std::string& error;
   } cases[] = {
      {"<!DOCTYPE r [", "<!ATTLIST e a ID #IMPLIED>", doctype},
      {"<!DOCTYPE r [", "<!ELEMENT e (a|b)*>", doctype},
      {"<!DOCTYPE r [", "<!NOTATION n SYSTEM 'n'>", doctype},
      {"<!DOCTYPE r [<!ATTLIST e", " a CDATA 'x'", doctype},
      {"<!DOCTYPE r SYSTEM '", "x", doctype},
      {envelope, " a=''", attributes},
      {envelope + "><soapenv:Body><RenameResponse><returnval", " b=''", attributes},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.head + c.piece);
      Fundix::Ref<XmlTesting::GeneratedReader> body =
         new XmlTesting::GeneratedReader(c.head, c.piece, "", 64u << 20);
      TrevaloTesting::HeapPeak heap;
      body->heap = &heap;
      ResponseDeserializer deserializer;
      Outcome outcome = Deserialize(Api::kRename, Api::ChildVersion(), body.Get(), deserializer);
      EXPECT_FALSE(outcome.ok);
      EXPECT_EQ(0u, outcome.text.find(c.error)) << outcome.text.substr(0, 300);
      EXPECT_TRUE(outcome.text.ends_with("\non object of type soaptest.Widget\nat line 1, column 0"))
         << outcome.text.substr(0, 300);
      EXPECT_LT(body->bytes, 64u * 1024);
      if (TrevaloTesting::HeapPeak::Usable()) {
         EXPECT_LT(heap.Peak(), 1 << 20);
      }
   }
   // A tag read whole within one feed (it begins the second) is held to the
   // same bound.
   auto answer = [](int attributes) {
      const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
      std::string tag = "<returnval";
      for (int i = 0; i < attributes; i++) {
         tag += std::string(" ") + letters[i / 52] + letters[i % 52] + "=''";
      }
      std::string doc = ResponseDocument("RenameResponse", "@" + tag + ">r</returnval>");
      const size_t at = doc.find('@');
      return doc.replace(at, 1, kResponseChunkSize - at, ' ');
   };
   Outcome whole = Deserialize(Api::kRename, Api::ChildVersion(), answer(1025));
   EXPECT_EQ(0u, whole.text.find(attributes)) << whole.text.substr(0, 300);
   // Up to the bound, and a small declaration, the answer is read.
   EXPECT_EQ("string \"r\"", Deserialize(Api::kRename, Api::ChildVersion(), answer(1024)).text);
   EXPECT_EQ("string \"r\"", Deserialize(Api::kRename, Api::ChildVersion(), answer(1024), 7).text);
   std::string doc = ResponseDocument("RenameResponse", "<returnval>r</returnval>");
   doc.insert(doc.find("?>") + 2, "<!DOCTYPE r [<!ATTLIST e a CDATA 'x'>]>");
   Outcome declared = Deserialize(Api::kRename, Api::ChildVersion(), doc);
   EXPECT_EQ("string \"r\"", declared.text);
   TREVALO_SKIP_WHERE_THE_HEAP_WAS_NOT_MEASURED();
}

// Neither a refused answer nor a large one leaves what it made expat take
// with the thread's next reader: a comment of 4 MiB grew expat's buffer.
TEST_F(ResponseDeserializerTest, ExpatKeepsNothingOfALargeOrRefusedAnswer) {
   for (const char* content : {"<!--FILL--><returnval>r</returnval>",
                               "<!--FILL--><returnval>r</returnval><returnval>"}) {
      SCOPED_TRACE(content);
      TrevaloTesting::HeapPeak heap;
      {
         Fundix::Ref<XmlTesting::GeneratedReader> body = FilledBody(content, 4u << 20);
         ResponseDeserializer deserializer;
         Deserialize(Api::kRename, Api::ChildVersion(), body.Get(), deserializer);
      }
      heap.Sample();
      if (TrevaloTesting::HeapPeak::Usable()) {
         EXPECT_LT(heap.Peak(), 1 << 20);
      }
   }
   TREVALO_SKIP_WHERE_THE_HEAP_WAS_NOT_MEASURED();
}

// A ListSamples answer whose one Sample holds count items made as they are
// read: the document with "ITEMS" standing for them (each run of '#' in an
// item its number in hex), and after it the white space trailing.
Fundix::Ref<XmlTesting::GeneratedReader> ItemsBody(const std::string& content,
                                                   const std::string& item, size_t count,
                                                   const std::string& trailing = "") {
   const std::string doc = ResponseDocument("ListSamplesResponse", content);
   const size_t at = doc.find("ITEMS");
   Fundix::Ref<XmlTesting::GeneratedReader> body = new XmlTesting::GeneratedReader(
       doc.substr(0, at), item, doc.substr(at + 5) + trailing, at + count * item.size());
   body->numbered = true;
   return body;
}

// The value of the Sample's one dynamic property, of an array type.
std::string DynamicValue(const std::string& type, const std::string& items = "ITEMS") {
   return "<returnval><dynamicProperty><name>p</name><val xsi:type=\"" + type + "\">" + items +
          "</val></dynamicProperty>" + kSampleStart + "</returnval>";
}

// Reads a body, sampling at each read the heap and what a budget has
// charged: the two at the same moments.
class SampledReader : public virtual Fundix::Reader, public Fundix::ObjectImpl {
public:
   SampledReader(Fundix::Reader* body, const Fundix::MemoryBudget& budget)
       : _body(body), _budget(budget) {}
   int32_t Read(void* buffer, int32_t length) override {
      Sample();
      return _body->Read(buffer, length);
   }
   void Close() override {}
   void Sample() {
      heap.Sample();
      charged = std::max(charged, _budget.Charged());
   }

   TrevaloTesting::HeapPeak heap;
   uint64_t charged = 0;

private:
   Fundix::Ref<Fundix::Reader> _body;
   const Fundix::MemoryBudget& _budget;
};

struct Shape {
   const char* name;
   std::string content;  // with "ITEMS"
   std::string item;
   size_t count = 100'000;  // of items, for an answer of about 1 MB and more
   // Its items make one value (a text, a start tag), held to bounds of its
   // own, rather than a value each.
   bool oneValue = false;
};

// Answers of empty items of every kind a host can make the reader build
// (the measured ones first: a dynamic property's value of references,
// strings, data objects or Any arrays), and of items that make it keep
// texts, boxed values, handlers and absent properties.
std::vector<Shape> Shapes() {
   return {
       {"references", DynamicValue("ArrayOfManagedObjectReference"), "<a/>"},
       {"strings", DynamicValue("ArrayOfString"), "<a/>"},
       {"data objects", DynamicValue("ArrayOfDynamicData"), "<a/>"},
       {"Any arrays", DynamicValue("ArrayOfAnyType"), "<a xsi:type=\"ArrayOfString\"/>"},
       {"Any arrays of Any", DynamicValue("ArrayOfAnyType"), "<a xsi:type=\"ArrayOfAnyType\"/>"},
       // A property holding an Any of an array type.
       {"ints",
        "<returnval>" + kSampleStart +
            "<anything xsi:type=\"ArrayOfInt\">ITEMS</anything>"
            "</returnval>",
        "<i/>"},
       {"dynamic properties", "<returnval>ITEMS" + kSampleStart + "</returnval>",
        "<dynamicProperty><name/><val xsi:type=\"xsd:string\"/></dynamicProperty>"},
       {"texts", DynamicValue("ArrayOfString"), "<a>" + std::string(40, 't') + "</a>"},
       {"references with a server", DynamicValue("ArrayOfManagedObjectReference"),
        "<a type=\"Widget\" serverGuid=\"" + std::string(40, 'g') + "\">w-1</a>"},
       {"boxed texts", DynamicValue("ArrayOfAnyType"),
        "<a xsi:type=\"xsd:string\">" + std::string(30, 't') + "</a>"},
       {"enumeration values",
        "<returnval><name>s</name><count>1</count><color>red</color>"
        "<colors>greenITEMS</colors><labels>l</labels></returnval>",
        "</colors><colors>green"},
       // Each Record of the parent version lacks its revision.
       {"absent properties", DynamicValue("ArrayOfRecord"), "<a><key>k</key></a>"},
       // What a string holds as it grows (up to twice the text): one text
       // item, and one of many CDATA pieces.
       {"a long text", DynamicValue("ArrayOfString", "<a>ITEMS</a>"), std::string(30, 't'), 50'000,
        true},
       {"a text of CDATA pieces", DynamicValue("ArrayOfString", "<a>ITEMS</a>"),
        "<![CDATA[" + std::string(20, 't') + "]]>", 50'000, true},
       // What expat holds of a start tag no handler looks at: its bytes in
       // the input buffer, its values in its tables.
       {"a long ignored start tag", "<returnval ITEMS>" + kSampleStart + "</returnval>",
        " a###='" + std::string(2000, 'v') + "'", 1000, true},
   };
}

std::string ListSamples(ResponseDeserializer& deserializer, Fundix::Reader* body,
                        Fundix::Ref<Any>& result, Version* version = Api::ParentVersion()) {
   std::string error;
   if (DeserializeResponseBody(deserializer, body, Api::WidgetMethod(Api::kListSamples), version,
                               result, error)) {
      return "";
   }
   return error.empty() ? "failed" : error;
}

// What expat keeps of an answer counts in the answer's budget: every
// distinct element and attribute name (six times the bytes that name it)
// in its tables, and the values of a start tag it reads in its input
// buffer and its tables, before any handler sees the element. An answer
// of names never used before, and one long start tag that no handler
// looks at, are each refused once the budget is spent, having read a part
// of them, with the heap grown by no more than the budget at every read.
TEST_F(ResponseDeserializerTest, WhatExpatKeepsOfAnAnswerCountsInItsBudget) {
   constexpr int64_t kBudget = 2 << 20;
   const std::string head = ResponseDocument(
       "ListSamplesResponse", "<returnval>" + kSampleStart +
                                  "<anything xsi:type=\"ArrayOfInt\">ITEMS</anything></returnval>");
   const size_t at = head.find("ITEMS");
   const struct {
      const char* name;
      std::string head, piece, tail;
      size_t bytes;
      size_t mostRead;  // without expat's memory charged, twice this
   } cases[] = {
       {"items of distinct names", head.substr(0, at), "<i n########=''/>", head.substr(at + 5),
        64u << 20, 400u << 10},
       {"a long start tag", head.substr(0, at) + "<i", " a###='" + std::string(16000, 'v') + "'",
        "/>" + head.substr(at + 5), 16u << 20, 768u << 10},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Fundix::Ref<XmlTesting::GeneratedReader> body =
          new XmlTesting::GeneratedReader(c.head, c.piece, c.tail, c.head.size() + c.bytes);
      body->numbered = true;
      TrevaloTesting::HeapPeak heap;
      body->heap = &heap;
      // A token bound past the tag, so that the budget decides.
      ResponseDeserializer deserializer(kResponseMaxDepth, kResponseMaxElementCount, 32 << 20,
                                        kBudget);
      Fundix::Ref<Any> result;
      const std::string error = ListSamples(deserializer, body.Get(), result, Api::ChildVersion());
      EXPECT_EQ(0u, error.find("SOAP response takes too much memory: ")) << error.substr(0, 300);
      EXPECT_NE(std::string::npos, error.find(" bytes (max: " + std::to_string(kBudget) + ")"))
          << error.substr(0, 300);
      EXPECT_LT(body->bytes, c.mostRead);
      if (TrevaloTesting::HeapPeak::Usable()) {
         EXPECT_LT(heap.Peak(), kBudget + (64 << 10));
      }
   }
   TREVALO_SKIP_WHERE_THE_HEAP_WAS_NOT_MEASURED();
}

// What the reading of an answer built, as its budget counted it and as the
// heap grew: the two agree, so a budget bounds the memory an answer takes.
TEST_F(ResponseDeserializerTest, TheBudgetChargesWhatTheReadingOfAnAnswerTakes) {
   if (!TrevaloTesting::HeapPeak::Usable()) {
      GTEST_SKIP() << "the sanitizers' allocators are not the one the budget models";
   }
   for (const Shape& shape : Shapes()) {
      SCOPED_TRACE(shape.name);
      // The heap and the budget are sampled at each read, and a block is
      // parsed once it is full or the body ended: the white space behind
      // the document makes a read follow the parse of its end, while the
      // reader still holds all it built.
      ResponseDeserializer deserializer(kResponseMaxDepth, kResponseMaxElementCount,
                                        kResponseMaxTextLength, 0);
      Fundix::Ref<SampledReader> body =
          new SampledReader(ItemsBody(shape.content, shape.item, shape.count,
                                      std::string(2 * kResponseChunkSize, ' '))
                                .Get(),
                            deserializer.GetBudget());
      Fundix::Ref<Any> result;
      ASSERT_EQ("", ListSamples(deserializer, body.Get(), result).substr(0, 300));
      body->Sample();
      // Every element's work is charged beside its memory.
      const double work = static_cast<double>(SAXLiteParserTestSeam_Elements(deserializer)) *
                          static_cast<double>(SAXLiteParser::kElementWorkBytes);
      const double charged = static_cast<double>(body->charged) - work;
      const double grown = static_cast<double>(body->heap.Peak());
      EXPECT_GT(grown, 500'000);
      EXPECT_NEAR(charged, grown, 0.04 * grown + 64 * 1024) << charged << " charged";
   }
   // The handlers of open elements and what they keep: a chain of data
   // objects nested as deep as an answer may be, each level a handler of
   // its own with its spares.
   std::string chain = "<returnval>" + kSampleStart + "<anything xsi:type=\"Chain\"><depth>0</depth>";
   std::string close = "</anything></returnval>";
   for (int i = 1; i < kResponseMaxDepth - 6; i++) {
      chain += "<next><depth>" + std::to_string(i) + "</depth>";
      close = "</next>" + close;
   }
   {
      Fundix::Ref<ChunkedReader> body =
         new ChunkedReader(ResponseDocument("ListSamplesResponse", chain + close));
      TrevaloTesting::HeapPeak heap;
      ResponseDeserializer deserializer;
      Fundix::Ref<Any> result;
      ASSERT_EQ("", ListSamples(deserializer, body.Get(), result));
      const double charged = static_cast<double>(deserializer.GetBudget().Peak());
      // The handlers are gone, their values stay (and expat keeps its
      // stack of open tags for the next answer).
      heap.Sample();
      EXPECT_GT(charged, 2 * static_cast<double>(heap.Peak())) << charged << " charged";
   }
   // Each absent property is listed.
   ResponseDeserializer deserializer;
   Fundix::Ref<Any> result;
   Fundix::Ref<XmlTesting::GeneratedReader> body =
      ItemsBody(DynamicValue("ArrayOfRecord"), "<a><key>k</key></a>", 1000);
   ASSERT_EQ("", ListSamples(deserializer, body.Get(), result));
   EXPECT_EQ(1000u, deserializer.GetAbsentProperties().size());
}

// Answers of 64 MiB, the body's bound, that would build hundreds of MB:
// each is refused once it passes the default budget of 20 MiB, naming the
// budget, after a part of its body and with the heap grown by the budget
// at most; its values are released and the list of absent properties
// emptied.
TEST_F(ResponseDeserializerTest, AnAnswerThatBuildsPastItsBudgetIsRefusedWithinIt) {
   const int64_t kBudget = ResponseMaxBytes(kResponseMaxTextLength);
   ASSERT_EQ(20 << 20, kBudget);
   for (const Shape& shape : Shapes()) {
      if (shape.oneValue) {
         continue;
      }
      SCOPED_TRACE(shape.name);
      Fundix::Ref<XmlTesting::GeneratedReader> body =
         ItemsBody(shape.content, shape.item, (64u << 20) / shape.item.size());
      TrevaloTesting::HeapPeak heap;
      body->heap = &heap;
      Fundix::Ref<Any> result;
      ResponseDeserializer deserializer;
      const std::string error = ListSamples(deserializer, body.Get(), result);
      EXPECT_EQ(0u, error.find("SOAP response takes too much memory: ")) << error.substr(0, 300);
      EXPECT_NE(std::string::npos,
                error.find(" bytes (max: " + std::to_string(kBudget) + ")\n"))
         << error.substr(0, 300);
      EXPECT_TRUE(error.ends_with(BodyLines("listSamples"))) << error.substr(0, 300);
      EXPECT_LT(body->bytes, 48u << 20);
      EXPECT_TRUE(result.IsNull());
      EXPECT_TRUE(deserializer.GetAbsentProperties().empty());
      if (TrevaloTesting::HeapPeak::Usable()) {
         EXPECT_LT(heap.Peak(), kBudget + (2 << 20));
      }
   }
}

// The work of reading an answer is bounded by its budget too: every
// element charges it a fixed cost beside what it builds, so an answer of
// millions of items that build a byte each (booleans), within the body's
// bound and far within the budget's memory, is refused once its elements'
// work has spent the budget, having read and handled a part of them.
TEST_F(ResponseDeserializerTest, AnAnswerOfMillionsOfTinyElementsIsRefusedWithinItsBudget) {
   const int64_t budget = ResponseMaxBytes(kResponseMaxTextLength);
   const std::string item = "<a>1</a>";
   Fundix::Ref<XmlTesting::GeneratedReader> body =
       ItemsBody(DynamicValue("ArrayOfBoolean"), item, (64u << 20) / item.size());
   ResponseDeserializer deserializer;
   Fundix::Ref<Any> result;
   const std::string error = ListSamples(deserializer, body.Get(), result);
   EXPECT_EQ(0u, error.find("SOAP response takes too much memory: ")) << error.substr(0, 300);
   const int64_t elements = SAXLiteParserTestSeam_Elements(deserializer);
   EXPECT_LE(elements, budget / static_cast<int64_t>(SAXLiteParser::kElementWorkBytes));
   EXPECT_LT(body->bytes, static_cast<size_t>(elements + 1000) * item.size());
}

// The budget lets an answer that takes exactly it pass, and refuses one byte
// less.
TEST_F(ResponseDeserializerTest, AnAnswerUpToItsBudgetPasses) {
   auto read = [](int64_t budget, const Shape& shape) {
      Fundix::Ref<XmlTesting::GeneratedReader> body =
          ItemsBody(shape.content, shape.item, std::min<size_t>(shape.count, 5000));
      ResponseDeserializer deserializer(kResponseMaxDepth, kResponseMaxElementCount,
                                        kResponseMaxTextLength, budget);
      Fundix::Ref<Any> result;
      const std::string error = ListSamples(deserializer, body.Get(), result);
      return std::pair{error, deserializer.GetBudget().Peak()};
   };
   for (const Shape& shape : Shapes()) {
      SCOPED_TRACE(shape.name);
      // The first answer of a shape leaves the thread's parser the tables
      // of its names, which the next ones hold (and are charged) from their
      // start: the answers after it take the same.
      ASSERT_EQ("", read(0, shape).first.substr(0, 300));
      const auto [none, takes] = read(0, shape);
      ASSERT_EQ("", none.substr(0, 300));
      EXPECT_EQ("", read(static_cast<int64_t>(takes), shape).first.substr(0, 300));
      const std::string refused = read(static_cast<int64_t>(takes) - 1, shape).first;
      EXPECT_EQ(0u, refused.find("SOAP response takes too much memory: "))
         << refused.substr(0, 300);
      EXPECT_NE(std::string::npos, refused.find(" (max: " + std::to_string(takes - 1) + ")"));
   }
}

// A text as long as the text bound allows passes under the default
// budget, boxed or stored into a data object; the budget counts texts too,
// so that as many as fill it in one answer do not.
TEST_F(ResponseDeserializerTest, ATextOfTheTextBoundFitsTheBudget) {
   Fundix::Ref<XmlTesting::GeneratedReader> text =
      FilledBody("<returnval>FILL</returnval>", kResponseMaxTextLength);
   ResponseDeserializer deserializer;
   Outcome outcome = Deserialize(Api::kRename, Api::ChildVersion(), text.Get(), deserializer);
   EXPECT_TRUE(outcome.ok) << outcome.text.substr(0, 300);
   // A text is charged as it arrives: under a budget of 1 MiB one of 4 MiB
   // is refused after about 1 MiB of it, not at its end.
   Fundix::Ref<XmlTesting::GeneratedReader> longer =
      FilledBody("<returnval>FILL</returnval>", 4 << 20);
   ResponseDeserializer small(kResponseMaxDepth, kResponseMaxElementCount,
                              kResponseMaxTextLength, 1 << 20);
   Outcome refused = Deserialize(Api::kRename, Api::ChildVersion(), longer.Get(), small);
   EXPECT_EQ(0u, refused.text.find("SOAP response takes too much memory: "))
      << refused.text.substr(0, 300);
   EXPECT_LT(longer->bytes, (1u << 20) + 4 * kResponseChunkSize);
   const std::string name = "<returnval><name>" + std::string(kResponseMaxTextLength, 'n') +
                            "</name><count>1</count><color>red</color><labels>l</labels>"
                            "</returnval>";
   for (int samples : {1, 5}) {
      std::string content;
      for (int i = 0; i < samples; i++) {
         content += name;
      }
      Fundix::Ref<ChunkedReader> body =
         new ChunkedReader(ResponseDocument("ListSamplesResponse", content), kResponseChunkSize);
      ResponseDeserializer reader;
      Fundix::Ref<Any> result;
      const std::string error = ListSamples(reader, body.Get(), result);
      if (samples == 1) {
         EXPECT_EQ("", error.substr(0, 300));
      } else {
         EXPECT_EQ(0u, error.find("SOAP response takes too much memory: ")) << error.substr(0, 300);
      }
   }
}

constexpr char kNoThreadCaches[] = "glibc.malloc.tcache_count=0";

// Resident pages of the process.
int64_t ResidentBytes() {
   std::ifstream statm("/proc/self/statm");
   int64_t size = 0;
   int64_t resident = 0;
   statm >> size >> resident;
   return resident * ::sysconf(_SC_PAGESIZE);
}

// A refused answer read on a thread of its own (its own malloc arena, as a
// task thread has) leaves its memory with the system, not with the arena,
// while what the thread kept (its reader's parser) stays. In a process of
// its own: what earlier tests left in the arenas would count otherwise.
void ReadARefusedAnswerOnAThreadOfItsOwn() {
   const int64_t before = ResidentBytes();
   int64_t during = 0;
   std::string error;
   std::thread reader([&] {
      Fundix::Ref<XmlTesting::GeneratedReader> body =
         ItemsBody(DynamicValue("ArrayOfManagedObjectReference"), "<a/>", 16u << 20);
      ResponseDeserializer deserializer;
      Fundix::Ref<Any> result;
      error = ListSamples(deserializer, body.Get(), result);
      during = static_cast<int64_t>(deserializer.GetBudget().Peak());
   });
   reader.join();
   EXPECT_EQ(0u, error.find("SOAP response takes too much memory: ")) << error.substr(0, 300);
   EXPECT_GT(during, 16 << 20);
   EXPECT_LT(ResidentBytes() - before, 4 << 20);
}

TEST_F(ResponseDeserializerTest, ARefusedAnswersMemoryIsGivenBack) {
   if (!TrevaloTesting::HeapPeak::Usable()) {
      GTEST_SKIP() << "the sanitizers' allocators keep freed memory in quarantine";
   }
   TrevaloTesting::InFreshProcess(ReadARefusedAnswerOnAThreadOfItsOwn);
}

// The same without the allocator's thread caches: the small blocks freed
// then wait in its bins, and the trim consolidates them into the top of the
// thread's arena, which a trim alone once left resident.
TEST_F(ResponseDeserializerTest, ARefusedAnswersMemoryIsGivenBackWithoutThreadCaches) {
   if (!TrevaloTesting::HeapPeak::Usable()) {
      GTEST_SKIP() << "the sanitizers' allocators keep freed memory in quarantine";
   }
   const char* const caller = std::getenv("GLIBC_TUNABLES");
   if (caller != nullptr && std::string(caller) != kNoThreadCaches) {
      GTEST_SKIP() << "the caller's allocator settings are in force: " << caller;
   }
   // The process of its own starts with it (the re-run of this test in it
   // sets it again).
   setenv("GLIBC_TUNABLES", kNoThreadCaches, 1);
   Fundix::ScopeGuard restore([caller] {
      if (caller == nullptr) {
         unsetenv("GLIBC_TUNABLES");
      }
   });
   TrevaloTesting::InFreshProcess(ReadARefusedAnswerOnAThreadOfItsOwn);
}

}  // namespace
}  // namespace Morvik
