// The small API that the SOAP client's tests talk: two API versions, a second
// service, data, enumeration and fault types made by the binding generator
// from testing/soapApi/soapApi.types (header "idlex/test/soapApi/types.h"),
// and two managed types written by hand here. RegisterSoapApi() registers
// everything once per process. testing/soapApi/README.md tells how to extend
// it and how the golden files are made.
//
// Versions (wire namespace "jex25" like the real API, so the core types need
// no prefix; wire version texts of their own, so they never clash with the
// real API's):
//   soaptest.version.v1  parent: "jex25" / "test2.0"; includes
//                        idlex.version.version0..2 (the core types)
//   soaptest.version.v2  child: "jex25" / "test2.5"; includes v1 and the
//                        second service's version
//   soaptest.reflect.version.v1
//                        the second service: namespace and service namespace
//                        "treflect", "1.0"; a message of v2 writes its types
//                        with the prefix "treflect:" and its declaration
// Both API versions name "soaptest.Task" as their task type and let "X" find
// a method wired "X_Task". The internal twin of v2 (GetInternalVersion)
// includes the internal "idlex.version.version1", so references written for
// it carry server identities; those of v1 and v2 do not.
//
// Data types (TrevaloTesting::SoapApi, generated):
//   Color        enumeration red, green, blue (v1)
//   Item         key (string), count (int, optional) (v1)
//   SpecialItem  Item + extra (string) (v2): newer than v1, where it is
//                written as an Item
//   Sample       one property of each form (v1): name, count (required);
//                note (optional string); color, colors (enumeration, array);
//                numbers (int[]), labels (required string[]); anything (any);
//                item, items (data object, array); widget, widgets
//                (references); itemKey (string link to an Item); linkables
//                (linkable Item[]); when (date-time); problem (any fault);
//                added (string, v2 only); info (second service, v2 only)
//   Pair         exactly a (int) and b (required string[]), no base (v1)
//   Chain        depth (int), next (optional Chain) (v1): nesting
//   Record       key (string), revision (long, required, v2 only), label
//                (optional string), failures (Failure[]) (v1): a response of
//                v1 leaves revision out
//   Failure      fault: reason (string), code (int, optional) (v1)
//   Reflect::Info, Reflect::Detail
//                the second service's types: Info has name and detail
//
// Managed types (by hand; the widget's client stub is testing/soapApi/widgetStub.h):
//   soaptest.Widget (wire "Widget", v1), methods by number:
//     kReset      "Reset": no parameter, no result
//     kRename     "Rename": name (string), note (optional string) -> string
//     kListItems  "ListItems": keys (optional string[]) -> optional Item[]
//     kRunCheck   "RunCheck_Task", a task: sample (Sample) -> Item; Failure
//     kDescribe   "Describe" (v2 only) -> optional Reflect::Info
//     kListSamples "ListSamples" -> optional Sample[]
//     kGetRecord  "GetRecord" -> Record
//     kTag        "Tag": label (string), since (optional string, v2 only): a
//                 parameter newer than v1
//     then the property accessors kGetLabel ("label", string) and kGetItems
//     ("items", optional Item[])
//   soaptest.Task (wire "Task", v1), the versions' task type: properties
//     state (string) and result (optional any)
//
// Object links (a data object written as its key, flag bit 3) exist in no
// generated type; tests make such fields with Field().
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "idlex/test/soapApi/types.h"
#include "morvik/dataType.h"
#include "morvik/managedType.h"
#include "morvik/version.h"
#include "public/morvik/Primitive.h"
#include "public/morvik/array.h"

namespace TrevaloTesting::SoapApi {

// Registers the core package and the test types (RegisterTestTypes), then
// the versions and types above; once per process.
void RegisterSoapApi();

Morvik::Version* ParentVersion();   // soaptest.version.v1
Morvik::Version* ChildVersion();    // soaptest.version.v2
Morvik::Version* ReflectVersion();  // soaptest.reflect.version.v1

Morvik::ManagedObjectType* WidgetType();
Morvik::ManagedObjectType* TaskType();
// Their name records, for fields of these types.
extern const Morvik::TypeInfo gWidgetTypeInfo;
extern const Morvik::TypeInfo gTaskTypeInfo;

// The methods of "soaptest.Widget" by number in its method-object array.
enum WidgetMethod : int32_t {
   kReset,
   kRename,
   kListItems,
   kRunCheck,
   kDescribe,
   kListSamples,
   kGetRecord,
   kTag,
   kGetLabel,
   kGetItems,
   kWidgetMethods
};
Morvik::ManagedMethod* WidgetMethod(int32_t number);

// A new reference to a widget (without server identity, or with one).
Fundix::Ref<Morvik::MoRef> WidgetRef(const std::string& id);
Fundix::Ref<Morvik::MoRef> WidgetRef(const std::string& id, const std::string& serverGuid);

// A new Sample with its required scalars set (name "s", count 1).
Fundix::Ref<Sample> NewSample();

// A free field, as a parameter or a property: name, the name record of its
// type (of the element type for an array), flags (Morvik::F_...) and version.
Fundix::Ref<Morvik::DataField> Field(const char* name, const Morvik::TypeInfo* typeInfo,
                                     uint32_t flags = 0,
                                     const char* version = "soaptest.version.v1");

// Values made in one expression: a boxed value, an array of boxed values,
// an array of objects, and a Failure with reason, code 4 and message.
template <class T>
Fundix::Ref<Morvik::Any> Box(const T& value) {
   return new Morvik::Primitive<T>(value);
}

template <class T>
Fundix::Ref<Morvik::Any> ArrayOf(std::initializer_list<T> values) {
   Fundix::Ref<Morvik::Array<T>> array = new Morvik::Array<T>();
   for (const T& value : values) array->GetVector().push_back(value);
   return array;
}

template <class T>
Fundix::Ref<Morvik::Any> DataArrayOf(std::initializer_list<Fundix::Ref<Morvik::Any>> values) {
   Fundix::Ref<Morvik::DataArray<T>> array = new Morvik::DataArray<T>();
   for (const Fundix::Ref<Morvik::Any>& value : values) array->Append(value.Get());
   return array;
}

Fundix::Ref<Failure> NewFailure(const std::string& reason, const std::string& message);

// What the SOAP serialization visitor writes for value walked as field (null:
// as a root) in a message of version; flags are the visitor's (SOAP_...),
// walkFlags the walk's (SERIALIZE_...).
std::string ToSoap(Morvik::Any* value, Morvik::DataField* field, Morvik::Version* version,
                   uint32_t flags = 1, const char* serverGuid = nullptr,
                   const char* rootName = nullptr, int32_t walkFlags = 0);

}  // namespace TrevaloTesting::SoapApi
