// The constant records from which the type objects are built. The binding
// generator emits one set per type into initialized data; the runtime never
// parses interface definitions. Records point at each other by address, a
// property names its type by a pointer to that type's name record, and every
// table ends with a record whose name is null (the readers look at nothing
// else of it). Optional texts may be null, which reads as "".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "public/fundix/common.h"

namespace Morvik {

class Any;
class DataArrayBase;
class DataObject;
class ManagedMethod;
class ManagedObject;
class RequestContext;
class Stub;
class StubAdapter;

// The name record of a type.
struct TypeInfo {
   int32_t kind;          // kind of the type (morvik/type.h)
   const char* name;      // "jex.vm.check.Result"
   const char* wsdlName;  // "CheckResult"
   const char* version;   // id of the version that introduced the type
};

// Flags of a property, parameter or result. Bits 3, 6, 7 and 8 are set by no
// generated record but still reported; bits 10-31 are always zero.
enum : uint32_t {
   F_ARRAY = 1u << 0,        // the value is an array of the declared type
   F_OPTIONAL = 1u << 1,     // the value may be unset
   F_READONLY = 1u << 2,     // read-only; every managed-object property has it
   F_FLAG3 = 1u << 3,
   F_LINKABLE = 1u << 4,     // the elements are link targets
   F_STRING_LINK = 1u << 5,  // the value is the key text of a linkable object
   F_FLAG6 = 1u << 6,
   F_FLAG7 = 1u << 7,
   F_FLAG8 = 1u << 8,
   F_SECRET = 1u << 9,       // passwords, tickets, session identifiers
};

struct PropertyDescriptor {
   const char* name;         // null in the terminator
   const char* privId;       // optional
   const char* msgIdFormat;  // optional
   const TypeInfo* typeInfo;  // for an array, of its element type
   uint32_t flags;
   const char* version;
};

// The value callbacks of a data type take the object and the index of the
// property in the own property table of the type that declares it. What out
// and in point to depends on the kind of the property's type: bool, 8-, 16-,
// 32-, 64-bit integers, float, double; std::string for the text kinds and
// the URI; Fundix::System::DateTime; std::vector<unsigned char> for binary;
// the 32-bit value index of an enumeration; and for any, data objects,
// faults, references and arrays a Fundix::Ref<Any> (get) or an Any* that may
// be null (set: in points to that pointer).
using DataGetFn = void (*)(DataObject* obj, int32_t index, void* out);
using DataSetFn = void (*)(DataObject* obj, int32_t index, const void* in);
using DataIsSetFn = bool (*)(DataObject* obj, int32_t index);
using DataResetFn = void (*)(DataObject* obj, int32_t index);
// A new default-constructed instance, reference count 0.
using DataCreateFn = DataObject* (*)();
// A new empty data array of the type, reference count 0.
using DataCreateArrayFn = DataArrayBase* (*)();

struct DataTypeDescriptor {
   const TypeInfo* typeInfo;
   const TypeInfo* baseTypeInfo;  // null only for the root "idlex.DataObject"
   const PropertyDescriptor* properties;
   DataGetFn get;
   DataSetFn set;
   DataIsSetFn isSet;
   DataResetFn reset;
   DataCreateFn create;  // null for a type that cannot be instantiated
   DataCreateArrayFn createArray;
};

struct PrivilegeOverride {
   const char* typeName;  // a managed-object type; null in the terminator
   const char* privId;    // what the method requires on an object of that type
};

struct ParameterDescriptor {
   const char* name;  // null in the terminator
   const char* privId;
   const TypeInfo* typeInfo;  // for an array, of its element type
   uint32_t flags;
   const char* version;
};

struct MethodDescriptor {
   const char* name;  // null in the terminator
   const char* wsdlName;
   const char* privId;                      // optional
   const PrivilegeOverride* privOverrides;  // optional
   const char* resultName;  // read only when resultTypeInfo is set
   const char* resultPrivId;
   const TypeInfo* resultTypeInfo;  // null for a method without result
   uint32_t resultFlags;
   const char* resultVersion;
   const ParameterDescriptor* parameters;
   const TypeInfo* const* faults;  // null-terminated list of fault name records
   uint8_t isTask;                 // 1 exactly when the wire name ends in "_Task"
   uint8_t isInternal;
   const char* version;
};

// Calls the method of the given number on target and stores its result.
using ManagedDispatchFn = void (*)(ManagedObject* target, int32_t method,
                                   const std::vector<Fundix::Ref<Any>>& args,
                                   Fundix::Ref<Any>& result);
// A new client stub of the type, reference count 0; context may be null.
using ManagedCreateStubFn = Stub* (*)(const std::string& moId, StubAdapter* adapter,
                                      RequestContext* context);

struct ManagedTypeDescriptor {
   const TypeInfo* typeInfo;
   const TypeInfo* baseTypeInfo;  // null only for the root "idlex.ManagedObject"
   const PropertyDescriptor* properties;
   const MethodDescriptor* methods;
   ManagedDispatchFn dispatch;       // null for the root
   ManagedCreateStubFn createStub;   // null for the root
   ManagedMethod** methodObjects;    // filled by the type: methods, then read methods
};

struct EnumTypeDescriptor {
   const TypeInfo* typeInfo;   // kind 15
   const char* const* values;  // value names by index, ended by a null entry
};

// The text of an optional record field.
inline std::string RecordText(const char* text) { return text != nullptr ? text : ""; }

// Calls visit(record, index) for each record of a table before its
// terminator; a null table has none.
template <class Record, class Visit>
void ForEachRecord(const Record* table, Visit visit) {
   if (table == nullptr) {
      return;
   }
   for (int32_t index = 0; table[index].name != nullptr; index++) {
      visit(table[index], index);
   }
}

// Name records of the built-in types, for generated records to point at.
extern const TypeInfo gAnyTypeInfo;
extern const TypeInfo gBoolTypeInfo;
extern const TypeInfo gByteTypeInfo;
extern const TypeInfo gShortTypeInfo;
extern const TypeInfo gIntTypeInfo;
extern const TypeInfo gLongTypeInfo;
extern const TypeInfo gFloatTypeInfo;
extern const TypeInfo gDoubleTypeInfo;
extern const TypeInfo gStringTypeInfo;
extern const TypeInfo gDateTimeTypeInfo;
extern const TypeInfo gUriTypeInfo;
extern const TypeInfo gBinaryTypeInfo;
extern const TypeInfo gTypeNameTypeInfo;
extern const TypeInfo gMethodNameTypeInfo;
extern const TypeInfo gPropertyPathTypeInfo;
extern const TypeInfo gIdlexManagedObjectTypeInfo;
extern const TypeInfo gIdlexDataObjectTypeInfo;
extern const TypeInfo gIdlexMethodFaultTypeInfo;
extern const TypeInfo gIdlexRuntimeFaultTypeInfo;

}  // namespace Morvik
