// The deserialization walk over the SOAP reader: values written by the SOAP
// serialization visitor read back to what they were, and the reader's rules
// for documents that a host may send (nil elements, elements out of place,
// wrapped and field arrays, faults, references, versions).
#include "morvik/soapDeserializeVisitor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/xml/elementHelpers.h"
#include "idlex/core/types.h"
#include "morvik/typeInfo.h"
#include "morvik/typeMap.h"
#include "morvik/version.h"
#include "testing/morvik/testTypes.h"
#include "testing/soapApi/describe.h"
#include "testing/soapApi/responses.h"
#include "testing/soapApi/soapApi.h"

namespace Morvik {
namespace {

using Fundix::Ref;
using Fundix::System::DateTime;
using Fundix::Xml::Document;
using Fundix::Xml::ElementNode;
using TrevaloTesting::SoapApi::DescribeValue;
using TrevaloTesting::SoapApi::ToSoap;
namespace Api = TrevaloTesting::SoapApi;

// Starts with a space so that it can follow a tag name directly, as in "<wrap" and "<obj".
const char kDeclarations[] =
   " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
   " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";


// What a walk over a document made, or what it threw.
struct Outcome {
   // Declared outside the document's scope: the value read must hold its own data, as the document
   // is gone when Read returns.
   Ref<Any> value;
   std::string error;  // empty on success
   // The required properties that the walk passed over because the document's version doesn't know
   // them, each with its object.
   AbsentPropertyList absent;
};

// Reads the first element of xml; with a version the fragment stands in a
// wrapper that declares the prefixes, without one it is a document of its
// own that names its version.
Outcome Read(const std::string& xml, Version* version, Type* expected, bool wrappedFaults = true) {
   Outcome outcome;
   try {
      // The document is declared before the reader and so is destroyed after it, which the reader
      // needs because its cursors point into the tree.
      Ref<Document> document =
         Api::ParseHostDocument(version == nullptr
                           ? xml
                           : std::string("<wrap") + kDeclarations + " xmlns=\"urn:jex25\">" + xml +
                                "</wrap>");
      // In the wrapped form the start element is the fragment itself, not "wrap"; the reader gets
      // its version as an argument and the wrapper's xmlns isn't consulted.
      ElementNode* start = version == nullptr
                              ? document->GetRoot()
                              : Fundix::Xml::GetFirstChildElement(document->GetRoot());
      Ref<SoapDeserializationVistor> reader;
      CreateSoapDeserializationVistor(version, start, reader, expected, wrappedFaults);
      DeserializeWithVisitor(reader.Get(), outcome.value, &outcome.absent);
   } catch (const MethodFault::Exception& e) {
      outcome.error = std::string(e.what()) + ": " + e.GetFault()->message;
      // The reason is added only for a SystemError, so that a failing assertion shows what went
      // wrong inside the walk.
      if (auto* systemError = dynamic_cast<Fault::SystemError*>(e.GetFault())) {
         outcome.error += systemError->GetReason();
      }
   } catch (const Fundix::Exception& e) {
      outcome.error = e.what();
   }
   return outcome;
}

using Api::ArrayOf;
using Api::Box;
using Api::DataArrayOf;
using Api::NewFailure;

// A sample with every property set.
Ref<Any> FullSample() {
   // The values are picked for what they ask of the reader: markup characters in text, an empty
   // string inside an array, an any value holding an array, a subtype in a property of its base
   // type, unset optional counts, two items with the same key, and a fault with a cause.
   Ref<Api::Sample> sample = Api::NewSample();
   sample->SetNote(std::string("n<&>"));
   sample->SetColor(2);
   sample->SetColors(Narrow<Array<Api::Color>>(
      ArrayOf<Api::Color>({Api::Color(0), Api::Color(1)}).Get()));
   sample->SetNumbers(Narrow<Array<int>>(ArrayOf<int>({1, -2}).Get()));
   sample->SetLabels(Narrow<Array<std::string>>(ArrayOf<std::string>({"a", ""}).Get()));
   sample->SetAnything(ArrayOf<int>({5}).Get());
   // A SpecialItem in a property declared as Item: the reader has to take the actual type from the
   // element, not from the property.
   sample->SetItem(new Api::SpecialItem("k0", Optional<int>(), "x"));
   sample->SetItems(Narrow<DataArray<Api::Item>>(
      DataArrayOf<Api::Item>({new Api::Item("k1", 3), new Api::Item("k2", Optional<int>())})
         .Get()));
   sample->SetWidget(Api::WidgetRef("w-1").Get());
   sample->SetWidgets(
      Narrow<DataArray<MoRef>>(DataArrayOf<MoRef>({Api::WidgetRef("w-2")}).Get()));
   sample->SetLinkables(Narrow<DataArray<Api::Item>>(
      DataArrayOf<Api::Item>({new Api::Item("l1", 1), new Api::Item("l1", 2)}).Get()));
   sample->SetWhen(DateTime(2024, 2, 29, 23, 45, 12.5, 0));
   Ref<Api::Failure> problem = NewFailure("broken", "it <broke>");
   // The cause is a fault inside a fault, so BeginFault and EndFault nest and each level has a
   // message of its own.
   problem->SetFaultCause(NewFailure("inner", "first").Get());
   sample->SetProblem(problem.Get());
   // The older version has no such property and leaves it out, so a FullSample written there can't
   // come back equal to the original.
   sample->SetAdded(std::string("new"));
   return sample;
}

// The least sample that reads back: its required array has an element.
Ref<Any> LabelledSample() {
   Ref<Api::Sample> sample = Api::NewSample();
   // One element is the least that works: each item is written as an element of its own, so an
   // empty array leaves nothing in the document and the required property would be reported as not
   // initialized.
   sample->SetLabels(Narrow<Array<std::string>>(ArrayOf<std::string>({"l"}).Get()));
   return sample;
}

// SetUp runs before every test of the fixture, so the registration is called again for each of
// them. The tests look up "soaptest" types and versions by name and need it done first.
class SoapReadTest : public testing::Test {
protected:
   void SetUp() override { Api::RegisterSoapApi(); }
};

// Every value, in every place it can stand, written in each test version
// and read back in it: the value read writes the same bytes again, and in
// the newer version (which filters nothing) equals the original.
TEST_F(SoapReadTest, WrittenValuesReadBack) {
   // One type with a single value and an array of it; the loop below puts these into the places
   // where such a value can stand.
   struct Row {
      const char* name;
      const TypeInfo* type;
      // A null here takes the row out of the single-value places; its array is still tested.
      Ref<Any> value;  // null for the any row
      Ref<Any> array;
      // Type names, method names and property paths travel as strings: held
      // as any values they read back as strings.
      bool text = false;
   };
   // Integer rows use the ends of their ranges, so a parser that is one too narrow fails. The
   // lowest int and long are written as "minimum plus one, minus 1" because the positive literal
   // wouldn't fit the type. The floating-point values are exact in binary, so comparing them after
   // a trip through text needs no tolerance.
   const Row rows[] = {
      {"anyType", &gAnyTypeInfo, nullptr,
       DataArrayOf<Any>({Box<int>(7), Box<std::string>("s"), new Api::Item("k1", 3),
                         Api::WidgetRef("w-1")})},
      {"boolean", &gBoolTypeInfo, Box(true), ArrayOf<bool>({true, false})},
      {"byte", &gByteTypeInfo, Box<signed char>(-1), ArrayOf<signed char>({-128, 127})},
      {"short", &gShortTypeInfo, Box<short>(-32768), ArrayOf<short>({-32768, 32767})},
      {"int", &gIntTypeInfo, Box(42), ArrayOf<int>({42, -2147483647 - 1})},
      {"long", &gLongTypeInfo, Box(-9000000000L),
       ArrayOf<long>({-9223372036854775807L - 1, 9223372036854775807L})},
      {"float", &gFloatTypeInfo, Box(1.5f), ArrayOf<float>({1.5f, -0.25f})},
      {"double", &gDoubleTypeInfo, Box(0.5), ArrayOf<double>({0.5, -2.25})},
      {"string", &gStringTypeInfo, Box<std::string>("a<&\"\n"), ArrayOf<std::string>({"x", ""})},
      {"dateTime", &gDateTimeTypeInfo, Box(DateTime(2024, 2, 29, 23, 45, 12.5, 0)),
       ArrayOf<DateTime>({DateTime(1999, 12, 31, 0, 0, 0, 0)})},
      {"uri", &gUriTypeInfo, Box<Uri>("http://h/p?a=1&b=2"), ArrayOf<Uri>({"urn:x", "/p"})},
      {"binary", &gBinaryTypeInfo, Box(Binary{'a', 0, 'c'}),
       ArrayOf<Binary>({Binary{'a', 'b', 'c'}, Binary{}})},
      {"typeName", &gTypeNameTypeInfo, Box<TypeName>("soaptest.Item"),
       ArrayOf<TypeName>({"soaptest.Item", "no.such.Type"}), true},
      {"methodName", &gMethodNameTypeInfo, Box<MethodName>("unknownMethod"),
       ArrayOf<MethodName>({"unknownMethod"}), true},
      {"propertyPath", &gPropertyPathTypeInfo, Box<PropertyPath>("items[\"a\"].count"),
       ArrayOf<PropertyPath>({"name", "items[\"b\"]"}), true},
      {"enum", &Api::gSoaptestColorTypeInfo, Box(Api::Color(1)),
       ArrayOf<Api::Color>({Api::Color(2), Api::Color(0)})},
      {"dataObject", &Api::gSoaptestItemTypeInfo, new Api::Item("k1", 3),
       DataArrayOf<Api::Item>(
          {new Api::Item("k1", 3), new Api::SpecialItem("k2", Optional<int>(), "x")})},
      {"sample", &Api::gSoaptestSampleTypeInfo, FullSample(),
       DataArrayOf<Api::Sample>({FullSample(), LabelledSample()})},
      {"fault", &Api::gSoaptestFailureTypeInfo, NewFailure("broken", "it <broke>"),
       DataArrayOf<Api::Failure>({NewFailure("one", "first"), NewFailure("two", "")})},
      {"managedObject", &Api::gWidgetTypeInfo, Api::WidgetRef("w-1"),
       DataArrayOf<MoRef>({Api::WidgetRef("w-1"), Api::WidgetRef("w-2")})},
   };
   // The older version shows that filtered output is stable, the newer one that nothing is lost.
   for (Version* version : {Api::ParentVersion(), Api::ChildVersion()}) {
      const bool newest = version == Api::ChildVersion();
      for (const Row& row : rows) {
         // The same value is written under its own type, under any, and as a repeated element; the
         // element name "val" is the same for all three, so the places differ only in the declared
         // type.
         Ref<DataField> own = Api::Field("val", row.type);
         Ref<DataField> any = Api::Field("val", &gAnyTypeInfo);
         Ref<DataField> array = Api::Field("val", row.type, F_ARRAY);
         // The pointers are borrowed from the row and from the fields made just above, which
         // outlive the inner loop.
         struct Place {
            std::string name;
            Any* value;
            DataField* field;  // null: a root
         };
         // "array" is read as repeated elements named "val", while "anyArray" and "rootArray" are
         // one element whose children are the items. Together they cover both branches of
         // BeginArray.
         std::vector<Place> places = {{"array", row.array.Get(), array.Get()},
                                      {"anyArray", row.array.Get(), any.Get()},
                                      {"rootArray", row.array.Get(), nullptr}};
         // The any row has no single value, so it contributes three places where the other rows
         // contribute six.
         if (!row.value.IsNull()) {
            places.push_back({"field", row.value.Get(), own.Get()});
            places.push_back({"any", row.value.Get(), any.Get()});
            places.push_back({"root", row.value.Get(), nullptr});
         }
         for (const Place& place : places) {
            const std::string where = std::string(row.name) + "/" + place.name + " in " +
                                      version->GetName();
            const std::string written = ToSoap(place.value, place.field, version);
            // Root documents are read with neither a version nor a type: the version must come
            // from the start element's attributes and the type from its "xsi:type". The others get
            // both from the field and the loop.
            Outcome read = place.field == nullptr
                              ? Read(written, nullptr, nullptr)
                              : Read(written, version, place.field->GetType());
            // Stops the test at the first failure, because after an error there is no value to
            // write again or to compare.
            ASSERT_EQ("", read.error) << where << "\n" << written;
            // Comparing the bytes works in both versions, even where filtering makes the objects
            // differ, since what was left out the first time is left out again.
            EXPECT_EQ(written, ToSoap(read.value.Get(), place.field, version)) << where;
            // Under a declared type the three text rows come back as their own types and can be
            // compared; held as any they come back as strings, so for them only the bytes are
            // checked.
            const bool typed = place.name == "field" || place.name == "array";
            if (newest && (typed || !row.text)) {
               EXPECT_TRUE(place.value->IsEqual(read.value.Get(), false))
                  << where << "\n" << DescribeValue(place.value) << "\n"
                  << DescribeValue(read.value.Get());
            }
         }
      }
   }
}

// A required property newer than the document's version is reported, not
// required; an optional one is neither.
TEST_F(SoapReadTest, RequiredPropertiesNewerThanTheDocument) {
   // Both properties are set, so the missing revision in the next read is due to the version
   // filter and not to the record.
   Ref<Api::Record> record = new Api::Record();
   record->SetKey("k");
   record->SetRevision(7);
   Ref<DataField> field = Api::Field("val", &Api::gSoaptestRecordTypeInfo);
   Outcome old = Read(ToSoap(record.Get(), field.Get(), Api::ParentVersion()),
                      Api::ParentVersion(), field->GetType());
   ASSERT_EQ("", old.error);
   // Must stop the test when it fails: front() on an empty list is undefined.
   ASSERT_EQ(1u, old.absent.size());
   EXPECT_EQ("revision", old.absent.front().property->GetName());
   // The entry refers to the very object that was read, not to a copy, so a caller can fill in the
   // property through it.
   EXPECT_EQ(old.value.Get(), old.absent.front().object.Get());

   // A sample of the older version lacks "added" and "info", both optional.
   Ref<DataField> samples = Api::Field("val", &Api::gSoaptestSampleTypeInfo);
   Outcome sample = Read(ToSoap(FullSample().Get(), samples.Get(), Api::ParentVersion()),
                         Api::ParentVersion(), samples->GetType());
   EXPECT_EQ("", sample.error);
   EXPECT_TRUE(sample.absent.empty());

   // The same record without its revision in the newer version is refused.
   Outcome missing = Read("<val><key>k</key></val>", Api::ChildVersion(), field->GetType());
   // The version alone decides: the same two lines of XML content that pass as an older document
   // are an error once the version knows the revision.
   EXPECT_EQ("Not initialized: long revision", missing.error);
}

// The reader's rules, each on a small document read as the given type in
// the newer version.
TEST_F(SoapReadTest, ReaderRules) {
   // These lookups use the API's type names, while the documents below use the names of the wire,
   // such as "ArrayOfInt" for int[].
   Type* item = GetTypeMap()->GetType("soaptest.Item");
   Type* sample = GetTypeMap()->GetType("soaptest.Sample");
   Type* pair = GetTypeMap()->GetType("soaptest.Pair");
   Type* any = GetType<Any>();
   struct Case {
      const char* name;
      std::string xml;
      Type* type;
      // One string serves for both outcomes, so a row doesn't say which it expects other than by
      // its text.
      std::string expected;  // the value described, or the error
   };
   // Leaves "val" open: each case adds its own elements and the closing tag. The name and count
   // come first because the reader asks for properties in order.
   const std::string sampleHead = "<val><name>s</name><count>1</count>";
   // In the case of the element out of place, the cursor waits on "labels" while the optional
   // properties before it are found absent. In the next case it stops on the late "note", which no
   // remaining property asks for, so "labels" behind it is never reached. Numbers differ in
   // strictness: " true" is refused for its blank, while " 2.5kg" gives 2.5. One expected error
   // holds C++ type names in the form of the platform's ABI, so renaming those classes changes it.
   const Case cases[] = {
      {"a nil element is invisible", "<val><key xsi:nil=\"true\">x</key><key>k</key></val>",
       item, "soaptest.Item {key: string \"k\"}"},
      {"nil elements are not counted in arrays",
       "<val><a>1</a><b>x</b><b xsi:null=\"1\"/><b>y</b></val>", pair,
       "soaptest.Pair {a: int 1, b: string[] [\"x\", \"y\"]}"},
      {"an element out of place is absent and stays for the next property",
       sampleHead + "<color>red</color><labels>l</labels></val>", sample,
       "soaptest.Sample {name: string \"s\", count: int 1, color: soaptest.Color red, labels: "
       "string[] [\"l\"]}"},
      {"an element of no property stops the cursor",
       sampleHead + "<color>red</color><note>late</note><labels>l</labels></val>", sample,
       "Not initialized: string[] labels"},
      {"a required array without elements", "<val><a>1</a></val>", pair,
       "Not initialized: string[] b"},
      {"an any value holding an array counts the leading run",
       sampleHead + "<color>red</color><labels>l</labels><anything xsi:type=\"ArrayOfInt\">"
                    "<int>1</int><int>2</int><long>3</long></anything></val>",
       sample,
       "soaptest.Sample {name: string \"s\", count: int 1, color: soaptest.Color red, labels: "
       "string[] [\"l\"], anything: int[] [1, 2]}"},
      {"an empty array held as any is an empty array",
       "<val xsi:type=\"ArrayOfString\"></val>", any, "string[] []"},
      {"an element of an any array that names an array type",
       "<val xsi:type=\"ArrayOfAnyType\"><anyType xsi:type=\"ArrayOfInt\"><int>1</int></anyType>"
       "</val>",
       any, "idlex.fault.InvalidRequest: type"},
      {"LocalizedMethodFault names the method fault",
       "<val xsi:type=\"LocalizedMethodFault\"><fault xsi:type=\"Failure\"><reason>r</reason>"
       "</fault><localizedMessage>m</localizedMessage></val>",
       any, "soaptest.Failure {message: \"m\", reason: string \"r\"}"},
      {"a wrapped fault without localizedMessage is absent",
       "<val xsi:type=\"LocalizedMethodFault\"><fault xsi:type=\"Failure\"><reason>r</reason>"
       "</fault></val>",
       any, "null"},
      {"a wrapped fault without fault child",
       "<val xsi:type=\"LocalizedMethodFault\"><localizedMessage>m</localizedMessage></val>", any,
       "idlex.fault.InvalidRequest: Message contained invalid fault field"},
      {"an empty serverGuid is none", "<val type=\"Widget\" serverGuid=\"\">w-1</val>",
       GetType<MoRef>(), "soaptest.Widget:w-1"},
      {"a serverGuid", "<val type=\"Widget\" serverGuid=\"g\">w-1</val>", GetType<MoRef>(),
       "soaptest.Widget:w-1@g"},
      {"a reference without type", "<val>w-1</val>", GetType<MoRef>(),
       "idlex.fault.InvalidRequest: type"},
      {"a reference of a type that is not managed", "<val type=\"Item\">w-1</val>",
       GetType<MoRef>(), "idlex.fault.InvalidRequest: type"},
      {"a boolean with a blank", "<val> true</val>", GetType<bool>(), " true"},
      {"booleans in any case", "<val>TRUE</val>", GetType<bool>(), "boolean true"},
      {"an unknown xsi:type", "<val xsi:type=\"x:Nothing\">1</val>", any,
       "Object not found: GetWsdlType: wsdlName = Nothing"},
      {"only the part after the last colon of xsi:type counts",
       "<val xsi:type=\"a:b:int\">5</val>", any, "int 5"},
      {"an any value of no concrete type", "<val xsi:type=\"anyType\">5</val>", any,
       "Invalid argument"},
      {"an unknown enumeration value",
       sampleHead + "<color>purple</color><labels>l</labels></val>", sample,
       "Invalid argument : purple"},
      {"an array element of another data type",
       "<val xsi:type=\"ArrayOfItem\"><Item xsi:type=\"Pair\"><a>1</a><b>x</b></Item></val>", any,
       "Type Mismatch: expected: soaptest.Item, found: soaptest.Pair"},
      {"a property value of another data type",
       sampleHead + "<color>red</color><labels>l</labels><item xsi:type=\"Pair\"><a>1</a><b>x</b>"
                    "</item></val>",
       sample,
       "Type Mismatch: expected: PKN14TrevaloTesting7SoapApi4ItemE, found: PKN6Morvik3AnyE"},
      {"a number out of range", "<val>128</val>", GetType<signed char>(),
       "Number range exception"},
      {"a floating-point number takes its leading number", "<val> 2.5kg</val>",
       GetType<double>(), "double 2.5"},
      {"a float without a number", "<val>kg</val>", GetType<float>(),
       "Error formatting number"},
   };
   for (const Case& c : cases) {
      // Faults are read in the wrapped form here, by the default argument of Read; the cases with
      // "localizedMessage" depend on it.
      Outcome read = Read(c.xml, Api::ChildVersion(), c.type);
      // The error goes first: when a walk throws, what the value holds by then isn't looked at. A
      // walk that ends without a value is described as "null", which is how the fault without
      // localizedMessage is told from a failure.
      EXPECT_EQ(c.expected, read.error.empty() ? DescribeValue(read.value.Get()) : read.error)
         << c.name;
   }
}

// A document names its version on its first element: the namespace and
// the version text, or a version name alone.
TEST_F(SoapReadTest, VersionFromTheStartElement) {
   // The expected text is the version's name, or the exception's text when none can be found.
   struct Case {
      std::string attributes;
      std::string expected;
   };
   // The first two rows share a namespace and differ only in versionId, so the id must take part
   // in the lookup. The row with "jex25" fails although its id is known, because the "urn:" prefix
   // is required. The error repeats the attributes as they were given.
   const Case cases[] = {
      {" xmlns=\"urn:jex25\" versionId=\"test2.0\"", "soaptest.version.v1"},
      {" xmlns=\"urn:jex25\" versionId=\"test2.5\"", "soaptest.version.v2"},
      // A namespace alone names the version that stands for it.
      {" xmlns=\"urn:jex25\"", "idlex.version.version0"},
      {"", "Invalid argument : Expected version attribute; not found"},
      {" xmlns=\"urn:jex25\" versionId=\"9.9\"", "Invalid argument : urn:jex25/9.9"},
      {" xmlns=\"jex25\" versionId=\"test2.0\"", "Invalid argument : jex25/test2.0"},
      {" xmlns=\"urn:nowhere\"", "Invalid argument : urn:nowhere"},
   };
   for (const Case& c : cases) {
      std::string text;
      try {
         Ref<Document> document =
            Api::ParseHostDocument("<obj" + std::string(kDeclarations) + c.attributes + ">1</obj>");
         Ref<SoapDeserializationVistor> reader;
         // The null version makes the constructor search the start element, so the failing rows
         // throw from this call and not from BeginDeserialize.
         CreateSoapDeserializationVistor(nullptr, document->GetRoot(), reader, GetType<int>(),
                                         true);
         Ref<Version> version;
         // Hands out the version already found and reads nothing, so the element's text plays no
         // part.
         reader->BeginDeserialize(version);
         text = version->GetName();
      } catch (const Fundix::Exception& e) {
         text = e.what();
      }
      EXPECT_EQ(c.expected, text) << c.attributes;
   }
}

// The field arrays of a method response are repeated elements at the root,
// counted from the root cursor; Reset starts over on another element.
TEST_F(SoapReadTest, RootArraysAndReset) {
   // "other" follows the two "returnval" elements directly: the count must stop where the name
   // changes and give 2, not 3.
   Ref<Document> document = Api::ParseHostDocument(
      std::string("<r") + kDeclarations +
      " xmlns=\"urn:jex25\"><returnval><key>a</key></returnval><returnval><key>b</key>"
      "</returnval><other>5</other></r>");
   ElementNode* first = Fundix::Xml::GetFirstChildElement(document->GetRoot());
   Ref<SoapDeserializationVistor> reader;
   // The expected type is the array, not any, so the reader counts siblings from the root cursor
   // instead of treating the first element as a container of items.
   Type* items = GetTypeMap()->GetType("soaptest.Item[]");
   CreateSoapDeserializationVistor(Api::ChildVersion(), first, reader, items, true);
   Ref<Any> value;
   // The null last argument means that the caller doesn't want the list of absent properties.
   DeserializeWithVisitor(reader.Get(), value, nullptr);
   EXPECT_EQ("soaptest.Item[] [soaptest.Item {key: string \"a\"}, soaptest.Item {key: string "
             "\"b\"}]",
             DescribeValue(value.Get()));
   ElementNode* other = document->GetRoot()->FindChildElement("other");
   // Reset replaces the cursor and the expected type but keeps the version given at creation, so
   // the second read names none.
   reader->Reset(other, GetType<int>());
   // The same Ref is used again and ends up with the int in place of the array.
   DeserializeWithVisitor(reader.Get(), value, nullptr);
   EXPECT_EQ("int 5", DescribeValue(value.Get()));
}

// A string-link array holds the keys of the objects it links to and is read
// as the array of strings the serialization walk wrote; only the object-link
// flag, which no API type carries, makes a property a recorded link.
TEST_F(SoapReadTest, AStringLinkArrayReadsBackAsItsKeys) {
   // The keys are set as plain strings, with no linked objects behind them, so the read can't
   // depend on finding any.
   Ref<TrevaloTesting::TestSample> sample = new TrevaloTesting::TestSample();
   sample->nicKeys = Narrow<Array<std::string>>(ArrayOf<std::string>({"nic-0", "nic-1"}).Get());
   sample->anything = Box(1);  // required
   Version* version = GetVersion("idlex.version.version2");
   // With a null field the sample is written as a root document that names its own version and
   // type; Read is still given both, so the fragment goes into the wrapper.
   std::string written = ToSoap(sample.Get(), nullptr, version);
   // The walk leaves out the enumeration of another package's version,
   // which the reader still requires.
   const size_t anything = written.find("<anything");
   // Must stop the test when it fails, since insert at npos would throw out_of_range and hide the
   // written text that the message shows.
   ASSERT_NE(std::string::npos, anything) << written;
   // The place matters as much as the element: put behind "anything", it wouldn't be under the
   // cursor when its property is asked for, and the read would fail just as without it.
   written.insert(anything, "<op>assign</op>");
   Outcome read = Read(written, version, GetType<TrevaloTesting::TestSample>());
   ASSERT_EQ("", read.error) << written;
   auto* back = dynamic_cast<TrevaloTesting::TestSample*>(read.value.Get());
   // The cast gives null for a value of another type, so this has to hold before back is used.
   ASSERT_NE(nullptr, back);
   EXPECT_EQ("string[] [\"nic-0\", \"nic-1\"]", DescribeValue(back->nicKeys.Get()));
}

TEST_F(SoapReadTest, OneParserPoolForTheProcess) {
   // The first call may have to make the pool and the second takes the stored pointer. Nothing is
   // released here because the function adds no reference for its caller.
   Fundix::Xml::XMLParserPool* pool = GetSoapParserPool();
   EXPECT_NE(nullptr, pool);
   EXPECT_EQ(pool, GetSoapParserPool());
}

}  // namespace
}  // namespace Morvik
