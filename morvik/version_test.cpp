/*
 * Checks the version registry through its public calls: registration, wire keys, parents, twins,
 * type and method lookup, and the two places where threads race. Most tests run on a fresh
 * VersionMapImpl held by the fixture, so ids and wire keys registered in one cannot collide with
 * those of another. The task type test also depends on the process-wide type map, and the last
 * test exercises the process-wide registry in a child process. Expected error texts are compared
 * whole, so changing a message in the registry means changing it here as well.
 */
#include "morvik/version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/main/narrow.h"
#include "morvik/managedType.h"
#include "morvik/type.h"
#include "morvik/typeInfo.h"
#include "testing/morvik/testVersions.h"

namespace Morvik {
namespace {

using Fundix::Ref;

// The constructor of VersionMapImpl registers this id, so it is present in each test without a
// call to Add.
const char kV0[] = "idlex.version.version0";

// A type with a base, for the walks toward older types.
class DerivedType : public TypeImpl {
public:
   // The one name serves as both the type's name and its wire name. The base is kept as a plain
   // pointer, so it must outlive the derived type; declaring bases first on the stack ensures
   // that.
   DerivedType(const std::string& name, Version* version, Type* base)
      : TypeImpl(name, name, KIND_DATAOBJECT, version), _base(base) {}
   Type* GetBaseType() const override { return _base; }

private:
   Type* _base;
};

// A method object; only its identity matters to the version tables.
Ref<ManagedMethod> MakeMethod() {
   // Static storage keeps the record valid for as long as a method object made from it may live.
   static const MethodDescriptor record = {"login",  "Login", nullptr, nullptr, nullptr,
                                           nullptr,  nullptr, 0,       nullptr, nullptr,
                                           nullptr,  0,       0,       "idlex.version.version0"};
   return new ManagedMethodImpl(record, Narrow<ManagedObjectType>(GetType<ManagedObject>()),
                                nullptr, 0);
}

// Returns the message so that a test can compare the whole text. When nothing is thrown the fixed
// text makes that comparison fail visibly, and an exception of another type passes through to the
// test framework.
std::string NotFoundMessage(const std::function<void()>& call) {
   try {
      call();
   } catch (const Fundix::NotFoundException& e) {
      return e.what();
   }
   return "no NotFoundException";
}

// Each test works on a registry of its own, as fresh as the process-wide one
// at its first use.
class VersionMapTest : public testing::Test {
protected:
   // A version of the empty namespace that includes itself and the parents.
   Version* Add(const std::string& id, std::vector<std::string> parents = {}) {
      // The service namespace "jex25" already has version0 standing for it, and these versions
      // carry neither label nor flag, so adding them leaves FindVersion("jex25") unchanged.
      map->AddVersion(id, "", "", false, "", false, "jex25");
      // The version itself goes last, so GetParents lists the given parents first, in their order,
      // and then the version.
      parents.push_back(id);
      for (const std::string& parent : parents) map->AddVersionParent(id, parent);
      return map->GetVersion(id);
   }

   // The map outlives the locals of a test body, so its tables may still hold pointers to stack
   // types that are gone when it is destroyed. Its destructor clears the parent lists and does not
   // read those types.
   Ref<VersionMapImpl> map = new VersionMapImpl();
};

TEST_F(VersionMapTest, TheBaseVersionIsItsOwnParentAndStandsForItsServiceNamespace) {
   Version* v0 = map->GetVersion(kV0);
   EXPECT_EQ(kV0, v0->GetName());
   EXPECT_EQ(kV0, v0->ToString());
   EXPECT_EQ("", v0->GetNamespace());
   EXPECT_EQ("", v0->GetWsdlVersion());
   EXPECT_EQ("jex25", v0->GetServiceNamespace());
   EXPECT_EQ("jex25", GetVersionNamespace(v0));
   EXPECT_TRUE(v0->IsCompatible(v0));
   EXPECT_EQ(v0, map->FindVersion("jex25"));
   Version* twin = map->GetInternalVersion(kV0);
   EXPECT_EQ(kV0, twin->ToString());
   EXPECT_TRUE(twin->IsInternal());
   EXPECT_FALSE(v0->IsInternal());
   EXPECT_EQ(twin, map->FindVersion("internaljex25"));
   EXPECT_EQ("", twin->GetNamespace());
   EXPECT_EQ("internaljex25", twin->GetServiceNamespace());
   EXPECT_EQ("internaljex25", GetVersionNamespace(twin));
}

TEST_F(VersionMapTest, ASecondRegistrationOfAnIdChangesNothing) {
   map->AddVersion("a", "ns1", "1.0", false, "t", true, "svc");
   Version* first = map->GetVersion("a");
   // Each argument except the id differs from the first call, so whatever part of this
   // registration took effect would show in the checks below.
   map->AddVersion("a", "ns2", "2.0", true, "", false, "other");
   EXPECT_EQ(first, map->GetVersion("a"));
   EXPECT_EQ("ns1", first->GetNamespace());
   EXPECT_EQ("1.0", first->GetWsdlVersion());
   EXPECT_TRUE(first->IsTaskSuffixOptional());
   EXPECT_EQ(nullptr, map->FindVersionByWsdl("ns2", "2.0"));
   EXPECT_EQ(nullptr, map->FindVersion("ns2"));
}

TEST_F(VersionMapTest, WireKeysFindTheVersionAndItsTwinAndAreNeverReplaced) {
   map->AddVersion("jex.version.version2", "jex25", "2.5", false, "jex.Task", true, "jex25");
   Version* v2 = map->GetVersion("jex.version.version2");
   Version* twin = map->GetInternalVersion("jex.version.version2");
   EXPECT_EQ(v2, map->FindVersionByWsdl("jex25", "2.5"));
   EXPECT_EQ(twin, map->FindVersionByWsdl("internaljex25", "2.5"));
   EXPECT_EQ("internaljex25", twin->GetNamespace());
   EXPECT_EQ("2.5", twin->GetWsdlVersion());
   EXPECT_EQ(nullptr, map->FindVersionByWsdl("jex25", "2.6"));
   // Without the namespace-default flag a labelled version does not stand
   // for its namespace.
   EXPECT_EQ(map->GetVersion(kV0), map->FindVersion("jex25"));

   // The same key again is refused; what was stored before the clash stays.
   try {
      // The flag is set on purpose: had the label check let this version through, it would have
      // replaced version0 as the one standing for "jex25". The exception comes after the id is
      // stored and before the namespace map is touched.
      map->AddVersion("clash", "jex25", "2.5", true, "", false, "jex25");
      ADD_FAILURE() << "no exception";
   } catch (const Fundix::AlreadyExistsException& e) {
      EXPECT_STREQ("Already Exists", e.what());
   }
   EXPECT_EQ(v2, map->FindVersionByWsdl("jex25", "2.5"));
   EXPECT_EQ("clash", map->GetVersion("clash")->GetName());
   EXPECT_EQ("clash", map->GetInternalVersion("clash")->GetName());
   EXPECT_EQ(map->GetVersion(kV0), map->FindVersion("jex25"));
}

TEST_F(VersionMapTest, AnEmptyNamespaceIsKeyedByTheServiceNamespace) {
   map->AddVersion("v", "", "9.9", false, "", false, "jex25");
   Version* v = map->GetVersion("v");
   Version* twin = map->GetInternalVersion("v");
   EXPECT_EQ(v, map->FindVersionByWsdl("jex25", "9.9"));
   EXPECT_EQ(twin, map->FindVersionByWsdl("internaljex25", "9.9"));
   // The key is built from the service namespace as "jex25/9.9", so a search for "/9.9" finds
   // nothing.
   EXPECT_EQ(nullptr, map->FindVersionByWsdl("", "9.9"));
   EXPECT_EQ("", twin->GetNamespace());
   EXPECT_EQ("internaljex25", GetVersionNamespace(twin));
   EXPECT_EQ("jex25", GetVersionNamespace(v));
}

TEST_F(VersionMapTest, ANamespaceDefaultReplacesTheFirstVersionOnce) {
   Version* v0 = map->GetVersion(kV0);
   EXPECT_EQ(v0, map->FindVersion("jex25"));
   // A later version without a label and without the flag leaves it.
   map->AddVersion("plain", "jex25", "", false, "", false, "jex25");
   EXPECT_EQ(v0, map->FindVersion("jex25"));

   // Version0 holds "jex25" without the flag, so this flagged version may take its place. The
   // internal entry must move in the same step, which the check on "internaljex25" covers.
   map->AddVersion("jex.version.version3", "jex25", "2.5u2", true, "jex.Task", true, "jex25");
   Version* v3 = map->GetVersion("jex.version.version3");
   EXPECT_EQ(v3, map->FindVersion("jex25"));
   EXPECT_EQ(map->GetInternalVersion("jex.version.version3"), map->FindVersion("internaljex25"));
   EXPECT_TRUE(v3->IsNamespaceDefault());
   EXPECT_TRUE(map->GetInternalVersion("jex.version.version3")->IsNamespaceDefault());

   // Label "3.0" is still free, so the exception comes from the namespace step: the holder is
   // already a flagged default. The wire keys were stored before that step.
   EXPECT_THROW(map->AddVersion("second", "jex25", "3.0", true, "", false, "jex25"),
                Fundix::AlreadyExistsException);
   EXPECT_EQ(v3, map->FindVersion("jex25"));
   // The refused version keeps its wire keys.
   EXPECT_EQ(map->GetVersion("second"), map->FindVersionByWsdl("jex25", "3.0"));

   // A flagged version of a new namespace stands for it at once.
   map->AddVersion("jex.version.version1", "jex2", "2.0", true, "", false, "jex25");
   EXPECT_EQ(map->GetVersion("jex.version.version1"), map->FindVersion("jex2"));
   EXPECT_EQ(nullptr, map->FindVersion("jex3"));
}

TEST_F(VersionMapTest, UnknownIdsAreReportedByNameAndLeaveTheLockFree) {
   EXPECT_EQ("Object not found: GetVersion: versionName = nope",
             NotFoundMessage([&] { map->GetVersion("nope"); }));
   EXPECT_EQ("Object not found: GetInternalVersion: versionName = nope",
             NotFoundMessage([&] { map->GetInternalVersion("nope"); }));
   // One known and one unknown id are tried in both positions, since either of them alone must
   // make the call fail.
   EXPECT_EQ(
      "Object not found: AddVersionParent: versionName = idlex.version.version0; "
      "versionParentName = nope",
      NotFoundMessage([&] { map->AddVersionParent(kV0, "nope"); }));
   EXPECT_EQ(
      "Object not found: AddVersionParent: versionName = nope; "
      "versionParentName = idlex.version.version0",
      NotFoundMessage([&] { map->AddVersionParent("nope", kV0); }));
   // The mutex is not recursive: taking it again would end the process.
   EXPECT_FALSE(map->IsLocked());
   EXPECT_EQ(map->GetVersion(kV0), map->FindVersion("jex25"));
}

TEST_F(VersionMapTest, ParentsAreKeptOnceInOrderAndNotInferred) {
   Version* v0 = map->GetVersion(kV0);
   Version* v1 = Add("v1", {kV0});
   Version* v2 = Add("v2", {"v1"});  // not v0: nothing is transitive
   // Add has already linked v1, so this repeat must leave the list at two entries, v1 and v2.
   map->AddVersionParent("v2", "v1");
   std::vector<Ref<Version>> parents;
   v2->GetParents(parents);
   ASSERT_EQ(2u, parents.size());
   EXPECT_EQ(v1, parents[0].Get());
   EXPECT_EQ(v2, parents[1].Get());
   // v1 includes version0 and v2 includes v1, yet v2 does not accept version0, because only direct
   // links count.
   EXPECT_FALSE(v2->IsCompatible(v0));

   // A twin lists the twins of the same parents.
   std::vector<Ref<Version>> twinParents;
   map->GetInternalVersion("v2")->GetParents(twinParents);
   ASSERT_EQ(2u, twinParents.size());
   EXPECT_EQ(map->GetInternalVersion("v1"), twinParents[0].Get());
   EXPECT_EQ(map->GetInternalVersion("v2"), twinParents[1].Get());
}

TEST_F(VersionMapTest, CompatibilityOfPublicVersionsAndTwins) {
   Version* a = Add("a");
   Version* b = Add("b", {"a"});
   Version* c = Add("c");
   Version* ta = map->GetInternalVersion("a");
   Version* tb = map->GetInternalVersion("b");
   Version* tc = map->GetInternalVersion("c");
   // The sets behind the table are a = {a}, b = {a, b} and c = {c}. For {tb, ta} both twins are
   // unwrapped and a is found in b's set, while {b, ta} fails because b's set holds public
   // versions only.
   struct Case {
      Version* version;
      Version* other;
      bool compatible;
   } cases[] = {
      {a, nullptr, false}, {ta, nullptr, false},
      {b, a, true},        {b, b, true},         {a, b, false},  {b, c, false},
      // A public version never includes an internal one ...
      {b, ta, false},      {a, ta, false},
      // ... while a twin answers for both forms of its parents.
      {tb, a, true},       {tb, ta, true},       {tb, tb, true}, {ta, tb, false},
      {ta, b, false},      {tb, tc, false},      {tb, c, false},
   };
   // The streamed text names both sides and marks twins, since a twin and its public version share
   // one name. A null other is guarded before its name is read.
   for (const Case& c : cases) {
      EXPECT_EQ(c.compatible, c.version->IsCompatible(c.other))
         << c.version->GetName() << (c.version->IsInternal() ? " (internal)" : "") << " / "
         << (c.other ? c.other->GetName() : "null")
         << (c.other && c.other->IsInternal() ? " (internal)" : "");
   }
}

TEST_F(VersionMapTest, WireTypesAreFoundThroughTheParentsAndArrayNames) {
   Version* v0 = map->GetVersion(kV0);
   // Registered directly instead of through Add, so this version does not include itself at first.
   map->AddVersion("lonely", "", "", false, "", false, "x");
   Version* lonely = map->GetVersion("lonely");
   TypeImpl intType("int", "int", KIND_INT, v0);
   TypeImpl result("jex.vm.check.Result", "CheckResult", KIND_DATAOBJECT, lonely);
   TypeImpl empty("nameless", "", KIND_DATAOBJECT, v0);
   map->AddType(&intType);
   map->AddType(&result);
   map->AddType(&empty);

   EXPECT_EQ(&intType, v0->GetWsdlType("int"));
   EXPECT_EQ(&intType, v0->GetWsdlType("Int"));
   // Stripping the prefix leaves "Int" here and "int" on the next line. Both keys were indexed for
   // the same type, so both give the same array type.
   EXPECT_EQ(intType.GetArrayType(), v0->GetWsdlType("ArrayOfInt"));
   EXPECT_EQ(intType.GetArrayType(), v0->GetWsdlType("ArrayOfint"));
   EXPECT_EQ(&intType, map->GetInternalVersion(kV0)->GetWsdlType("int"));
   // "ArrayOf" alone asks for the array of the type wired "".
   EXPECT_EQ(empty.GetArrayType(), v0->GetWsdlType("ArrayOf"));

   // A version that does not include itself does not see its own types.
   EXPECT_EQ("Object not found: GetWsdlType: wsdlName = ArrayOfCheckResult",
             NotFoundMessage([&] { lonely->GetWsdlType("ArrayOfCheckResult"); }));
   // The type was indexed before this link was made. Lookups walk the parents at the time of the
   // call, so it becomes visible without being registered again.
   map->AddVersionParent("lonely", "lonely");
   EXPECT_EQ(result.GetArrayType(), lonely->GetWsdlType("ArrayOfCheckResult"));
   EXPECT_EQ("Object not found: GetWsdlType: wsdlName = CheckResult",
             NotFoundMessage([&] { v0->GetWsdlType("CheckResult"); }));
}

TEST_F(VersionMapTest, TheFirstTypeOfAWireNameKeepsIt) {
   Version* v0 = map->GetVersion(kV0);
   TypeImpl text("string", "string", KIND_STRING, v0);
   TypeImpl typeName("idlex.TypeName", "string", KIND_TYPENAME, v0);
   map->AddType(&text);
   map->AddType(&typeName);
   EXPECT_EQ(&text, v0->GetWsdlType("string"));
   EXPECT_EQ(&text, v0->GetWsdlType("String"));
   // A name already taken by an upper-cased entry is taken too.
   TypeImpl upper("Upper", "String", KIND_DATAOBJECT, v0);
   // Indexing "string" also took the key "String", so a type wired "String" finds its name
   // occupied and is skipped.
   map->AddType(&upper);
   EXPECT_EQ(&text, v0->GetWsdlType("String"));
}

TEST_F(VersionMapTest, WireNamesFromHostsOnlyFindOrReportNotFound) {
   Version* v0 = map->GetVersion(kV0);
   TypeImpl intType("int", "int", KIND_INT, v0);
   map->AddType(&intType);
   Ref<ManagedMethod> method = MakeMethod();
   // The method goes straight into the version's table, without AddType and a managed type that
   // would own it.
   Fundix::Narrow<VersionImpl>(v0)->AddWsdlMethod("Login", method.Get());
   EXPECT_EQ(method.Get(), v0->GetWsdlMethod("Login"));
   EXPECT_EQ(method.Get(), map->GetInternalVersion(kV0)->GetWsdlMethod("Login"));
   // The clash is decided by the wire name alone, so even the same method object is refused the
   // second time.
   EXPECT_THROW(Fundix::Narrow<VersionImpl>(v0)->AddWsdlMethod("Login", method.Get()),
                Fundix::AlreadyExistsException);

   // Each name and what the message shows of it: a C string, which reads up
   // to the first NUL, and of a long name only its start and length.
   const std::pair<std::string, std::string> hostile[] = {
      {"", ""},
      {"[]", "[]"},
      {"int[][]", "int[][]"},
      {"ArrayOfArrayOfInt", "ArrayOfArrayOfInt"},
      {std::string("int\0x", 5), "int"},
      {std::string("ArrayOf\0", 8), "ArrayOf"},
      {std::string(65536, 'A'), std::string(256, 'A') + "... (65536 bytes in all)"},
      {"ArrayOf" + std::string(65536, '\0'), "ArrayOf"}};
   // Lookups compare the full length, embedded NULs included, while the message stops at the first
   // one. The five characters of "int\0x" therefore do not find "int", although the message shows
   // just "int". For "ArrayOfArrayOfInt" the remaining key "ArrayOfInt" was never indexed.
   for (const auto& [name, text] : hostile) {
      EXPECT_EQ("Object not found: GetWsdlType: wsdlName = " + text,
                NotFoundMessage([&] { v0->GetWsdlType(name); }));
      EXPECT_EQ("Object not found: GetWsdlMethod: wsdlName = " + text,
                NotFoundMessage([&] { v0->GetWsdlMethod(name); }));
   }
}

TEST_F(VersionMapTest, GetTypeForVersionWalksToTheNearestOlderBase) {
   Version* v0 = map->GetVersion(kV0);
   Version* v1 = Add("v1", {kV0});
   // Both older versions are listed because v2 would not reach version0 through v1.
   Version* v2 = Add("v2", {kV0, "v1"});
   Version* other = Add("other");
   DerivedType a("A", v0, nullptr);
   DerivedType b("B", v1, &a);
   DerivedType c("C", v2, &b);
   EXPECT_EQ(&c, GetTypeForVersion(&c, v2));
   EXPECT_EQ(&b, GetTypeForVersion(&c, v1));
   EXPECT_EQ(&a, GetTypeForVersion(&c, v0));
   // This version includes only itself, so the walk passes C, B and A and runs out of base types.
   EXPECT_EQ(nullptr, GetTypeForVersion(&c, other));
   EXPECT_EQ(&b, GetTypeForVersion(&c, map->GetInternalVersion("v1")));
   EXPECT_EQ(&c, GetTypeForVersion(&c, nullptr));
   EXPECT_EQ(nullptr, GetTypeForVersion(nullptr, v2));
}

TEST_F(VersionMapTest, TheTaskTypeIsResolvedOnceAcrossThreads) {
   // GetTaskType resolves names through GetTypeMap() and not through the fixture's registry, so
   // "int" has to be known there before the threads start.
   TrevaloTesting::RegisterCoreTypes();
   map->AddVersion("none", "", "", false, "", true, "jex25");
   EXPECT_EQ(nullptr, map->GetVersion("none")->GetTaskType());
   map->AddVersion("tasks", "", "", false, "int", true, "jex25");
   Version* tasks = map->GetVersion("tasks");
   // Each thread writes a slot of its own, and the slots are read after the joins, so the vector
   // needs no lock.
   std::vector<Type*> seen(16);
   std::vector<std::thread> threads;
   for (size_t i = 0; i < seen.size(); i++) {
      // Going through the twin shows that it forwards to the public version, so both share one
      // cached task type.
      threads.emplace_back([&, i] { seen[i] = map->GetInternalVersion("tasks")->GetTaskType(); });
   }
   for (std::thread& t : threads) t.join();
   for (Type* type : seen) EXPECT_EQ(GetType<int>(), type);
   EXPECT_EQ(GetType<int>(), tasks->GetTaskType());

   map->AddVersion("missing", "", "", false, "jex.Task", true, "jex25");
   // Registering a version with an unknown task type succeeds; the name is first looked up, and
   // refused, when the task type is asked for.
   EXPECT_THROW(map->GetVersion("missing")->GetTaskType(), Fundix::TypeMismatchException);
}

TEST(VersionMapProcessTest, RacingFirstCallsShareOneRegistry) {
   // In a fresh process, so the registry does not exist yet.
   EXPECT_EXIT(
      {
         std::vector<VersionMap*> seen(16);
         std::vector<std::thread> threads;
         for (size_t i = 0; i < seen.size(); i++) {
            // A thread that loses the race must return the winner's registry, so the 16 slots have
            // to match each other and a later call. The child reports the outcome through its exit
            // status, where 0 means they agree.
            threads.emplace_back([&, i] { seen[i] = GetVersionMap(); });
         }
         for (std::thread& t : threads) t.join();
         bool same = true;
         for (VersionMap* map : seen) same = same && map == seen[0] && map == GetVersionMap();
         same = same && GetVersion(kV0)->GetName() == kV0 && FindVersion("jex25") == GetVersion(kV0);
         std::_Exit(same ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace Morvik
