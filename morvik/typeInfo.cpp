/*
 * Defines the name records of the built-in and root types: kind, name, wire name and the id of the
 * introducing version, in that order. The built-in getters in morvik/type.cpp turn such records
 * into type objects, and generated records refer to them by address, so each must exist exactly
 * once.
 */
#include "morvik/typeInfo.h"

#include "morvik/type.h"

namespace Morvik {

// Constant-initialized, so they hold their values before any package
// registers its types.
const TypeInfo gAnyTypeInfo = {KIND_ANY, "anyType", "anyType", "idlex.version.version0"};
const TypeInfo gBoolTypeInfo = {KIND_BOOLEAN, "boolean", "boolean", "idlex.version.version0"};
const TypeInfo gByteTypeInfo = {KIND_BYTE, "byte", "byte", "idlex.version.version0"};
const TypeInfo gShortTypeInfo = {KIND_SHORT, "short", "short", "idlex.version.version0"};
const TypeInfo gIntTypeInfo = {KIND_INT, "int", "int", "idlex.version.version0"};
const TypeInfo gLongTypeInfo = {KIND_LONG, "long", "long", "idlex.version.version0"};
const TypeInfo gFloatTypeInfo = {KIND_FLOAT, "float", "float", "idlex.version.version0"};
const TypeInfo gDoubleTypeInfo = {KIND_DOUBLE, "double", "double", "idlex.version.version0"};
const TypeInfo gStringTypeInfo = {KIND_STRING, "string", "string", "idlex.version.version0"};
// From here on the name and the wire name differ, so one cannot stand in for the other in a
// lookup.
const TypeInfo gDateTimeTypeInfo = {KIND_DATETIME, "idlex.DateTime", "dateTime",
                                    "idlex.version.version0"};
// This record and the binary one belong to version2, so a version that does not include version2
// lacks both types.
const TypeInfo gUriTypeInfo = {KIND_URI, "idlex.URI", "anyURI", "idlex.version.version2"};
const TypeInfo gBinaryTypeInfo = {KIND_BINARY, "idlex.Binary", "base64Binary",
                                  "idlex.version.version2"};
// This type, the method name and the property path share the wire name "string" with the plain
// string. Only kind and name tell them apart, and the array types of all four are called
// "ArrayOfString" on the wire.
const TypeInfo gTypeNameTypeInfo = {KIND_TYPENAME, "idlex.TypeName", "string",
                                    "idlex.version.version0"};
const TypeInfo gMethodNameTypeInfo = {KIND_METHODNAME, "idlex.MethodName", "string",
                                      "idlex.version.version0"};
const TypeInfo gPropertyPathTypeInfo = {KIND_PROPERTYPATH, "idlex.PropertyPath", "string",
                                        "idlex.version.version0"};
const TypeInfo gIdlexManagedObjectTypeInfo = {KIND_MANAGEDOBJECT, "idlex.ManagedObject",
                                              "ManagedObject", "idlex.version.version0"};
const TypeInfo gIdlexDataObjectTypeInfo = {KIND_DATAOBJECT, "idlex.DataObject", "DataObject",
                                           "idlex.version.version0"};
// Faults have a kind of their own, but array creation treats them like data objects.
const TypeInfo gIdlexMethodFaultTypeInfo = {KIND_FAULT, "idlex.MethodFault", "MethodFault",
                                            "idlex.version.version0"};
const TypeInfo gIdlexRuntimeFaultTypeInfo = {KIND_FAULT, "idlex.RuntimeFault", "RuntimeFault",
                                             "idlex.version.version0"};

}  // namespace Morvik
