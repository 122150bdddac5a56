/*
 * Builds type objects from constant name records, derives array types from them and creates empty
 * array values. GetType<T>() makes a built-in type on first use and resolves the record's version
 * id at that moment, so the version map must know the id by then. GetArrayType adds an array type
 * on demand and publishes it through an atomic pointer, the one field that changes after
 * construction. CreateArray on that array type then picks the C++ container by the kind of the
 * element type.
 */
#include "morvik/type.h"

#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/system/dateTime.h"
#include "lib/misc/atomicFence.h"
#include "morvik/dataType.h"
#include "morvik/enumType.h"
#include "morvik/typeInfo.h"
#include "morvik/version.h"
#include "public/morvik/array.h"

namespace Morvik {

namespace {

// The reference type has a name record of its own that no generated record
// points at.
const TypeInfo kMoRefTypeInfo = {KIND_MANAGEDOBJECT, "ManagedObjectReference",
                                 "ManagedObjectReference", "idlex.version.version0"};

template <class T>
void NewArray(Fundix::Ref<Any>& out) {
   out = new Array<T>();
}

}  // namespace

std::string UpperFirst(const std::string& name) {
   std::string upper = name;
   if (!upper.empty() && upper[0] >= 'a' && upper[0] <= 'z') {
      upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
   }
   return upper;
}

// The call to GetVersion is qualified because the member of the same name would otherwise hide the
// lookup function. If the id is unknown, the lookup throws and no type object comes into being.
TypeImpl::TypeImpl(const TypeInfo& info)
   : _name(RecordText(info.name)),
     _wsdlName(RecordText(info.wsdlName)),
     _kind(info.kind),
     _version(Morvik::GetVersion(RecordText(info.version))) {}

// Takes a version that is already resolved, which lets an array type reuse its element's version
// without another lookup.
TypeImpl::TypeImpl(const std::string& name, const std::string& wsdlName, int32_t kind,
                   Version* version)
   : _name(name), _wsdlName(wsdlName), _kind(kind), _version(version) {}

// Deleting null does nothing, so a type never asked for its array type needs no check. An array
// type can own a further one, and the deletion runs down that chain.
TypeImpl::~TypeImpl() { delete _arrayType.load(std::memory_order_acquire); }

Type* TypeImpl::GetArrayType() const {
   ArrayTypeImpl* published = _arrayType.load(std::memory_order_acquire);
   if (published != nullptr) {
      return published;
   }
   auto* candidate = new ArrayTypeImpl(this);
   // Racing first callers may each build a candidate, but only one exchange succeeds. A failed
   // exchange loads the winner's pointer into published, with acquire order so that the object
   // behind it is seen fully built.
   if (!_arrayType.compare_exchange_strong(published, candidate, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
      // The losing candidate was never visible to another thread, so it can be deleted at once.
      delete candidate;
      AtomicEpilogue();
      return published;
   }
   AtomicEpilogue();
   return candidate;
}

Version* TypeImpl::GetVersion() const { return _version.Get(); }

bool TypeImpl::IsInVersion(const Version* version) const {
   FUNDIX_ASSERT(version != nullptr);
   // The direction matters: the version asked about must include the type's own version, not the
   // reverse.
   return version->IsCompatible(_version.Get());
}

// For the element "idlex.DateTime" with wire name "dateTime" this gives "idlex.DateTime[]" and
// "ArrayOfDateTime". The element type is kept as a plain pointer and must outlive this object.
ArrayTypeImpl::ArrayTypeImpl(const Type* elementType)
   : TypeImpl(elementType->GetName() + "[]", "ArrayOf" + UpperFirst(elementType->GetWsdlName()),
              KIND_ARRAY, elementType->GetVersion()),
     _elementType(elementType) {}

void ArrayTypeImpl::CreateArray(Fundix::Ref<Any>& out) const {
   switch (_elementType->GetKind()) {
      case KIND_BOOLEAN:
         return NewArray<bool>(out);
      case KIND_BYTE:
         return NewArray<signed char>(out);
      case KIND_SHORT:
         return NewArray<short>(out);
      case KIND_INT:
         return NewArray<int>(out);
      case KIND_LONG:
         return NewArray<long>(out);
      case KIND_FLOAT:
         return NewArray<float>(out);
      case KIND_DOUBLE:
         return NewArray<double>(out);
      case KIND_STRING:
         return NewArray<std::string>(out);
      case KIND_DATETIME:
         return NewArray<Fundix::System::DateTime>(out);
      case KIND_URI:
         return NewArray<Uri>(out);
      case KIND_BINARY:
         return NewArray<Binary>(out);
      case KIND_TYPENAME:
         return NewArray<TypeName>(out);
      case KIND_METHODNAME:
         return NewArray<MethodName>(out);
      case KIND_PROPERTYPATH:
         return NewArray<PropertyPath>(out);
      // Enumerations, data objects and faults have element classes of their own, so their type
      // object creates the array.
      case KIND_ENUM:
         return Narrow<EnumType>(_elementType)->CreateArray(out);
      case KIND_DATAOBJECT:
      case KIND_FAULT:
         return Narrow<DataObjectType>(_elementType)->CreateArray(out);
      case KIND_ANY:
         out = new DataArray<Any>();
         return;
      // An array of managed objects holds references to them, not the objects.
      case KIND_MANAGEDOBJECT:
         out = new DataArray<MoRef>();
         return;
      // An element of kind array ends up here. The throw comes before any assignment, so out keeps
      // its value.
      default:
         // Arrays of arrays can be named but hold no values.
         throw Fundix::NotSupportedException();
   }
}

// Each getter builds its type on the first call. When the version map does
// not know the version, the exception leaves the getter and a later call
// tries again.
#define MORVIK_BUILT_IN_TYPE(T, record)                        \
   template <>                                                 \
   Type* GetType<T>() {                                        \
      static TypeImpl* const type = new TypeImpl(record);      \
      return type;                                             \
   }

// The objects are allocated and never deleted, so no destructor runs at exit while other static
// objects may still use a type. Uri and Binary need "idlex.version.version2" in the version map,
// the others "idlex.version.version0".
MORVIK_BUILT_IN_TYPE(Any, gAnyTypeInfo)
MORVIK_BUILT_IN_TYPE(bool, gBoolTypeInfo)
MORVIK_BUILT_IN_TYPE(signed char, gByteTypeInfo)
MORVIK_BUILT_IN_TYPE(short, gShortTypeInfo)
MORVIK_BUILT_IN_TYPE(int, gIntTypeInfo)
MORVIK_BUILT_IN_TYPE(long, gLongTypeInfo)
MORVIK_BUILT_IN_TYPE(float, gFloatTypeInfo)
MORVIK_BUILT_IN_TYPE(double, gDoubleTypeInfo)
MORVIK_BUILT_IN_TYPE(std::string, gStringTypeInfo)
MORVIK_BUILT_IN_TYPE(Fundix::System::DateTime, gDateTimeTypeInfo)
MORVIK_BUILT_IN_TYPE(Uri, gUriTypeInfo)
MORVIK_BUILT_IN_TYPE(Binary, gBinaryTypeInfo)
MORVIK_BUILT_IN_TYPE(TypeName, gTypeNameTypeInfo)
MORVIK_BUILT_IN_TYPE(MethodName, gMethodNameTypeInfo)
MORVIK_BUILT_IN_TYPE(PropertyPath, gPropertyPathTypeInfo)
MORVIK_BUILT_IN_TYPE(MoRef, kMoRefTypeInfo)

#undef MORVIK_BUILT_IN_TYPE

}  // namespace Morvik
