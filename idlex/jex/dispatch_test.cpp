// The generated dispatchers: a local implementation of a managed type is
// called through its method objects (InvokeDirect) or its dispatcher.
#include <gtest/gtest.h>

#include <string>

#include "fundix/main/exception.h"
#include "fundix/main/object.h"
#include "idlex/core/types.h"
#include "idlex/test/check/types.h"
#include "morvik/managedType.h"
#include "morvik/typeMap.h"

namespace {

using Jex::Vm::Check::ProvisioningChecker;
using Morvik::ArgumentList;
using Morvik::MoRef;
using Filter = Morvik::Core::PropertyCollector::Filter;
using FilterSpec = Morvik::Core::PropertyCollector::FilterSpec;
using ObjectContent = Morvik::Core::PropertyCollector::ObjectContent;
using UpdateSet = Morvik::Core::PropertyCollector::UpdateSet;
using WaitOptions = Morvik::Core::PropertyCollector::WaitOptions;
using RetrieveOptions = Morvik::Core::PropertyCollector::RetrieveOptions;
using RetrieveResult = Morvik::Core::PropertyCollector::RetrieveResult;

Morvik::ManagedObjectType* TypeOf(const char* name) {
   return Morvik::Narrow<Morvik::ManagedObjectType>(Morvik::GetTypeMap()->GetType(name));
}

Fundix::Ref<MoRef> Ref(const char* type, const char* id) { return new MoRef(TypeOf(type), id); }

// What a local provisioning checker was called with; every operation
// answers the task reference "task-1".
class LocalChecker : public ProvisioningChecker, public Fundix::ObjectImpl {
public:
   MoRef* GetMoRef() const override { return nullptr; }

   void QueryGlidorCompatibilityEx(Morvik::DataArray<MoRef>* vm, Morvik::DataArray<MoRef>*,
                                   Fundix::Ref<MoRef>& result) override {
      called = "QueryGlidorCompatibilityEx";
      vmCount = vm != nullptr ? vm->GetLength() : -1;
      result = Task();
   }
   void CheckMigrate(MoRef* vm, MoRef* host, MoRef*, const Morvik::Optional<int32_t>& state,
                     Morvik::Array<std::string>* testType, Fundix::Ref<MoRef>& result) override {
      called = "CheckMigrate";
      vmId = vm != nullptr ? vm->GetMoId() : "";
      hostGiven = host != nullptr;
      stateSet = state.IsSet();
      stateValue = state.IsSet() ? state.GetValue() : -1;
      testTypes = testType != nullptr ? testType->GetLength() : -1;
      result = Task();
   }
   void CheckRelocate(MoRef*, Jex::Vm::RelocateSpec* spec, Morvik::Array<std::string>*,
                      Fundix::Ref<MoRef>& result) override {
      called = "CheckRelocate";
      specGiven = spec != nullptr;
      result = Task();
   }
   void CheckClone(MoRef*, MoRef*, const std::string& name, Jex::Vm::CloneSpec*,
                   Morvik::Array<std::string>*, Fundix::Ref<MoRef>& result) override {
      called = "CheckClone";
      cloneName = name;
      result = Task();
   }

   static MoRef* Task() {
      static Fundix::Ref<MoRef> task = new MoRef(TypeOf("jex.Task"), "task-1");
      return task.Get();
   }

   std::string called;
   std::string vmId;
   std::string cloneName;
   int32_t vmCount = -2;
   bool hostGiven = false;
   bool stateSet = false;
   int32_t stateValue = -2;
   int32_t testTypes = -2;
   bool specGiven = false;
};

// A local filter answering a fixed spec and partialUpdates true.
class LocalFilter : public Filter, public Fundix::ObjectImpl {
public:
   MoRef* GetMoRef() const override { return nullptr; }
   void GetSpec(Fundix::Ref<FilterSpec>& result) override { result = spec; }
   bool IsPartialUpdates() override { return true; }
   void Destroy() override { destroyed = true; }

   Fundix::Ref<FilterSpec> spec = new FilterSpec();
   bool destroyed = false;
};

// A local property collector: it keeps the operation last called and
// answers its filters from GetFilter.
class LocalCollector : public Morvik::Core::PropertyCollector, public Fundix::ObjectImpl {
public:
   MoRef* GetMoRef() const override { return nullptr; }
   void GetFilter(Fundix::Ref<Morvik::DataArray<MoRef>>& result) override {
      called = "GetFilter";
      result = filters;
   }
   void CreateFilter(FilterSpec*, bool partialUpdates, Fundix::Ref<MoRef>& result) override {
      called = partialUpdates ? "CreateFilter(true)" : "CreateFilter(false)";
      result = nullptr;
   }
   void RetrieveContents(Morvik::DataArray<FilterSpec>*,
                         Fundix::Ref<Morvik::DataArray<ObjectContent>>&) override {
      called = "RetrieveContents";
   }
   void CheckForUpdates(const Morvik::Optional<std::string>& version,
                        Fundix::Ref<UpdateSet>&) override {
      called = "CheckForUpdates(" + (version.IsSet() ? version.GetValue() : "unset") + ")";
   }
   void WaitForUpdates(const Morvik::Optional<std::string>&, Fundix::Ref<UpdateSet>&) override {
      called = "WaitForUpdates";
   }
   void CancelWaitForUpdates() override { called = "CancelWaitForUpdates"; }
   void WaitForUpdatesEx(const Morvik::Optional<std::string>&, WaitOptions*,
                         Fundix::Ref<UpdateSet>&) override {
      called = "WaitForUpdatesEx";
   }
   void RetrievePropertiesEx(Morvik::DataArray<FilterSpec>*, RetrieveOptions*,
                             Fundix::Ref<RetrieveResult>&) override {
      called = "RetrievePropertiesEx";
   }
   void ContinueRetrievePropertiesEx(const std::string& token,
                                     Fundix::Ref<RetrieveResult>&) override {
      called = "ContinueRetrievePropertiesEx(" + token + ")";
   }
   void CancelRetrievePropertiesEx(const std::string&) override {
      called = "CancelRetrievePropertiesEx";
   }
   void CreatePropertyCollector(Fundix::Ref<MoRef>&) override {
      called = "CreatePropertyCollector";
   }
   void Destroy() override { called = "Destroy"; }

   std::string called;
   Fundix::Ref<Morvik::DataArray<MoRef>> filters = new Morvik::DataArray<MoRef>();
};

TEST(Dispatch, TheCollectorsEntriesFollowItsMethodTable) {
   Fundix::Ref<LocalCollector> collector = new LocalCollector();
   const Morvik::ManagedDispatchFn dispatch =
      Morvik::Core::gIdlexQueryPropertyCollectorDescriptor.dispatch;
   Fundix::Ref<Morvik::Any> result;
   struct Case {
      int32_t index;
      ArgumentList args;
      const char* called;
   };
   const Case cases[] = {
      {0, {nullptr, new Morvik::Primitive<bool>(false)}, "CreateFilter(false)"},
      {2, {nullptr}, "CheckForUpdates(unset)"},
      {2, {new Morvik::Primitive<std::string>("7")}, "CheckForUpdates(7)"},
      {4, {}, "CancelWaitForUpdates"},
      {7, {new Morvik::Primitive<std::string>("t")}, "ContinueRetrievePropertiesEx(t)"},
      {10, {}, "Destroy"},
      {11, {}, "GetFilter"},
   };
   for (const Case& c : cases) {
      dispatch(collector.Get(), c.index, c.args, result);
      EXPECT_EQ(c.called, collector->called);
   }
   // Entry 11 stored the filter array itself.
   EXPECT_EQ(collector->filters.Get(), result.Get());
   for (int32_t index : {12, -1}) {
      collector->called.clear();
      dispatch(collector.Get(), index, {}, result);
      EXPECT_TRUE(result.IsNull());
      EXPECT_TRUE(collector->called.empty());
   }
}

TEST(Dispatch, EachEntryCallsItsOperationWithItsArguments) {
   Fundix::Ref<LocalChecker> checker = new LocalChecker();
   Morvik::ManagedMethod** methods = Jex::Vm::Check::gJexVmCheckProvisioningCheckerMethodObjects;
   ASSERT_EQ(nullptr, methods[4]);
   Fundix::Ref<Morvik::Any> result;

   // Entry 1: CheckMigrate, the power state boxed as its enumeration.
   Fundix::Ref<Morvik::Array<std::string>> tests = new Morvik::Array<std::string>();
   tests->GetVector().push_back("hostTests");
   ArgumentList args = {Ref("jex.VirtualMachine", "vm-7").Get(), nullptr, nullptr,
                        new Morvik::Primitive<Jex::VirtualMachine::PowerState>(
                           Jex::VirtualMachine::PowerState(2)),
                        tests.Get()};
   methods[1]->InvokeDirect(checker.Get(), args, result);
   EXPECT_EQ("CheckMigrate", checker->called);
   EXPECT_EQ("vm-7", checker->vmId);
   EXPECT_FALSE(checker->hostGiven);
   EXPECT_TRUE(checker->stateSet);
   EXPECT_EQ(2, checker->stateValue);
   EXPECT_EQ(1, checker->testTypes);
   // The task reference, although the record declares check results.
   EXPECT_EQ(LocalChecker::Task(), result.Get());

   // A null fourth entry leaves the holder unset.
   args[3] = nullptr;
   methods[1]->InvokeDirect(checker.Get(), args, result);
   EXPECT_FALSE(checker->stateSet);

   // Entry 0: two arrays of references.
   Fundix::Ref<Morvik::DataArray<MoRef>> vms = new Morvik::DataArray<MoRef>();
   vms->Append(Ref("jex.VirtualMachine", "vm-1").Get());
   vms->Append(Ref("jex.VirtualMachine", "vm-2").Get());
   methods[0]->InvokeDirect(checker.Get(), {vms.Get(), nullptr}, result);
   EXPECT_EQ("QueryGlidorCompatibilityEx", checker->called);
   EXPECT_EQ(2, checker->vmCount);

   // Entry 2: a data object; entry 3: a required text, copied.
   Fundix::Ref<Jex::Vm::RelocateSpec> spec = new Jex::Vm::RelocateSpec();
   methods[2]->InvokeDirect(checker.Get(), {Ref("jex.VirtualMachine", "vm-1").Get(), spec.Get(),
                                            nullptr},
                            result);
   EXPECT_TRUE(checker->specGiven);
   methods[3]->InvokeDirect(checker.Get(),
                            {Ref("jex.VirtualMachine", "vm-1").Get(),
                             Ref("jex.Folder", "group-v3").Get(),
                             new Morvik::Primitive<std::string>("copy"), nullptr, nullptr},
                            result);
   EXPECT_EQ("CheckClone", checker->called);
   EXPECT_EQ("copy", checker->cloneName);
}

TEST(Dispatch, ReadOperationsAnswerThroughTheResult) {
   Fundix::Ref<LocalFilter> filter = new LocalFilter();
   Morvik::ManagedTypeDescriptor descriptor = Morvik::Core::gIdlexQueryPropertyCollectorFilterDescriptor;
   Fundix::Ref<Morvik::Any> result = new Morvik::Primitive<int>(5);

   descriptor.dispatch(filter.Get(), 2, {}, result);
   EXPECT_TRUE(Morvik::Narrow<Morvik::Primitive<bool>>(result.Get())->GetValue());
   descriptor.dispatch(filter.Get(), 1, {}, result);
   EXPECT_EQ(filter->spec.Get(), result.Get());
   descriptor.dispatch(filter.Get(), 0, {}, result);
   EXPECT_TRUE(filter->destroyed);
   EXPECT_TRUE(result.IsNull());
   // The method objects number them the same way: methods first.
   EXPECT_EQ("destroy", Morvik::Core::gIdlexQueryPropertyCollectorFilterMethodObjects[0]->GetName());
   EXPECT_EQ("GetSpec", Morvik::Core::gIdlexQueryPropertyCollectorFilterMethodObjects[1]->GetName());
   EXPECT_EQ("IsPartialUpdates",
             Morvik::Core::gIdlexQueryPropertyCollectorFilterMethodObjects[2]->GetName());
}

TEST(Dispatch, AnIndexNamingNoOperationDoesNothing) {
   Fundix::Ref<LocalChecker> checker = new LocalChecker();
   for (int32_t index : {-1, 4, 12}) {
      Fundix::Ref<Morvik::Any> result = new Morvik::Primitive<int>(5);
      Jex::Vm::Check::gJexVmCheckProvisioningCheckerDescriptor.dispatch(checker.Get(), index, {},
                                                                        result);
      EXPECT_TRUE(result.IsNull());
   }
   EXPECT_TRUE(checker->called.empty());
}

TEST(Dispatch, BadTargetsAndArgumentListsAreRefused) {
   Fundix::Ref<LocalChecker> checker = new LocalChecker();
   Fundix::Ref<LocalFilter> filter = new LocalFilter();
   Fundix::Ref<Morvik::Any> result = new Morvik::Primitive<int>(5);

   // A target of another type: refused before any argument is read, and the
   // result no longer holds what it held.
   EXPECT_THROW(Morvik::Core::gIdlexQueryPropertyCollectorFilterDescriptor.dispatch(
                   checker.Get(), 2, {}, result),
                Fundix::TypeMismatchException);
   EXPECT_TRUE(result.IsNull());

   // A null required boolean (CreateFilter's partialUpdates).
   Fundix::Ref<LocalCollector> collector = new LocalCollector();
   EXPECT_THROW(Morvik::Core::gIdlexQueryPropertyCollectorDescriptor.dispatch(
                   collector.Get(), 0, {nullptr, nullptr}, result),
                Fundix::NotInitializedException);
   EXPECT_TRUE(collector->called.empty());

   Morvik::ManagedMethod** methods = Jex::Vm::Check::gJexVmCheckProvisioningCheckerMethodObjects;
   // Too few entries, a null required text, an entry of the wrong class.
   EXPECT_THROW(methods[1]->InvokeDirect(checker.Get(), {nullptr, nullptr}, result),
                Fundix::NotInitializedException);
   EXPECT_THROW(methods[3]->InvokeDirect(checker.Get(),
                                         {nullptr, nullptr, nullptr, nullptr, nullptr}, result),
                Fundix::NotInitializedException);
   EXPECT_THROW(methods[2]->InvokeDirect(checker.Get(),
                                         {nullptr, new Morvik::Primitive<int>(1), nullptr},
                                         result),
                Fundix::TypeMismatchException);
   EXPECT_TRUE(checker->called.empty());
}

}  // namespace
