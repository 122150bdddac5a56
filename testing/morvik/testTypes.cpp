#include "testing/morvik/testTypes.h"

#include <mutex>

#include "fundix/main/exception.h"
#include "idlex/test/check/types.h"
#include "idlex/test/guest/types.h"
#include "idlex/test/links/types.h"
#include "idlex/test/shapes/types.h"
#include "morvik/enumType.h"
#include "morvik/typeMap.h"
#include "morvik/version.h"
#include "testing/morvik/testVersions.h"

namespace TrevaloTesting {

using Morvik::Any;
using Morvik::Narrow;
using Morvik::TypeInfo;

const TypeInfo gTestBaseTypeInfo = {Morvik::KIND_DATAOBJECT, "test.Base", "TestBase",
                                    "idlex.version.version1"};
const TypeInfo gTestSampleTypeInfo = {Morvik::KIND_DATAOBJECT, "test.Sample", "TestSample",
                                      "idlex.version.version1"};
const TypeInfo gTestFaultTypeInfo = {Morvik::KIND_FAULT, "test.Fault", "TestFault",
                                     "idlex.version.version1"};
const TypeInfo gTestCheckerTypeInfo = {Morvik::KIND_MANAGEDOBJECT, "test.Checker", "TestChecker",
                                       "test.version.v1"};
const TypeInfo gTestDerivedCheckerTypeInfo = {Morvik::KIND_MANAGEDOBJECT, "test.DerivedChecker",
                                              "TestDerivedChecker", "test.version.v1"};
const TypeInfo gChangeOpTypeInfo = {Morvik::KIND_ENUM, "idlex.query.PropertyCollector.Change.Op",
                                    "PropertyChangeOp", "idlex.query.version.version1"};
const TypeInfo gUpdateKindTypeInfo = {Morvik::KIND_ENUM,
                                      "idlex.query.PropertyCollector.ObjectUpdate.Kind",
                                      "ObjectUpdateKind", "idlex.query.version.version1"};

namespace {

const char* const kV1 = "idlex.version.version1";
const uint32_t kTerminatorFlags = 0xFFFFFFFF;

// Object values arrive as a pointer to an Any pointer.
Any* ObjectIn(const void* in) { return *static_cast<Any* const*>(in); }
Fundix::Ref<Any>& ObjectOut(void* out) { return *static_cast<Fundix::Ref<Any>*>(out); }

template <class T>
void Copy(void* out, const T& value) {
   *static_cast<T*>(out) = value;
}
template <class T>
const T& In(const void* in) {
   return *static_cast<const T*>(in);
}

template <class T>
const T& ValueOf(const std::optional<T>& value) {
   if (!value.has_value()) {
      throw Fundix::NotInitializedException("optional value not set");
   }
   return *value;
}

const Morvik::PropertyDescriptor kBaseProperties[] = {
   {"key", nullptr, nullptr, &Morvik::gStringTypeInfo, 0, kV1},
   {nullptr, nullptr, nullptr, nullptr, kTerminatorFlags, nullptr},
};

void BaseGet(Morvik::DataObject* obj, int32_t index, void* out) {
   if (index == 0) Copy(out, Narrow<TestBase>(obj)->key);
}
void BaseSet(Morvik::DataObject* obj, int32_t index, const void* in) {
   if (index == 0) Narrow<TestBase>(obj)->key = In<std::string>(in);
}
bool BaseIsSet(Morvik::DataObject* obj, int32_t) {
   Narrow<TestBase>(obj);
   return true;
}
void BaseReset(Morvik::DataObject* obj, int32_t) { Narrow<TestBase>(obj); }

const Morvik::PropertyDescriptor kSampleTable[] = {
   {"flag", nullptr, nullptr, &Morvik::gBoolTypeInfo, 0, kV1},
   {"octet", nullptr, nullptr, &Morvik::gByteTypeInfo, 0, kV1},
   {"small", nullptr, nullptr, &Morvik::gShortTypeInfo, 0, kV1},
   {"count", "System.View", nullptr, &Morvik::gIntTypeInfo, 0, kV1},
   {"big", nullptr, nullptr, &Morvik::gLongTypeInfo, 0, kV1},
   {"ratio", nullptr, nullptr, &Morvik::gFloatTypeInfo, 0, kV1},
   {"precise", nullptr, nullptr, &Morvik::gDoubleTypeInfo, 0, kV1},
   {"name", nullptr, "", &Morvik::gStringTypeInfo, 0, kV1},
   {"when", nullptr, nullptr, &Morvik::gDateTimeTypeInfo, 0, kV1},
   {"link", nullptr, nullptr, &Morvik::gUriTypeInfo, 0, "idlex.version.version2"},
   {"blob", nullptr, nullptr, &Morvik::gBinaryTypeInfo, Morvik::F_SECRET,
    "idlex.version.version2"},
   {"typeName", nullptr, nullptr, &Morvik::gTypeNameTypeInfo, 0, kV1},
   {"methodName", nullptr, nullptr, &Morvik::gMethodNameTypeInfo, 0, kV1},
   {"path", nullptr, nullptr, &Morvik::gPropertyPathTypeInfo, 0, kV1},
   {"op", nullptr, nullptr, &gChangeOpTypeInfo, 0, kV1},
   {"anything", nullptr, nullptr, &Morvik::gAnyTypeInfo, 0, kV1},
   {"child", nullptr, nullptr, &gTestBaseTypeInfo, Morvik::F_OPTIONAL, kV1},
   {"fault", nullptr, nullptr, &gTestFaultTypeInfo, Morvik::F_OPTIONAL, kV1},
   {"target", nullptr, nullptr, &gTestCheckerTypeInfo, Morvik::F_OPTIONAL, kV1},
   {"numbers", nullptr, nullptr, &Morvik::gIntTypeInfo, Morvik::F_ARRAY | Morvik::F_OPTIONAL,
    kV1},
   {"nicKeys", nullptr, nullptr, &gTestBaseTypeInfo,
    Morvik::F_ARRAY | Morvik::F_OPTIONAL | Morvik::F_STRING_LINK, kV1},
   {"maybeCount", nullptr, nullptr, &Morvik::gIntTypeInfo, Morvik::F_OPTIONAL, kV1},
   {"maybeName", nullptr, nullptr, &Morvik::gStringTypeInfo, Morvik::F_OPTIONAL, kV1},
   {"maybeOp", nullptr, nullptr, &gChangeOpTypeInfo, Morvik::F_OPTIONAL, kV1},
   // Terminators are recognised by the null name alone.
   {nullptr, nullptr, nullptr, nullptr, 0, nullptr},
};

void SampleGet(Morvik::DataObject* obj, int32_t index, void* out) {
   TestSample* s = Narrow<TestSample>(obj);
   switch (index) {
      case kFlag: return Copy(out, s->flag);
      case kOctet: return Copy(out, s->octet);
      case kSmall: return Copy(out, s->small);
      case kCount: return Copy(out, s->count);
      case kBig: return Copy(out, s->big);
      case kRatio: return Copy(out, s->ratio);
      case kPrecise: return Copy(out, s->precise);
      case kName: return Copy(out, s->name);
      case kWhen: return Copy(out, s->when);
      case kLink: return Copy(out, s->link);
      case kBlob: return Copy(out, s->blob);
      case kTypeName: return Copy(out, s->typeName);
      case kMethodName: return Copy(out, s->methodName);
      case kPath: return Copy(out, s->path);
      case kOp: return Copy(out, s->op);
      case kAnything: ObjectOut(out) = s->anything; return;
      case kChild: ObjectOut(out) = s->child.Get(); return;
      case kFault: ObjectOut(out) = s->fault.Get(); return;
      case kTarget: ObjectOut(out) = s->target.Get(); return;
      case kNumbers: ObjectOut(out) = s->numbers.Get(); return;
      case kNicKeys: ObjectOut(out) = s->nicKeys.Get(); return;
      case kMaybeCount: return Copy(out, ValueOf(s->maybeCount));
      case kMaybeName: return Copy(out, ValueOf(s->maybeName));
      case kMaybeOp: return Copy(out, ValueOf(s->maybeOp));
      default: return;
   }
}

void SampleSet(Morvik::DataObject* obj, int32_t index, const void* in) {
   TestSample* s = Narrow<TestSample>(obj);
   switch (index) {
      case kFlag: s->flag = In<bool>(in); return;
      case kOctet: s->octet = In<signed char>(in); return;
      case kSmall: s->small = In<short>(in); return;
      case kCount: s->count = In<int>(in); return;
      case kBig: s->big = In<long>(in); return;
      case kRatio: s->ratio = In<float>(in); return;
      case kPrecise: s->precise = In<double>(in); return;
      case kName: s->name = In<std::string>(in); return;
      case kWhen: s->when = In<Fundix::System::DateTime>(in); return;
      case kLink: s->link = In<std::string>(in); return;
      case kBlob: s->blob = In<Morvik::Binary>(in); return;
      case kTypeName: s->typeName = In<std::string>(in); return;
      case kMethodName: s->methodName = In<std::string>(in); return;
      case kPath: s->path = In<std::string>(in); return;
      case kOp: s->op = In<int32_t>(in); return;
      case kAnything: s->anything = ObjectIn(in); return;
      case kChild: s->child = Narrow<TestBase>(ObjectIn(in)); return;
      case kFault: s->fault = Narrow<TestFault>(ObjectIn(in)); return;
      case kTarget: s->target = Narrow<Morvik::MoRef>(ObjectIn(in)); return;
      case kNumbers: s->numbers = Narrow<Morvik::Array<int>>(ObjectIn(in)); return;
      case kNicKeys: s->nicKeys = Narrow<Morvik::Array<std::string>>(ObjectIn(in)); return;
      case kMaybeCount: s->maybeCount = In<int>(in); return;
      case kMaybeName: s->maybeName = In<std::string>(in); return;
      case kMaybeOp: s->maybeOp = In<int32_t>(in); return;
      default: return;
   }
}

bool SampleIsSet(Morvik::DataObject* obj, int32_t index) {
   TestSample* s = Narrow<TestSample>(obj);
   switch (index) {
      case kChild: return !s->child.IsNull();
      case kFault: return !s->fault.IsNull();
      case kTarget: return !s->target.IsNull();
      case kNumbers: return !s->numbers.IsNull() && !s->numbers->IsEmpty();
      case kNicKeys: return !s->nicKeys.IsNull() && !s->nicKeys->IsEmpty();
      case kMaybeCount: return s->maybeCount.has_value();
      case kMaybeName: return s->maybeName.has_value();
      case kMaybeOp: return s->maybeOp.has_value();
      default: return true;
   }
}

void SampleReset(Morvik::DataObject* obj, int32_t index) {
   TestSample* s = Narrow<TestSample>(obj);
   switch (index) {
      case kChild: s->child = nullptr; return;
      case kFault: s->fault = nullptr; return;
      case kTarget: s->target = nullptr; return;
      case kNumbers: s->numbers = new Morvik::Array<int>(); return;
      case kNicKeys: s->nicKeys = new Morvik::Array<std::string>(); return;
      case kMaybeCount: s->maybeCount.reset(); return;
      case kMaybeName: s->maybeName.reset(); return;
      case kMaybeOp: s->maybeOp.reset(); return;
      default: return;
   }
}

Morvik::DataObject* NewSample() { return new TestSample(); }

// A data array of the sample type, enough for the type's array factory.
class SampleArray : public Morvik::DataArrayBase {
public:
   Morvik::Type* GetType() const override {
      return Morvik::GetType<TestSample>()->GetArrayType();
   }
   size_t GetMemSize(const Morvik::SizeFn& sizeFn) const override {
      return sizeFn(sizeof(*this));
   }
   Any* Clone() const override { return new SampleArray(); }
   bool IsEqual(const Any* obj, bool) const override { return obj == this; }
   void DiffProperties(const Any*, const std::string&, Morvik::DiffSet&) const override {}
   bool IsEmpty() const override { return true; }
   int32_t GetLength() const override { return 0; }
   void Clear() override {}
   Any* GetAt(int32_t) const override { FUNDIX_NOT_REACHED(); }
   void RemoveAt(int32_t) override { FUNDIX_NOT_REACHED(); }
   void Reserve(int32_t) override {}
   Morvik::Type* GetElementType() const override { return Morvik::GetType<TestSample>(); }
   void SetAt(int32_t, Any*) override { FUNDIX_NOT_REACHED(); }
   void Append(Any*) override { FUNDIX_NOT_REACHED(); }
   void InsertAt(int32_t, Any*) override { FUNDIX_NOT_REACHED(); }
};

Morvik::DataArrayBase* NewSampleArray() { return new SampleArray(); }

const Morvik::PropertyDescriptor kNoProperties[] = {{}};

void NoGet(Morvik::DataObject*, int32_t, void*) {}
void NoSet(Morvik::DataObject*, int32_t, const void*) {}
bool NoIsSet(Morvik::DataObject*, int32_t) { return true; }
void NoReset(Morvik::DataObject*, int32_t) {}
Morvik::DataObject* NewFault() { return new TestFault(); }

// "test.Checker".
const Morvik::PrivilegeOverride kCheckOverrides[] = {
   {"test.Special", "Special.First"},
   {"test.Other", "Other.Check"},
   {"test.Special", "Special.Check"},  // replaces the first entry
   {nullptr, nullptr},
};
const Morvik::ParameterDescriptor kCheckParameters[] = {
   {"vm", "VirtualMachine.Inventory", &gTestCheckerTypeInfo, 0, "test.version.v1"},
   {"testType", nullptr, &Morvik::gStringTypeInfo, Morvik::F_ARRAY | Morvik::F_OPTIONAL,
    "test.version.v1"},
   {nullptr, nullptr, nullptr, kTerminatorFlags, nullptr},
};
const Morvik::ParameterDescriptor kNoParameters[] = {{}};
const TypeInfo* const kCheckFaults[] = {&gTestFaultTypeInfo, nullptr};
const TypeInfo* const kNoFaults[] = {nullptr};

const Morvik::MethodDescriptor kCheckerMethods[] = {
   {"checkCompatibility", "CheckCompatibility_Task", "System.View", kCheckOverrides, "result",
    nullptr, &gTestSampleTypeInfo, Morvik::F_ARRAY, "test.version.v1", kCheckParameters,
    kCheckFaults, 1, 0, "test.version.v1"},
   // resultName without resultTypeInfo: still no result.
   {"reset", "Reset", nullptr, nullptr, "result", nullptr, nullptr, 0, nullptr, kNoParameters,
    kNoFaults, 0, 1, "test.version.v1"},
   {},
};
const Morvik::PropertyDescriptor kCheckerProperties[] = {
   {"connected", "System.Read", nullptr, &Morvik::gBoolTypeInfo, Morvik::F_READONLY,
    "test.version.v1"},
   {"name", nullptr, nullptr, &Morvik::gStringTypeInfo, Morvik::F_READONLY, "test.version.v1"},
   {"sample", nullptr, nullptr, &gTestSampleTypeInfo, Morvik::F_READONLY | Morvik::F_OPTIONAL,
    "test.version.v1"},
   {},
};

std::mutex gDispatchLock;
DispatchRecord gLastDispatch;

void CheckerDispatch(Morvik::ManagedObject* target, int32_t method,
                     const Morvik::ArgumentList& args, Fundix::Ref<Any>& result) {
   {
      std::lock_guard<std::mutex> hold(gDispatchLock);
      gLastDispatch = {target, method, args.size()};
   }
   result = new Morvik::Primitive<int>(method);
}

Morvik::Stub* NewCheckerStub(const std::string& moId, Morvik::StubAdapter* adapter,
                             Morvik::RequestContext* context) {
   return new TestCheckerStub(moId, adapter, context);
}

// "test.DerivedChecker".
const Morvik::MethodDescriptor kDerivedMethods[] = {
   {"extra", "Extra", nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, kNoParameters,
    kNoFaults, 0, 0, "test.version.v1"},
   {},
};
const Morvik::PropertyDescriptor kDerivedProperties[] = {
   {"name", nullptr, nullptr, &Morvik::gStringTypeInfo, Morvik::F_READONLY, "test.version.v1"},
   {"level", nullptr, nullptr, &Morvik::gIntTypeInfo, Morvik::F_READONLY, "test.version.v1"},
   {},
};
Morvik::ManagedMethod* gDerivedMethodObjects[4];

const char* const kChangeOpValues[] = {"add", "remove", "assign", "indirectRemove", nullptr};
const char* const kUpdateKindValues[] = {"modify", "enter", "leave", nullptr};

}  // namespace

const Morvik::DataTypeDescriptor gTestBaseDescriptor = {
   &gTestBaseTypeInfo, nullptr, kBaseProperties, BaseGet, BaseSet, BaseIsSet, BaseReset,
   nullptr, nullptr};
const Morvik::DataTypeDescriptor gTestSampleDescriptor = {
   &gTestSampleTypeInfo, &gTestBaseTypeInfo, kSampleTable, SampleGet, SampleSet,
   SampleIsSet, SampleReset, NewSample, NewSampleArray};
const Morvik::DataTypeDescriptor gTestFaultDescriptor = {
   &gTestFaultTypeInfo, nullptr, kNoProperties, NoGet, NoSet, NoIsSet, NoReset, NewFault, nullptr};

Morvik::ManagedMethod* gTestCheckerMethodObjects[6];

const Morvik::ManagedTypeDescriptor gTestCheckerDescriptor = {
   &gTestCheckerTypeInfo, &Morvik::gIdlexManagedObjectTypeInfo, kCheckerProperties,
   kCheckerMethods, CheckerDispatch, NewCheckerStub, gTestCheckerMethodObjects};
const Morvik::ManagedTypeDescriptor gTestDerivedCheckerDescriptor = {
   &gTestDerivedCheckerTypeInfo, &gTestCheckerTypeInfo, kDerivedProperties, kDerivedMethods,
   CheckerDispatch, nullptr, gDerivedMethodObjects};

const Morvik::EnumTypeDescriptor gChangeOpDescriptor = {&gChangeOpTypeInfo, kChangeOpValues};
const Morvik::EnumTypeDescriptor gUpdateKindDescriptor = {&gUpdateKindTypeInfo,
                                                          kUpdateKindValues};

Morvik::Type* TestBase::GetType() const { return Morvik::GetType<TestBase>(); }
size_t TestBase::GetMemSize(const Morvik::SizeFn& sizeFn) const { return sizeFn(sizeof(*this)); }
Any* TestBase::Clone() const { return new TestBase(*this); }
bool TestBase::IsEqual(const Any* obj, bool) const { return obj == this; }
void TestBase::DiffProperties(const Any*, const std::string&, Morvik::DiffSet&) const {}
Morvik::DataObjectType* TestBase::GetDataType() const {
   return Narrow<Morvik::DataObjectType>(GetType());
}

Morvik::Type* TestSample::GetType() const { return Morvik::GetType<TestSample>(); }
Any* TestSample::Clone() const { return new TestSample(*this); }

Morvik::Type* TestFault::GetType() const { return Morvik::GetType<TestFault>(); }
Any* TestFault::Clone() const { return new TestFault(*this); }

TestCheckerStub::TestCheckerStub(const std::string& moId, Morvik::StubAdapter* adapter,
                                 Morvik::RequestContext* context)
   : StubImpl(moId, adapter, context) {}

Morvik::ManagedObjectType* TestCheckerStub::GetType() const { return TestCheckerType(); }

DispatchRecord LastDispatch() {
   std::lock_guard<std::mutex> hold(gDispatchLock);
   return gLastDispatch;
}

Morvik::ManagedObjectType* TestCheckerType() {
   static Morvik::ManagedObjectType* const type =
      Morvik::CreateManagedObjectType(&gTestCheckerDescriptor);
   return type;
}

Morvik::ManagedObjectType* TestDerivedCheckerType() {
   static Morvik::ManagedObjectType* const type =
      Morvik::CreateManagedObjectType(&gTestDerivedCheckerDescriptor);
   return type;
}

namespace {

// Adds a type dynamically. In a program whose packages registered before
// main (testing/morvik/testPackages.cpp) the check and guest test types and
// the property collector's enumerations are registered already; those keep
// their registration.
void AddDynamic(Morvik::TypeMap* types, Morvik::Type* (*getter)()) {
   try {
      types->AddDynamicType(getter());
   } catch (const Fundix::AlreadyExistsException&) {
      if (!PackagesRegistered()) {
         throw;
      }
   }
}

}  // namespace

void RegisterTestTypes() {
   static std::once_flag once;
   std::call_once(once, [] {
      RegisterCoreTypes();
      Morvik::VersionMap* versions = Morvik::GetVersionMap();
      versions->AddVersion("test.version.v1", "", "", false, "test.Checker", true, "jex25");
      for (const char* parent : {"test.version.v1", "idlex.version.version0",
                                 "idlex.version.version1", "idlex.version.version2"}) {
         versions->AddVersionParent("test.version.v1", parent);
      }
      // Types made from now on are finalized when they are built, so each
      // base goes in before the types derived from it.
      Morvik::FinalizeTypes();
      Morvik::TypeMap* types = Morvik::GetTypeMap();
      using Getter = Morvik::Type* (*)();
      for (Getter getter : {Getter(Morvik::GetType<TestBase>), Getter(Morvik::GetType<TestSample>),
                            Getter(Morvik::GetType<TestFault>), Getter(Morvik::GetType<ChangeOp>),
                            Getter(Morvik::GetType<UpdateKind>),
                            Getter([]() -> Morvik::Type* { return TestCheckerType(); }),
                            Getter([]() -> Morvik::Type* { return TestDerivedCheckerType(); })}) {
         AddDynamic(types, getter);
      }
      // The generated test packages.
      namespace S = Shapes;
      for (Getter getter : {
              Getter(Morvik::GetType<Jex::Vm::Check::Result>),
              Getter(Morvik::GetType<Jex::Vm::Check::TestType>),
              Getter(Morvik::GetType<Jex::Vm::Guest::ProcessManager::ProcessInfo>),
              Getter(Morvik::GetType<S::Color>),
              Getter(Morvik::GetType<S::Probe>),
              Getter(Morvik::GetType<S::Item>),
              Getter(Morvik::GetType<S::Numbered>),
              Getter(Morvik::GetType<S::Named>),
              Getter(Morvik::GetType<S::Hosted>),
              Getter(Morvik::GetType<S::MaybeKeyed>),
              Getter(Morvik::GetType<S::LongKeyed>),
              Getter(Morvik::GetType<S::Holder>),
              Getter(Morvik::GetType<S::Base>),
              Getter(Morvik::GetType<S::Derived>),
              Getter(Morvik::GetType<S::AllKinds>),
              Getter(Morvik::GetType<S::Broken>),
              Getter(Morvik::GetType<S::Record>),
              Getter(Morvik::GetType<Links::Node>),
              Getter(Morvik::GetType<Links::SpecialNode>),
              Getter(Morvik::GetType<Links::Other>),
              Getter(Morvik::GetType<Links::Trouble>),
              Getter(Morvik::GetType<Links::Graph>),
              Getter(Morvik::GetType<Links::Secrets>),
              Getter(Morvik::GetType<Links::Strict>),
           }) {
         AddDynamic(types, getter);
      }
   });
}

}  // namespace TrevaloTesting

namespace Morvik {

template <>
Type* GetType<TrevaloTesting::TestBase>() {
   static Type* const type = CreateDataObjectType(&TrevaloTesting::gTestBaseDescriptor);
   return type;
}

template <>
Type* GetType<TrevaloTesting::TestSample>() {
   static Type* const type = CreateDataObjectType(&TrevaloTesting::gTestSampleDescriptor);
   return type;
}

template <>
Type* GetType<TrevaloTesting::TestFault>() {
   static Type* const type = CreateDataObjectType(&TrevaloTesting::gTestFaultDescriptor);
   return type;
}

template <>
Type* GetType<TrevaloTesting::ChangeOp>() {
   static Type* const type =
      CreateEnumType<TrevaloTesting::ChangeOp>(&TrevaloTesting::gChangeOpDescriptor);
   return type;
}

template <>
Type* GetType<TrevaloTesting::UpdateKind>() {
   static Type* const type =
      CreateEnumType<TrevaloTesting::UpdateKind>(&TrevaloTesting::gUpdateKindDescriptor);
   return type;
}

}  // namespace Morvik
