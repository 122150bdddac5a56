// The shape of the generated data types, on the check result and the guest
// process of the test packages (idlex/gen/testdata) and on a type holding a
// property of every kind.
#include "public/morvik/dataObject.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "fundix/main/exception.h"
#include "idlex/core/types.h"
#include "idlex/test/check/types.h"
#include "idlex/test/guest/types.h"
#include "idlex/test/shapes/types.h"
#include "morvik/diffMoProps.h"
#include "morvik/typeInfo.h"
#include "morvik/typeMap.h"
#include "testing/morvik/testTypes.h"
#include "testing/morvik/testVersions.h"
#include "testing/morvik/thrown.h"

namespace Morvik {
namespace {

using Fundix::Ref;
using Fundix::System::DateTime;
using Jex::Vm::Check::Result;
using Jex::Vm::Guest::ProcessManager;
using TrevaloTesting::ThrownMessage;
using ProcessInfo = ProcessManager::ProcessInfo;
namespace Shapes = TrevaloTesting::Shapes;

size_t Bytes(size_t n) { return n; }

class DataObjectTest : public testing::Test {
protected:
   void SetUp() override { TrevaloTesting::RegisterTestTypes(); }

   static Ref<MoRef> NewMoRef(const std::string& id) {
      return new MoRef(TrevaloTesting::TestCheckerType(), id);
   }

   static Ref<ProcessInfo> NewProcess() {
      return new ProcessInfo("sshd", 42, "root", "/usr/sbin/sshd -D",
                             DateTime(2024, 2, 29, 23, 45, 12.5, 0), Optional<DateTime>(),
                             Optional<int>());
   }

   static Ref<DataArray<MethodFault>> Faults(int count) {
      Ref<DataArray<MethodFault>> faults = new DataArray<MethodFault>();
      for (int i = 0; i < count; i++) {
         Ref<MethodFault> fault = new Fault::SystemError("reason " + std::to_string(i));
         faults->Append(fault.Get());
      }
      return faults;
   }

};

TEST_F(DataObjectTest, TheBaseComparesTypesOnly) {
   Ref<Shapes::Item> item = new Shapes::Item();
   Ref<Shapes::Item> other = new Shapes::Item();
   other->SetKey("other");
   Ref<Shapes::Numbered> numbered = new Shapes::Numbered();
   const DataObject* base = item.Get();
   EXPECT_TRUE(base->DataObject::IsEqual(item.Get(), false));
   EXPECT_TRUE(base->DataObject::IsEqual(other.Get(), false));
   EXPECT_FALSE(base->DataObject::IsEqual(numbered.Get(), false));
   EXPECT_FALSE(base->DataObject::IsEqual(nullptr, true));
   DiffSet diff;
   base->DataObject::DiffProperties(other.Get(), "p", diff);
   EXPECT_TRUE(diff.changed.empty());
   base->DataObject::DiffProperties(numbered.Get(), "p", diff);
   base->DataObject::DiffProperties(nullptr, "q", diff);
   EXPECT_EQ((std::deque<std::string>{"p", "q"}), diff.changed);
   EXPECT_EQ(sizeof(DataObject), base->DataObject::GetMemSize(Bytes));
   EXPECT_EQ(GetType<Shapes::Item>(), item->GetDataType());
}

TEST_F(DataObjectTest, ANewResultHoldsNothingUntilAnArrayIsRead) {
   Ref<Result> result = new Result();
   const DataTypeDescriptor& d = Jex::Vm::Check::gJexVmCheckResultDescriptor;
   for (int32_t index = 0; index < 4; index++) {
      EXPECT_FALSE(d.isSet(result.Get(), index)) << index;
   }
   EXPECT_EQ(sizeof(Result), result->GetMemSize(Bytes));
   Ref<Any> warning;
   d.get(result.Get(), 2, &warning);
   ASSERT_FALSE(warning.IsNull());
   EXPECT_EQ(result->GetWarning(), warning.Get());
   EXPECT_EQ(0, Narrow<DataArrayBase>(warning.Get())->GetLength());
   EXPECT_FALSE(d.isSet(result.Get(), 2));
   EXPECT_EQ(sizeof(Result) + warning->GetMemSize(Bytes), result->GetMemSize(Bytes));

   // Setting null empties the array in place.
   result->SetWarning(Faults(2).Get());
   DataArray<MethodFault>* installed = result->GetWarning();
   EXPECT_TRUE(d.isSet(result.Get(), 2));
   result->SetWarning(nullptr);
   EXPECT_EQ(installed, result->GetWarning());
   EXPECT_EQ(0, installed->GetLength());
   EXPECT_FALSE(d.isSet(result.Get(), 2));

   // Reset installs a new empty array; the old one lives on with its holders.
   Ref<DataArray<MethodFault>> held = Faults(3);
   result->SetError(held.Get());
   d.reset(result.Get(), 3);
   EXPECT_NE(held.Get(), result->GetError());
   EXPECT_EQ(3, held->GetLength());
   EXPECT_EQ(0, result->GetError()->GetLength());
}

TEST_F(DataObjectTest, ByIndexWritesOfAResultNarrowTheirValues) {
   const DataTypeDescriptor& d = Jex::Vm::Check::gJexVmCheckResultDescriptor;
   Ref<MoRef> vm = NewMoRef("vm-1");
   Ref<Result> result = new Result(vm.Get(), nullptr, nullptr, Faults(1).Get());
   EXPECT_EQ(vm.Get(), result->GetVm());
   EXPECT_TRUE(d.isSet(result.Get(), 0));
   EXPECT_FALSE(d.isSet(result.Get(), 1));
   EXPECT_TRUE(d.isSet(result.Get(), 3));
   Ref<Any> boxed = new Primitive<int>(1);
   Any* in = boxed.Get();
   EXPECT_EQ("Type Mismatch: expected: PKN6Morvik5MoRefE, found: PKN6Morvik3AnyE",
             ThrownMessage<Fundix::TypeMismatchException>([&] { d.set(result.Get(), 0, &in); }));
   EXPECT_EQ(vm.Get(), result->GetVm());
   Ref<Any> out = boxed;
   d.get(result.Get(), 0, &out);
   EXPECT_EQ(vm.Get(), out.Get());
   in = nullptr;
   d.set(result.Get(), 0, &in);
   EXPECT_EQ(nullptr, result->GetVm());
   EXPECT_EQ(2, vm->GetRefCount());  // vm and out
   // A wrong array class, then a wrong object class.
   Ref<Any> numbers = new Array<int>();
   in = numbers.Get();
   EXPECT_THROW(d.set(result.Get(), 2, &in), Fundix::TypeMismatchException);
   Ref<ProcessInfo> process = NewProcess();
   EXPECT_THROW(d.isSet(process.Get(), 0), Fundix::TypeMismatchException);
}

TEST_F(DataObjectTest, AProcessIsSetButForItsTwoOptionalProperties) {
   const DataTypeDescriptor& d = Jex::Vm::Guest::gJexVmGuestProcessManagerProcessInfoDescriptor;
   Ref<ProcessInfo> process = new ProcessInfo();
   EXPECT_EQ(0, process->GetPid());  // zero-initialized, though the caller sets it
   EXPECT_EQ("1970-01-01T00:00:00Z", process->GetStartTime().ToIso8601String());
   for (int32_t index = 0; index < 5; index++) {
      EXPECT_TRUE(d.isSet(process.Get(), index)) << index;
   }
   EXPECT_FALSE(d.isSet(process.Get(), 5));
   EXPECT_FALSE(d.isSet(process.Get(), 6));
   int exitCode = 7;
   EXPECT_EQ("optional value not set",
             ThrownMessage<Fundix::NotInitializedException>(
                [&] { d.get(process.Get(), 6, &exitCode); }));
   EXPECT_EQ(7, exitCode);
   int zero = 0;
   d.set(process.Get(), 6, &zero);
   exitCode = 7;
   d.get(process.Get(), 6, &exitCode);
   EXPECT_EQ(0, exitCode);
   EXPECT_TRUE(d.isSet(process.Get(), 6));
   d.reset(process.Get(), 6);
   EXPECT_FALSE(d.isSet(process.Get(), 6));

   std::string name = "init";
   d.set(process.Get(), 0, &name);
   long pid = 1;
   d.set(process.Get(), 1, &pid);
   std::string read;
   d.get(process.Get(), 0, &read);
   EXPECT_EQ("init", read);
   EXPECT_EQ(1, process->GetPid());

   // An index beyond the table changes nothing and counts as set.
   Ref<ProcessInfo> before = NewProcess();
   Ref<ProcessInfo> copy = Narrow<ProcessInfo>(Ref<Any>(before->Clone()).Get());
   std::string text = "x";
   d.get(copy.Get(), 7, &text);
   d.set(copy.Get(), 7, &text);
   d.reset(copy.Get(), 7);
   EXPECT_EQ("x", text);
   EXPECT_TRUE(d.isSet(copy.Get(), 7));
   EXPECT_TRUE(before->IsEqual(copy.Get(), false));
}

TEST_F(DataObjectTest, IgnoringUnsetValuesOnlyForgivesTheOtherSide) {
   Ref<ProcessInfo> withExit = NewProcess();
   withExit->SetExitCode(3);
   Ref<ProcessInfo> without = NewProcess();
   EXPECT_TRUE(withExit->IsEqual(without.Get(), true));
   EXPECT_FALSE(withExit->IsEqual(without.Get(), false));
   EXPECT_FALSE(without->IsEqual(withExit.Get(), true));
   EXPECT_FALSE(without->IsEqual(withExit.Get(), false));
   // One instant at another offset is the same start time.
   Ref<ProcessInfo> elsewhere = NewProcess();
   // 05:15:12.5 on 1 March at +05:30 (the record adds its offset to reach UTC).
   elsewhere->SetStartTime(DateTime(2024, 3, 1, 5, 15, 12.5, -330));
   EXPECT_TRUE(without->IsEqual(elsewhere.Get(), false));
   EXPECT_FALSE(without->IsEqual(nullptr, true));
   Ref<Result> result = new Result();
   EXPECT_FALSE(without->IsEqual(result.Get(), false));
}

TEST_F(DataObjectTest, TheDiffOfTwoProcessesFollowsTheirPropertyOrder) {
   Ref<ProcessInfo> before = NewProcess();
   Ref<ProcessInfo> after = NewProcess();
   after->SetExitCode(3);
   after->SetOwner("nobody");
   DiffSet diff;
   before->DiffProperties(after.Get(), "p", diff);
   EXPECT_EQ((std::deque<std::string>{"p.owner", "p.exitCode"}), diff.changed);
   EXPECT_TRUE(diff.added.empty() && diff.deleted.empty());
}

TEST_F(DataObjectTest, ClonesShareReferencesAndCopyEverythingElse) {
   Ref<MoRef> vm = NewMoRef("vm-1");
   Ref<Result> result = new Result(vm.Get(), nullptr, Faults(2).Get(), nullptr);
   Ref<Result> clone = Narrow<Result>(Ref<Any>(result->Clone()).Get());
   EXPECT_EQ(1, clone->GetRefCount());
   EXPECT_EQ(vm.Get(), clone->GetVm());
   EXPECT_EQ(3, vm->GetRefCount());
   ASSERT_EQ(2, clone->GetWarning()->GetLength());
   EXPECT_NE(result->GetWarning(), clone->GetWarning());
   for (int32_t i = 0; i < 2; i++) {
      EXPECT_NE(result->GetWarning()->GetAt(i), clone->GetWarning()->GetAt(i));
      EXPECT_TRUE(result->GetWarning()->GetAt(i)->IsEqual(clone->GetWarning()->GetAt(i), false));
   }
   EXPECT_TRUE(result->IsEqual(clone.Get(), false));

   Ref<ProcessInfo> process = NewProcess();
   Ref<ProcessInfo> copy = new ProcessInfo(*process);
   EXPECT_FALSE(copy->GetEndTime().IsSet());
   copy->SetEndTime(DateTime(2024, 3, 1, 0, 0, 0, 0));
   EXPECT_FALSE(process->GetEndTime().IsSet());
}

TEST_F(DataObjectTest, MemorySizeFollowsTheTextsAndNotTheHeldValues) {
   Ref<ProcessInfo> process = NewProcess();
   size_t before = process->GetMemSize(Bytes);
   process->SetEndTime(DateTime(2024, 3, 1, 0, 0, 0, 0));
   EXPECT_EQ(before, process->GetMemSize(Bytes));
   size_t oldText = AllocatedCapacity(process->GetCmdLine());
   process->SetCmdLine(std::string(1000, 'x'));
   EXPECT_EQ(before - oldText + AllocatedCapacity(process->GetCmdLine()),
             process->GetMemSize(Bytes));
   EXPECT_GT(process->GetMemSize(Bytes), before);
}

TEST_F(DataObjectTest, TheAllFieldsConstructorTakesTheBasePropertiesFirst) {
   Ref<Shapes::Item> third = new Shapes::Item();
   Ref<DataArray<KeyAnyValue>> fourth = new DataArray<KeyAnyValue>();
   Ref<Shapes::Derived> derived = new Shapes::Derived("one", Optional<int>(2), third.Get(),
                                                      fourth.Get());
   EXPECT_EQ("one", derived->GetFirst());
   EXPECT_EQ(2, derived->GetSecond().GetValue());
   EXPECT_EQ(third.Get(), derived->GetThird());
   EXPECT_EQ(fourth.Get(), derived->GetFourth());
   EXPECT_EQ(2, fourth->GetRefCount());
   DataPropertyList properties;
   derived->GetDataType()->GetProperties(properties);
   std::vector<std::string> names;
   for (const auto& property : properties) names.push_back(property->GetName());
   EXPECT_EQ((std::vector<std::string>{"dynamicType", "dynamicProperty", "first", "second",
                                       "third", "fourth"}),
             names);
}

// A sample value for each kind of property, made through the type objects.
Ref<Any> Sample(DataProperty* property) {
   Type* type = property->GetType();
   switch (type->GetKind()) {
      case KIND_ANY: return new Primitive<int>(5);
      case KIND_BOOLEAN: return new Primitive<bool>(true);
      case KIND_BYTE: return new Primitive<signed char>(-7);
      case KIND_SHORT: return new Primitive<short>(-300);
      case KIND_INT: return new Primitive<int>(70000);
      case KIND_LONG: return new Primitive<long>(1L << 40);
      case KIND_FLOAT: return new Primitive<float>(1.5f);
      case KIND_DOUBLE: return new Primitive<double>(-2.25);
      case KIND_STRING: return new Primitive<std::string>("text");
      case KIND_DATETIME: return new Primitive<DateTime>(DateTime(2024, 2, 29, 1, 2, 3.5, 0));
      case KIND_URI: return new Primitive<Uri>("https://host/sdk");
      case KIND_BINARY: return new Primitive<Binary>(Binary{0, 1, 255});
      case KIND_TYPENAME: return new Primitive<TypeName>("jex.Host");
      case KIND_METHODNAME: return new Primitive<MethodName>("jex.Host.reboot");
      case KIND_PROPERTYPATH: return new Primitive<PropertyPath>("config.name");
      case KIND_ENUM: {
         Ref<Any> value;
         Narrow<EnumType>(type)->NameToValue("blue", value);
         return value;
      }
      case KIND_DATAOBJECT:
      case KIND_FAULT: {
         Ref<DataObject> object;
         Narrow<DataObjectType>(type)->CreateInstance(object);
         return object;
      }
      case KIND_MANAGEDOBJECT: return new MoRef(TrevaloTesting::TestCheckerType(), "checker-1");
      default: {
         Ref<Any> array;
         Narrow<ArrayType>(type)->CreateArray(array);
         return array;
      }
   }
}

TEST_F(DataObjectTest, EveryKindIsWrittenAndReadThroughTheTypeObjects) {
   Ref<DataObject> object;
   Narrow<DataObjectType>(GetType<Shapes::AllKinds>())->CreateInstance(object);
   DataPropertyList properties;
   object->GetDataType()->GetProperties(properties);
   ASSERT_EQ(59u, properties.size());
   for (const auto& property : properties) {
      const std::string& name = property->GetName();
      Ref<Any> value = Sample(property.Get());
      property->SetValue(object.Get(), value.Get());
      Ref<Any> read;
      if (property->IsArray()) {
         // An empty array counts as unset; the array itself is what was stored.
         EXPECT_FALSE(property->IsSet(object.Get())) << name;
         property->GetObject(object.Get(), read);
         EXPECT_EQ(value.Get(), read.Get()) << name;
         continue;
      }
      property->GetValue(object.Get(), read);
      ASSERT_FALSE(read.IsNull()) << name;
      EXPECT_TRUE(ArePropertiesEqual(value.Get(), read.Get(), 0, false)) << name;
      if (property->IsOptional()) {
         EXPECT_TRUE(property->IsSet(object.Get())) << name;
         property->Reset(object.Get());
         EXPECT_FALSE(property->IsSet(object.Get())) << name;
         property->GetValue(object.Get(), read);
         EXPECT_TRUE(read.IsNull()) << name;
         property->SetValue(object.Get(), value.Get());
      }
   }
   Ref<Any> copy = object->Clone();
   EXPECT_TRUE(object->IsEqual(copy.Get(), false));
   DiffSet diff;
   object->DiffProperties(copy.Get(), "all", diff);
   EXPECT_TRUE(diff.added.empty() && diff.deleted.empty() && diff.changed.empty());
   EXPECT_GT(object->GetMemSize(Bytes), sizeof(Shapes::AllKinds));
}

TEST_F(DataObjectTest, ConcurrentFirstReadsOfAnArrayPropertyShareOneArray) {
   Ref<Result> result = new Result();
   const int threads = 16;
   std::latch start(threads);
   std::vector<Any*> seen(threads);
   std::vector<std::thread> readers;
   for (int i = 0; i < threads; i++) {
      readers.emplace_back([&, i] {
         start.arrive_and_wait();
         if (i % 2 == 0) {
            seen[i] = result->GetError();
         } else {
            Ref<Any> out;
            Jex::Vm::Check::gJexVmCheckResultDescriptor.get(result.Get(), 3, &out);
            seen[i] = out.Get();
         }
      });
   }
   for (std::thread& reader : readers) reader.join();
   for (Any* array : seen) EXPECT_EQ(result->GetError(), array);
   EXPECT_EQ(1, result->GetError()->GetRefCount());
}

// In a fresh process, so neither the type nor its narrowed cache exists yet.
TEST(DataObjectTypeRaceTest, FirstCallsOfTheTypeGettersAgree) {
   EXPECT_EXIT(
      {
         TrevaloTesting::RegisterCoreTypes();
         FinalizeTypes();
         const int threads = 16;
         std::latch start(threads);
         std::vector<Type*> types(threads);
         std::vector<DataObjectType*> narrowed(threads);
         std::vector<std::thread> callers;
         for (int i = 0; i < threads; i++) {
            callers.emplace_back([&, i] {
               start.arrive_and_wait();
               if (i % 2 == 0) {
                  types[i] = GetType<Shapes::Record>();
                  narrowed[i] = GetTypeHelper<Shapes::Record, DataObjectType>();
               } else {
                  narrowed[i] = GetTypeHelper<Shapes::Record, DataObjectType>();
                  types[i] = GetType<Shapes::Record>();
               }
            });
         }
         for (std::thread& caller : callers) caller.join();
         bool same = true;
         for (int i = 0; i < threads; i++) {
            same = same && types[i] == types[0] && narrowed[i] == narrowed[0] &&
                   static_cast<Type*>(narrowed[i]) == types[0];
         }
         std::_Exit(same && types[0]->GetName() == "test.shapes.Record" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace Morvik
