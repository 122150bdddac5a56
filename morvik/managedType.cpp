#include "morvik/managedType.h"

#include <algorithm>

#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "morvik/typeInfo.h"
#include "morvik/typeMap.h"
#include "morvik/version.h"
#include "public/morvik/any.h"

namespace Morvik {

namespace {

const char kTaskSuffix[] = "_Task";
const size_t kTaskSuffixLength = sizeof kTaskSuffix - 1;

// The lock policy of the reader-writer lock that guards a method's faults.
const int32_t kFaultLockPolicy = 2;

// Holds a reader-writer lock exclusively for its scope.
class ExclusiveHold {
public:
   explicit ExclusiveHold(Fundix::System::RWLockableObject* lock) : _lock(lock) {
      _lock->LockExclusive();
   }
   ~ExclusiveHold() { _lock->Unlock(); }
   ExclusiveHold(const ExclusiveHold&) = delete;
   ExclusiveHold& operator=(const ExclusiveHold&) = delete;

private:
   Fundix::System::RWLockableObject* _lock;
};

// The read method of a property: "Is" for a boolean, "Get" otherwise, then
// the property name with its first letter upper-cased.
std::string ReadMethodName(const PropertyDescriptor& record) {
   bool isBoolean = record.typeInfo != nullptr && record.typeInfo->kind == KIND_BOOLEAN;
   return (isBoolean ? "Is" : "Get") + UpperFirst(RecordText(record.name));
}

// The root "idlex.ManagedObject": no base, properties, methods, dispatcher,
// stub factory or method objects.
const PropertyDescriptor kNoProperties[] = {{}};
const MethodDescriptor kNoMethods[] = {{}};
const ManagedTypeDescriptor kManagedObjectDescriptor = {
   &gIdlexManagedObjectTypeInfo, nullptr, kNoProperties, kNoMethods, nullptr, nullptr, nullptr};

}  // namespace

ManagedPropertyImpl::ManagedPropertyImpl(const PropertyDescriptor& record,
                                         ManagedObjectType* ownerType)
   : DataFieldImpl(record), _ownerType(ownerType) {}

ManagedMethod* ManagedPropertyImpl::GetReadMethod() const { return _readMethod.Get(); }

ManagedMethod* ManagedPropertyImpl::GetSecondMethod() const { return _secondMethod.Get(); }

ManagedMethodImpl::ManagedMethodImpl(const MethodDescriptor& record, ManagedObjectType* ownerType,
                                     DispatchFn dispatch, int32_t index)
   : _ownerType(ownerType),
     _name(RecordText(record.name)),
     _wsdlName(RecordText(record.wsdlName)),
     _privId(RecordText(record.privId)),
     _isTask(record.isTask != 0),
     _isInternal(record.isInternal != 0),
     _index(index),
     _pendingFaults(record.faults),
     _dispatch(dispatch),
     _fullName(ownerType->GetName() + "." + _name),
     _version(Morvik::GetVersion(RecordText(record.version))),
     _faultLock(new Fundix::System::RWLockableObjectImpl(kFaultLockPolicy)) {
   ForEachRecord(record.parameters, [&](const ParameterDescriptor& parameter, int32_t) {
      _parameters.emplace_back(new DataFieldImpl(parameter.name, parameter.privId, nullptr,
                                                 parameter.typeInfo, parameter.flags,
                                                 parameter.version));
   });
   // A later entry for a type replaces an earlier one.
   for (const PrivilegeOverride* entry = record.privOverrides;
        entry != nullptr && entry->typeName != nullptr; entry++) {
      _privOverrides[entry->typeName] = RecordText(entry->privId);
   }
   if (record.resultTypeInfo != nullptr) {
      _result = new DataFieldImpl(record.resultName, record.resultPrivId, nullptr,
                                  record.resultTypeInfo, record.resultFlags, record.resultVersion);
   }
}

ManagedMethodImpl::ManagedMethodImpl(ManagedPropertyImpl* property,
                                     const PropertyDescriptor& record,
                                     ManagedObjectType* ownerType, DispatchFn dispatch,
                                     int32_t index)
   : _ownerType(ownerType),
     _accessorProperty(property),
     _name(ReadMethodName(record)),
     _wsdlName(_name),
     _privId(RecordText(record.privId)),
     _index(index),
     _result(new DataFieldImpl(record)),
     _dispatch(dispatch),
     _fullName(ownerType->GetName() + "." + _name),
     _version(property->GetVersion()),
     _faultLock(new Fundix::System::RWLockableObjectImpl(kFaultLockPolicy)) {}

const std::string& ManagedMethodImpl::GetPrivId(const ManagedObjectType* type) const {
   if (type != nullptr) {
      auto found = _privOverrides.find(type->GetName());
      if (found != _privOverrides.end()) {
         return found->second;
      }
   }
   return _privId;
}

void ManagedMethodImpl::GetParameters(std::vector<Fundix::Ref<DataField>>& out) const {
   out = _parameters;
}

void ManagedMethodImpl::GetFaults(std::vector<Fundix::Ref<DataObjectType>>& out) const {
   if (_pendingFaults.load(std::memory_order_acquire) != nullptr) {
      ExclusiveHold hold(_faultLock.Get());
      const TypeInfo* const* pending = _pendingFaults.load(std::memory_order_acquire);
      if (pending != nullptr) {
         // Resolved into a list of its own and published only when every
         // fault resolved: a failure leaves them all pending, so a later
         // call starts over instead of appending a second copy.
         std::vector<Fundix::Ref<DataObjectType>> faults;
         for (int32_t i = 0; pending[i] != nullptr; i++) {
            Type* fault = GetTypeMap()->GetType(RecordText(pending[i]->name));
            faults.emplace_back(Narrow<DataObjectType>(fault));
         }
         _faults = std::move(faults);
         _pendingFaults.store(nullptr, std::memory_order_release);
      }
   }
   out = _faults;
}

void ManagedMethodImpl::Invoke(ManagedObject* target, const ArgumentList& args,
                               Fundix::Ref<Any>& result) const {
   if (auto* handler = dynamic_cast<InvokeMixin*>(target)) {
      return handler->HandleInvoke(this, args, result);
   }
   InvokeDirect(target, args, result);
}

void ManagedMethodImpl::InvokeDirect(ManagedObject* target, const ArgumentList& args,
                                     Fundix::Ref<Any>& result) const {
   FUNDIX_ASSERT(_dispatch != nullptr);
   _dispatch(target, _index, args, result);
}

bool ManagedMethodImpl::IsInVersion(const Version* version) const {
   FUNDIX_ASSERT(version != nullptr);
   return version->IsCompatible(_version.Get());
}

Type* ManagedMethodImpl::GetTaskType() const { return _version->GetTaskType(); }

ManagedObjectTypeImpl::ManagedObjectTypeImpl(const ManagedTypeDescriptor* descriptor)
   : TypeImpl(*descriptor->typeInfo), _descriptor(descriptor) {
   std::vector<ManagedMethod*> methodObjects;
   int32_t number = 0;
   ForEachRecord(descriptor->methods, [&](const MethodDescriptor& record, int32_t) {
      _methods.emplace_back(new ManagedMethodImpl(record, this, descriptor->dispatch, number++));
      methodObjects.push_back(_methods.back().Get());
   });
   ForEachRecord(descriptor->properties, [&](const PropertyDescriptor& record, int32_t) {
      Fundix::Ref<ManagedPropertyImpl> property = new ManagedPropertyImpl(record, this);
      Fundix::Ref<ManagedMethodImpl> readMethod = new ManagedMethodImpl(
         property.Get(), record, this, descriptor->dispatch, number++);
      property->SetReadMethod(readMethod.Get());
      if ((record.flags & F_READONLY) == 0) {
         throw Fundix::TypeMismatchException("Managed properties must be read-only");
      }
      _properties.push_back(property);
      methodObjects.push_back(readMethod.Get());
   });
   // Filled only once the whole type is built, so a type that fails leaves
   // no pointers to freed methods behind.
   if (descriptor->methodObjects != nullptr) {
      for (size_t i = 0; i < methodObjects.size(); i++) {
         descriptor->methodObjects[i] = methodObjects[i];
      }
   }
}

ManagedObjectType* ManagedObjectTypeImpl::GetBaseType() const {
   ManagedObjectType* baseType = _baseType.load(std::memory_order_acquire);
   if (baseType != nullptr || _descriptor->baseTypeInfo == nullptr) {
      return baseType;
   }
   baseType = Narrow<ManagedObjectType>(
      GetTypeMap()->GetType(RecordText(_descriptor->baseTypeInfo->name)));
   _baseType.store(baseType, std::memory_order_release);
   return baseType;
}

ManagedProperty* ManagedObjectTypeImpl::GetProperty(const std::string& name) const {
   for (const Fundix::Ref<ManagedPropertyImpl>& property : _properties) {
      if (property->GetName() == name) {
         return property.Get();
      }
   }
   ManagedObjectType* baseType = GetBaseType();
   return baseType != nullptr ? baseType->GetProperty(name) : nullptr;
}

ManagedMethod* ManagedObjectTypeImpl::GetMethod(const std::string& name) const {
   for (const Fundix::Ref<ManagedMethodImpl>& method : _methods) {
      if (method->GetName() == name) {
         return method.Get();
      }
   }
   for (const Fundix::Ref<ManagedPropertyImpl>& property : _properties) {
      for (ManagedMethod* method : {property->GetReadMethod(), property->GetSecondMethod()}) {
         if (method != nullptr && method->GetName() == name) {
            return method;
         }
      }
   }
   ManagedObjectType* baseType = GetBaseType();
   return baseType != nullptr ? baseType->GetMethod(name) : nullptr;
}

ManagedMethod* ManagedObjectTypeImpl::GetMethodByWsdlName(const std::string& wsdlName) const {
   bool suffixOptional = GetVersion()->IsTaskSuffixOptional();
   for (const Fundix::Ref<ManagedMethodImpl>& method : _methods) {
      const std::string& name = method->GetWsdlName();
      if (name == wsdlName) {
         return method.Get();
      }
      if (suffixOptional && name.size() == wsdlName.size() + kTaskSuffixLength &&
          name.compare(wsdlName.size(), kTaskSuffixLength, kTaskSuffix) == 0 &&
          name.compare(0, wsdlName.size(), wsdlName) == 0) {
         return method.Get();
      }
   }
   ManagedObjectType* baseType = GetBaseType();
   return baseType != nullptr ? baseType->GetMethodByWsdlName(wsdlName) : nullptr;
}

void ManagedObjectTypeImpl::GetProperties(ManagedPropertyList& out) const {
   ManagedObjectType* baseType = GetBaseType();
   if (baseType != nullptr) {
      baseType->GetProperties(out);
   } else {
      out.clear();
   }
   for (const Fundix::Ref<ManagedPropertyImpl>& property : _properties) {
      auto same = std::find_if(out.begin(), out.end(), [&](const Fundix::Ref<ManagedProperty>& p) {
         return p->GetName() == property->GetName();
      });
      if (same != out.end()) {
         *same = property.Get();
      } else {
         out.emplace_back(property.Get());
      }
   }
}

void ManagedObjectTypeImpl::GetMethods(ManagedMethodList& out, bool includeInherited) const {
   ManagedObjectType* baseType = includeInherited ? GetBaseType() : nullptr;
   if (baseType != nullptr) {
      baseType->GetMethods(out, true);
   } else {
      out.clear();
   }
   out.insert(out.end(), _methods.begin(), _methods.end());
}

bool ManagedObjectTypeImpl::IsA(const ManagedObjectType* other) const {
   for (const ManagedObjectType* type = this; type != nullptr; type = type->GetBaseType()) {
      if (type == other) {
         return true;
      }
   }
   return false;
}

void ManagedObjectTypeImpl::CreateStub(const std::string& moId, StubAdapter* adapter,
                                       Fundix::Ref<Stub>& out) const {
   CreateStub(moId, adapter, nullptr, out);
}

void ManagedObjectTypeImpl::CreateStub(const std::string& moId, StubAdapter* adapter,
                                       RequestContext* context, Fundix::Ref<Stub>& out) const {
   // The root has no stub factory: a type that cannot be instantiated is
   // refused as data-object types refuse theirs.
   if (_descriptor->createStub == nullptr) {
      throw Fundix::TypeMismatchException(GetName());
   }
   out = _descriptor->createStub(moId, adapter, context);
}

ManagedObjectType* CreateManagedObjectType(const ManagedTypeDescriptor* descriptor) {
   return new ManagedObjectTypeImpl(descriptor);
}

template <>
Type* GetType<ManagedObject>() {
   static ManagedObjectType* const type = CreateManagedObjectType(&kManagedObjectDescriptor);
   return type;
}

}  // namespace Morvik
