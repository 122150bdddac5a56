// Managed-object types (kind 18): the types of the server-side objects that
// clients reach by reference. A type has methods with their parameters,
// results, faults and privileges, and read-only properties, each read by a
// method of its own. The SOAP client finds methods by wire name and
// serializes their parameters and results from these descriptions; the
// generated stubs invoke methods through the method objects built here.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/unordered_map.hpp>

#include "fundix/main/lockableImpl.h"
#include "morvik/dataType.h"
#include "morvik/managedMethod.h"
#include "morvik/type.h"
#include "public/morvik/managedObject.h"

namespace Morvik {

class ManagedMethodImpl;
class RequestContext;
class Stub;
class StubAdapter;
struct ManagedTypeDescriptor;
struct MethodDescriptor;

// A property of a managed type; always read-only.
class ManagedProperty : public virtual DataField {
public:
   virtual ManagedObjectType* GetOwnerType() const = 0;
   // The method that reads the property ("GetName", "IsConnected").
   virtual ManagedMethod* GetReadMethod() const = 0;
   // No property of this runtime has a second method: always null.
   virtual ManagedMethod* GetSecondMethod() const = 0;
};

class ManagedPropertyImpl : public virtual ManagedProperty, public DataFieldImpl {
public:
   ManagedPropertyImpl(const PropertyDescriptor& record, ManagedObjectType* ownerType);

   bool IsReadOnly() const override { return true; }
   ManagedObjectType* GetOwnerType() const override { return _ownerType; }
   ManagedMethod* GetReadMethod() const override;
   ManagedMethod* GetSecondMethod() const override;

   void SetReadMethod(ManagedMethod* method) { _readMethod = method; }

private:
   ManagedObjectType* _ownerType;
   Fundix::Ref<ManagedMethod> _readMethod;
   Fundix::Ref<ManagedMethod> _secondMethod;
};

using ManagedPropertyList = std::vector<Fundix::Ref<ManagedProperty>>;
using ManagedMethodList = std::vector<Fundix::Ref<ManagedMethod>>;

class ManagedObjectType : public virtual Type {
public:
   // Null for the root "idlex.ManagedObject"; resolved by name on first use.
   ManagedObjectType* GetBaseType() const override = 0;
   // Own properties first, then the base chain's; null when none matches.
   virtual ManagedProperty* GetProperty(const std::string& name) const = 0;
   // Own methods, then own properties' read methods, then the base chain.
   virtual ManagedMethod* GetMethod(const std::string& name) const = 0;
   // Own methods, then the base chain; read methods are not searched. In a
   // version whose task suffix is optional, "X" also finds "X_Task".
   virtual ManagedMethod* GetMethodByWsdlName(const std::string& wsdlName) const = 0;
   // out becomes all properties, the root's first; a property redeclared by a
   // derived type keeps the inherited one's place.
   virtual void GetProperties(ManagedPropertyList& out) const = 0;
   // out becomes the own methods (read methods excluded), preceded by the
   // inherited ones, the root's first, when includeInherited is set.
   virtual void GetMethods(ManagedMethodList& out, bool includeInherited) const = 0;
   // Whether other is this type or one of its ancestors.
   virtual bool IsA(const ManagedObjectType* other) const = 0;
   // out becomes a new client stub of the type for the object moId; the
   // adapter and context go to the stub factory unchanged.
   virtual void CreateStub(const std::string& moId, StubAdapter* adapter,
                           Fundix::Ref<Stub>& out) const = 0;
   virtual void CreateStub(const std::string& moId, StubAdapter* adapter,
                           RequestContext* context, Fundix::Ref<Stub>& out) const = 0;
};

class ManagedObjectTypeImpl : public TypeImpl, public virtual ManagedObjectType {
public:
   // Builds the methods, numbered from 0 in table order, then the properties
   // and their read methods, numbered on, and fills the descriptor's
   // method-object array with them once all are built. A property without
   // F_READONLY throws TypeMismatchException "Managed properties must be
   // read-only".
   explicit ManagedObjectTypeImpl(const ManagedTypeDescriptor* descriptor);

   ManagedObjectType* GetBaseType() const override;
   ManagedProperty* GetProperty(const std::string& name) const override;
   ManagedMethod* GetMethod(const std::string& name) const override;
   ManagedMethod* GetMethodByWsdlName(const std::string& wsdlName) const override;
   void GetProperties(ManagedPropertyList& out) const override;
   void GetMethods(ManagedMethodList& out, bool includeInherited) const override;
   bool IsA(const ManagedObjectType* other) const override;
   void CreateStub(const std::string& moId, StubAdapter* adapter,
                   Fundix::Ref<Stub>& out) const override;
   void CreateStub(const std::string& moId, StubAdapter* adapter, RequestContext* context,
                   Fundix::Ref<Stub>& out) const override;

private:
   const ManagedTypeDescriptor* _descriptor;
   // Null until the first GetBaseType; racing first calls store the same.
   mutable std::atomic<ManagedObjectType*> _baseType{nullptr};
   std::vector<Fundix::Ref<ManagedMethodImpl>> _methods;
   std::vector<Fundix::Ref<ManagedPropertyImpl>> _properties;
};

class ManagedMethodImpl : public virtual ManagedMethod, public Fundix::ObjectImpl {
public:
   using DispatchFn = void (*)(ManagedObject* target, int32_t method, const ArgumentList& args,
                               Fundix::Ref<Any>& result);

   // A method of ownerType from its record, with its number in the type.
   ManagedMethodImpl(const MethodDescriptor& record, ManagedObjectType* ownerType,
                     DispatchFn dispatch, int32_t index);
   // The read method of property, with its number in the type.
   ManagedMethodImpl(ManagedPropertyImpl* property, const PropertyDescriptor& record,
                     ManagedObjectType* ownerType, DispatchFn dispatch, int32_t index);

   ManagedObjectType* GetOwnerType() const override { return _ownerType; }
   const std::string& GetName() const override { return _name; }
   const std::string& GetFullName() const override { return _fullName; }
   const std::string& GetWsdlName() const override { return _wsdlName; }
   const std::string& GetPrivId(const ManagedObjectType* type) const override;
   ManagedProperty* GetAccessorProperty() const override { return _accessorProperty; }
   void GetParameters(std::vector<Fundix::Ref<DataField>>& out) const override;
   DataField* GetResult() const override { return _result.Get(); }
   void GetFaults(std::vector<Fundix::Ref<DataObjectType>>& out) const override;
   bool IsTask() const override { return _isTask; }
   bool IsInternal() const override { return _isInternal; }
   void Invoke(ManagedObject* target, const ArgumentList& args,
               Fundix::Ref<Any>& result) const override;
   Version* GetVersion() const override { return _version.Get(); }
   bool IsInVersion(const Version* version) const override;
   Type* GetTaskType() const override;
   void InvokeDirect(ManagedObject* target, const ArgumentList& args,
                     Fundix::Ref<Any>& result) const override;

private:
   ManagedObjectType* _ownerType;
   ManagedProperty* _accessorProperty = nullptr;
   std::string _name;
   std::string _wsdlName;
   std::string _privId;
   bool _isTask = false;
   bool _isInternal = false;
   int32_t _index;
   boost::unordered_map<std::string, std::string> _privOverrides;
   // The record's fault list until the faults are resolved, then null.
   mutable std::atomic<const TypeInfo* const*> _pendingFaults{nullptr};
   std::vector<Fundix::Ref<DataField>> _parameters;
   Fundix::Ref<DataField> _result;
   mutable std::vector<Fundix::Ref<DataObjectType>> _faults;
   DispatchFn _dispatch;
   std::string _fullName;
   Fundix::Ref<Version> _version;
   // Guards the resolution of the faults.
   Fundix::Ref<Fundix::System::RWLockableObjectImpl> _faultLock;
};

// A new managed-object type from its descriptor, neither registered nor
// finalized: its base type is resolved on first use.
ManagedObjectType* CreateManagedObjectType(const ManagedTypeDescriptor* descriptor);

// Implemented by a managed object that handles invocations itself; Invoke
// hands such a target the method, the arguments and the result.
class InvokeMixin : public virtual ManagedObject {
public:
   virtual void HandleInvoke(const ManagedMethod* method, const ArgumentList& args,
                             Fundix::Ref<Any>& result) = 0;
};

}  // namespace Morvik
