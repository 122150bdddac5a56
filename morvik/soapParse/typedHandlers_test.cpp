// The typed value handlers made by the factory, one value (or one array)
// at a time: the text rules of each kind, references with their per-item
// attributes, and what a value element refuses. The data-object, fault and
// Any handlers are shown through whole responses (ResponseDeserializer_test).
#include "morvik/soapParse/typedHandlers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fundix/main/narrow.h"
#include "fundix/system/dateTime.h"
#include "morvik/dataType.h"
#include "morvik/soapParse/SAXLiteParser.h"
#include "morvik/soapParse/typedHandlersTesting.h"
#include "morvik/version.h"
#include "public/morvik/Primitive.h"
#include "testing/soapApi/describe.h"
#include "testing/soapApi/soapApi.h"

namespace Morvik::SoapParse {
namespace {

namespace Api = TrevaloTesting::SoapApi;

// <w>: every child element is one value, read by one typed handler.
class Holder : public ContextHandler {
public:
   explicit Holder(TypedContextHandler* typed) : _typed(typed) {}
   ContextHandler* SelectContextHandler(const char*, const std::string&, const char*,
                                        std::string&) override {
      return _typed;
   }

private:
   TypedContextHandler* _typed;
};

class Root : public ContextHandler {
public:
   explicit Root(Holder* holder) : _holder(holder) {}
   ContextHandler* SelectContextHandler(const char*, const std::string&, const char*,
                                        std::string&) override {
      return _holder;
   }

private:
   Holder* _holder;
};

// Reads values (child elements of <w>) as type, fed in chunks of chunk
// bytes: the value described, or the error text up to the first context
// position (the failure and the value handler's own line).
std::string Read(Type* type, const std::string& values, size_t chunk = 8172) {
   TypedContextHandlerFactory factory;
   AbsentPropertyList absent;
   std::unique_ptr<TypedContextHandler> typed =
      factory.CreateHandler(Api::ChildVersion(), type, false, &absent);
   if (typed == nullptr) {
      return "no handler";
   }
   Holder holder(typed.get());
   Root root(&holder);
   const std::string doc = "<w>" + values + "</w>";
   SAXLiteParser parser(8172, 0, 0);
   parser.StartParse(&root);
   std::string error;
   for (size_t offset = 0;;) {
      char* buffer = parser.GetBuffer();
      size_t count = std::min(chunk, doc.size() - offset);
      bool ok = count == 0 ? parser.ParseBuffer(0, true, error)
                           : parser.ParseBuffer(static_cast<int32_t>(count), false,
                                                (std::memcpy(buffer, doc.data() + offset, count),
                                                 error));
      if (!ok) {
         return error.substr(0, error.find("\nat line"));
      }
      if (count == 0) {
         break;
      }
      offset += count;
   }
   Fundix::Ref<Any> result;
   typed->GetResult(result);
   return Api::DescribeValue(result.Get());
}

std::string Failure(const std::string& text, const char* kind, const char* typeName) {
   return "\nCannot parse \"" + text + "\" as " + kind + " value\n\nwhile parsing serialized " +
          "value of type " + typeName;
}

class TypedHandlersTest : public ::testing::Test {
protected:
   void SetUp() override { Api::RegisterSoapApi(); }
};

TEST_F(TypedHandlersTest, TextsConvertByTheRulesOfTheirKind) {
   struct Case {
      Type* type;
      std::string values;
      std::string expected;
   };
   Type* const boolType = GetType<bool>();
   Type* const byteType = GetType<signed char>();
   Type* const shortType = GetType<short>();
   Type* const intType = GetType<int>();
   Type* const longType = GetType<long>();
   Type* const floatType = GetType<float>();
   Type* const doubleType = GetType<double>();
   const std::vector<Case> cases = {
      // Blanks around a number: an int takes them, a long does not.
      {intType, "<v> 42 </v>", "int 42"},
      {longType, "<v> 42 </v>", Failure(" 42 ", "a long", "long")},
      {longType, "<v>-9223372036854775808</v>", "long -9223372036854775808"},
      {longType, "<v>9223372036854775808</v>",
       Failure("9223372036854775808", "a long", "long")},
      // Empty integers are 0; empty floating-point numbers are no numbers.
      {intType, "<v/>", "int 0"},
      {shortType, "<v></v>", "short 0"},
      {byteType, "<v/>", "byte 0"},
      {longType, "<v/>", "long 0"},
      {floatType, "<v/>", Failure("", "a float", "float")},
      {doubleType, "<v/>", Failure("", "a double", "double")},
      // Ranges.
      {intType, "<v>2147483648</v>", Failure("2147483648", "an int", "int")},
      {intType, "<v>-2147483648</v>", "int -2147483648"},
      {byteType, "<v>128</v>", Failure("128", "a byte", "byte")},
      {byteType, "<v>-128</v>", "byte -128"},
      {shortType, "<v>-32769</v>", Failure("-32769", "a short", "short")},
      {shortType, "<v>-32768</v>", "short -32768"},
      {intType, "<v>4x</v>", Failure("4x", "an int", "int")},
      // Booleans in any case, but never padded.
      {boolType, "<v>TRUE</v>", "boolean true"},
      {boolType, "<v>0</v>", "boolean false"},
      {boolType, "<v> true</v>", Failure(" true", "a bool", "boolean")},
      {boolType, "<v>yes</v>", Failure("yes", "a bool", "boolean")},
      // Floating-point numbers in the C library's forms; what follows the
      // number is ignored.
      {doubleType, "<v> 1.5e3\n</v>", "double 1500"},
      {floatType, "<v> -2.5</v>", "float -2.5"},
      {doubleType, "<v>2.5kg</v>", "double 2.5"},
      {floatType, "<v>7e1 x</v>", "float 70"},
      {doubleType, "<v>abc</v>", Failure("abc", "a double", "double")},
      // Text is kept as it stands, blanks and references resolved by XML.
      {GetType<std::string>(), "<v> a&amp;b<![CDATA[<c>]]> </v>", "string \" a&b<c> \""},
      {GetType<Fundix::System::DateTime>(), "<v>2024-01-02T03:04:05Z</v>",
       "idlex.DateTime 2024-01-02T03:04:05Z"},
      {GetType<Fundix::System::DateTime>(), "<v>2024-01-02</v>",
       Failure("2024-01-02", "a DateTime", "idlex.DateTime")},
      {GetType<Binary>(), "<v>AQ\nID</v>", "idlex.Binary AQID"},
      {GetType<Binary>(), "<v>A@@@</v>", Failure("A@@@", "a Binary", "idlex.Binary")},
      {GetType<Uri>(), "<v>not a uri</v>", "idlex.URI \"not a uri\""},
      // Wire names become internal names; unknown names stay as written.
      {GetType<TypeName>(), "<v>Item</v>", "idlex.TypeName \"soaptest.Item\""},
      {GetType<TypeName>(), "<v>Nothing</v>", "idlex.TypeName \"Nothing\""},
      {GetType<MethodName>(), "<v>Rename</v>", "idlex.MethodName \"soaptest.Widget.rename\""},
      {GetType<MethodName>(), "<v>Nothing</v>", "idlex.MethodName \"Nothing\""},
      {GetType<PropertyPath>(), "<v>a.b[\"c\"]</v>", "idlex.PropertyPath \"a.b[\"c\"]\""},
      {GetType<Api::Color>(), "<v>green</v>", "soaptest.Color green"},
      {GetType<Api::Color>(), "<v>Green</v>",
       "\nError parsing string Green as enum type soaptest.Color\n\nwhile parsing serialized "
       "value of type soaptest.Color"},
      // A value element has no children.
      {intType, "<v>1<b/></v>",
       "\nUnexpected element tag \"b\" seen\n\nwhile parsing serialized value of type int"},
      // Arrays: one element per item, in document order.
      {intType->GetArrayType(), "<v>1</v><i> 2 </i><v/>", "int[] [1, 2, 0]"},
      {GetType<Api::Color>()->GetArrayType(), "<v>blue</v><v>red</v>",
       "soaptest.Color[] [blue, red]"},
      {GetType<Api::Color>()->GetArrayType(), "<v>blue</v><v>pink</v>",
       "\nError parsing string pink as enum type soaptest.Color\n\nwhile parsing serialized "
       "value of type soaptest.Color"},
      {GetType<std::string>()->GetArrayType(), "<v>a</v><v/>", "string[] [\"a\", \"\"]"},
   };
   for (const Case& c : cases) {
      for (size_t chunk : {size_t{8172}, size_t{1}}) {
         EXPECT_EQ(c.expected, Read(c.type, c.values, chunk))
            << c.type->GetName() << " " << c.values << ", chunk " << chunk;
      }
   }
}

TEST_F(TypedHandlersTest, ReferenceAttributesApplyToTheirOwnElementOnly) {
   Type* widget = Api::WidgetType();
   struct Case {
      Type* type;
      std::string values;
      std::string expected;
   };
   const std::vector<Case> cases = {
       {widget, "<v>w-1</v>", "soaptest.Widget:w-1"},
       // Only the local names count; whether the named type derives from the
       // static one is not examined.
       {widget, "<v xmlns:q=\"urn:q\" q:type=\"jex25:Task\" serverGuid=\"g\">t-1</v>",
        "soaptest.Task:t-1@g"},
       {widget, "<v type=\"Item\">w-1</v>",
        "\nAttribute \"type\" with value \"Item\" does not refer to a ManagedObjectType\n\n"
        "while parsing MoRef for ManagedObject of type soaptest.Widget"},
       {widget, "<v type=\"Nothing\">w-1</v>",
        "\nError processing attribute \"type\" with value \"Nothing\"\n\nwhile parsing MoRef "
        "for ManagedObject of type soaptest.Widget"},
       // The generic reference type reads as the root managed type.
       {GetType<MoRef>(), "<v type=\"Widget\">w-1</v>", "soaptest.Widget:w-1"},
       {widget->GetArrayType(),
        "<v type=\"Task\" serverGuid=\"g\">t-1</v><v>w-2</v><v serverGuid=\"h\">w-3</v>",
        "ManagedObjectReference[] [soaptest.Task:t-1@g, soaptest.Widget:w-2, "
        "soaptest.Widget:w-3@h]"},
       // A server's id longer than the buffers a handler keeps is kept whole
       // (it was once let go before the reference was made, leaving "").
       {widget, "<v serverGuid=\"" + std::string(2000, 'g') + "\">w-1</v>",
        "soaptest.Widget:w-1@" + std::string(2000, 'g')},
       {widget->GetArrayType(),
        "<v serverGuid=\"" + std::string(2000, 'g') + "\">w-1</v><v serverGuid=\"h\">w-2</v>",
        "ManagedObjectReference[] [soaptest.Widget:w-1@" + std::string(2000, 'g') +
            ", soaptest.Widget:w-2@h]"},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.expected, Read(c.type, c.values)) << c.values;
   }
}

// A failure quotes the host's value by its start and length: an element's
// text of 1 MiB, a name or attribute of 16 KiB (start tags have a bound of
// their own) add no more than a few hundred bytes to the error text.
TEST_F(TypedHandlersTest, AFailureQuotesALongValueByItsStartAndLength) {
   const std::string text(1 << 20, '9');
   const std::string name(16 * 1024, 'q');
   struct Case {
      Type* type;
      std::string values;
      size_t quotedBytes;
   };
   Type* widget = Api::WidgetType();
   const std::vector<Case> cases = {
      {GetType<int>(), "<v>" + text + "</v>", text.size()},
      {GetType<long>(), "<v>" + text + "</v>", text.size()},
      {GetType<bool>(), "<v>" + text + "</v>", text.size()},
      {GetType<double>(), "<v>x" + text + "</v>", text.size() + 1},
      {GetType<Fundix::System::DateTime>(), "<v>" + text + "</v>", text.size()},
      {GetType<Binary>(), "<v>@" + text + "</v>", text.size() + 1},
      {GetType<Api::Color>(), "<v>" + text + "</v>", text.size()},
      {GetType<Api::Color>()->GetArrayType(), "<v>red</v><v>" + text + "</v>", text.size()},
      {GetType<int>(), "<v>1<" + name + "/></v>", name.size()},
      // A reference's type attribute that names no type, or no managed one,
      // and an attribute whose name is long.
      {widget, "<v type=\"" + name + "\">w-1</v>", name.size()},
      {widget, "<v type=\"" + name + ":Item\">w-1</v>", name.size() + 5},
      {widget, "<v xmlns:" + name + "=\"urn:q\" " + name + ":type=\"Nothing\">w-1</v>",
       name.size() + 5},
   };
   for (const Case& c : cases) {
      const std::string error = Read(c.type, c.values);
      SCOPED_TRACE(c.type->GetName() + " " + c.values.substr(0, 80) + ": " + error.substr(0, 600));
      EXPECT_LT(error.size(), 1024u);
      EXPECT_NE(std::string::npos,
                error.find("... (" + std::to_string(c.quotedBytes) + " bytes in all)"));
   }
}

// The version a test reads in, which notes what each name lookup was given.
class ObservingVersion : public InternalVersionImpl {
public:
   explicit ObservingVersion(Version* version)
       : InternalVersionImpl(Fundix::Narrow<VersionImpl>(version)) {}
   Type* FindWsdlType(std::string_view wsdlName) const override {
      looked = wsdlName;
      return InternalVersionImpl::FindWsdlType(wsdlName);
   }
   mutable std::string_view looked;
};

// A type name a host sends is looked up where it stands: a data object's
// and an Any's xsi:type and a reference's type attribute hand the version a
// view of the peer's own bytes. (Copies of the name, once made on the way,
// cost a name of megabytes twice over, and no budget counted them.)
TEST_F(TypedHandlersTest, AHostsTypeNameIsLookedUpWhereItStands) {
   Fundix::Ref<ObservingVersion> version = new ObservingVersion(Api::ChildVersion());
   const std::string value = "ns:" + std::string(1 << 20, 'T');
   const std::string_view name = std::string_view(value).substr(3);
   TypedContextHandlerFactory factory;
   AbsentPropertyList absent;
   struct Case {
      const char* what;
      Type* type;
      bool attribute;  // the reference's "type", else xsi:type
   } cases[] = {
       {"a data object", Api::ChildVersion()->GetWsdlType("Item"), false},
       {"an Any", GetType<Any>(), false},
       {"a reference", Api::WidgetType(), true},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::unique_ptr<TypedContextHandler> handler =
          factory.CreateHandler(version.Get(), c.type, false, &absent);
      ASSERT_NE(nullptr, handler);
      version->looked = {};
      std::string error;
      EXPECT_FALSE(c.attribute ? handler->SetAttribute("type", "", "type", value.c_str(), error)
                               : handler->SetXsiType(value.c_str(), error));
      EXPECT_EQ(name.data(), version->looked.data());
      EXPECT_EQ(name.size(), version->looked.size());
      // The refusal quotes the name by its start and length.
      EXPECT_LT(error.size(), 2048u);
   }
}

// A data object's handler keeps, for the next object of its type, the
// facts of the type's properties and a spare handler for each property it
// read: that storage is the handler's own in the answer's budget.
TEST_F(TypedHandlersTest, ADataObjectsHandlerHoldsTheStorageOfItsPropertyFacts) {
   TypedContextHandlerFactory factory;
   AbsentPropertyList absent;
   Type* sample = Api::ChildVersion()->GetWsdlType("Sample");
   std::unique_ptr<TypedContextHandler> typed =
       factory.CreateHandler(Api::ChildVersion(), sample, false, &absent);
   ASSERT_NE(nullptr, typed);
   Holder holder(typed.get());
   Root root(&holder);
   SAXLiteParser parser(8172, 0, 0);
   parser.StartParse(&root);
   const std::string doc =
       "<w><v><name>s</name><count>1</count><color>red</color><labels>l</labels></v></w>";
   char* buffer = parser.GetBuffer();
   std::memcpy(buffer, doc.data(), doc.size());
   std::string error;
   ASSERT_TRUE(parser.ParseBuffer(static_cast<int32_t>(doc.size()), false, error)) << error;
   ASSERT_NE(nullptr, parser.GetBuffer());
   ASSERT_TRUE(parser.ParseBuffer(0, true, error)) << error;
   // A fact (a name and a flag) for every property, a spare for the four.
   const size_t properties = Narrow<DataObjectType>(sample)->GetPropertyList().size();
   EXPECT_GE(TypedContextHandlerTestSeam_HeldBytes(*typed),
             properties * (sizeof(std::string_view) + sizeof(bool)) + 4 * 2 * sizeof(void*));
}

TEST_F(TypedHandlersTest, TheFactoryPicksAHandlerByKind) {
   TypedContextHandlerFactory factory;
   AbsentPropertyList absent;
   Version* version = Api::ChildVersion();
   // An array of arrays has no wire form.
   EXPECT_EQ(nullptr, factory.CreateHandler(version, GetType<int>()->GetArrayType()->GetArrayType(),
                                            false, &absent));
   // With any, every type is read through an Any handler, xsi:type aside.
   auto any = factory.CreateHandler(version, GetType<int>(), true, &absent);
   ASSERT_NE(nullptr, any);
   EXPECT_TRUE(any->WantsXsiType());
   std::string error;
   EXPECT_EQ(GetType<MethodFault>(), factory.FindDynamicType(version, "LocalizedMethodFault",
                                                             error));
   EXPECT_EQ(GetType<Uri>(), factory.FindDynamicType(version, "anyURI", error));
   EXPECT_EQ(GetType<Api::Item>(), factory.FindDynamicType(version, "Item", error));
   EXPECT_EQ("", error);
   EXPECT_EQ(nullptr, factory.FindDynamicType(version, "SpecialItem2", error));
   EXPECT_EQ("\nUnable to find specified dynamic type \"SpecialItem2\"", error);
}

}  // namespace
}  // namespace Morvik::SoapParse
