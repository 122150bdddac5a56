/*
 * Checks name lookup, registration, the dynamic table and finalization. Tests that add types build
 * a TypeMapImpl of their own and give it the core types before the first lookup, because that
 * lookup finalizes the map and the root fault needs its base by then. The others read the
 * process-wide map. gTypesFinalized is shared by all maps in the process, so finalizing a local
 * one sets it too.
 */
#include "morvik/typeMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "idlex/core/types.h"
#include "morvik/dataType.h"
#include "morvik/type.h"
#include "morvik/version.h"
#include "testing/deathTest.h"
#include "testing/morvik/testVersions.h"

namespace Morvik {
namespace {

using Fundix::Ref;
using TrevaloTesting::Literal;

// Without an exception the result equals none of the names tried, so a lookup that wrongly
// succeeds fails the comparison.
std::string MismatchMessage(TypeMap* map, const std::string& name) {
   try {
      map->GetType(name);
   } catch (const Fundix::TypeMismatchException& e) {
      return e.what();
   }
   return "no TypeMismatchException";
}

class TypeMapTest : public testing::Test {
protected:
   // Runs before each test body: the built-in types need their versions, and finalizing needs the
   // core package.
   void SetUp() override { TrevaloTesting::RegisterCoreTypes(); }
};

TEST_F(TypeMapTest, NamesAndArrayNamesFindTheBuiltInTypes) {
   TypeMap* map = GetTypeMap();
   EXPECT_EQ(map, GetTypeMap());
   EXPECT_EQ("TypeMapImpl", map->ToString());
   EXPECT_EQ(1, map->GetRefCount());
   EXPECT_EQ(GetType<int>(), map->GetType("int"));
   // The array type belongs to the element type and is not in the map's table, so repeated lookups
   // give one object.
   Type* intArray = map->GetType("int[]");
   EXPECT_EQ(GetType<int>()->GetArrayType(), intArray);
   EXPECT_EQ(intArray, map->GetType("int[]"));
   EXPECT_EQ(GetType<std::string>()->GetArrayType(), map->GetType("string[]"));
   EXPECT_EQ(GetType<MoRef>(), map->GetType("ManagedObjectReference"));
   EXPECT_EQ(GetType<PropertyPath>(), map->GetType("idlex.PropertyPath"));
   EXPECT_EQ(GetType<Any>(), map->GetType("anyType"));
}

TEST_F(TypeMapTest, NamesThatMatchNothingAreReportedAsAsked) {
   TypeMap* map = GetTypeMap();
   // Names with a NUL are built with their length, so "int" plus NUL is a name of 4 characters and
   // differs from "int". In the 6-character name the brackets stand at 4, and the base is NUL plus
   // "int". In the last name the only "[]" is at 32767, which leaves a base of 32767 opening
   // brackets.
   const std::string names[] = {
      "int[][]",  // int[] is no registered name
      "", "[]", "[][]", "ArrayOf", "ArrayOfInt", "Int", "int ", std::string("int\0", 4),
      std::string("\0int[]", 6), std::string(65536, 'x'), std::string(65536, '\0'),
      std::string(32768, '[') + std::string(32768, ']'),
   };
   for (const std::string& name : names) {
      // The message is a C string: it reads up to the first NUL of the name.
      EXPECT_EQ(name.c_str(), MismatchMessage(map, name)) << name.size();
   }
}

TEST_F(TypeMapTest, WireStringOfTheBaseVersionIsThePlainStringType) {
   // Called for its effect: building the map indexes the built-in types in their versions.
   GetTypeMap();
   Version* v0 = GetVersion("idlex.version.version0");
   Type* wired = v0->GetWsdlType("string");
   EXPECT_EQ(KIND_STRING, wired->GetKind());
   EXPECT_EQ(GetType<std::string>(), wired);
   EXPECT_EQ(GetType<int>()->GetArrayType(), v0->GetWsdlType("ArrayOfInt"));
   EXPECT_EQ(GetType<Fundix::System::DateTime>(), v0->GetWsdlType("dateTime"));
   // Types of a newer version are not visible in an older one.
   EXPECT_THROW(v0->GetWsdlType("anyURI"), Fundix::NotFoundException);
   EXPECT_EQ(GetType<Uri>(), GetVersion("idlex.version.version2")->GetWsdlType("anyURI"));
}

TEST_F(TypeMapTest, AllTypesHoldTheBuiltInsButNoDynamicType) {
   TypeMapImpl map;
   // The root faults of the built-ins stand on the core package.
   TrevaloTesting::AddCoreTypes(&map);
   Version* v0 = GetVersion("idlex.version.version0");
   // Static, because the process-wide v0 keeps it indexed after this test has ended.
   static TypeImpl dynamicType("x.test.AllTypesDynamic", "AllTypesDynamic", KIND_DATAOBJECT, v0);
   map.AddDynamicType(&dynamicType);
   TypeTable all;
   // A leftover entry shows that out is replaced and not merged into; if it stayed, the size would
   // be 42.
   all["stale"] = nullptr;
   map.GetAllTypes(all);
   const char* const builtIns[] = {
      "boolean", "byte", "short", "int", "long", "float", "double", "string", "idlex.DateTime",
      "idlex.URI", "idlex.Binary", "idlex.TypeName", "idlex.MethodName", "idlex.PropertyPath",
      "anyType", "idlex.ManagedObject", "ManagedObjectReference", "idlex.DataObject",
      "idlex.MethodFault", "idlex.RuntimeFault",
   };
   for (const char* name : builtIns) {
      EXPECT_EQ(1u, all.count(name)) << name;
   }
   // The twenty built-ins and the 21 types of the core package.
   EXPECT_EQ(41u, all.size());
   // Indexing with [] would add a missing name with a null pointer, so these lines come after the
   // size check.
   EXPECT_EQ(GetType<bool>(), all["boolean"]);
   EXPECT_EQ(GetType<ManagedObject>(), all["idlex.ManagedObject"]);
   EXPECT_EQ(GetType<MoRef>(), all["ManagedObjectReference"]);
   EXPECT_EQ(GetType<DataObject>(), all["idlex.DataObject"]);
   EXPECT_EQ(GetType<MethodFault>(), all["idlex.MethodFault"]);
   EXPECT_EQ(GetType<RuntimeFault>(), all["idlex.RuntimeFault"]);
   EXPECT_EQ(0u, all.count("stale"));
   EXPECT_EQ(0u, all.count("x.test.AllTypesDynamic"));
   EXPECT_EQ(&dynamicType, map.GetType("x.test.AllTypesDynamic"));
}

// The root fault's properties: its base's, then its own.
TEST_F(TypeMapTest, FinalizationGivesTheRootFaultItsBasesProperties) {
   // The properties of a base are merged in by finalization, so it has to come before
   // GetProperties.
   FinalizeTypes();
   DataPropertyList properties;
   Narrow<DataObjectType>(GetType<MethodFault>())->GetProperties(properties);
   std::vector<std::string> names;
   for (const auto& property : properties) {
      names.push_back(property->GetName());
   }
   EXPECT_EQ((std::vector<std::string>{"dynamicType", "dynamicProperty", "faultCause",
                                       "faultMessage"}),
             names);
   EXPECT_EQ(GetType<DynamicData>(), Narrow<DataObjectType>(GetType<MethodFault>())->GetBaseType());
   EXPECT_EQ(GetType<MethodFault>(),
             Narrow<DataObjectType>(GetType<RuntimeFault>())->GetBaseType());
   EXPECT_EQ(nullptr, Narrow<DataObjectType>(GetType<DataObject>())->GetBaseType());
}

TEST_F(TypeMapTest, ANameIsRegisteredOnce) {
   // The types on the stack take v0 from a version map made for this test, and their wire names
   // are looked up there.
   Ref<VersionMapImpl> versions = new VersionMapImpl();
   Version* v0 = versions->GetVersion("idlex.version.version0");
   TypeImpl first("jex.vm.check.Result", "CheckResult", KIND_DATAOBJECT, v0);
   TypeImpl second("jex.vm.check.Result", "OtherResult", KIND_DATAOBJECT, v0);
   // Its wire name "Int2" is new, so the refusal below comes from the type name alone.
   TypeImpl builtInName("int", "Int2", KIND_INT, v0);
   TypeMapImpl map;
   TrevaloTesting::AddCoreTypes(&map);
   map.AddType(&first);
   try {
      map.AddType(&second);
      ADD_FAILURE() << "no exception";
   } catch (const Fundix::AlreadyExistsException& e) {
      EXPECT_STREQ("Already Exists", e.what());
   }
   EXPECT_THROW(map.AddType(&builtInName), Fundix::AlreadyExistsException);
   // The dynamic table refuses a name held by the static one. The registrations all precede the
   // first GetType, which freezes the map; an AddType after it would end the process.
   EXPECT_THROW(map.AddDynamicType(&second), Fundix::AlreadyExistsException);
   EXPECT_EQ(&first, map.GetType("jex.vm.check.Result"));
   EXPECT_EQ(first.GetArrayType(), map.GetType("jex.vm.check.Result[]"));
   // Only the first was indexed by wire name.
   EXPECT_EQ(&first, v0->GetWsdlType("CheckResult"));
   EXPECT_THROW(v0->GetWsdlType("OtherResult"), Fundix::NotFoundException);
}

TEST_F(TypeMapTest, DynamicTypesComeAndGoAfterFinalization) {
   Ref<VersionMapImpl> versions = new VersionMapImpl();
   Version* v0 = versions->GetVersion("idlex.version.version0");
   TypeImpl dynamicType("x.Dynamic", "Dynamic", KIND_DATAOBJECT, v0);
   TypeMapImpl map;
   TrevaloTesting::AddCoreTypes(&map);
   EXPECT_EQ(GetType<int>(), map.GetType("int"));  // finalizes
   map.AddDynamicType(&dynamicType);
   // The name decides, so even the same object is refused a second time.
   EXPECT_THROW(map.AddDynamicType(&dynamicType), Fundix::AlreadyExistsException);
   EXPECT_EQ(&dynamicType, map.GetType("x.Dynamic"));
   EXPECT_EQ(dynamicType.GetArrayType(), map.GetType("x.Dynamic[]"));
   EXPECT_EQ(&dynamicType, v0->GetWsdlType("Dynamic"));
   map.RemoveDynamicType(&dynamicType);
   map.RemoveDynamicType(&dynamicType);
   EXPECT_EQ("x.Dynamic", MismatchMessage(&map, "x.Dynamic"));
   // The array type is reached through its element's name, so it goes out of reach together with
   // the element.
   EXPECT_EQ("x.Dynamic[]", MismatchMessage(&map, "x.Dynamic[]"));
   // It stays indexed in its version.
   EXPECT_EQ(&dynamicType, v0->GetWsdlType("Dynamic"));
}

TEST_F(TypeMapTest, FinalizingSetsTheProcessFlag) {
   FinalizeTypes();
   EXPECT_TRUE(gTypesFinalized.load());
   FinalizeTypes();
   EXPECT_EQ(GetType<double>(), GetTypeMap()->GetType("double"));
}

TEST_F(TypeMapTest, RegisteringAfterFinalizationEndsTheProcess) {
   static TypeImpl late("x.Late", "Late", KIND_DATAOBJECT,
                        GetVersion("idlex.version.version0"));
   // Each block runs in a child process, so the parent's state stays untouched. In the first,
   // GetType freezes the map, and the second AddType stops at the assertion before it can report
   // the duplicate name. In the second, the last AddType runs only if gTypesFinalized is set;
   // otherwise the child would survive and the test fail.
   EXPECT_DEATH(
      {
         TypeMapImpl map;
         TrevaloTesting::AddCoreTypes(&map);
         map.AddType(&late);
         map.GetType("x.Late");
         map.AddType(&late);
      },
      Literal("\"!_readOnly\""));
   // Freezing the table for a copy finalizes it too.
   EXPECT_DEATH(
      {
         TypeMapImpl map;
         TrevaloTesting::AddCoreTypes(&map);
         TypeTable all;
         map.GetAllTypes(all);
         if (gTypesFinalized.load()) map.AddType(&late);
      },
      Literal("\"!_readOnly\""));
}

}  // namespace
}  // namespace Morvik
