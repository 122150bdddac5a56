// The method element of requests and responses: what the client writes and
// reads, and the server-side halves that read what the client writes.
#include "morvik/soapBinding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/xml/elementHelpers.h"
#include "idlex/core/types.h"
#include "morvik/managedType.h"
#include "morvik/soapDeserializeVisitor.h"
#include "testing/soapApi/describe.h"
#include "testing/soapApi/responses.h"
#include "testing/soapApi/soapApi.h"
#include "testing/soapApi/wirePeers.h"

namespace Morvik {
namespace {

using Fundix::Ref;
using Fundix::Xml::Document;
using Fundix::Xml::ElementNode;
using TrevaloTesting::SoapApi::DescribeValue;
namespace Api = TrevaloTesting::SoapApi;


// The method element in a Body that declares the prefixes values use.
Ref<Document> InBody(const std::string& element) {
   // Body becomes the root of the parsed document, which is why the tests take the root's first
   // child as the method element.
   return Api::ParseHostDocument(
      "<Body xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" +
      element + "</Body>");
}

// The text of a thrown fault: its type name, and its message or reason.
std::string FaultText(const MethodFault::Exception& e) {
   // The space is added even when the message is empty, so an expected text such as
   // "idlex.fault.InvalidRequest " ends in a blank on purpose.
   std::string text = std::string(e.what()) + " " + e.GetFault()->message;
   // A SystemError keeps its text in the reason, not the message, so the reason is appended for
   // the expected strings to show it.
   if (auto* systemError = dynamic_cast<Fault::SystemError*>(e.GetFault())) {
      text += systemError->GetReason();
   }
   return text;
}

// Gives the tests a binding and a request writer for the Widget type. Each helper call makes a new
// binding, so no absent properties carry over from one case to the next.
class SoapBindingTest : public testing::Test {
protected:
   // Runs before each test of the fixture, since the method and version lookups rely on the
   // registered types; registration must therefore tolerate being repeated within one process.
   void SetUp() override { Api::RegisterSoapApi(); }

   // "host-1" is the peer name for log lines, and the server identity is empty, as on the client.
   static Ref<SoapBinding> Binding(Version* version = Api::ChildVersion()) {
      return new SoapBinding(version, Fundix::Service::GetDefaultLogger(), "host-1", "");
   }

   // What SerializeRequest writes, or the fault it throws after what it wrote.
   static std::string Request(int32_t method, const ArgumentList& arguments, bool asTask = true,
                              Version* version = Api::ChildVersion(),
                              const std::string& id = "w-1") {
      Ref<Fundix::StringWriter> writer;
      Fundix::CreateStringWriter(writer);
      // The writer is declared outside the try block so that its partial text is still there in
      // the handler. A fault raised before any output therefore yields a string that starts with "
      // | ".
      try {
         Binding(version)->SerializeRequest(Api::WidgetMethod(method), Api::WidgetRef(id).Get(),
                                            arguments, asTask, writer.Get());
      } catch (const MethodFault::Exception& e) {
         return writer->GetString() + " | " + FaultText(e);
      }
      return writer->GetString();
   }
};

TEST_F(SoapBindingTest, RequestElements) {
   // Every element written in this test opens with this reference, so the rows spell out just what
   // differs around it.
   const std::string self = "<_this type=\"Widget\">w-1</_this>";
   Ref<Any> name = new Primitive<std::string>("n");
   Ref<Any> sample = Api::NewSample();
   struct Case {
      const char* name;
      std::string written;
      std::string expected;
   };
   // The requests are written while the table is being built, not in the loop. The two Tag rows
   // send the same arguments under both versions: the parent version drops since, the child
   // version writes it. The last three rows pin how much was written before the fault: nothing for
   // the version check, the opening tag and the reference for the argument checks.
   const Case cases[] = {
      {"a method without parameters", Request(Api::kReset, {}),
       "<Reset xmlns=\"urn:jex25\">" + self + "</Reset>"},
      {"an unset optional parameter writes nothing", Request(Api::kRename, {name, nullptr}),
       "<Rename xmlns=\"urn:jex25\">" + self + "<name>n</name></Rename>"},
      {"a task method as a task", Request(Api::kRunCheck, {sample}, true),
       "<RunCheck_Task xmlns=\"urn:jex25\">" + self +
          "<sample><name>s</name><count>1</count><color>red</color></sample></RunCheck_Task>"},
      {"a task method in its task-less form", Request(Api::kRunCheck, {sample}, false),
       "<RunCheck xmlns=\"urn:jex25\">" + self +
          "<sample><name>s</name><count>1</count><color>red</color></sample></RunCheck>"},
      {"a property fetch", Request(Api::kGetLabel, {}),
       "<Fetch xmlns=\"urn:jex25\">" + self + "<prop>label</prop></Fetch>"},
      {"a parameter newer than the version", Request(Api::kTag, {name, name}, true,
                                                      Api::ParentVersion()),
       "<Tag xmlns=\"urn:jex25\">" + self + "<label>n</label></Tag>"},
      {"the same parameter in its version", Request(Api::kTag, {name, name}),
       "<Tag xmlns=\"urn:jex25\">" + self + "<label>n</label><since>n</since></Tag>"},
      {"a method newer than the version", Request(Api::kDescribe, {}, true, Api::ParentVersion()),
       " | idlex.fault.InvalidRequest describe"},
      {"more arguments than parameters", Request(Api::kReset, {name}),
       "<Reset xmlns=\"urn:jex25\">" + self + " | idlex.fault.InvalidRequest "},
      {"an unset required argument", Request(Api::kRename, {nullptr, name}),
       "<Rename xmlns=\"urn:jex25\">" + self + " | idlex.fault.InvalidRequest "},
   };
   for (const Case& c : cases) {
      // EXPECT_EQ lets the loop go on after a mismatch, and the row's name tells which case
      // failed.
      EXPECT_EQ(c.expected, c.written) << c.name;
   }
}

// The reference's type and identifier come from earlier host answers: they
// are escaped, and the server half reads the identifier back unchanged.
TEST_F(SoapBindingTest, TheReferenceIsEscaped) {
   // The identifier mixes three characters that need escaping with two plain ones, so both the
   // replacement and the untouched letters show in the result.
   const std::string written = Request(Api::kReset, {}, true, Api::ChildVersion(), "a&<\"x");
   EXPECT_EQ("<Reset xmlns=\"urn:jex25\"><_this type=\"Widget\">a&amp;&lt;&quot;x</_this></Reset>",
             written);
   // An empty report is expected for the element inside a full envelope, which checks the escaping
   // independently of this library's own parser.
   EXPECT_EQ("", Api::XmllintErrors({Api::InEnvelope(written, "")}));
   Ref<Document> document = InBody(written);
   Ref<ManagedMethod> method;
   Ref<MoRef> reference;
   ArgumentList arguments;
   bool syncForm = false;
   // Parsing turns the entities back into characters, so the server half should see the identifier
   // exactly as the client held it.
   Binding()->DeserializeRequest(Fundix::Xml::GetFirstChildElement(document->GetRoot()), method,
                                 reference, arguments, syncForm);
   EXPECT_EQ("a&<\"x", reference->GetMoId());
   // Compares pointers: the lookup by wire name has to end at the very method object the request
   // was written from.
   EXPECT_EQ(Api::WidgetMethod(Api::kReset), method.Get());
}

// What the client sends, the server half reads back.
TEST_F(SoapBindingTest, ServerReadsRequests) {
   Ref<Any> name = new Primitive<std::string>("n");
   Ref<Array<std::string>> keys = new Array<std::string>();
   keys->GetVector() = {"a", "b"};
   Ref<Api::Sample> sample = Api::NewSample();
   // Puts an array inside a data object, so the RunCheck rows also cover repeated elements below
   // the parameter level.
   sample->SetLabels(keys.Get());
   struct Case {
      const char* name;
      std::string request;
      std::string expected;
   };
   // Expected texts have the form name, call form, then the arguments in brackets; a fault's text
   // stands alone. The first six rows send what SerializeRequest wrote, the rest are malformed or
   // unknown requests typed by hand. Null comes back as null for Rename's optional note but as an
   // empty array for ListItems. In the row lacking a required parameter the cursor stands on note
   // while name is wanted, so the fault names name, not note.
   const Case cases[] = {
      {"parameters", Request(Api::kRename, {name, nullptr}),
       "rename sync [string \"n\", null]"},
      {"an array parameter", Request(Api::kListItems, {keys}),
       "listItems sync [string[] [\"a\", \"b\"]]"},
      {"an absent optional array parameter", Request(Api::kListItems, {nullptr}),
       "listItems sync [string[] []]"},
      {"a task method as a task", Request(Api::kRunCheck, {sample}),
       "runCheck task [" + DescribeValue(sample.Get()) + "]"},
      {"a task method in its task-less form", Request(Api::kRunCheck, {sample}, false),
       "runCheck sync [" + DescribeValue(sample.Get()) + "]"},
      {"a property fetch", Request(Api::kGetLabel, {}), "GetLabel unchanged []"},
      {"no _this", "<Reset xmlns=\"urn:jex25\"></Reset>", "idlex.fault.InvalidRequest "},
      {"an unknown method",
       "<Explode xmlns=\"urn:jex25\"><_this type=\"Widget\">w-1</_this></Explode>",
       "idlex.fault.MethodNotFound "},
      {"a required parameter missing",
       "<Rename xmlns=\"urn:jex25\"><_this type=\"Widget\">w-1</_this><note>x</note></Rename>",
       "idlex.fault.InvalidRequest name"},
      {"an element after the parameters",
       "<Rename xmlns=\"urn:jex25\"><_this type=\"Widget\">w-1</_this><name>n</name><x/></Rename>",
       "idlex.fault.InvalidRequest "},
      {"a parameter that cannot be read",
       "<RunCheck_Task xmlns=\"urn:jex25\"><_this type=\"Widget\">w-1</_this><sample>"
       "<count>1</count></sample></RunCheck_Task>",
       "idlex.fault.InvalidRequest Not initialized: string name"},
      {"an unknown property",
       "<Fetch xmlns=\"urn:jex25\"><_this type=\"Widget\">w-1</_this><prop>nope</prop></Fetch>",
       "idlex.fault.InvalidRequest "},
      {"an element after the property",
       "<Fetch xmlns=\"urn:jex25\"><_this type=\"Widget\">w-1</_this><prop>label</prop><x/></Fetch>",
       "idlex.fault.InvalidRequest "},
   };
   // Each row gets fresh output variables, because DeserializeRequest appends to arguments and
   // would otherwise mix the cases.
   for (const Case& c : cases) {
      Ref<Document> document = InBody(c.request);
      Ref<ManagedMethod> method;
      Ref<MoRef> reference;
      ArgumentList arguments;
      bool syncForm = false;
      bool syncFormSet = true;
      std::string text;
      try {
         Binding()->DeserializeRequest(Fundix::Xml::GetFirstChildElement(document->GetRoot()),
                                       method, reference, arguments, syncForm);
         // A fetch does not set syncForm, so the flag tells nothing about the call and the word
         // "unchanged" is printed in place of "sync" or "task".
         if (method->GetAccessorProperty() != nullptr) syncFormSet = false;
         text = method->GetName() + (syncFormSet ? (syncForm ? " sync [" : " task [")
                                                 : " unchanged [");
         // Every declared parameter appears here, sent or not, so an absent one shows up as null
         // or as an empty array instead of shortening the list.
         for (size_t i = 0; i < arguments.size(); i++) {
            text += (i > 0 ? ", " : "") + DescribeValue(arguments[i].Get());
         }
         text += "]";
      } catch (const MethodFault::Exception& e) {
         // Replaces the whole text, so a row expecting a fault cannot pass with a partly described
         // call.
         text = FaultText(e);
      }
      EXPECT_EQ(c.expected, text) << c.name;
   }
}

// What the server half writes, the client reads back; and the client's
// answers to responses that lack what it needs.
TEST_F(SoapBindingTest, ResponsesBothWays) {
   Ref<Array<std::string>> labels = new Array<std::string>();
   // One element is enough to tell the forms apart: the array is written as a returnval holding
   // the item's fields and must still be read back as an array.
   Ref<DataArray<Api::Item>> items = new DataArray<Api::Item>();
   items->Append(new Api::Item("k", 1));
   // In its task form the method returns this reference and not the declared result.
   Ref<Any> task = new MoRef(Api::TaskType(), "task-1");
   struct Case {
      const char* name;
      int32_t method;
      Ref<Any> result;
      bool syncForm;
      std::string written;
      std::string read;
   };
   // The reading side expects the unshortened element name, so the task method is exercised in its
   // task form, the one row with syncForm false. The fetch row carries xsi:type because a fetched
   // value is written as any. The empty array row shows that a missing element is read back as an
   // array, while a missing plain value stays null. In the last row the fault precedes all output,
   // hence the empty written text and a fault in place of the value read.
   const Case cases[] = {
      {"a string result", Api::kRename, new Primitive<std::string>("r"), true,
       "<RenameResponse xmlns=\"urn:jex25\"><returnval>r</returnval></RenameResponse>",
       "string \"r\""},
      {"an array result", Api::kListItems, items, true,
       "<ListItemsResponse xmlns=\"urn:jex25\"><returnval><key>k</key><count>1</count>"
       "</returnval></ListItemsResponse>",
       "soaptest.Item[] [soaptest.Item {key: string \"k\", count: int 1}]"},
      {"an absent optional array result", Api::kListItems, nullptr, true,
       "<ListItemsResponse xmlns=\"urn:jex25\"></ListItemsResponse>", "soaptest.Item[] []"},
      {"an absent optional result", Api::kDescribe, nullptr, true,
       "<DescribeResponse xmlns=\"urn:jex25\"></DescribeResponse>", "null"},
      {"a void method", Api::kReset, nullptr, true,
       "<ResetResponse xmlns=\"urn:jex25\"></ResetResponse>", "null"},
      {"a task method answers its task", Api::kRunCheck, task, false,
       "<RunCheck_TaskResponse xmlns=\"urn:jex25\"><returnval type=\"Task\">task-1</returnval>"
       "</RunCheck_TaskResponse>",
       "soaptest.Task:task-1"},
      {"a property fetch", Api::kGetLabel, new Primitive<std::string>("l"), true,
       "<FetchResponse xmlns=\"urn:jex25\"><returnval xsi:type=\"xsd:string\">l</returnval>"
       "</FetchResponse>",
       "string \"l\""},
      {"a required result missing", Api::kGetRecord, nullptr, true, "",
       "idlex.fault.SystemError Missing non-optional field"},
   };
   for (const Case& c : cases) {
      Ref<Fundix::StringWriter> writer;
      Fundix::CreateStringWriter(writer);
      std::string read;
      // One try block covers writing and reading, so a fault from either half ends up in read.
      try {
         Binding()->SerializeResponse(writer.Get(), Api::WidgetMethod(c.method), c.result.Get(),
                                      c.syncForm);
         Ref<Document> document = InBody(writer->GetString());
         // Starts out null, so the void method, which leaves it unchanged, is described as "null".
         Ref<Any> result;
         Binding()->DeserializeResponse(Api::WidgetMethod(c.method),
                                        Fundix::Xml::GetFirstChildElement(document->GetRoot()),
                                        result);
         read = DescribeValue(result.Get());
      } catch (const MethodFault::Exception& e) {
         read = FaultText(e);
      }
      // Compared after the handler, so the output is checked for the faulting row as well.
      EXPECT_EQ(c.written, writer->GetString()) << c.name;
      EXPECT_EQ(c.read, read) << c.name;
   }

   // Responses typed by hand, for answers that SerializeResponse would not produce for the method
   // or the version used.
   struct Received {
      const char* name;
      int32_t method;
      std::string response;
      std::string read;
   };
   // The first two rows fail on the frame: a wrong element name, and no value for a required
   // result. The third fails inside the value, and the reader's own text must survive in the
   // SystemError. In the fourth, revision is newer than the version used for reading, so its
   // absence is no fault: it is read as 0 and reported. In the last, the type named in the
   // document makes the value an array although it sits in a single returnval.
   const Received received[] = {
      {"another element name", Api::kRename,
       "<ResetResponse xmlns=\"urn:jex25\"><returnval>r</returnval></ResetResponse>",
       "idlex.fault.SystemError Invalid response"},
      {"no value for a required result", Api::kGetRecord,
       "<GetRecordResponse xmlns=\"urn:jex25\"></GetRecordResponse>",
       "idlex.fault.SystemError Invalid response"},
      {"a value that cannot be read", Api::kGetRecord,
       "<GetRecordResponse xmlns=\"urn:jex25\"><returnval><label>x</label></returnval>"
       "</GetRecordResponse>",
       "idlex.fault.SystemError Not initialized: string key"},
      {"a newer required property is reported", Api::kGetRecord,
       "<GetRecordResponse xmlns=\"urn:jex25\"><returnval><key>k</key></returnval>"
       "</GetRecordResponse>",
       "soaptest.Record {key: string \"k\", revision: long 0} absent revision"},
      {"a fetched array", Api::kGetItems,
       "<FetchResponse xmlns=\"urn:jex25\"><returnval xsi:type=\"ArrayOfItem\"><Item xsi:type=\"Item\">"
       "<key>a</key>"
       "</Item></returnval></FetchResponse>",
       "soaptest.Item[] [soaptest.Item {key: string \"a\"}]"},
   };
   for (const Received& r : received) {
      Ref<Document> document = InBody(r.response);
      // Held in a variable because the absent properties are collected in this object and read
      // from it after the call. The parent version is used so that a property introduced later
      // counts as newer.
      Ref<SoapBinding> binding = Binding(Api::ParentVersion());
      std::string read;
      try {
         Ref<Any> result;
         binding->DeserializeResponse(Api::WidgetMethod(r.method),
                                      Fundix::Xml::GetFirstChildElement(document->GetRoot()),
                                      result);
         read = DescribeValue(result.Get());
         // Appends the reported names to the described value, so a row without them also proves
         // that nothing was listed.
         for (const auto& absent : binding->GetAbsentPropertyList()) {
            read += " absent " + absent.property->GetName();
         }
      } catch (const MethodFault::Exception& e) {
         read = FaultText(e);
      }
      EXPECT_EQ(r.read, read) << r.name;
   }
}

// A fetched type name travels as text and is rebuilt as the declared kind;
// one the version does not know keeps its text.
// A fetched value that names its type is read as that type; a string
// property stays a string.
TEST(SoapReturnTest, FetchedValuesByTheirOwnType) {
   // This test does not use the fixture, so it has to register the types itself before asking for
   // a version or a method.
   Api::RegisterSoapApi();
   Ref<SoapBinding> binding = new SoapBinding(Api::ChildVersion(),
                                              Fundix::Service::GetDefaultLogger(), "h", "");
   // The text is also the wire name of a registered type, which would make a wrong conversion to a
   // type name visible.
   Ref<Document> document = InBody(
      "<FetchResponse xmlns=\"urn:jex25\"><returnval xsi:type=\"xsd:string\">Item</returnval>"
      "</FetchResponse>");
   Ref<Any> result;
   binding->DeserializeResponse(Api::WidgetMethod(Api::kGetLabel),
                                Fundix::Xml::GetFirstChildElement(document->GetRoot()), result);
   // The value was read as any, but the declared kind is none of the three that ConvertFetched
   // rebuilds, so the string comes back as it was.
   EXPECT_EQ("string \"Item\"", DescribeValue(result.Get()));
}

TEST(SoapReturnTest, ResponseElementNames) {
   Api::RegisterSoapApi();
   // A fetch has one fixed name: neither the accessor's own name nor the flag has any effect.
   EXPECT_EQ("FetchResponse", ResponseElementName(Api::WidgetMethod(Api::kGetItems), true));
   // This and the next check differ in the flag alone, so together they show that it is what
   // removes "_Task".
   EXPECT_EQ("RunCheckResponse", ResponseElementName(Api::WidgetMethod(Api::kRunCheck), true));
   EXPECT_EQ("RunCheck_TaskResponse",
             ResponseElementName(Api::WidgetMethod(Api::kRunCheck), false));
   // The flag has no effect on a method that is not a task.
   EXPECT_EQ("ResetResponse", ResponseElementName(Api::WidgetMethod(Api::kReset), true));
}

}  // namespace
}  // namespace Morvik
