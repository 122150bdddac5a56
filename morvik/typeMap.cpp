/*
 * Keeps type objects by name in two tables: a static one, frozen by the first lookup and read
 * without locking from then on, and a dynamic one guarded by the lock. Adding to either also
 * indexes the type in its version. A lookup finalizes the map if needed, takes off one "[]" and
 * searches the static table, then the dynamic one; finalization finds base types through the same
 * search.
 */
#include "morvik/typeMap.h"

#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/system/systemFactory.h"
#include "morvik/dataType.h"
#include "morvik/managedType.h"
#include "morvik/type.h"
#include "morvik/version.h"

namespace Morvik {

// One flag for the whole process, while _readOnly belongs to one map: finalizing any TypeMapImpl
// sets it.
std::atomic<bool> gTypesFinalized{false};

TypeMapImpl::TypeMapImpl() {
   Fundix::System::GetSystemFactory()->CreateMutex(_lock);
   // In this order: the first type of a wire name keeps it in its version, so
   // "string" stands for the string type, not for the three text kinds.
   for (Type* type : {
           Morvik::GetType<bool>(),
           Morvik::GetType<signed char>(),
           Morvik::GetType<short>(),
           Morvik::GetType<int>(),
           Morvik::GetType<long>(),
           Morvik::GetType<float>(),
           Morvik::GetType<double>(),
           Morvik::GetType<std::string>(),
           Morvik::GetType<Fundix::System::DateTime>(),
           Morvik::GetType<Uri>(),
           Morvik::GetType<Binary>(),
           Morvik::GetType<TypeName>(),
           Morvik::GetType<MethodName>(),
           Morvik::GetType<PropertyPath>(),
           Morvik::GetType<Any>(),
           Morvik::GetType<ManagedObject>(),
           Morvik::GetType<MoRef>(),
           Morvik::GetType<DataObject>(),
           Morvik::GetType<MethodFault>(),
           Morvik::GetType<RuntimeFault>(),
        }) {
      AddType(type);
   }
}

// The acquire load pairs with the release store in Finalize, so a reader that sees 1 sees the
// finished table. Threads that see 0 queue on the lock, and the later ones return early from
// Finalize. The guard ends before Lookup, which may lock again.
Type* TypeMapImpl::GetType(const std::string& name) {
   if (_readOnly.load(std::memory_order_acquire) == 0) {
      Fundix::System::Locker guard(_lock.Get());
      Finalize();
   }
   return Lookup(name, true);
}

// "int[]" has its brackets at 3, so Find gets "int". "int[][]" has the last ones at 5, so Find
// gets "int[]", which is no registered name, and the exception carries "int[][]".
Type* TypeMapImpl::Lookup(const std::string& name, bool lockDynamic) {
   size_t brackets = name.rfind("[]");
   if (brackets == std::string::npos) {
      // The common case looks the name up as it is, without a copy.
      return Find(name, name, lockDynamic);
   }
   return Find(name.substr(0, brackets), name, lockDynamic)->GetArrayType();
}

Type* TypeMapImpl::Find(const std::string& baseName, const std::string& asked, bool lockDynamic) {
   auto found = _types.find(baseName);
   if (found != _types.end()) {
      return found->second;
   }
   Type* type = nullptr;
   auto findDynamic = [&] {
      auto dynamic = _dynamicTypes.find(baseName);
      type = dynamic == _dynamicTypes.end() ? nullptr : dynamic->second;
   };
   // The static table is frozen or being finalized by the caller, but the dynamic one can change
   // at any time.
   if (lockDynamic) {
      Fundix::System::Locker guard(_lock.Get());
      findDynamic();
   } else {
      findDynamic();
   }
   if (type == nullptr) {
      throw Fundix::TypeMismatchException(asked);
   }
   return type;
}

void TypeMapImpl::AddType(Type* type) {
   Fundix::System::Locker guard(_lock.Get());
   // Checked under the lock, so a lookup in another thread cannot freeze the table between check
   // and insertion.
   FUNDIX_ASSERT(!_readOnly);
   if (!_types.emplace(type->GetName(), type).second) {
      throw Fundix::AlreadyExistsException();
   }
   GetVersionMap()->AddType(type);
}

void TypeMapImpl::GetAllTypes(TypeTable& out) {
   if (_readOnly.load(std::memory_order_acquire) == 0) {
      Fundix::System::Locker guard(_lock.Get());
      Finalize();
   }
   out = _types;
}

void TypeMapImpl::AddDynamicType(Type* type) {
   const std::string& name = type->GetName();
   Fundix::System::Locker guard(_lock.Get());
   // Both tables count, since Find prefers the static one: a dynamic type under a registered name
   // would never be found.
   if (_types.find(name) != _types.end() || _dynamicTypes.find(name) != _dynamicTypes.end()) {
      throw Fundix::AlreadyExistsException();
   }
   _dynamicTypes.emplace(name, type);
   GetVersionMap()->AddType(type);
}

void TypeMapImpl::RemoveDynamicType(Type* type) {
   Fundix::System::Locker guard(_lock.Get());
   // Erases by name; a name that is absent is no error.
   _dynamicTypes.erase(type->GetName());
}

void TypeMapImpl::Finalize() {
   if (_readOnly.load(std::memory_order_acquire) != 0) {
      return;
   }
   // Each data-object and fault type resolves its base (finalizing it first)
   // and merges the property lists, so the table's order does not matter.
   // The caller holds the lock, so base types are looked up without it.
   auto findBaseType = [this](const std::string& name) { return FindBaseType(name); };
   for (const auto& entry : _types) {
      Type* type = entry.second;
      if (type->GetKind() != KIND_DATAOBJECT && type->GetKind() != KIND_FAULT) {
         continue;
      }
      // A type of these kinds that is not a DataObjectTypeImpl, such as a plain TypeImpl, is
      // passed over.
      if (auto* dataType = dynamic_cast<DataObjectTypeImpl*>(type)) {
         dataType->Finalize(findBaseType);
      }
   }
   // Stored only after the loop, so an exception from it leaves the map unfrozen and the next
   // lookup finalizes again. _readOnly comes last: whoever sees it set sees this flag set too.
   gTypesFinalized.store(true, std::memory_order_release);
   _readOnly.store(1, std::memory_order_release);
}

TypeMap* GetTypeMap() {
   // If the constructor throws, the static stays unset and the next call builds the map again.
   static TypeMapImpl* const typeMap = new TypeMapImpl();
   return typeMap;
}

void FinalizeTypes() {
   TypeMapImpl* typeMapImpl = dynamic_cast<TypeMapImpl*>(GetTypeMap());
   FUNDIX_ASSERT(typeMapImpl != __null);
   typeMapImpl->Finalize();
}

}  // namespace Morvik
