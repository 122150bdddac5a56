#include "morvik/managedType.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "fundix/main/exception.h"
#include "morvik/typeMap.h"
#include "morvik/version.h"
#include "testing/morvik/recordingAdapter.h"
#include "testing/morvik/testTypes.h"
#include "testing/morvik/thrown.h"

namespace Morvik {
namespace {

using Fundix::Ref;
using TrevaloTesting::gTestCheckerMethodObjects;

class ManagedTypeTest : public testing::Test {
protected:
   void SetUp() override {
      TrevaloTesting::RegisterTestTypes();
      checker = TrevaloTesting::TestCheckerType();
      derived = TrevaloTesting::TestDerivedCheckerType();
      root = Narrow<ManagedObjectType>(GetType<ManagedObject>());
   }

   ManagedObjectType* checker = nullptr;
   ManagedObjectType* derived = nullptr;
   ManagedObjectType* root = nullptr;
};

std::vector<std::string> Names(const ManagedMethodList& methods) {
   std::vector<std::string> names;
   for (const auto& method : methods) names.push_back(method->GetName());
   return names;
}

std::vector<std::string> Names(const ManagedPropertyList& properties) {
   std::vector<std::string> names;
   for (const auto& property : properties) names.push_back(property->GetName());
   return names;
}

template <class F>
std::string MismatchMessage(F f) {
   return TrevaloTesting::ThrownMessage<Fundix::TypeMismatchException>(f);
}

TEST_F(ManagedTypeTest, TheRootIsABuiltInType) {
   EXPECT_EQ(root, GetTypeMap()->GetType("idlex.ManagedObject"));
   EXPECT_EQ("idlex.ManagedObject", root->GetName());
   EXPECT_EQ("ManagedObject", root->GetWsdlName());
   EXPECT_EQ(KIND_MANAGEDOBJECT, root->GetKind());
   EXPECT_EQ(nullptr, root->GetBaseType());
   ManagedMethodList methods = {gTestCheckerMethodObjects[0]};
   root->GetMethods(methods, true);
   EXPECT_TRUE(methods.empty());
   ManagedPropertyList properties = {checker->GetProperty("name")};
   root->GetProperties(properties);
   EXPECT_TRUE(properties.empty());
   EXPECT_EQ(nullptr, root->GetMethod("GetName"));
   Ref<Stub> stub;
   EXPECT_EQ("idlex.ManagedObject", MismatchMessage([&] { root->CreateStub("x", nullptr, stub); }));
}

TEST_F(ManagedTypeTest, MethodsThenReadMethodsFillTheMethodObjects) {
   const char* names[] = {"checkCompatibility", "reset", "IsConnected", "GetName", "GetSample"};
   for (int i = 0; i < 5; i++) {
      ManagedMethod* method = gTestCheckerMethodObjects[i];
      ASSERT_NE(nullptr, method) << i;
      EXPECT_EQ(names[i], method->GetName());
      EXPECT_EQ(checker, method->GetOwnerType());
      EXPECT_EQ(std::string("test.Checker.") + names[i], method->GetFullName());
   }
   EXPECT_EQ(nullptr, gTestCheckerMethodObjects[5]);

   // Read methods: named after their properties, reading them, nothing else.
   ManagedPropertyList properties;
   checker->GetProperties(properties);
   ASSERT_EQ((std::vector<std::string>{"connected", "name", "sample"}), Names(properties));
   for (int j = 0; j < 3; j++) {
      ManagedProperty* property = properties[j].Get();
      ManagedMethod* read = gTestCheckerMethodObjects[2 + j];
      SCOPED_TRACE(read->GetName());
      EXPECT_EQ(read, property->GetReadMethod());
      EXPECT_EQ(nullptr, property->GetSecondMethod());
      EXPECT_EQ(property, read->GetAccessorProperty());
      EXPECT_EQ(checker, property->GetOwnerType());
      EXPECT_TRUE(property->IsReadOnly());
      EXPECT_EQ(read->GetName(), read->GetWsdlName());
      EXPECT_EQ(property->GetPrivId(), read->GetPrivId(checker));
      EXPECT_EQ(property->GetName(), read->GetResult()->GetName());
      EXPECT_EQ(property->GetType(), read->GetResult()->GetType());
      EXPECT_EQ(property->GetVersion(), read->GetVersion());
      std::vector<Ref<DataField>> parameters = {nullptr};
      read->GetParameters(parameters);
      EXPECT_TRUE(parameters.empty());
      std::vector<Ref<DataObjectType>> faults;
      read->GetFaults(faults);
      EXPECT_TRUE(faults.empty());
      EXPECT_FALSE(read->IsTask() || read->IsInternal());
   }
   EXPECT_EQ("System.Read", gTestCheckerMethodObjects[2]->GetPrivId(checker));
   EXPECT_EQ("boolean", gTestCheckerMethodObjects[2]->GetResult()->GetType()->GetName());
   EXPECT_EQ(nullptr, gTestCheckerMethodObjects[0]->GetAccessorProperty());
}

TEST_F(ManagedTypeTest, MethodsAnswerTheirRecords) {
   ManagedMethod* check = checker->GetMethod("checkCompatibility");
   EXPECT_EQ(gTestCheckerMethodObjects[0], check);
   EXPECT_EQ("CheckCompatibility_Task", check->GetWsdlName());
   EXPECT_TRUE(check->IsTask());
   EXPECT_FALSE(check->IsInternal());
   std::vector<Ref<DataField>> parameters;
   check->GetParameters(parameters);
   ASSERT_EQ(2u, parameters.size());
   EXPECT_EQ("vm", parameters[0]->GetName());
   EXPECT_EQ(checker, parameters[0]->GetType());
   EXPECT_EQ("VirtualMachine.Inventory", parameters[0]->GetPrivId());
   EXPECT_EQ("string[]", parameters[1]->GetType()->GetName());
   EXPECT_TRUE(parameters[1]->IsOptional());
   EXPECT_EQ("", parameters[1]->GetMsgIdFormat());
   EXPECT_EQ("result", check->GetResult()->GetName());
   EXPECT_EQ("test.Sample[]", check->GetResult()->GetType()->GetName());
   EXPECT_EQ(checker, check->GetTaskType());
   EXPECT_TRUE(check->IsInVersion(GetVersion("test.version.v1")));
   EXPECT_FALSE(check->IsInVersion(GetVersion("idlex.version.version2")));

   ManagedMethod* reset = checker->GetMethod("reset");
   EXPECT_EQ(nullptr, reset->GetResult());  // a result name, but no result type
   EXPECT_TRUE(reset->IsInternal());
   EXPECT_FALSE(reset->IsTask());
   EXPECT_EQ("", reset->GetPrivId(checker));
}

TEST_F(ManagedTypeTest, PrivilegesFollowTheOverridesOfTheTargetType) {
   const TypeInfo special = {KIND_MANAGEDOBJECT, "test.Special", "TestSpecial", "test.version.v1"};
   const TypeInfo other = {KIND_MANAGEDOBJECT, "test.Other", "TestOther", "test.version.v1"};
   const ManagedTypeDescriptor specialDescriptor = {&special, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr};
   const ManagedTypeDescriptor otherDescriptor = {&other, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr};
   ManagedObjectTypeImpl specialType(&specialDescriptor);
   ManagedObjectTypeImpl otherType(&otherDescriptor);
   ManagedMethod* check = gTestCheckerMethodObjects[0];
   // The last entry for a type wins.
   EXPECT_EQ("Special.Check", check->GetPrivId(&specialType));
   EXPECT_EQ("Other.Check", check->GetPrivId(&otherType));
   EXPECT_EQ("System.View", check->GetPrivId(checker));
   EXPECT_EQ("System.View", check->GetPrivId(derived));
   EXPECT_EQ("System.View", check->GetPrivId(nullptr));
}

TEST_F(ManagedTypeTest, MethodsAreFoundByNameAndByWireName) {
   EXPECT_EQ(gTestCheckerMethodObjects[2], checker->GetMethod("IsConnected"));
   EXPECT_EQ(gTestCheckerMethodObjects[3], checker->GetMethod("GetName"));
   EXPECT_EQ(nullptr, checker->GetMethod("isConnected"));
   EXPECT_EQ(nullptr, checker->GetMethod("extra"));
   // Read methods are not reached by wire name.
   EXPECT_EQ(nullptr, checker->GetMethodByWsdlName("IsConnected"));
   EXPECT_EQ(nullptr, checker->GetMethodByWsdlName("GetName"));
   EXPECT_EQ(gTestCheckerMethodObjects[1], checker->GetMethodByWsdlName("Reset"));
   // The version of "test.Checker" makes the task suffix optional.
   ManagedMethod* check = gTestCheckerMethodObjects[0];
   EXPECT_EQ(check, checker->GetMethodByWsdlName("CheckCompatibility_Task"));
   EXPECT_EQ(check, checker->GetMethodByWsdlName("CheckCompatibility"));
   for (const char* name : {"", "_Task", "CheckCompatibility_", "CheckCompatibility_Task_Task",
                            "checkCompatibility", "CheckCompatibilityTask"}) {
      EXPECT_EQ(nullptr, checker->GetMethodByWsdlName(name)) << name;
   }
   // Derived types search their base chain.
   EXPECT_EQ(check, derived->GetMethod("checkCompatibility"));
   EXPECT_EQ(check, derived->GetMethodByWsdlName("CheckCompatibility"));
   EXPECT_EQ(gTestCheckerMethodObjects[2], derived->GetMethod("IsConnected"));
   EXPECT_EQ("Extra", derived->GetMethod("extra")->GetWsdlName());
   EXPECT_EQ(derived, derived->GetMethod("GetName")->GetOwnerType());

   // The same methods in a type whose version keeps the suffix.
   const TypeInfo strict = {KIND_MANAGEDOBJECT, "test.Strict", "TestStrict",
                            "idlex.version.version1"};
   ManagedMethod* strictMethods[3] = {};
   const ManagedTypeDescriptor& records = TrevaloTesting::gTestCheckerDescriptor;
   const ManagedTypeDescriptor strictDescriptor = {
      &strict, &gIdlexManagedObjectTypeInfo, nullptr, records.methods, records.dispatch, nullptr,
      strictMethods};
   ManagedObjectTypeImpl strictType(&strictDescriptor);
   EXPECT_EQ(strictMethods[0], strictType.GetMethodByWsdlName("CheckCompatibility_Task"));
   EXPECT_EQ(nullptr, strictType.GetMethodByWsdlName("CheckCompatibility"));
   EXPECT_EQ(nullptr, strictMethods[2]);
}

TEST_F(ManagedTypeTest, ListsOfMethodsAndPropertiesFollowTheBaseChain) {
   ManagedMethodList methods = {gTestCheckerMethodObjects[3]};
   checker->GetMethods(methods, false);
   EXPECT_EQ((std::vector<std::string>{"checkCompatibility", "reset"}), Names(methods));
   derived->GetMethods(methods, false);
   EXPECT_EQ((std::vector<std::string>{"extra"}), Names(methods));
   derived->GetMethods(methods, true);
   EXPECT_EQ((std::vector<std::string>{"checkCompatibility", "reset", "extra"}), Names(methods));

   // A redeclared property keeps the inherited one's place.
   ManagedPropertyList properties;
   derived->GetProperties(properties);
   EXPECT_EQ((std::vector<std::string>{"connected", "name", "sample", "level"}), Names(properties));
   EXPECT_EQ(derived, properties[1]->GetOwnerType());
   EXPECT_EQ(checker, properties[0]->GetOwnerType());
   EXPECT_EQ(properties[1].Get(), derived->GetProperty("name"));
   EXPECT_EQ(checker->GetProperty("sample"), derived->GetProperty("sample"));
   EXPECT_EQ(nullptr, derived->GetProperty("Name"));

   EXPECT_EQ(checker, derived->GetBaseType());
   EXPECT_EQ(root, checker->GetBaseType());
   Type* asType = derived;
   EXPECT_EQ(checker, asType->GetBaseType());
   EXPECT_TRUE(derived->IsA(derived));
   EXPECT_TRUE(derived->IsA(checker));
   EXPECT_TRUE(derived->IsA(root));
   EXPECT_FALSE(checker->IsA(derived));
   EXPECT_FALSE(root->IsA(checker));
}

TEST_F(ManagedTypeTest, PropertiesMustBeReadOnly) {
   const TypeInfo writable = {KIND_MANAGEDOBJECT, "test.Writable", "TestWritable",
                              "test.version.v1"};
   const PropertyDescriptor properties[] = {
      {"fine", nullptr, nullptr, &gIntTypeInfo, F_READONLY, "test.version.v1"},
      {"open", nullptr, nullptr, &gIntTypeInfo, F_OPTIONAL, "test.version.v1"},
      {},
   };
   ManagedMethod* methodObjects[5] = {};
   const ManagedTypeDescriptor descriptor = {
      &writable, &gIdlexManagedObjectTypeInfo, properties,
      TrevaloTesting::gTestCheckerDescriptor.methods, nullptr, nullptr, methodObjects};
   EXPECT_EQ("Managed properties must be read-only",
             MismatchMessage([&] { CreateManagedObjectType(&descriptor); }));
   // The failed type left no method objects behind.
   for (ManagedMethod* method : methodObjects) EXPECT_EQ(nullptr, method);
}

// A managed object that handles its invocations itself.
class SelfInvoking : public InvokeMixin, public Fundix::ObjectImpl {
public:
   ManagedObjectType* GetType() const override { return TrevaloTesting::TestCheckerType(); }
   MoRef* GetMoRef() const override { return nullptr; }
   void HandleInvoke(const ManagedMethod* method, const ArgumentList& args,
                     Ref<Any>& result) override {
      handled = method;
      argumentCount = args.size();
      result = new Primitive<std::string>("handled");
   }
   const ManagedMethod* handled = nullptr;
   size_t argumentCount = 0;
};

TEST_F(ManagedTypeTest, InvocationsReachTheDispatcherWithTheMethodNumber) {
   Ref<Stub> target;
   checker->CreateStub("vm-3", nullptr, target);
   ArgumentList args = {new MoRef(checker, "vm-3"), nullptr};
   Ref<Any> result;
   for (int number : {0, 1, 3, 4}) {
      gTestCheckerMethodObjects[number]->Invoke(target.Get(), args, result);
      TrevaloTesting::DispatchRecord last = TrevaloTesting::LastDispatch();
      EXPECT_EQ(number, last.method);
      EXPECT_EQ(target.Get(), last.target);
      EXPECT_EQ(2u, last.argumentCount);
      EXPECT_EQ(number, Narrow<Primitive<int>>(result.Get())->GetValue());
   }
   gTestCheckerMethodObjects[1]->Invoke(nullptr, {}, result);
   EXPECT_EQ(1, TrevaloTesting::LastDispatch().method);
   EXPECT_EQ(nullptr, TrevaloTesting::LastDispatch().target);

   Ref<SelfInvoking> self = new SelfInvoking();
   gTestCheckerMethodObjects[4]->Invoke(self.Get(), args, result);
   EXPECT_EQ(gTestCheckerMethodObjects[4], self->handled);
   EXPECT_EQ(2u, self->argumentCount);
   EXPECT_EQ("handled", Narrow<Primitive<std::string>>(result.Get())->GetValue());
   EXPECT_EQ(1, TrevaloTesting::LastDispatch().method);
   // InvokeDirect always takes the dispatcher.
   gTestCheckerMethodObjects[4]->InvokeDirect(self.Get(), args, result);
   EXPECT_EQ(4, TrevaloTesting::LastDispatch().method);
}

TEST_F(ManagedTypeTest, StubsComeFromTheTypesFactory) {
   Ref<StubAdapter> adapter = new TrevaloTesting::RecordingAdapter();
   Ref<RequestContext> context;
   CreateRequestContext(nullptr, context);
   Ref<Stub> stub = new TrevaloTesting::TestCheckerStub("old", nullptr, nullptr);
   checker->CreateStub("vm-7", adapter.Get(), context.Get(), stub);
   auto* made = Narrow<TrevaloTesting::TestCheckerStub>(stub.Get());
   EXPECT_EQ(1, made->GetRefCount());
   EXPECT_EQ(adapter.Get(), made->GetAdapter());
   EXPECT_EQ(context.Get(), made->GetRequestContext());
   EXPECT_EQ("test.Checker:vm-7", made->GetMoRef()->ToString());
   checker->CreateStub("vm-8", nullptr, stub);
   EXPECT_EQ(nullptr, Narrow<TrevaloTesting::TestCheckerStub>(stub.Get())->GetRequestContext());
}

TEST_F(ManagedTypeTest, TheVersionsIndexTheMethodsButNotTheReadMethods) {
   Version* version = GetVersion("test.version.v1");
   EXPECT_EQ(gTestCheckerMethodObjects[0], version->GetWsdlMethod("CheckCompatibility_Task"));
   EXPECT_EQ(gTestCheckerMethodObjects[1], version->GetWsdlMethod("Reset"));
   EXPECT_EQ(derived->GetMethod("extra"), version->GetWsdlMethod("Extra"));
   EXPECT_EQ(checker, version->GetWsdlType("TestChecker"));
   EXPECT_THROW(version->GetWsdlMethod("GetName"), Fundix::NotFoundException);
   EXPECT_THROW(version->GetWsdlMethod("CheckCompatibility"), Fundix::NotFoundException);
   // A second type with the same methods clashes in their version; the first
   // keeps its entries.
   EXPECT_THROW(GetVersionMap()->AddType(checker), Fundix::AlreadyExistsException);
   EXPECT_EQ(gTestCheckerMethodObjects[0], version->GetWsdlMethod("CheckCompatibility_Task"));
}

// A fault type that is registered only when a test asks for it.
DataObjectType* LateFaultType() {
   static const TypeInfo info = {KIND_FAULT, "test.LateFault", "TestLateFault",
                                 "idlex.version.version1"};
   static const PropertyDescriptor none[] = {{}};
   static const DataTypeDescriptor descriptor = {&info, nullptr, none, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr};
   static DataObjectType* const type = CreateDataObjectType(&descriptor);
   return type;
}

const TypeInfo kLateTypeInfo = {KIND_MANAGEDOBJECT, "test.Late", "TestLate", "test.version.v1"};
const TypeInfo* const kLateFaults[] = {&TrevaloTesting::gTestFaultTypeInfo,
                                       &TrevaloTesting::gTestBaseTypeInfo, nullptr};

// A type of its own for each test, so its first calls are the test's.
struct LateType {
   explicit LateType(const TypeInfo* const* faults) {
      methods[0] = {"late", "Late", nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                    nullptr, faults, 0, 0, "test.version.v1"};
      methods[1] = {};
      descriptor = {&kLateTypeInfo, &gIdlexManagedObjectTypeInfo, nullptr, methods, nullptr,
                    nullptr, methodObjects};
      type.reset(new ManagedObjectTypeImpl(&descriptor));
   }
   ManagedMethod* Method() const { return methodObjects[0]; }

   MethodDescriptor methods[2];
   ManagedMethod* methodObjects[2] = {};
   ManagedTypeDescriptor descriptor;
   std::unique_ptr<ManagedObjectTypeImpl> type;
};

TEST_F(ManagedTypeTest, FaultsResolveOnceEveryNameIsKnown) {
   std::vector<Ref<DataObjectType>> faults = {nullptr, nullptr};
   gTestCheckerMethodObjects[1]->GetFaults(faults);
   EXPECT_TRUE(faults.empty());
   gTestCheckerMethodObjects[0]->GetFaults(faults);
   ASSERT_EQ(1u, faults.size());
   EXPECT_EQ(GetType<TrevaloTesting::TestFault>(), faults[0].Get());

   static const TypeInfo lateFault = {KIND_FAULT, "test.LateFault", "TestLateFault",
                                      "idlex.version.version1"};
   const TypeInfo* const faultNames[] = {&TrevaloTesting::gTestFaultTypeInfo, &lateFault, nullptr};
   LateType late(faultNames);
   EXPECT_EQ("test.LateFault", MismatchMessage([&] { late.Method()->GetFaults(faults); }));
   GetTypeMap()->AddDynamicType(LateFaultType());
   for (int call = 0; call < 2; call++) {
      late.Method()->GetFaults(faults);
      ASSERT_EQ(2u, faults.size());
      EXPECT_EQ(GetType<TrevaloTesting::TestFault>(), faults[0].Get());
      EXPECT_EQ(LateFaultType(), faults[1].Get());
   }
   GetTypeMap()->RemoveDynamicType(LateFaultType());
   late.Method()->GetFaults(faults);
   EXPECT_EQ(2u, faults.size());

   // A name that is no data-object type fails the narrowing, every time.
   const TypeInfo* const notAFault[] = {&TrevaloTesting::gTestCheckerTypeInfo, nullptr};
   LateType wrong(notAFault);
   for (int call = 0; call < 2; call++) {
      EXPECT_EQ(0u, MismatchMessage([&] { wrong.Method()->GetFaults(faults); })
                       .find("Type Mismatch: expected: "));
   }
}

TEST_F(ManagedTypeTest, FirstCallsFromManyThreadsAgree) {
   LateType late(kLateFaults);
   const int threads = 16;
   std::latch start(threads);
   std::vector<ManagedObjectType*> bases(threads);
   std::vector<std::vector<Ref<DataObjectType>>> faults(threads);
   std::vector<std::thread> workers;
   for (int i = 0; i < threads; i++) {
      workers.emplace_back([&, i] {
         start.arrive_and_wait();
         bases[i] = late.type->GetBaseType();
         late.Method()->GetFaults(faults[i]);
      });
   }
   for (std::thread& worker : workers) worker.join();
   for (int i = 0; i < threads; i++) {
      EXPECT_EQ(root, bases[i]);
      ASSERT_EQ(2u, faults[i].size());
      EXPECT_EQ(GetType<TrevaloTesting::TestFault>(), faults[i][0].Get());
      EXPECT_EQ(GetType<TrevaloTesting::TestBase>(), faults[i][1].Get());
   }
}

}  // namespace
}  // namespace Morvik
