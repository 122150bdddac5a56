/*
 * Sets up a small API for SOAP tests: static records describe the managed types Widget and Task,
 * and RegisterSoapApi enters the versions and then all the types in the global maps. WidgetType
 * and TaskType build their types from the records on first use, and the widget's method objects
 * come with its type. The remaining functions make sample values and write them through the SOAP
 * visitor. RegisterSoapApi has to run before the version getters are used.
 */
#include "testing/soapApi/soapApi.h"

#include <mutex>

#include "fundix/main/assert.h"
#include "fundix/main/writer.h"
#include "morvik/soapVisitor.h"
#include "morvik/typeInfo.h"
#include "morvik/typeMap.h"
#include "testing/morvik/testTypes.h"

namespace TrevaloTesting::SoapApi {

// The generated package keeps the records of the types it only refers to to
// itself.
const Morvik::TypeInfo gWidgetTypeInfo = {Morvik::KIND_MANAGEDOBJECT, "soaptest.Widget", "Widget",
                                          "soaptest.version.v1"};
const Morvik::TypeInfo gTaskTypeInfo = {Morvik::KIND_MANAGEDOBJECT, "soaptest.Task", "Task",
                                        "soaptest.version.v1"};

namespace {

using Morvik::F_ARRAY;
using Morvik::F_OPTIONAL;
using Morvik::F_READONLY;
using Morvik::MethodDescriptor;
using Morvik::ParameterDescriptor;
using Morvik::PropertyDescriptor;
using Morvik::TypeInfo;

// The records below name their versions by these ids, and RegisterSoapApi registers the same ones,
// so a record must not use an id that is not registered there.
const char kV1[] = "soaptest.version.v1";
const char kV2[] = "soaptest.version.v2";
const char kReflect[] = "soaptest.reflect.version.v1";


// "soaptest.Widget". A method record: name, wire name, privilege, privilege
// overrides, result name, result privilege, result type, result flags,
// result version, parameters, faults, task, internal, version.
const ParameterDescriptor kNoParameters[] = {{}};
// The lists are passed without a length. Fault lists therefore end in a null pointer, and
// parameter, property and method lists in an empty record, which has to stay last.
const TypeInfo* const kNoFaults[] = {nullptr};
const TypeInfo* const kCheckFaults[] = {&gSoaptestFailureTypeInfo, nullptr};

// One required and one optional parameter of the same type, so a test can leave out note but not
// name.
const ParameterDescriptor kRenameParameters[] = {
   {"name", nullptr, &Morvik::gStringTypeInfo, 0, kV1},
   {"note", nullptr, &Morvik::gStringTypeInfo, F_OPTIONAL, kV1},
   {},
};
const ParameterDescriptor kListItemsParameters[] = {
   {"keys", nullptr, &Morvik::gStringTypeInfo, F_ARRAY | F_OPTIONAL, kV1},
   {},
};
const ParameterDescriptor kRunCheckParameters[] = {
   {"sample", nullptr, &gSoaptestSampleTypeInfo, 0, kV1},
   {},
};

// The parameter since belongs to kV2 while the method itself is of kV1, so the two versions see
// different parameter lists for one method.
const ParameterDescriptor kTagParameters[] = {
   {"label", nullptr, &Morvik::gStringTypeInfo, 0, kV1},
   {"since", nullptr, &Morvik::gStringTypeInfo, F_OPTIONAL, kV2},
   {},
};

// WidgetMethod picks by position, from reset at 0 to tag at 7. A new record in the middle shifts
// the numbers after it, and kWidgetMethods must equal the count without the empty last record.
// Methods without a result, reset and tag, have null for result name, type and version. Only
// runCheck has the task mark set and declares a fault; describe is the one method of kV2.
const MethodDescriptor kWidgetMethodRecords[] = {
   {"reset", "Reset", "System.View", nullptr, nullptr, nullptr, nullptr, 0, nullptr,
    kNoParameters, kNoFaults, 0, 0, kV1},
   {"rename", "Rename", "System.View", nullptr, "returnval", nullptr, &Morvik::gStringTypeInfo,
    0, kV1, kRenameParameters, kNoFaults, 0, 0, kV1},
   {"listItems", "ListItems", "System.View", nullptr, "returnval", nullptr,
    &gSoaptestItemTypeInfo, F_ARRAY | F_OPTIONAL, kV1, kListItemsParameters, kNoFaults, 0, 0,
    kV1},
   {"runCheck", "RunCheck_Task", "System.View", nullptr, "returnval", nullptr,
    &gSoaptestItemTypeInfo, 0, kV1, kRunCheckParameters, kCheckFaults, 1, 0, kV1},
   {"describe", "Describe", "System.View", nullptr, "returnval", nullptr,
    &Reflect::gSoaptestReflectInfoTypeInfo, F_OPTIONAL, kV2, kNoParameters, kNoFaults, 0, 0,
    kV2},
   {"listSamples", "ListSamples", "System.View", nullptr, "returnval", nullptr,
    &gSoaptestSampleTypeInfo, F_ARRAY | F_OPTIONAL, kV1, kNoParameters, kNoFaults, 0, 0, kV1},
   {"getRecord", "GetRecord", "System.View", nullptr, "returnval", nullptr,
    &gSoaptestRecordTypeInfo, 0, kV1, kNoParameters, kNoFaults, 0, 0, kV1},
   {"tag", "Tag", "System.View", nullptr, nullptr, nullptr, nullptr, 0, nullptr, kTagParameters,
    kNoFaults, 0, 0, kV1},
   {},
};
// Both properties are read-only; label is a required single string, items an optional array of
// data objects.
const PropertyDescriptor kWidgetProperties[] = {
   {"label", "System.Read", nullptr, &Morvik::gStringTypeInfo, F_READONLY, kV1},
   {"items", "System.Read", nullptr, &gSoaptestItemTypeInfo, F_READONLY | F_ARRAY | F_OPTIONAL,
    kV1},
   {},
};
// Empty until WidgetType has built the type from kWidgetDescriptor, which points here.
// WidgetMethod reads it.
Morvik::ManagedMethod* gWidgetMethodObjects[kWidgetMethods + 1];

// Ties the tables together: own type, base type, properties, methods and the place for the method
// objects. It keeps pointers to them, so they are static like the descriptor itself.
const Morvik::ManagedTypeDescriptor kWidgetDescriptor = {
   &gWidgetTypeInfo, &Morvik::gIdlexManagedObjectTypeInfo, kWidgetProperties,
   kWidgetMethodRecords, nullptr, nullptr, gWidgetMethodObjects};

// "soaptest.Task": what task methods answer in their task form.
const MethodDescriptor kNoMethods[] = {{}};
// The result is typed as any value, since one task type serves methods with different results.
const PropertyDescriptor kTaskProperties[] = {
   {"state", nullptr, nullptr, &Morvik::gStringTypeInfo, F_READONLY, kV1},
   {"result", nullptr, nullptr, &Morvik::gAnyTypeInfo, F_READONLY | F_OPTIONAL, kV1},
   {},
};
Morvik::ManagedMethod* gTaskMethodObjects[3];

const Morvik::ManagedTypeDescriptor kTaskDescriptor = {
   &gTaskTypeInfo, &Morvik::gIdlexManagedObjectTypeInfo, kTaskProperties, kNoMethods,
   nullptr, nullptr, gTaskMethodObjects};

// Registers version with the versions it includes (itself last).
void AddVersion(const char* version, const char* nameSpace, const char* wsdlVersion,
                const char* taskType, const char* serviceNamespace,
                std::initializer_list<const char*> parents) {
   Morvik::VersionMap* versions = Morvik::GetVersionMap();
   // The flag after taskType is worked out from the text: true when it has at least one character.
   // The first character is read, so taskType must not be null.
   versions->AddVersion(version, nameSpace, wsdlVersion, false, taskType, *taskType != '\0',
                        serviceNamespace);
   // Each call enters just the pairs it is given. The lists are therefore written out in full: kV2
   // names the three core versions although kV1, its parent, already includes them.
   for (const char* parent : parents) {
      versions->AddVersionParent(version, parent);
   }
   versions->AddVersionParent(version, version);
}

}  // namespace

void RegisterSoapApi() {
   static std::once_flag once;
   // Every test may call this: the first call does the work, callers on other threads wait until
   // it is done, and later calls return at once. If the work throws, the next call tries again.
   std::call_once(once, [] {
      RegisterTestTypes();
      const char* const core0 = "idlex.version.version0";
      const char* const core1 = "idlex.version.version1";
      const char* const core2 = "idlex.version.version2";
      // kReflect and kV1 go in before kV2, which names both as parents.
      AddVersion(kReflect, "treflect", "1.0", "", "treflect", {core0, core1, core2});
      AddVersion(kV1, "jex25", "test2.0", "soaptest.Task", "jex25", {core0, core1, core2});
      AddVersion(kV2, "jex25", "test2.5", "soaptest.Task", "jex25",
                 {core0, core1, core2, kReflect, kV1});
      // The map is final already: each type is added as it is built, bases
      // before the types derived from them.
      Morvik::TypeMap* types = Morvik::GetTypeMap();
      using Getter = Morvik::Type* (*)();
      // The list holds functions, not types, so that each type is built only when its turn comes,
      // just before it is added. The two lambdas are needed because WidgetType and TaskType return
      // ManagedObjectType*, and a pointer to such a function does not convert to Getter; a lambda
      // without captures does.
      for (Getter getter : {
              Getter(Morvik::GetType<Color>),
              Getter(Morvik::GetType<Item>),
              Getter(Morvik::GetType<SpecialItem>),
              Getter(Morvik::GetType<Failure>),
              Getter(Morvik::GetType<Reflect::Detail>),
              Getter(Morvik::GetType<Reflect::Info>),
              Getter(Morvik::GetType<Sample>),
              Getter(Morvik::GetType<Pair>),
              Getter(Morvik::GetType<Chain>),
              Getter(Morvik::GetType<Record>),
              Getter([]() -> Morvik::Type* { return TaskType(); }),
              Getter([]() -> Morvik::Type* { return WidgetType(); }),
           }) {
         types->AddDynamicType(getter());
      }
   });
}

// Looks the version up by id on each call, so the answer depends on RegisterSoapApi having run.
// The child includes the parent, and also the reflect version.
Morvik::Version* ParentVersion() { return Morvik::GetVersion(kV1); }
Morvik::Version* ChildVersion() { return Morvik::GetVersion(kV2); }
Morvik::Version* ReflectVersion() { return Morvik::GetVersion(kReflect); }

Morvik::ManagedObjectType* WidgetType() {
   // Built by the first call, even with several threads calling, and the same pointer afterwards,
   // so types can be compared by address. It is not freed here.
   static Morvik::ManagedObjectType* const type =
      Morvik::CreateManagedObjectType(&kWidgetDescriptor);
   return type;
}

Morvik::ManagedObjectType* TaskType() {
   static Morvik::ManagedObjectType* const type =
      Morvik::CreateManagedObjectType(&kTaskDescriptor);
   return type;
}

Morvik::ManagedMethod* WidgetMethod(int32_t number) {
   FUNDIX_ASSERT(0 <= number && number < kWidgetMethods);
   // Called for its effect: building the type fills gWidgetMethodObjects. Without it, a test that
   // asks for a method before anything else used the type would get null.
   WidgetType();
   return gWidgetMethodObjects[number];
}

Fundix::Ref<Morvik::MoRef> WidgetRef(const std::string& id) {
   return new Morvik::MoRef(WidgetType(), id);
}

// The same reference with a server identity: DescribeValue then adds @ and the identity after the
// id.
Fundix::Ref<Morvik::MoRef> WidgetRef(const std::string& id, const std::string& serverGuid) {
   return new Morvik::MoRef(WidgetType(), id, serverGuid);
}

// A new object each time, so a test may change its own without touching another's. Only name and
// count are set here.
Fundix::Ref<Sample> NewSample() {
   Fundix::Ref<Sample> sample = new Sample();
   sample->SetName("s");
   sample->SetCount(1);
   return sample;
}

Fundix::Ref<Failure> NewFailure(const std::string& reason, const std::string& message) {
   Fundix::Ref<Failure> failure = new Failure(reason, 4);
   // The message is a plain field of the fault, not a constructor argument, so it is set
   // afterwards.
   failure->message = message;
   return failure;
}

// Makes a field that stands outside any type's tables, so a test can give ToSoap a name, flags and
// version of its own choosing.
Fundix::Ref<Morvik::DataField> Field(const char* name, const Morvik::TypeInfo* typeInfo,
                                     uint32_t flags, const char* version) {
   return new Morvik::DataFieldImpl(name, nullptr, nullptr, typeInfo, flags, version);
}

// Writes value to a string. A null field is allowed and means the value is walked by itself. Two
// sets of flags are at work: flags shapes the visitor that writes the SOAP, walkFlags goes to the
// walk over the value.
std::string ToSoap(Morvik::Any* value, Morvik::DataField* field, Morvik::Version* version,
                   uint32_t flags, const char* serverGuid, const char* rootName,
                   int32_t walkFlags) {
   Fundix::Ref<Fundix::StringWriter> writer;
   Fundix::CreateStringWriter(writer);
   Fundix::Ref<Morvik::SerializationVisitor> visitor;
   Morvik::CreateSoapSerializationVisitor(writer.Get(), version, serverGuid, rootName, flags,
                                          visitor);
   if (field != nullptr) {
      Morvik::SerializeWithVisitor(field, value, visitor.Get(), walkFlags);
   } else {
      Morvik::SerializeWithVisitor(value, visitor.Get(), walkFlags);
   }
   // The visitor writes into writer during the walk, so the text is taken only after it.
   return writer->GetString();
}

}  // namespace TrevaloTesting::SoapApi
