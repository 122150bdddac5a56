/*
 * Checks the type objects themselves: the getters of the built-in types against a table of literal
 * values, the array types built on demand, the reference counting they ignore, and Narrow across
 * their class tree. kBuiltIns drives two of the tests, one comparing names, kinds and versions,
 * the other creating empty arrays of the primitive kinds. The fixture registers versions and core
 * types first, since a getter throws when its version is missing; the last test leaves the fixture
 * out to see just that.
 */
#include "morvik/type.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fundix/main/exception.h"
#include "morvik/typeInfo.h"
#include "morvik/version.h"
#include "public/morvik/array.h"
#include "testing/morvik/peerValues.h"
#include "testing/morvik/testVersions.h"

namespace Morvik {
namespace {

using Fundix::Ref;

class TypeTest : public testing::Test {
protected:
   void SetUp() override { TrevaloTesting::RegisterCoreTypes(); }
};

// One row of expected values. The getter is an instance of GetType, so rows for different C++
// types fit one table and one loop.
struct BuiltIn {
   Type* (*getter)();
   // Written as a plain number in the rows, so a changed KIND_ value fails the test.
   int32_t kind;
   const char* name;
   const char* wsdlName;
   const char* version;
   const TypeInfo* record;
};

// Wire names need not be unique: kinds 8, 12, 13 and 14 all use "string". Kind 18 appears twice,
// so a kind alone does not identify a type either.
const BuiltIn kBuiltIns[] = {
   {GetType<Any>, 0, "anyType", "anyType", "idlex.version.version0", &gAnyTypeInfo},
   {GetType<bool>, 1, "boolean", "boolean", "idlex.version.version0", &gBoolTypeInfo},
   {GetType<signed char>, 2, "byte", "byte", "idlex.version.version0", &gByteTypeInfo},
   {GetType<short>, 3, "short", "short", "idlex.version.version0", &gShortTypeInfo},
   {GetType<int>, 4, "int", "int", "idlex.version.version0", &gIntTypeInfo},
   {GetType<long>, 5, "long", "long", "idlex.version.version0", &gLongTypeInfo},
   {GetType<float>, 6, "float", "float", "idlex.version.version0", &gFloatTypeInfo},
   {GetType<double>, 7, "double", "double", "idlex.version.version0", &gDoubleTypeInfo},
   {GetType<std::string>, 8, "string", "string", "idlex.version.version0", &gStringTypeInfo},
   {GetType<Fundix::System::DateTime>, 9, "idlex.DateTime", "dateTime",
    "idlex.version.version0", &gDateTimeTypeInfo},
   {GetType<Uri>, 10, "idlex.URI", "anyURI", "idlex.version.version2", &gUriTypeInfo},
   {GetType<Binary>, 11, "idlex.Binary", "base64Binary", "idlex.version.version2",
    &gBinaryTypeInfo},
   {GetType<TypeName>, 12, "idlex.TypeName", "string", "idlex.version.version0",
    &gTypeNameTypeInfo},
   {GetType<MethodName>, 13, "idlex.MethodName", "string", "idlex.version.version0",
    &gMethodNameTypeInfo},
   {GetType<PropertyPath>, 14, "idlex.PropertyPath", "string", "idlex.version.version0",
    &gPropertyPathTypeInfo},
   {GetType<MoRef>, 18, "ManagedObjectReference", "ManagedObjectReference",
    "idlex.version.version0", nullptr},
   {GetType<ManagedObject>, 18, "idlex.ManagedObject", "ManagedObject", "idlex.version.version0",
    &gIdlexManagedObjectTypeInfo},
};

TEST_F(TypeTest, BuiltInTypesFollowTheKindTable) {
   // Holds the types met so far; each new one must differ from them, so no two getters share an
   // object.
   std::vector<Type*> seen;
   for (const BuiltIn& b : kBuiltIns) {
      SCOPED_TRACE(b.name);
      Type* type = b.getter();
      ASSERT_NE(nullptr, type);
      EXPECT_EQ(type, b.getter());
      EXPECT_EQ(b.kind, type->GetKind());
      EXPECT_EQ(b.name, type->GetName());
      EXPECT_EQ(b.wsdlName, type->GetWsdlName());
      EXPECT_EQ(b.name, type->ToString());
      EXPECT_EQ(b.version, type->GetVersion()->GetName());
      EXPECT_EQ(GetVersion(b.version), type->GetVersion());
      EXPECT_EQ(nullptr, type->GetBaseType());
      EXPECT_EQ(nullptr, type->GetArrayType()->GetBaseType());
      if (b.record != nullptr) {
         EXPECT_EQ(b.kind, b.record->kind);
         EXPECT_STREQ(b.name, b.record->name);
         EXPECT_STREQ(b.wsdlName, b.record->wsdlName);
         EXPECT_STREQ(b.version, b.record->version);
      }
      for (Type* other : seen) EXPECT_NE(other, type);
      seen.push_back(type);
   }
   // The name records of the structured roots, for generated records.
   struct Record {
      const TypeInfo& info;
      int32_t kind;
      const char* name;
      const char* wsdlName;
   } roots[] = {
      {gIdlexManagedObjectTypeInfo, 18, "idlex.ManagedObject", "ManagedObject"},
      {gIdlexDataObjectTypeInfo, 16, "idlex.DataObject", "DataObject"},
      {gIdlexMethodFaultTypeInfo, 17, "idlex.MethodFault", "MethodFault"},
      {gIdlexRuntimeFaultTypeInfo, 17, "idlex.RuntimeFault", "RuntimeFault"},
   };
   // Kinds 16 and 17 have no row in kBuiltIns; here their records are compared, not their type
   // objects.
   for (const Record& r : roots) {
      EXPECT_EQ(r.kind, r.info.kind);
      EXPECT_STREQ(r.name, r.info.name);
      EXPECT_STREQ(r.wsdlName, r.info.wsdlName);
      EXPECT_STREQ("idlex.version.version0", r.info.version);
   }
}

TEST_F(TypeTest, TypeObjectsIgnoreReferenceCounting) {
   Type* type = GetType<int>();
   {
      // Three references and five extra DecRef calls would bring a counted object to zero and
      // delete it; here the count still reads 1, also after the references are released.
      Ref<Type> a = type;
      Ref<Type> b = a;
      Ref<Type> c = type->GetArrayType();
      for (int i = 0; i < 5; i++) type->DecRef();
      EXPECT_EQ(1, type->GetRefCount());
   }
   type->IncRef();
   EXPECT_EQ(1, type->GetRefCount());
   EXPECT_EQ(1, type->GetArrayType()->GetRefCount());
   EXPECT_EQ("int", type->ToString());
}

TEST_F(TypeTest, ArrayTypesAreBuiltOnceAndNamedAfterTheirElements) {
   Type* intType = GetType<int>();
   Type* intArray = intType->GetArrayType();
   EXPECT_EQ(intArray, intType->GetArrayType());
   // The array type adds "[]" to the name and puts "ArrayOf" before the wire name, whose first
   // letter becomes a capital: "int" gives "int[]" and "ArrayOfInt". The same step on that result
   // gives "int[][]" and "ArrayOfArrayOfInt".
   EXPECT_EQ("int[]", intArray->GetName());
   EXPECT_EQ("ArrayOfInt", intArray->GetWsdlName());
   EXPECT_EQ(KIND_ARRAY, intArray->GetKind());
   EXPECT_EQ(intType->GetVersion(), intArray->GetVersion());
   ArrayType* asArray = Narrow<ArrayType>(intArray);
   EXPECT_EQ(intType, asArray->GetElementType());

   // Arrays of arrays can be named, but no value can be made for them.
   Type* nested = intArray->GetArrayType();
   EXPECT_EQ("int[][]", nested->GetName());
   EXPECT_EQ("ArrayOfArrayOfInt", nested->GetWsdlName());
   // out starts with a value, so the comparison with before shows that a refused CreateArray
   // leaves it alone.
   Ref<Any> out = new Array<int>();
   Any* before = out.Get();
   try {
      Narrow<ArrayType>(nested)->CreateArray(out);
      ADD_FAILURE() << "no exception";
   } catch (const Fundix::NotSupportedException& e) {
      EXPECT_STREQ("Not Supported", e.what());
   }
   EXPECT_EQ(before, out.Get());

   Version* v0 = GetVersion("idlex.version.version0");
   TypeImpl result("jex.vm.check.Result", "CheckResult", KIND_DATAOBJECT, v0);
   EXPECT_EQ("jex.vm.check.Result[]", result.GetArrayType()->GetName());
   EXPECT_EQ("ArrayOfCheckResult", result.GetArrayType()->GetWsdlName());
   // An empty wire name leaves just "ArrayOf", and a leading digit, having no capital, stays as it
   // is.
   TypeImpl unwired("x.Unwired", "", KIND_DATAOBJECT, v0);
   EXPECT_EQ("ArrayOf", unwired.GetArrayType()->GetWsdlName());
   TypeImpl odd("x.Odd", "9lives", KIND_DATAOBJECT, v0);
   EXPECT_EQ("ArrayOf9lives", odd.GetArrayType()->GetWsdlName());
}

TEST_F(TypeTest, ArrayTypesOfThePrimitiveKindsCreateArraysOfTheirOwnType) {
   for (const BuiltIn& b : kBuiltIns) {
      // Keeps kinds 1 to 14 and skips anyType with 0 and the two rows with 18.
      if (b.kind < KIND_BOOLEAN || b.kind > KIND_PROPERTYPATH) continue;
      SCOPED_TRACE(b.name);
      Type* arrayType = b.getter()->GetArrayType();
      // CreateArray has to replace this value with an empty array that out alone holds, hence the
      // count of 1.
      Ref<Any> out = new Array<int>();
      Narrow<ArrayType>(arrayType)->CreateArray(out);
      ASSERT_FALSE(out.IsNull());
      EXPECT_EQ(1, out->GetRefCount());
      EXPECT_EQ(arrayType, out->GetType());
      EXPECT_TRUE(Narrow<Collection>(out.Get())->IsEmpty());
   }
}

TEST_F(TypeTest, RacingThreadsPublishOneArrayType) {
   // This type has not been asked for its array yet, so the 16 threads compete for the first
   // GetArrayType.
   TypeImpl fresh("x.Fresh", "Fresh", KIND_DATAOBJECT, GetVersion("idlex.version.version0"));
   // Sized in advance: each thread writes its own slot, and the slots are read after the threads
   // have joined.
   std::vector<Type*> seen(16);
   std::vector<std::thread> threads;
   for (size_t i = 0; i < seen.size(); i++) {
      // i is captured by value, because the loop changes it while the thread runs.
      threads.emplace_back([&, i] { seen[i] = fresh.GetArrayType(); });
   }
   for (std::thread& t : threads) t.join();
   for (Type* type : seen) EXPECT_EQ(seen[0], type);
   EXPECT_EQ(&fresh, Narrow<ArrayType>(seen[0])->GetElementType());
}

TEST_F(TypeTest, TypeObjectsNarrowAcrossTheirVirtualBase) {
   Type* intType = GetType<int>();
   Type* intArray = intType->GetArrayType();
   // Null narrows to null without an exception; the cast gives it a source type.
   EXPECT_EQ(nullptr, Narrow<ArrayType>(static_cast<Type*>(nullptr)));
   EXPECT_NE(nullptr, Narrow<ArrayType>(intArray));
   try {
      Narrow<ArrayType>(intType);
      ADD_FAILURE() << "no exception";
   } catch (const Fundix::TypeMismatchException& e) {
      // The declared class is named, not the dynamic class of the object.
      EXPECT_EQ(std::string("Type Mismatch: expected: ") + typeid(const ArrayType*).name() +
                   ", found: " + typeid(const Type*).name(),
                e.what());
   }
}

TEST_F(TypeTest, AFailedNarrowingNamesTheRawPointerToConstTypes) {
   Ref<Any> ints = new Array<int>(3);
   Any* value = ints.Get();
   EXPECT_EQ(nullptr, Narrow<Array<long>>(static_cast<Any*>(nullptr)));
   EXPECT_EQ(ints.Get(), Narrow<Array<int>>(value));
   EXPECT_EQ(ints.Get(), Narrow<Collection>(value));
   // Narrow from a raw pointer takes no reference, so ints is still the one holder.
   EXPECT_EQ(1, ints->GetRefCount());
   // Stays empty if nothing is thrown, and then the comparison below fails.
   std::string message;
   try {
      Narrow<Array<long>>(value);
   } catch (const Fundix::TypeMismatchException& e) {
      message = e.what();
   }
   const std::string expected = typeid(const Array<long>*).name();
   const std::string found = typeid(const Any*).name();
   // Both names come from the static types in the call: value is declared as a pointer to Any, so
   // that is what found says, although the object is an int array.
   ASSERT_EQ("Type Mismatch: expected: " + expected + ", found: " + found, message);
   // Raw platform names: mangled, without spaces.
   EXPECT_EQ("PKN6Morvik5ArrayIlEE", expected);
   EXPECT_EQ("PKN6Morvik3AnyE", found);
   EXPECT_EQ(1, ints->GetRefCount());
   EXPECT_EQ("Morvik::Array<long> const*", TrevaloTesting::Demangle(expected));
   EXPECT_EQ("Morvik::Any const*", TrevaloTesting::Demangle(found));
}

// No fixture here, since its SetUp would register the version that has to be missing at first.
TEST(TypeProcessTest, AGetterWhoseVersionIsMissingTriesAgainLater) {
   // In a fresh process, where "idlex.version.version2" is not registered.
   EXPECT_EXIT(
      {
         bool refused = false;
         try {
            // A failed first call must not spoil the getter: once the versions are registered, the
            // same getter has to return the type, and the same object on each call.
            GetType<Uri>();
         } catch (const Fundix::NotFoundException& e) {
            // True only for the exact message. Exit code 0 needs this as well as a stable pointer
            // and the right name; _Exit then ends the child without running static destructors.
            refused = std::string(e.what()) ==
                      "Object not found: GetVersion: versionName = idlex.version.version2";
         }
         TrevaloTesting::RegisterTestVersions();
         Type* uri = GetType<Uri>();
         std::_Exit(refused && uri == GetType<Uri>() && uri->GetName() == "idlex.URI" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace Morvik
