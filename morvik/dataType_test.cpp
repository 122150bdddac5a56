#include "morvik/dataType.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "fundix/main/exception.h"
#include "morvik/enumType.h"
#include "morvik/typeMap.h"
#include "morvik/version.h"
#include "testing/deathTest.h"
#include "testing/morvik/testTypes.h"
#include "testing/morvik/thrown.h"
#include "testing/morvik/testVersions.h"

namespace Morvik {
namespace {

using Fundix::Ref;
using Fundix::System::DateTime;
using TrevaloTesting::ChangeOp;
using TrevaloTesting::Literal;
using TrevaloTesting::TestBase;
using TrevaloTesting::TestFault;
using TrevaloTesting::TestSample;
namespace Sample = TrevaloTesting;

class DataTypeTest : public testing::Test {
protected:
   void SetUp() override {
      TrevaloTesting::RegisterTestTypes();
      sampleType = Narrow<DataObjectType>(GetType<TestSample>());
      baseType = Narrow<DataObjectType>(GetType<TestBase>());
      sample = new TestSample();
   }

   DataProperty* Own(int32_t index) const { return sampleType->GetPropertyList()[index + 1].Get(); }

   DataObjectType* sampleType = nullptr;
   DataObjectType* baseType = nullptr;
   Ref<TestSample> sample;
};

template <class F>
std::string MismatchMessage(F f) {
   return TrevaloTesting::ThrownMessage<Fundix::TypeMismatchException>(f);
}

TEST_F(DataTypeTest, PropertiesListTheBaseTypesFirst) {
   DataPropertyList all = {nullptr};
   sampleType->GetProperties(all);  // appends
   ASSERT_EQ(2u + Sample::kSampleProperties, all.size());
   EXPECT_EQ(nullptr, all[0]);
   EXPECT_EQ("key", all[1]->GetName());
   EXPECT_EQ("flag", all[2]->GetName());
   EXPECT_EQ("maybeOp", all.back()->GetName());
   EXPECT_EQ(sampleType->GetPropertyList(), DataPropertyList(all.begin() + 1, all.end()));
   // The inherited property is the base type's own object.
   EXPECT_EQ(baseType->GetProperty("key"), all[1]);
   EXPECT_EQ(sampleType->GetProperty("key"), all[1]);

   DataPropertyList own;
   sampleType->GetOwnProperties(own);
   EXPECT_EQ(size_t(Sample::kSampleProperties), own.size());
   EXPECT_EQ("flag", own.front()->GetName());

   EXPECT_EQ(Own(Sample::kCount), sampleType->GetProperty("count"));
   for (const char* missing : {"", "Count", "count ", "nope"}) {
      EXPECT_EQ(nullptr, sampleType->GetProperty(missing)) << missing;
   }
}

TEST_F(DataTypeTest, TypesKnowTheirAncestors) {
   EXPECT_EQ(baseType, sampleType->GetBaseType());
   EXPECT_EQ(nullptr, baseType->GetBaseType());
   Type* asType = sampleType;
   EXPECT_EQ(baseType, asType->GetBaseType());
   EXPECT_TRUE(sampleType->IsA(sampleType));
   EXPECT_TRUE(sampleType->IsA(baseType));
   EXPECT_FALSE(baseType->IsA(sampleType));
   EXPECT_FALSE(sampleType->IsA(Narrow<DataObjectType>(GetType<TestFault>())));
   EXPECT_FALSE(sampleType->IsA(nullptr));
   EXPECT_EQ(KIND_DATAOBJECT, sampleType->GetKind());
   EXPECT_EQ(KIND_FAULT, GetType<TestFault>()->GetKind());
   EXPECT_EQ("TestSample", sampleType->GetWsdlName());
   EXPECT_EQ(sampleType, sample->GetDataType());
}

struct FieldRow {
   int32_t index;
   const char* typeName;
   bool optional, primitive, array, link, secret;
   const char* privId;
};

TEST_F(DataTypeTest, FieldsAnswerTheirRecords) {
   const FieldRow rows[] = {
      {Sample::kFlag, "boolean", false, true, false, false, false, ""},
      {Sample::kCount, "int", false, true, false, false, false, "System.View"},
      {Sample::kName, "string", false, true, false, false, false, ""},
      {Sample::kWhen, "idlex.DateTime", false, true, false, false, false, ""},
      {Sample::kBlob, "idlex.Binary", false, true, false, false, true, ""},
      {Sample::kPath, "idlex.PropertyPath", false, true, false, false, false, ""},
      {Sample::kOp, "idlex.query.PropertyCollector.Change.Op", false, true, false, false, false,
       ""},
      {Sample::kAnything, "anyType", false, false, false, false, false, ""},
      {Sample::kChild, "test.Base", true, false, false, false, false, ""},
      {Sample::kFault, "test.Fault", true, false, false, false, false, ""},
      {Sample::kTarget, "test.Checker", true, false, false, false, false, ""},
      {Sample::kNumbers, "int[]", true, true, true, false, false, ""},
      // A link holds key texts: string[] whatever type it links to.
      {Sample::kNicKeys, "string[]", true, false, true, true, false, ""},
      {Sample::kMaybeName, "string", true, true, false, false, false, ""},
   };
   for (const FieldRow& row : rows) {
      DataProperty* field = Own(row.index);
      SCOPED_TRACE(field->GetName());
      EXPECT_EQ(row.typeName, field->GetType()->GetName());
      // The very type the map holds under that name, not a look-alike.
      EXPECT_EQ(GetTypeMap()->GetType(row.typeName), field->GetType());
      EXPECT_EQ(field->GetName(), field->GetWsdlName());
      EXPECT_EQ(row.optional, field->IsOptional());
      EXPECT_EQ(row.primitive, field->IsPrimitive());
      EXPECT_EQ(row.array, field->IsArray());
      EXPECT_EQ(row.link, field->IsLink());
      EXPECT_EQ(row.secret, field->IsSecret());
      EXPECT_EQ(row.privId, field->GetPrivId());
      EXPECT_EQ("", field->GetMsgIdFormat());
      EXPECT_FALSE(field->IsReadOnly() || field->IsLinkable() || field->HasFlag3() ||
                   field->HasFlag6() || field->HasFlag7() || field->HasFlag8());
   }
   EXPECT_EQ("test.Base[]", Own(Sample::kNicKeys)->GetLinkType()->GetName());
   EXPECT_DEATH(Own(Sample::kChild)->GetLinkType(), Literal("\"_flags & F_STRING_LINK\""));

   DataProperty* count = Own(Sample::kCount);
   EXPECT_EQ("idlex.version.version1", count->GetVersion()->GetName());
   EXPECT_FALSE(count->IsInVersion(GetVersion("idlex.version.version0")));
   EXPECT_TRUE(count->IsInVersion(GetVersion("idlex.version.version2")));
   EXPECT_TRUE(count->IsInVersion(GetInternalVersion("idlex.version.version1")));
}

// One typed accessor: the kinds it serves, and a write followed by a read
// that checks the value came back.
struct Accessor {
   const char* name;
   std::vector<int32_t> kinds;
   std::function<bool(DataProperty*, DataObject*)> roundTrip;
   bool narrowsToEnum = false;
};

std::vector<Accessor> Accessors() {
   DateTime when(2021, 3, 4, 5, 6, 7.5, 0);
   return {
      {"Bool", {KIND_BOOLEAN},
       [](DataProperty* p, DataObject* o) { p->SetBool(o, true); return p->GetBool(o); }},
      {"Byte", {KIND_BYTE},
       [](DataProperty* p, DataObject* o) { p->SetByte(o, -5); return p->GetByte(o) == -5; }},
      {"Short", {KIND_SHORT},
       [](DataProperty* p, DataObject* o) { p->SetShort(o, -300); return p->GetShort(o) == -300; }},
      {"Int", {KIND_INT},
       [](DataProperty* p, DataObject* o) { p->SetInt(o, 70000); return p->GetInt(o) == 70000; }},
      {"Long", {KIND_LONG},
       [](DataProperty* p, DataObject* o) {
          p->SetLong(o, 1L << 40);
          return p->GetLong(o) == 1L << 40;
       }},
      {"Float", {KIND_FLOAT},
       [](DataProperty* p, DataObject* o) { p->SetFloat(o, 1.5f); return p->GetFloat(o) == 1.5f; }},
      {"Double", {KIND_DOUBLE},
       [](DataProperty* p, DataObject* o) {
          p->SetDouble(o, -2.25);
          return p->GetDouble(o) == -2.25;
       }},
      {"DateTime", {KIND_DATETIME},
       [when](DataProperty* p, DataObject* o) {
          p->SetDateTime(o, when);
          return p->GetDateTime(o).ToMicros() == when.ToMicros();
       }},
      {"Uri", {KIND_URI},
       [](DataProperty* p, DataObject* o) {
          p->SetUri(o, "https://h/sdk");
          return p->GetUri(o) == "https://h/sdk";
       }},
      {"Binary", {KIND_BINARY},
       [](DataProperty* p, DataObject* o) {
          p->SetBinary(o, Binary{0, 255});
          return p->GetBinary(o) == Binary{0, 255};
       }},
      {"String", {KIND_STRING, KIND_TYPENAME, KIND_METHODNAME, KIND_PROPERTYPATH},
       [](DataProperty* p, DataObject* o) {
          p->SetString(o, std::string("a\0b", 3));
          return p->GetString(o) == std::string("a\0b", 3);
       }},
      {"Enum", {KIND_ENUM},
       [](DataProperty* p, DataObject* o) {
          p->SetEnum(o, "indirectRemove");
          return p->GetEnum(o) == "indirectRemove";
       },
       true},
      {"Object", {KIND_ANY, KIND_DATAOBJECT, KIND_FAULT, KIND_MANAGEDOBJECT, KIND_ARRAY},
       [](DataProperty* p, DataObject* o) {
          Ref<Any> out = new Primitive<int>(1);
          p->SetObject(o, nullptr);
          p->GetObject(o, out);
          return out.IsNull();
       }},
   };
}

TEST_F(DataTypeTest, EachTypedAccessorServesItsKindsAndRefusesTheOthers) {
   for (const Accessor& accessor : Accessors()) {
      for (int32_t index = 0; index < Sample::kSampleProperties; index++) {
         DataProperty* property = Own(index);
         Type* type = property->GetType();
         SCOPED_TRACE(std::string(accessor.name) + " on " + property->GetName());
         bool serves = false;
         for (int32_t kind : accessor.kinds) serves = serves || kind == type->GetKind();
         Ref<TestSample> object = new TestSample();
         if (serves) {
            EXPECT_TRUE(accessor.roundTrip(property, object.Get()));
            continue;
         }
         std::string message = MismatchMessage([&] { accessor.roundTrip(property, object.Get()); });
         if (accessor.narrowsToEnum) {
            EXPECT_EQ(0u, message.find("Type Mismatch: expected: ")) << message;
            // A refused narrowing is not remembered as a success.
            EXPECT_EQ(message,
                      MismatchMessage([&] { accessor.roundTrip(property, object.Get()); }));
         } else {
            EXPECT_EQ(type->GetName(), message);
         }
         // Nothing was written.
         EXPECT_EQ(0, object->count);
         EXPECT_EQ("", object->name);
         EXPECT_EQ(0, object->op);
      }
   }
   // The accessors reached the members of their own properties.
   Own(Sample::kPath)->SetString(sample.Get(), "a.b");
   Own(Sample::kMethodName)->SetString(sample.Get(), "Destroy");
   Own(Sample::kMaybeOp)->SetEnum(sample.Get(), "remove");
   EXPECT_EQ("a.b", sample->path);
   EXPECT_EQ("Destroy", sample->methodName);
   EXPECT_EQ(1, sample->maybeOp);
   try {
      Own(Sample::kOp)->SetEnum(sample.Get(), "Remove");
      ADD_FAILURE() << "no exception";
   } catch (const Fundix::InvalidArgumentException& e) {
      EXPECT_STREQ("Invalid argument : Remove", e.what());
   }
   EXPECT_EQ(0, sample->op);
}

struct BoxRow {
   int32_t index;
   Ref<Any> value;
};

TEST_F(DataTypeTest, GenericValuesAreBoxedByKind) {
   std::vector<BoxRow> rows = {
      {Sample::kFlag, new Primitive<bool>(true)},
      {Sample::kOctet, new Primitive<signed char>(-7)},
      {Sample::kSmall, new Primitive<short>(1234)},
      {Sample::kCount, new Primitive<int>(-99)},
      {Sample::kBig, new Primitive<long>(1L << 50)},
      {Sample::kRatio, new Primitive<float>(0.25f)},
      {Sample::kPrecise, new Primitive<double>(1e300)},
      {Sample::kName, new Primitive<std::string>("vm-1")},
      {Sample::kWhen, new Primitive<DateTime>(DateTime(1999, 12, 31, 23, 59, 59, -60))},
      {Sample::kLink, new Primitive<Uri>("https://host/sdk")},
      {Sample::kBlob, new Primitive<Binary>(Binary{1, 2, 3})},
      {Sample::kTypeName, new Primitive<TypeName>("test.Sample")},
      {Sample::kMethodName, new Primitive<MethodName>("reset")},
      {Sample::kPath, new Primitive<PropertyPath>("config.hardware")},
      {Sample::kOp, new Primitive<ChangeOp>(ChangeOp{2})},
      {Sample::kAnything, new Primitive<int>(5)},
      {Sample::kChild, new TestBase()},
      {Sample::kFault, new TestFault()},
      {Sample::kTarget, new MoRef(TrevaloTesting::TestCheckerType(), "vm-9")},
      {Sample::kNumbers, new Array<int>(3)},
      {Sample::kNicKeys, new Array<std::string>(2)},
      {Sample::kMaybeCount, new Primitive<int>(0)},
      {Sample::kMaybeName, new Primitive<std::string>("")},
      {Sample::kMaybeOp, new Primitive<ChangeOp>(ChangeOp{3})},
   };
   ASSERT_EQ(size_t(Sample::kSampleProperties), rows.size());
   for (const BoxRow& row : rows) {
      DataProperty* property = Own(row.index);
      SCOPED_TRACE(property->GetName());
      property->SetValue(sample.Get(), row.value.Get());
      EXPECT_TRUE(property->IsSet(sample.Get()));
      Ref<Any> out;
      property->GetValue(sample.Get(), out);
      ASSERT_FALSE(out.IsNull());
      EXPECT_EQ(row.value->GetType(), out->GetType());
      EXPECT_TRUE(out->IsEqual(row.value.Get(), false));
      if (property->GetType()->GetKind() > KIND_ENUM || property->GetType()->GetKind() == 0) {
         EXPECT_EQ(row.value.Get(), out.Get());  // objects are stored, not copied
      }
   }
   EXPECT_EQ(2, sample->op);
   Ref<Any> typeName;
   Own(Sample::kTypeName)->GetValue(sample.Get(), typeName);
   EXPECT_EQ("test.Sample", Narrow<Primitive<TypeName>>(typeName.Get())->GetValue());
}

TEST_F(DataTypeTest, ValuesOfTheWrongClassOrKindAreRefused) {
   sample->count = 3;
   EXPECT_EQ(0u, MismatchMessage([&] {
                    Ref<Any> wrong = new Primitive<long>(4);
                    Own(Sample::kCount)->SetValue(sample.Get(), wrong.Get());
                 }).find("Type Mismatch: expected: "));
   EXPECT_EQ(3, sample->count);
   // Each text kind has its own boxed class.
   EXPECT_THROW(Own(Sample::kPath)->SetValue(sample.Get(),
                                              Ref<Any>(new Primitive<std::string>("a")).Get()),
                Fundix::TypeMismatchException);
   // An object of another kind.
   Ref<Any> ref = new MoRef(TrevaloTesting::TestCheckerType(), "vm-1");
   EXPECT_EQ("Type Mismatch",
             MismatchMessage([&] { Own(Sample::kChild)->SetValue(sample.Get(), ref.Get()); }));
   EXPECT_EQ("Type Mismatch", MismatchMessage([&] {
                Own(Sample::kTarget)->SetValue(sample.Get(), Ref<Any>(new TestBase()).Get());
             }));
   // The same kind but another class: the descriptor's setter narrows.
   EXPECT_THROW(Own(Sample::kNumbers)->SetValue(sample.Get(),
                                                 Ref<Any>(new Array<std::string>()).Get()),
                Fundix::TypeMismatchException);
   EXPECT_TRUE(sample->child.IsNull() && sample->target.IsNull() && sample->numbers.IsNull());
   // Another enumeration, and an index that is no value.
   EXPECT_THROW(Own(Sample::kOp)->SetValue(
                   sample.Get(), Ref<Any>(new Primitive<TrevaloTesting::UpdateKind>(
                                             TrevaloTesting::UpdateKind{1}))
                                    .Get()),
                Fundix::TypeMismatchException);
   EXPECT_THROW(
      Own(Sample::kOp)->SetValue(sample.Get(),
                                 Ref<Any>(new Primitive<ChangeOp>(ChangeOp{9})).Get()),
      Fundix::InvalidArgumentException);
   EXPECT_EQ(0, sample->op);
}

TEST_F(DataTypeTest, UnsetOptionalsAndNullValues) {
   // An unset optional empties the caller's reference.
   Ref<Any> out = new Primitive<int>(1);
   Own(Sample::kMaybeCount)->GetValue(sample.Get(), out);
   EXPECT_TRUE(out.IsNull());
   sample->maybeCount = 4;
   Own(Sample::kMaybeCount)->GetValue(sample.Get(), out);
   EXPECT_EQ(4, Narrow<Primitive<int>>(out.Get())->GetValue());
   // Null unsets an optional property, of any kind.
   for (int32_t index : {Sample::kMaybeCount, Sample::kChild, Sample::kNumbers}) {
      Own(index)->SetValue(sample.Get(), nullptr);
      EXPECT_FALSE(Own(index)->IsSet(sample.Get()));
   }
   // Null is a value of kind any.
   sample->anything = new Primitive<int>(8);
   Own(Sample::kAnything)->SetValue(sample.Get(), nullptr);
   EXPECT_TRUE(sample->anything.IsNull());
   Own(Sample::kAnything)->GetValue(sample.Get(), out);
   EXPECT_TRUE(out.IsNull());

   // On a required property of any other kind null is refused, by name.
   sample->count = 6;
   sample->name = "kept";
   for (int32_t index = 0; index <= Sample::kOp; index++) {
      DataProperty* property = Own(index);
      try {
         property->SetValue(sample.Get(), nullptr);
         ADD_FAILURE() << property->GetName();
      } catch (const Fundix::NotInitializedException& e) {
         EXPECT_EQ(property->GetName(), e.GetName());
         EXPECT_NE(std::string::npos, std::string(e.what()).find(property->GetName()));
      }
   }
   EXPECT_EQ(6, sample->count);
   EXPECT_EQ("kept", sample->name);
}

TEST_F(DataTypeTest, ResetUnsetsOptionalsAndRefusesRequiredProperties) {
   sample->maybeName = "x";
   Own(Sample::kMaybeName)->Reset(sample.Get());
   EXPECT_FALSE(sample->maybeName.has_value());
   sample->numbers = new Array<int>(2);
   Own(Sample::kNumbers)->Reset(sample.Get());
   EXPECT_FALSE(Own(Sample::kNumbers)->IsSet(sample.Get()));
   sample->count = 9;
   EXPECT_EQ("Non-optional data field is unset: test.Sample, count",
             MismatchMessage([&] { Own(Sample::kCount)->Reset(sample.Get()); }));
   EXPECT_EQ("Non-optional data field is unset: test.Sample, key",
             MismatchMessage([&] { sampleType->GetProperty("key")->Reset(sample.Get()); }));
   EXPECT_EQ(9, sample->count);
}

TEST_F(DataTypeTest, InstancesAndArraysComeFromTheDescriptorsFactories) {
   Ref<DataObject> made;
   sampleType->CreateInstance(made);
   EXPECT_EQ(1, made->GetRefCount());
   EXPECT_EQ(sampleType, made->GetDataType());
   EXPECT_EQ("test.Base", MismatchMessage([&] { baseType->CreateInstance(made); }));

   Ref<Any> array;
   sampleType->CreateArray(array);
   EXPECT_EQ("test.Sample[]", array->GetType()->GetName());
   Ref<Any> viaArrayType;
   Narrow<ArrayType>(GetTypeMap()->GetType("test.Sample[]"))->CreateArray(viaArrayType);
   EXPECT_TRUE(Narrow<Collection>(viaArrayType.Get())->IsEmpty());
   EXPECT_EQ(array->GetType(), viaArrayType->GetType());
   EXPECT_EQ("test.Fault", MismatchMessage([&] {
                Narrow<ArrayType>(GetType<TestFault>()->GetArrayType())->CreateArray(array);
             }));
}

TEST_F(DataTypeTest, FreeStandingFieldsAndTheirTypes) {
   const PropertyDescriptor msg = {"msg", nullptr, nullptr, &gStringTypeInfo, F_OPTIONAL,
                                   "idlex.version.version0"};
   Ref<DataField> field;
   CreateDataField(field, &msg);
   EXPECT_EQ("msg", field->GetName());
   EXPECT_TRUE(field->IsOptional());
   EXPECT_EQ("", field->GetPrivId());
   EXPECT_EQ(GetType<std::string>(), field->GetType());
   EXPECT_DEATH(CreateDataField(field, nullptr), Literal("\"propTypeInfo != __null\""));

   // A declared type that is not registered: named, and tried again later.
   const TypeInfo unknown = {KIND_DATAOBJECT, "test.NotThere", "NotThere",
                             "idlex.version.version0"};
   const PropertyDescriptor dangling = {"d", nullptr, nullptr, &unknown, 0,
                                        "idlex.version.version0"};
   CreateDataField(field, &dangling);
   EXPECT_EQ("test.NotThere", MismatchMessage([&] { field->GetType(); }));
   EXPECT_EQ("test.NotThere", MismatchMessage([&] { field->GetType(); }));

   // Racing first calls publish one type.
   const PropertyDescriptor samples = {"s", nullptr, nullptr, &TrevaloTesting::gTestSampleTypeInfo,
                                       F_ARRAY, "idlex.version.version1"};
   CreateDataField(field, &samples);
   const int threads = 16;
   std::latch start(threads);
   std::vector<Type*> seen(threads);
   std::vector<std::thread> workers;
   for (int i = 0; i < threads; i++) {
      workers.emplace_back([&, i] {
         start.arrive_and_wait();
         seen[i] = field->GetType();
      });
   }
   for (std::thread& worker : workers) worker.join();
   for (Type* type : seen) EXPECT_EQ(GetType<TestSample>()->GetArrayType(), type);
}

// Before the types are finalized, in a process of its own.
TEST(DataTypeFinalizationTest, PropertiesNeedAFinalizedType) {
   EXPECT_DEATH(
      {
         TrevaloTesting::RegisterTestVersions();
         DataPropertyList out;
         Narrow<DataObjectType>(GetType<TestBase>())->GetProperties(out);
      },
      Literal("\"_finalized\""));
}

TEST(DataTypeFinalizationTest, RegisteredTypesAreFinalizedWithTheMap) {
   EXPECT_EXIT(
      {
         TrevaloTesting::RegisterCoreTypes();
         DataObjectTypeImpl* sample = dynamic_cast<DataObjectTypeImpl*>(GetType<TestSample>());
         auto* base = dynamic_cast<DataObjectTypeImpl*>(GetType<TestBase>());
         bool ok = sample != nullptr && base != nullptr && !sample->IsFinalized() &&
                   sample->GetPropertyList().empty();
         DataPropertyList own;
         sample->GetOwnProperties(own);
         ok = ok && own.size() == size_t(Sample::kSampleProperties);
         // The derived type first, without its base: the finalization fails,
         // naming the base, and the map stays open.
         GetTypeMap()->AddType(sample);
         try {
            FinalizeTypes();
            ok = false;
         } catch (const Fundix::TypeMismatchException& e) {
            ok = ok && std::string(e.what()) == "test.Base" && !gTypesFinalized;
         }
         GetTypeMap()->AddType(base);
         FinalizeTypes();
         DataPropertyList all;
         sample->GetProperties(all);
         ok = ok && sample->IsFinalized() && base->IsFinalized() && gTypesFinalized &&
              all.size() == size_t(Sample::kSampleProperties) + 1 && all[0]->GetName() == "key" &&
              sample->GetBaseType() == base;
         std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace Morvik
