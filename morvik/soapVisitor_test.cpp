// The wire forms of the SOAP serialization visitor. Exact bytes are kept in
// golden files under testing/soapApi/golden (testing/soapApi/golden.h tells
// how to renew them); every case is also read by xmllint and by a python3
// check of the xsi:type prefixes, inside the envelope a request has.
#include "morvik/soapVisitor.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "fundix/main/exception.h"
#include "idlex/core/types.h"
#include "morvik/typeInfo.h"
#include "testing/builtLocale.h"
#include "testing/morvik/thrown.h"
#include "testing/soapApi/golden.h"
#include "testing/soapApi/soapApi.h"
#include "testing/soapApi/wirePeers.h"

namespace Morvik {
namespace {

using Fundix::Ref;
using Fundix::System::DateTime;
using TrevaloTesting::ThrownMessage;
using TrevaloTesting::SoapApi::GoldenCases;
using TrevaloTesting::SoapApi::ToSoap;
namespace Api = TrevaloTesting::SoapApi;

using Api::ArrayOf;
using Api::Box;
using Api::DataArrayOf;
using Api::NewFailure;

const uint32_t kWrap = SOAP_WRAP_FAULTS;

class SoapVisitorTest : public testing::Test {
protected:
   void SetUp() override { Api::RegisterSoapApi(); }

   static Version* Child() { return Api::ChildVersion(); }
   static Version* InternalChild() { return GetInternalVersion("soaptest.version.v2"); }
};

// One value of a kind and an array of it, each in the five places a value
// can stand: a field declared as its own type, a field declared any, an
// array field (items named after the field, no wrapper), an array held by a
// field declared any (a wrapper whose items are named after the element
// type), and the root.
TEST_F(SoapVisitorTest, EveryKindInEveryPlace) {
   struct Row {
      const char* name;
      const TypeInfo* type;
      Ref<Any> value;  // null for the any row: no value has that type
      Ref<Any> array;
   };
   const Row rows[] = {
      {"anyType", &gAnyTypeInfo, nullptr,
       DataArrayOf<Any>({Box<int>(7), Box<std::string>("s"), nullptr,
                         new Api::Item("k1", 3), Api::WidgetRef("w-1")})},
      {"boolean", &gBoolTypeInfo, Box(true), ArrayOf<bool>({true, false})},
      {"byte", &gByteTypeInfo, Box<signed char>(-1), ArrayOf<signed char>({-128, 127})},
      {"short", &gShortTypeInfo, Box<short>(-32768), ArrayOf<short>({-32768, 32767})},
      {"int", &gIntTypeInfo, Box(42), ArrayOf<int>({42, -2147483647 - 1})},
      {"long", &gLongTypeInfo, Box(-9000000000L),
       ArrayOf<long>({-9223372036854775807L - 1, 9223372036854775807L})},
      {"float", &gFloatTypeInfo, Box(1.5f), ArrayOf<float>({1.5f, 0.1f})},
      {"double", &gDoubleTypeInfo, Box(0.1), ArrayOf<double>({0.1, -2.25})},
      {"string", &gStringTypeInfo, Box<std::string>("a<&\""),
       ArrayOf<std::string>({"x", ""})},
      {"dateTime", &gDateTimeTypeInfo, Box(DateTime(2024, 2, 29, 23, 45, 12.5, 0)),
       ArrayOf<DateTime>({DateTime(2024, 2, 29, 23, 45, 12.5, 0),
                          DateTime(1999, 12, 31, 0, 0, 0, -60)})},
      {"uri", &gUriTypeInfo, Box<Uri>("http://h/p?a=1&b=2"), ArrayOf<Uri>({"urn:x", "/p"})},
      {"binary", &gBinaryTypeInfo, Box(Binary{'a', 'b', 'c'}),
       ArrayOf<Binary>({Binary{'a', 'b', 'c'}, Binary{}})},
      {"typeName", &gTypeNameTypeInfo, Box<TypeName>("soaptest.Item"),
       ArrayOf<TypeName>({"soaptest.Item", "no.such.Type"})},
      {"methodName", &gMethodNameTypeInfo, Box<MethodName>("soaptest.Widget.rename"),
       ArrayOf<MethodName>({"soaptest.Widget.runCheck", "rename"})},
      {"propertyPath", &gPropertyPathTypeInfo, Box<PropertyPath>("items[\"a\"].count"),
       ArrayOf<PropertyPath>({"name", "items[\"b\"]"})},
      {"enum", &Api::gSoaptestColorTypeInfo, Box(Api::Color(1)),
       ArrayOf<Api::Color>({Api::Color(2), Api::Color(0)})},
      {"dataObject", &Api::gSoaptestItemTypeInfo, new Api::Item("k1", 3),
       DataArrayOf<Api::Item>({new Api::Item("k1", 3), nullptr,
                               new Api::SpecialItem("k2", Optional<int>(), "x")})},
      {"fault", &Api::gSoaptestFailureTypeInfo, NewFailure("broken", "it <broke>"),
       DataArrayOf<Api::Failure>({NewFailure("one", "first"), NewFailure("two", "")})},
      {"managedObject", &Api::gWidgetTypeInfo, Api::WidgetRef("w-1"),
       DataArrayOf<MoRef>({Api::WidgetRef("w-1"), Api::WidgetRef("w-2")})},
   };
   GoldenCases golden("kinds", "jex25");
   for (const Row& row : rows) {
      const std::string name = row.name;
      Ref<DataField> own = Api::Field("val", row.type);
      Ref<DataField> any = Api::Field("val", &gAnyTypeInfo);
      Ref<DataField> array = Api::Field("val", row.type, F_ARRAY);
      if (!row.value.IsNull()) {
         golden.Add(name + "/field", ToSoap(row.value.Get(), own.Get(), Child()));
         golden.Add(name + "/any", ToSoap(row.value.Get(), any.Get(), Child()));
         golden.AddRoot(name + "/root", ToSoap(row.value.Get(), nullptr, Child()));
      }
      golden.Add(name + "/array", ToSoap(row.array.Get(), array.Get(), Child()));
      golden.Add(name + "/anyArray", ToSoap(row.array.Get(), any.Get(), Child()));
      golden.AddRoot(name + "/rootArray", ToSoap(row.array.Get(), nullptr, Child()));
   }
   // An empty array in an array field writes nothing, as an absent one does.
   Ref<DataField> strings = Api::Field("val", &gStringTypeInfo, F_ARRAY);
   EXPECT_EQ("", ToSoap(ArrayOf<std::string>({}).Get(), strings.Get(), Child()));
   EXPECT_EQ("", ToSoap(nullptr, strings.Get(), Child()));
   EXPECT_EQ("", golden.Check());
}

// The golden cases lean on the peers; each of these near-misses of the wire
// forms must be refused by one of them.
TEST_F(SoapVisitorTest, ThePeersRefuseBrokenForms) {
   const char* const broken[] = {
      "<val>a<&\"</val>",                                           // not escaped
      "<val xsi:type=\"treflect:ReflectInfo\"><name>i</name></val>",  // prefix not declared
      "<treflect:name>i</treflect:name>",                           // element prefix undeclared
      "<val soap:type=\"Item\"></val>",                            // attribute prefix undeclared
      "<val>x</val2>",                                             // end tag of another element
   };
   for (const char* fragment : broken) {
      std::vector<std::string> documents = {Api::InEnvelope(fragment, "jex25")};
      EXPECT_NE("", Api::XmllintErrors(documents) + Api::UndeclaredTypePrefixes(documents))
         << fragment;
   }
   std::vector<std::string> good = {Api::InEnvelope("<val xsi:type=\"xsd:int\">1</val>", "jex25")};
   EXPECT_EQ("", Api::XmllintErrors(good) + Api::UndeclaredTypePrefixes(good));
}

TEST_F(SoapVisitorTest, ReferencesAndServerIdentities) {
   Ref<DataField> declared = Api::Field("vm", &Api::gWidgetTypeInfo);
   Ref<DataField> any = Api::Field("vm", &gAnyTypeInfo);
   Ref<DataField> array = Api::Field("vm", &Api::gWidgetTypeInfo, F_ARRAY);
   Ref<MoRef> plain = Api::WidgetRef("w-1");
   Ref<MoRef> own = Api::WidgetRef("w-1", "guid-1");
   Ref<MoRef> ownEmpty = Api::WidgetRef("w-1", "");
   GoldenCases golden("references", "jex25");
   golden.Add("declared", ToSoap(plain.Get(), declared.Get(), Child()));
   golden.Add("any", ToSoap(plain.Get(), any.Get(), Child()));
   golden.Add("array", ToSoap(DataArrayOf<MoRef>({plain, nullptr, own}).Get(), array.Get(), Child()));
   golden.Add("escaped", ToSoap(Api::WidgetRef("a&b<", "g\"&1").Get(), declared.Get(),
                                InternalChild()));
   golden.AddRoot("root", ToSoap(plain.Get(), nullptr, Child()));
   // Server identities go with internal versions only: the reference's own,
   // also an empty one, else the visitor's default when not empty.
   golden.Add("public/own", ToSoap(own.Get(), declared.Get(), Child(), kWrap, "default-guid"));
   golden.Add("internal/own", ToSoap(own.Get(), declared.Get(), InternalChild(), kWrap,
                                     "default-guid"));
   golden.Add("internal/ownEmpty", ToSoap(ownEmpty.Get(), declared.Get(), InternalChild(), kWrap,
                                          "default-guid"));
   golden.Add("internal/default", ToSoap(plain.Get(), declared.Get(), InternalChild(), kWrap,
                                         "default-guid"));
   golden.Add("internal/emptyDefault",
              ToSoap(plain.Get(), declared.Get(), InternalChild(), kWrap, ""));
   golden.Add("internal/noDefault", ToSoap(plain.Get(), declared.Get(), InternalChild()));
   golden.AddRoot("internal/root", ToSoap(own.Get(), nullptr, InternalChild()));
   // In a message of the second service the reference type has a namespace
   // of its own, and the widget type is known only as its root type.
   Ref<DataField> oldAny = Api::Field("vm", &gAnyTypeInfo, 0, "idlex.version.version0");
   golden.Add("otherService/any", ToSoap(plain.Get(), oldAny.Get(), Api::ReflectVersion()));
   golden.AddRoot("otherService/root", ToSoap(plain.Get(), nullptr, Api::ReflectVersion()));
   EXPECT_EQ("", golden.Check());
}

TEST_F(SoapVisitorTest, AReferenceOutsideTheVersionWritesNothing) {
   // A version that includes nothing but itself knows no managed type.
   VersionMap* versions = GetVersionMap();
   versions->AddVersion("soaptest.version.isolated", "isolated", "", false, "", false, "isolated");
   versions->AddVersionParent("soaptest.version.isolated", "soaptest.version.isolated");
   Version* isolated = GetVersion("soaptest.version.isolated");
   Ref<Fundix::StringWriter> writer;
   Fundix::CreateStringWriter(writer);
   Ref<SerializationVisitor> visitor;
   CreateSoapSerializationVisitor(writer.Get(), isolated, nullptr, nullptr, kWrap, visitor);
   Ref<DataField> declared = Api::Field("vm", &Api::gWidgetTypeInfo);
   Ref<MoRef> plain = Api::WidgetRef("w-1");
   SerializationVisitor::Field field(declared.Get(), -1, false);
   visitor->BeginSerialize(&field, plain.Get());
   EXPECT_EQ("Invalid argument : no type of the reference soaptest.Widget:w-1 exists in "
             "soaptest.version.isolated",
             ThrownMessage<Fundix::InvalidArgumentException>(
                [&] { visitor->SerializeMoRef(&field, plain.Get()); }));
   EXPECT_EQ("", writer->GetString());
}

TEST_F(SoapVisitorTest, ObjectLinksAreWrittenAsTheirKeys) {
   Ref<Any> item = new Api::Item("k&1", 3);
   Ref<DataField> declared = Api::Field("link", &Api::gSoaptestItemTypeInfo, F_FLAG3);
   Ref<DataField> any = Api::Field("link", &gAnyTypeInfo, F_FLAG3);
   Ref<DataField> array = Api::Field("links", &Api::gSoaptestItemTypeInfo, F_FLAG3 | F_ARRAY);
   GoldenCases golden("linkKeys", "jex25");
   golden.Add("declared", ToSoap(item.Get(), declared.Get(), Child()));
   golden.Add("any", ToSoap(item.Get(), any.Get(), Child()));
   golden.Add("array", ToSoap(DataArrayOf<Api::Item>({item, new Api::Item("k2", 1)}).Get(),
                              array.Get(), Child()));
   EXPECT_EQ("", golden.Check());
}

TEST_F(SoapVisitorTest, FaultsWrappedAndBare) {
   Ref<Api::Failure> failure = NewFailure("broken", "it <broke>");
   Ref<Api::Failure> silent = NewFailure("quiet", "");
   Ref<Api::Failure> caused = NewFailure("outer", "outer failed");
   caused->SetFaultCause(new Fault::SystemError("inner"));
   Ref<DataField> any = Api::Field("problem", &gAnyTypeInfo);
   Ref<DataField> declared = Api::Field("problem", &Api::gSoaptestFailureTypeInfo);
   Ref<DataField> base = Api::Field("problem", &gIdlexMethodFaultTypeInfo);
   GoldenCases golden("faults", "jex25");
   golden.Add("any", ToSoap(failure.Get(), any.Get(), Child()));
   golden.Add("declared", ToSoap(failure.Get(), declared.Get(), Child()));
   golden.Add("declaredBase", ToSoap(failure.Get(), base.Get(), Child()));
   golden.Add("emptyMessage", ToSoap(silent.Get(), any.Get(), Child()));
   golden.Add("withCause", ToSoap(caused.Get(), any.Get(), Child()));
   golden.Add("messageField", ToSoap(failure.Get(), any.Get(), Child(), kWrap, nullptr, nullptr,
                                     SERIALIZE_FAULT_MESSAGE));
   golden.AddRoot("root/wrapped", ToSoap(failure.Get(), nullptr, Child(), kWrap));
   golden.AddRoot("root/bare", ToSoap(failure.Get(), nullptr, Child(), 0));
   golden.AddRoot("root/bareWithCause", ToSoap(caused.Get(), nullptr, Child(), 0));
   EXPECT_EQ("", golden.Check());
}

TEST_F(SoapVisitorTest, TextsAndTheirEscaping) {
   Ref<DataField> text = Api::Field("val", &gStringTypeInfo);
   Ref<DataField> any = Api::Field("val", &gAnyTypeInfo);
   GoldenCases golden("texts", "jex25");
   golden.Add("markup", ToSoap(Box<std::string>("a<&\"'>b").Get(), text.Get(), Child()));
   golden.Add("controlBytes",
              ToSoap(Box<std::string>("1\x01" "2\x1b" "3\t4\n5\r6%7\x7f").Get(), text.Get(),
                     Child()));
   golden.Add("utf8", ToSoap(Box<std::string>("Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac").Get(),
                             text.Get(), Child()));
   // Values equal to a default are written like any other.
   golden.Add("empty", ToSoap(Box<std::string>("").Get(), text.Get(), Child()));
   golden.Add("emptyBinary", ToSoap(Box(Binary{}).Get(), any.Get(), Child()));
   golden.Add("false", ToSoap(Box(false).Get(), any.Get(), Child()));
   golden.Add("zero", ToSoap(Box(0L).Get(), any.Get(), Child()));
   golden.Add("dateTime/micros",
              ToSoap(Box(DateTime(2016, 1, 2, 3, 4, 5.006007, 0)).Get(), any.Get(), Child()));
   golden.Add("dateTime/east",
              ToSoap(Box(DateTime(2016, 1, 2, 3, 4, 5, -330)).Get(), any.Get(), Child()));
   golden.Add("dateTime/west",
              ToSoap(Box(DateTime(2016, 1, 2, 3, 4, 5, 480)).Get(), any.Get(), Child()));
   // Type and method names go out as wire names where they name one.
   const char* const typeNames[] = {"soaptest.Widget", "soaptest.Item[]", "int", "no.Such"};
   for (const char* name : typeNames) {
      golden.Add(std::string("typeName/") + name, ToSoap(Box<TypeName>(name).Get(), any.Get(),
                                                         Child()));
   }
   const char* const methodNames[] = {"soaptest.Widget.runCheck", "soaptest.Widget.GetLabel",
                                      "soaptest.Widget.nothing", "soaptest.Item.key",
                                      "no.Such.method", "noPoint"};
   for (const char* name : methodNames) {
      golden.Add(std::string("methodName/") + name,
                 ToSoap(Box<MethodName>(name).Get(), any.Get(), Child()));
   }
   EXPECT_EQ("", golden.Check());
}

// The escaping of every byte value against an independent table.
TEST_F(SoapVisitorTest, EscapingOfEveryByte) {
   Ref<Fundix::StringWriter> writer;
   Fundix::CreateStringWriter(writer);
   std::string scratch;
   for (int byte = 0; byte < 256; byte++) {
      writer->Clear();
      EscapeXmlText(writer.Get(), std::string(1, static_cast<char>(byte)) + "x", scratch);
      std::string expected;
      switch (byte) {
         case '<': expected = "&lt;"; break;
         case '>': expected = "&gt;"; break;
         case '&': expected = "&amp;"; break;
         case '\'': expected = "&apos;"; break;
         case '"': expected = "&quot;"; break;
         case 9:
         case 10:
         case 13: expected = std::string(1, static_cast<char>(byte)); break;
         default: {
            if (byte < 32) {
               char hex[4];
               std::snprintf(hex, sizeof hex, "%%%02x", byte);
               expected = hex;
            } else {
               expected = std::string(1, static_cast<char>(byte));
            }
         }
      }
      EXPECT_EQ(expected + "x", writer->GetString()) << "byte " << byte;
   }
   writer->Clear();
   EscapeXmlText(writer.Get(), "", scratch);
   EXPECT_EQ("", writer->GetString());
}

TEST_F(SoapVisitorTest, VersionsFilterAndNameTheirNamespaces) {
   Ref<Api::Sample> sample = Api::NewSample();
   sample->SetAdded(std::string("new"));
   Ref<Api::Reflect::Info> info = new Api::Reflect::Info("i", new Api::Reflect::Detail("d"));
   sample->SetInfo(info.Get());
   Ref<Any> special = new Api::SpecialItem("k", 2, "extra");
   Ref<DataField> item = Api::Field("item", &Api::gSoaptestItemTypeInfo);
   Ref<DataField> any = Api::Field("item", &gAnyTypeInfo);
   Ref<DataField> infoField = Api::Field("info", &Api::Reflect::gSoaptestReflectInfoTypeInfo, 0,
                                         "soaptest.version.v2");
   // A version whose namespace is not its service's: everything in it.
   VersionMap* versions = GetVersionMap();
   versions->AddVersion("soaptest.version.own", "tother", "9.0", false, "", false, "jex25");
   for (const char* parent : {"idlex.version.version0", "idlex.version.version1",
                              "idlex.version.version2", "soaptest.reflect.version.v1",
                              "soaptest.version.v1", "soaptest.version.v2",
                              "soaptest.version.own"}) {
      versions->AddVersionParent("soaptest.version.own", parent);
   }
   GoldenCases golden("versions", "jex25");
   golden.AddRoot("sample/parent", ToSoap(sample.Get(), nullptr, Api::ParentVersion()));
   golden.AddRoot("sample/child", ToSoap(sample.Get(), nullptr, Child()));
   golden.AddRoot("sample/internalChild", ToSoap(sample.Get(), nullptr, InternalChild()));
   golden.AddRoot("sample/ownNamespace",
                  ToSoap(sample.Get(), nullptr, GetVersion("soaptest.version.own")));
   golden.Add("special/parent/declared", ToSoap(special.Get(), item.Get(), Api::ParentVersion()));
   golden.Add("special/parent/any", ToSoap(special.Get(), any.Get(), Api::ParentVersion()));
   golden.AddRoot("special/parent/root", ToSoap(special.Get(), nullptr, Api::ParentVersion()));
   golden.Add("special/child/declared", ToSoap(special.Get(), item.Get(), Child()));
   // The second service's type declared as such: no xsi:type, but its
   // namespace is declared for its properties.
   golden.Add("otherService/declared", ToSoap(info.Get(), infoField.Get(), Child()));
   golden.Add("otherService/internal", ToSoap(info.Get(), infoField.Get(), InternalChild()));
   // Held by a field declared any: xsi:type with the prefix, and its
   // declaration on the element itself.
   golden.Add("otherService/any", ToSoap(info.Get(), any.Get(), Child()));
   golden.AddRoot("otherService/root", ToSoap(info.Get(), nullptr, Child()));
   EXPECT_EQ("", golden.Check());
}

TEST_F(SoapVisitorTest, PrettyLayoutAndComments) {
   Ref<Api::Sample> sample = Api::NewSample();
   sample->SetNote(std::string("n"));
   Ref<Any> labels = ArrayOf<std::string>({"a", "b"});
   sample->SetLabels(Narrow<Array<std::string>>(labels.Get()));
   Ref<Any> colors = ArrayOf<Api::Color>({Api::Color(2)});
   sample->SetColors(Narrow<Array<Api::Color>>(colors.Get()));
   sample->SetAnything(ArrayOf<int>({1, 2}).Get());
   sample->SetItem(new Api::Item("k1", 1));
   sample->SetWidget(Api::WidgetRef("w-1").Get());
   sample->SetProblem(NewFailure("broken", "failed").Get());
   Ref<DataArray<Api::Item>> items = new DataArray<Api::Item>();
   items->Append(new Api::Item("k2", Optional<int>()));
   sample->SetItems(items.Get());
   const uint32_t pretty = SOAP_WRAP_FAULTS | SOAP_PRETTY;
   const uint32_t commented = pretty | SOAP_COMMENTS;
   GoldenCases golden("layout", "jex25");
   golden.AddRoot("commented", ToSoap(sample.Get(), nullptr, Child(), commented));
   golden.AddRoot("pretty", ToSoap(sample.Get(), nullptr, Child(), pretty));
   Ref<Any> failure = NewFailure("broken", "failed");
   golden.AddRoot("bareFault", ToSoap(failure.Get(), nullptr, Child(), SOAP_PRETTY | SOAP_COMMENTS));
   golden.AddRoot("rootArray",
                  ToSoap(ArrayOf<int>({1, 2}).Get(), nullptr, Child(), commented));
   EXPECT_EQ("", golden.Check());
}

// Visitors of their own on many threads at once, in a process where nothing
// looked up the version that decides server identities nor built the
// fault's message field yet: the first uses race, and all agree.
TEST_F(SoapVisitorTest, VisitorsOnManyThreadsAgree) {
   Ref<Api::Sample> sample = Api::NewSample();
   sample->SetWidget(Api::WidgetRef("w-1", "guid").Get());
   sample->SetProblem(NewFailure("broken", "failed").Get());
   const int kThreads = 8;
   std::vector<std::string> written(kThreads);
   std::latch start(kThreads);
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&, t] {
         start.arrive_and_wait();
         written[t] = ToSoap(sample.Get(), nullptr, InternalChild(), kWrap, nullptr, nullptr,
                             SERIALIZE_FAULT_MESSAGE);
      });
   }
   for (std::thread& thread : threads) {
      thread.join();
   }
   EXPECT_NE(std::string::npos, written[0].find("serverGuid=\"guid\""));
   EXPECT_NE(std::string::npos, written[0].find("<msg>failed</msg>"));
   for (const std::string& text : written) {
      EXPECT_EQ(written[0], text);
   }
}

// The text between the start and the end tag of a value written as "<v>".
std::string NumberText(Any* value) {
   Ref<DataField> field = Api::Field("v", &gAnyTypeInfo);
   std::string written = ToSoap(value, field.Get(), Api::ChildVersion());
   size_t start = written.find('>') + 1;
   return written.substr(start, written.rfind("</") - start);
}

// Numbers keep the six-decimal form where it reads back to the same value;
// where it would not (or would need more than the form's 49 characters),
// they take the shortest text that does. Each text is read back by python3.
TEST_F(SoapVisitorTest, NumbersReadBackToTheirValues) {
   struct Case {
      Ref<Any> value;
      const char* text;
   };
   const Case floats[] = {
      {Box(1.5f), "1.500000"},
      {Box(0.1f), "0.100000"},
      {Box(-0.0f), "-0.000000"},
      {Box(1e-7f), "1e-07"},
      {Box(1.0f / 3.0f), "0.33333334"},
      {Box(3.4e38f), "339999995214436424907732413799364296704.000000"},
   };
   const Case doubles[] = {
      {Box(0.1), "0.100000"},
      {Box(1.5), "1.500000"},
      {Box(1e-7), "1e-07"},
      {Box(1.0 / 3.0), "0.3333333333333333"},
      {Box(1e300), "1e+300"},
      {Box(-1e42), "-1e+42"},
      {Box(1e42), "1e+42"},
      {Box(123456789.125), "123456789.125000"},
   };
   std::vector<std::string> texts;
   for (const Case& c : floats) {
      EXPECT_EQ(c.text, NumberText(c.value.Get()));
      texts.push_back(c.text);
   }
   for (const Case& c : doubles) {
      EXPECT_EQ(c.text, NumberText(c.value.Get()));
      texts.push_back(c.text);
   }
   std::vector<std::string> readings = Api::PythonFloats(texts);
   ASSERT_EQ(texts.size(), readings.size()) << "python3 cannot run";
   for (size_t i = 0; i < std::size(floats); i++) {
      float value = Narrow<Primitive<float>>(floats[i].value.Get())->GetValue();
      EXPECT_EQ(value, static_cast<float>(std::stod(readings[i]))) << texts[i];
   }
   for (size_t i = 0; i < std::size(doubles); i++) {
      double value = Narrow<Primitive<double>>(doubles[i].value.Get())->GetValue();
      EXPECT_EQ(value, std::stod(readings[std::size(floats) + i])) << texts[i];
   }
   // Integers at their limits, and the texts that are no numbers.
   EXPECT_EQ("-128", NumberText(Box<signed char>(-128).Get()));
   EXPECT_EQ("-32768", NumberText(Box<short>(-32768).Get()));
   EXPECT_EQ("-9223372036854775808", NumberText(Box(-9223372036854775807L - 1).Get()));
   EXPECT_EQ("inf", NumberText(Box(HUGE_VAL).Get()));
   EXPECT_EQ("-inf", NumberText(Box(-HUGE_VALF).Get()));
   EXPECT_EQ("nan", NumberText(Box(std::nan("")).Get()));
}

// A locale with a decimal comma changes nothing on the wire.
TEST_F(SoapVisitorTest, NumberTextsIgnoreTheLocale) {
   TrevaloTesting::BuiltLocale built("de_DE", "UTF-8");
   if (!built.Built()) {
      GTEST_SKIP() << "localedef cannot build de_DE";
   }
   TrevaloTesting::NumericLocale numeric("de_DE.UTF-8");
   ASSERT_TRUE(numeric.Set());
   char printed[16];
   std::snprintf(printed, sizeof printed, "%f", 1.5);
   EXPECT_STREQ("1,500000", printed);  // the locale is in force
   EXPECT_EQ("1.500000", NumberText(Box(1.5).Get()));
   EXPECT_EQ("0.250000", NumberText(Box(0.25f).Get()));
}

}  // namespace
}  // namespace Morvik
